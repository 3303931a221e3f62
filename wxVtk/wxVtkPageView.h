// The panel in which a module shows an image: three linked 2-D views (axial,
// coronal, sagittal) with contour tracers and one 3-D view, each in its own
// render-window host, in a grid.  The current point, window/level and zoom
// follow from one view to the others.
#ifndef LUMIVEX_WXVTK_WXVTKPAGEVIEW_H
#define LUMIVEX_WXVTK_WXVTKPAGEVIEW_H

#include <wx/panel.h>

class vtkImageData;
class vtkViewImage2DWithTracer;
class vtkViewImage3D;
class wxVTKRenderWindowInteractor;

class wxVtkPageView : public wxPanel
{
public:
  // viewMode 1: the 2-D views only (the 3-D window stays hidden and the 3-D
  // view gets no image); any other value: four views.  gap: pixels between
  // the grid cells.
  wxVtkPageView(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0,
                const wxString& name = wxEmptyString, int viewMode = 0, int gap = 0);
  ~wxVtkPageView() override;

  void SetImage(vtkImageData* image, bool reset);
  vtkImageData* GetImage();

  // 0 sagittal, 1 coronal, 2 axial, 3 the 3-D view (four-view mode only):
  // shows that view alone.  Other codes only lay the page out again.
  void SetLayout(int layout);
  void ShowAllViews();

  void SetSelectInteraction();
  void SetWindowLevelInteraction();
  void SetZoomInteraction();

  // Marks the 2-D views' images modified and renders along the links.
  void UpdateViews();
  // Renders the views whose windows are shown on screen.
  void Render();

  int GetViewMode() const { return ViewMode; }
  int GetSizerGap() const { return SizerGap; }

  vtkViewImage2DWithTracer* AxialView = nullptr;
  vtkViewImage2DWithTracer* CoronalView = nullptr;
  vtkViewImage2DWithTracer* SagittalView = nullptr;
  vtkViewImage3D* View3D = nullptr;
  wxVTKRenderWindowInteractor* AxialWindow = nullptr;
  wxVTKRenderWindowInteractor* CoronalWindow = nullptr;
  wxVTKRenderWindowInteractor* SagittalWindow = nullptr;
  wxVTKRenderWindowInteractor* Window3D = nullptr;

private:
  void SetInteractionOf2DViews(int style);

  int ViewMode = 0;
  int SizerGap = 0;
};

#endif
