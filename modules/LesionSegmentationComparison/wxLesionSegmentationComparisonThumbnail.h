// The "Comparison of Images" page: the segmentation of reference and the
// segmentation to be compared side by side, each in one large and two small
// linked 2-D views.
#pragma once

#include <wx/panel.h>

#include <array>

class vtkViewImage2D;
class wxStaticText;
class wxVTKRenderWindowInteractor;

class wxLesionSegmentationComparisonThumbnail : public wxPanel
{
public:
  wxLesionSegmentationComparisonThumbnail(wxWindow* parent, const wxPoint& position = wxDefaultPosition,
                                          const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
  ~wxLesionSegmentationComparisonThumbnail() override;

  // Black backgrounds, select interaction, the info text, annotations on
  // the large views only; views 1, 2, 3 of a side axial, coronal, sagittal
  // and linked in a ring.
  void SetupViews();
  void DoLayout();

  void SetSelectInteraction();
  void SetWindowLevelInteraction();
  void SetZoomInteraction();

  // Orientation, then update, camera reset and (on screen) render.
  void SetViewOrientation(vtkViewImage2D* view, int orientation);
  void ShowAxialFirst();
  void ShowCoronalFirst();
  void ShowSagittalFirst();

  // Views 0..2: the reference side (0 large); 3..5 the compared side.
  vtkViewImage2D* GetReferenceView(int i) const { return m_Views[i]; }
  vtkViewImage2D* GetComparedView(int i) const { return m_Views[3 + i]; }
  wxVTKRenderWindowInteractor* GetReferenceWindow(int i) const { return m_Windows[i]; }
  wxVTKRenderWindowInteractor* GetComparedWindow(int i) const { return m_Windows[3 + i]; }
  const std::array<vtkViewImage2D*, 6>& GetViews() const { return m_Views; }
  const std::array<wxVTKRenderWindowInteractor*, 6>& GetWindows() const { return m_Windows; }

private:
  void SetInteraction(int style);
  // Orientations of views 1, 2, 3 on each side.
  void ShowFirst(int first, int second, int third);

  std::array<wxVTKRenderWindowInteractor*, 6> m_Windows{};
  std::array<vtkViewImage2D*, 6> m_Views{};
  wxStaticText* m_ReferenceCaption = nullptr;
  wxStaticText* m_ComparedCaption = nullptr;
};
