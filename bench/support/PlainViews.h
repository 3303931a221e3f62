// The plain VTK equivalent of drawing a new four-view page: each view in a
// new render window of its own (as a new page opens new windows), drawn
// once: the three slice views one middle slice each, the 3-D view the three
// middle slices together.
#ifndef LUMIVEX_BENCH_PLAIN_VIEWS_H
#define LUMIVEX_BENCH_PLAIN_VIEWS_H

#include <vtkImageData.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceMapper.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <initializer_list>

namespace benchsupport {

inline void renderFourViewsInNewWindows(vtkImageData* image, int width, int height)
{
  const int* dims = image->GetDimensions();
  for (int view = 0; view < 4; ++view) {
    vtkNew<vtkRenderWindow> window;
    window->SetSize(width, height);
    vtkNew<vtkRenderer> renderer;
    window->AddRenderer(renderer);
    for (int orientation : {0, 1, 2}) {
      if (view < 3 && orientation != view) continue;
      vtkNew<vtkImageSliceMapper> mapper;
      mapper->SetInputData(image);
      mapper->SetOrientation(orientation);
      mapper->SetSliceNumber(dims[orientation] / 2);
      vtkNew<vtkImageSlice> slice;
      slice->SetMapper(mapper);
      renderer->AddViewProp(slice);
    }
    renderer->ResetCamera();
    window->Render();
  }
}

}  // namespace benchsupport

#endif
