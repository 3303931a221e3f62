// Shared pieces of the view tests: real render windows under Xvfb, counters
// of renders and events, small images, and screenshots read back from the
// render window.
#ifndef LUMIVEX_VTKRENDERINGADDON_TESTS_VIEWTESTSUPPORT_H
#define LUMIVEX_VTKRENDERINGADDON_TESTS_VIEWTESTSUPPORT_H

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkWindowToImageFilter.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace viewtest
{
// Counts the events of one kind an object fires, and remembers the text of
// error and warning events.
class EventCounter : public vtkCommand
{
public:
  static EventCounter* New() { return new EventCounter; }
  void Execute(vtkObject*, unsigned long, void* callData) override
  {
    ++this->Count;
    if (callData && this->KeepText) this->Texts.emplace_back(static_cast<const char*>(callData));
    if (this->OnEvent) this->OnEvent();
  }
  int Count = 0;
  bool KeepText = false;
  std::vector<std::string> Texts;
  std::function<void()> OnEvent;
};

inline vtkSmartPointer<EventCounter> observe(vtkObject* object, unsigned long event,
                                             bool keepText = false)
{
  auto counter = vtkSmartPointer<EventCounter>::New();
  counter->KeepText = keepText;
  object->AddObserver(event, counter);
  return counter;
}

// One render window with its renderer and interactor, of a small size.
struct Window
{
  explicit Window(int w = 200, int h = 200)
  {
    window->SetSize(w, h);
    window->SetMultiSamples(0);
    interactor->SetRenderWindow(window);
    renders = observe(window, vtkCommand::EndEvent);
  }
  // Stands for the first paint of the window by the window system.
  void firstPaint()
  {
    window->Render();
    renders->Count = 0;
  }
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkSmartPointer<EventCounter> renders;
};

// A 3-D image of one component, filled by f(i, j, k).
template <typename T>
vtkSmartPointer<vtkImageData> makeImage(int nx, int ny, int nz, int vtkType,
                                        const std::function<double(int, int, int)>& f,
                                        std::array<double, 3> spacing = { 1, 1, 1 },
                                        std::array<double, 3> origin = { 0, 0, 0 })
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(spacing.data());
  image->SetOrigin(origin.data());
  image->AllocateScalars(vtkType, 1);
  T* p = static_cast<T*>(image->GetScalarPointer());
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) *p++ = static_cast<T>(f(i, j, k));
  return image;
}

// What the window shows now: RGB pixels, row 0 at the bottom.
inline vtkSmartPointer<vtkImageData> screenshot(vtkRenderWindow* window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->SetInputBufferTypeToRGB();
  grab->Update();
  auto out = vtkSmartPointer<vtkImageData>::New();
  out->DeepCopy(grab->GetOutput());
  return out;
}

inline std::array<int, 3> pixel(vtkImageData* shot, int x, int y)
{
  const auto* p = static_cast<const unsigned char*>(shot->GetScalarPointer(x, y, 0));
  return { p[0], p[1], p[2] };
}

inline bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance = 1)
{
  for (int i = 0; i < 3; ++i)
    if (a[i] - b[i] > tolerance || b[i] - a[i] > tolerance) return false;
  return true;
}

// Bounding box (xmin, xmax, ymin, ymax) of the pixels inside a region that
// differ from the background; xmin > xmax when there are none.
inline std::array<int, 4> inkBox(vtkImageData* shot, int x0, int x1, int y0, int y1,
                                 std::array<int, 3> background)
{
  std::array<int, 4> box = { x1 + 1, x0 - 1, y1 + 1, y0 - 1 };
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (!near(pixel(shot, x, y), background, 40))
      {
        box[0] = std::min(box[0], x);
        box[1] = std::max(box[1], x);
        box[2] = std::min(box[2], y);
        box[3] = std::max(box[3], y);
      }
  return box;
}
} // namespace viewtest

#endif

#ifndef LUMIVEX_VTKRENDERINGADDON_TESTS_SHOWNVIEW
#define LUMIVEX_VTKRENDERINGADDON_TESTS_SHOWNVIEW
namespace viewtest
{
// A view of type V in a window of its own, attached the way the panels do
// it: window first, then renderer.
template <typename V>
struct Shown
{
  explicit Shown(int size = 200) : w(size, size)
  {
    view->SetRenderWindow(w.window);
    view->SetRenderer(w.renderer);
  }
  void show()
  {
    w.window->Render();
    w.renders->Count = 0;
  }
  void render() { w.window->Render(); }
  vtkRenderWindowInteractor* rwi() { return w.interactor; }
  // Mouse and key events through the interactor, as the window system
  // would deliver them.
  void mouse(unsigned long event, int x, int y, bool shift = false)
  {
    w.interactor->SetEventInformation(x, y, 0, shift ? 1 : 0);
    w.interactor->InvokeEvent(event);
  }
  void key(char code, const char* sym)
  {
    w.interactor->SetKeyEventInformation(0, 0, code, 0, sym);
    w.interactor->InvokeEvent(vtkCommand::KeyPressEvent);
    w.interactor->InvokeEvent(vtkCommand::CharEvent);
  }
  Window w;
  vtkNew<V> view;
};
} // namespace viewtest
#endif
