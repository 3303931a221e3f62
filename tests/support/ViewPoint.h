// Test support: where a 2-D view draws a world point of the slice it shows.
#ifndef LUMIVEX_TESTS_SUPPORT_VIEWPOINT_H
#define LUMIVEX_TESTS_SUPPORT_VIEWPOINT_H

#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkRenderer.h>

#include <wx/window.h>

#include <cmath>

namespace lumivex_test {

// Where the world point (x, y) of the shown slice lies: in the render
// window (origin bottom left) and on the screen.
struct ViewPoint {
  double display[2];
  wxPoint screen;
};

inline ViewPoint locate(vtkViewImage2D* view, wxWindow* window, double x, double y)
{
  // The slice is drawn in its own frame: the reslice axes take it to the
  // world.
  vtkNew<vtkMatrix4x4> toSlice;
  vtkMatrix4x4::Invert(view->GetImageReslice()->GetResliceAxes(), toSlice);
  const double world[4] = {x, y, view->GetCurrentPoint()[2], 1.0};
  double slice[4];
  toSlice->MultiplyPoint(world, slice);
  vtkRenderer* renderer = view->GetRenderer();
  renderer->SetWorldPoint(slice[0], slice[1], 0.0, 1.0);
  renderer->WorldToDisplay();
  const double* d = renderer->GetDisplayPoint();
  const wxRect rect = window->GetScreenRect();
  return {{d[0], d[1]},
          wxPoint(rect.x + static_cast<int>(std::lround(d[0])),
                  rect.y + rect.height - 1 - static_cast<int>(std::lround(d[1])))};
}

}  // namespace lumivex_test

#endif
