// A VTK render window drawing into a wx window, which is at the same time the
// render window's interactor: the wx event loop drives it, turning paint,
// size, mouse, keyboard and timer events into interactor state and VTK
// events for the interaction styles, widgets and observers of the views.
//
// On GTK the window is a wxGLCanvas holding a vtkGenericOpenGLRenderWindow.
// The first paint makes a GL context current and binds the render window to
// it; renders through the interactor before that paint (or after the native
// handle changed) do nothing.  Views that render their render window
// directly reach the canvas through three observers of the render window
// (make current, is current, swap buffers).
//
// The object is reference counted by VTK: holders release it with Delete(),
// which destroys the wx window once the last reference is gone.  Release it
// before its wx parent is destroyed.
#ifndef LUMIVEX_WXVTK_WXVTKRENDERWINDOWINTERACTOR_H
#define LUMIVEX_WXVTK_WXVTKRENDERWINDOWINTERACTOR_H

#include <vtkRenderWindowInteractor.h>

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

class vtkCallbackCommand;

class wxVTKRenderWindowInteractor : public wxGLCanvas, public vtkRenderWindowInteractor
{
  wxDECLARE_ABSTRACT_CLASS(wxVTKRenderWindowInteractor);

public:
  // Timer identifier of the wx timer that delivers VTK timer events.
  static constexpr int TimerId = 1001;

  wxVTKRenderWindowInteractor(wxWindow* parent, wxWindowID id,
                              const wxPoint& pos = wxDefaultPosition,
                              const wxSize& size = wxDefaultSize, long style = wxWANTS_CHARS,
                              const wxString& name = wxPanelNameStr);
  // The window can only exist inside a parent on this platform: New() gives
  // nullptr (VTK's factory form is not used).
  static wxVTKRenderWindowInteractor* New() { return nullptr; }

  vtkTypeMacro(wxVTKRenderWindowInteractor, vtkRenderWindowInteractor)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Interactor side.
  void Initialize() override;
  void Start() override;
  void Enable() override;
  void Disable() override;
  void UpdateSize(int width, int height) override;
  int CreateTimer(int timerType) override;
  int DestroyTimer() override;
  using vtkRenderWindowInteractor::DestroyTimer;
  void TerminateApp() override {}
  void Render() override;

  // Window side.
  bool Enable(bool enable) override { return wxGLCanvas::Enable(enable); }
  virtual int GetStereo() { return this->Stereo; }
  virtual void SetStereo(int stereo);
  virtual void StereoOn() { this->SetStereo(1); }
  virtual void StereoOff() { this->SetStereo(0); }
  virtual void SetUseCaptureMouse(int use);
  virtual int GetUseCaptureMouse() { return this->UseCaptureMouse; }
  virtual void UseCaptureMouseOn() { this->SetUseCaptureMouse(1); }
  virtual void UseCaptureMouseOff() { this->SetUseCaptureMouse(0); }

  // The press event type of the button being held, wxEVT_NULL when none.
  wxEventType GetPressedButton() const { return this->PressedButton; }
  // The native handle bound at the first paint; null before it.
  void* GetBoundHandle() const { return this->BoundHandle; }
  // Whether the canvas can take its GL context now: realised, not destroyed.
  bool CanDraw() const;

  // Client size, without the ambiguity of the two bases' GetSize.
  wxSize GetWindowClientSize() const { return wxGLCanvas::GetClientSize(); }

  // Called with the render window's back buffer complete, just before the
  // buffers are swapped (screenshots for tests).  Empty to remove.
  void SetBeforeSwapHook(std::function<void()> hook) { this->BeforeSwap = std::move(hook); }

protected:
  ~wxVTKRenderWindowInteractor() override;

  int InternalCreateTimer(int timerId, int timerType, unsigned long duration) override;
  int InternalDestroyTimer(int platformTimerId) override;

private:
  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent&) {}
  void OnMotion(wxMouseEvent& event);
  void OnButtonDown(wxMouseEvent& event);
  void OnButtonUp(wxMouseEvent& event);
  void OnEnter(wxMouseEvent& event);
  void OnLeave(wxMouseEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnSize(wxSizeEvent& event);

  void BindContext();
  void SetEventInformation(int x, int y, bool control, bool shift);
  void SetKeyInformation(const wxKeyEvent& event, bool down);
  void ReleaseHeldButton();
  void Swap();

  static void OnWindowEvent(vtkObject*, unsigned long event, void* clientData, void* callData);

  wxTimer Timer;
  wxEventType PressedButton = wxEVT_NULL;
  int Stereo = 0;
  void* BoundHandle = nullptr;
  int UseCaptureMouse = 0;
  std::unique_ptr<wxGLContext> Context;
  vtkCallbackCommand* WindowObserver = nullptr;
  // Timers: a CreateTimer() shot pending, and the VTK id of a timer created
  // through CreateOneShotTimer/CreateRepeatingTimer (-1 when none).
  bool LegacyTimerPending = false;
  int VtkTimerId = -1;
  bool VtkTimerRepeats = false;
  std::function<void()> BeforeSwap;
};

#endif
