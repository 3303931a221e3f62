// Shared pieces of the tests of the windows that host views: one wx
// application per test program (with a retry of the display connection),
// event pumping, counters of VTK events and screenshots of render windows.
#pragma once

#include "tests/support/WxDisplay.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <gtest/gtest.h>

#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/testing.h>
#include <wx/utils.h>

#include <array>
#include <functional>
#include <string>

namespace viewwindow {

class WxEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    static char name[] = "wxVtk_view_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(lumivex_test::startWxOnDisplay(argv)) << "no display: run under xvfb-run";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    wxSetAssertHandler(&WxEnvironment::onAssert);
  }
  void TearDown() override
  {
    if (!wxTheApp) return;
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }

private:
  static void onAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg)
  {
    ADD_FAILURE() << "wx assertion " << cond.utf8_str() << " (" << msg.utf8_str() << ") in "
                  << func.utf8_str() << " at " << file.utf8_str() << ":" << line;
  }
};

inline const bool environmentInstalled =
    (::testing::AddGlobalTestEnvironment(new WxEnvironment), true);

// Runs pending events and idle handlers.
inline void settle()
{
  for (int i = 0; i < 4; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
  }
}

// Pumps events until done() holds or about two seconds have passed.
inline bool settleUntil(const std::function<bool()>& done)
{
  for (int i = 0; i < 400 && !done(); ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return done();
}

// Pumps events for about the given number of milliseconds (lets a late,
// unwanted event show up).
inline void pumpFor(int milliseconds)
{
  for (int i = 0; i < milliseconds / 5; ++i) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
}

// Counts the events of one kind an object fires; keeps the last call data.
class EventCounter : public vtkCommand {
public:
  static EventCounter* New() { return new EventCounter; }
  void Execute(vtkObject*, unsigned long, void* callData) override
  {
    ++Count;
    LastCallData = callData;
    if (KeepText && callData) Texts.emplace_back(static_cast<const char*>(callData));
    if (OnEvent) OnEvent();
  }
  int Count = 0;
  void* LastCallData = nullptr;
  bool KeepText = false;
  std::vector<std::string> Texts;
  std::function<void()> OnEvent;
};

inline vtkSmartPointer<EventCounter> observe(vtkObject* object, unsigned long event)
{
  auto counter = vtkSmartPointer<EventCounter>::New();
  object->AddObserver(event, counter);
  return counter;
}

// The render window's last frame, read back from its back buffer.
inline vtkSmartPointer<vtkImageData> screenshot(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->SetInputBufferTypeToRGB();
  grab->Update();
  vtkSmartPointer<vtkImageData> image = grab->GetOutput();
  return image;
}

inline std::array<int, 3> pixel(vtkImageData* image, int x, int y)
{
  auto* rgb = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
  return {rgb[0], rgb[1], rgb[2]};
}

inline std::array<int, 3> centrePixel(vtkRenderWindow* window)
{
  auto shot = screenshot(window);
  int dims[3];
  shot->GetDimensions(dims);
  return pixel(shot, dims[0] / 2, dims[1] / 2);
}

// Number of pixels brighter than black in the window's last frame.
inline int litPixels(vtkRenderWindow* window)
{
  auto shot = screenshot(window);
  auto* scalars = shot->GetPointData()->GetScalars();
  int lit = 0;
  for (vtkIdType i = 0; i < scalars->GetNumberOfTuples(); ++i)
    if (scalars->GetComponent(i, 0) + scalars->GetComponent(i, 1) + scalars->GetComponent(i, 2) > 30)
      ++lit;
  return lit;
}

inline void sendMouse(wxWindow* window, wxEventType type, int x, int y, int wheel = 0)
{
  wxMouseEvent event(type);
  event.SetEventObject(window);
  event.SetPosition(wxPoint(x, y));
  event.m_wheelRotation = wheel;
  event.m_wheelDelta = 120;
  window->ProcessWindowEvent(event);
}

// Returns whether the key event was passed on (skipped) by the window.
inline bool sendKey(wxWindow* window, wxEventType type, int keyCode, bool shift = false)
{
  wxKeyEvent event(type);
  event.SetEventObject(window);
  event.m_keyCode = keyCode;
  event.m_shiftDown = shift;
  return !window->ProcessWindowEvent(event);
}

// Answers a file dialog with a path (Cancel when empty).  GTK's chooser
// reports the path only once it has listed the folder: wait for that.
class ExpectPath : public wxExpectModalBase<wxFileDialog, ExpectPath> {
public:
  explicit ExpectPath(const wxString& path) : m_Path(path) {}

protected:
  int OnInvoked(wxFileDialog* dialog) const override
  {
    if (m_Path.empty()) return wxID_CANCEL;
    dialog->SetPath(m_Path);
    for (int i = 0; i < 300 && dialog->GetPath().empty(); ++i) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
    return wxID_OK;
  }

private:
  wxString m_Path;
};

}  // namespace viewwindow
