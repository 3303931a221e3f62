// The lesion editor's logic: the "Delineation" page with the thumbnails,
// one image page per opened image, the ROI manager that keeps one label
// image per image page, the tool states that follow the pages, and the view
// commands.  Image page p belongs to thumbnail item p - 1 and ROI entry
// p - 1; every command keeps the three in step.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORINTERACTOR_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORINTERACTOR_H

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorMainFrame.h"

#include <memory>

class RoiManager;
class vtkImageData;
class wxLesionSegmentationEditorThumbnail;
class wxVtkPageView;

namespace vox {
class Kestrane;
}

class wxLesionSegmentationEditorInteractor : public wxLesionSegmentationEditorMainFrame
{
public:
  wxLesionSegmentationEditorInteractor(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                       const wxSize& size, long style, const wxString& name);
  ~wxLesionSegmentationEditorInteractor() override;

  void Activate();
  // A page view for a new image page, not yet added to the notebook.
  wxVtkPageView* CreatePageView();
  // Shows the current image page's label image as its mask and refreshes
  // its lesion surfaces.
  void RefreshCurrentPage();

  // Accepts the image when it shares the reference size and voxel size (any
  // while no image is open): a new selected image page titled `title`
  // showing `display`, an ROI entry and a thumbnail item.  Else the "ERROR"
  // box and false.
  bool AcceptImage(const vox::Kestrane& image, vtkImageData* display, const wxString& title);
  // A VTK copy of the image (origin 0, 0, 0) for display.
  static vtkImageData* NewDisplayCopy(vox::Kestrane& image);

  void OnDeletePage(wxAuiNotebookEvent& event) override;
  void OnChangePage(wxAuiNotebookEvent& event) override;
  void OnChangeConfigTab(wxAuiNotebookEvent& event) override;
  void OnSelectInteractionEvent(wxCommandEvent& event) override;
  void OnWindowLevelInteractionEvent(wxCommandEvent& event) override;
  void OnZoomInteractionEvent(wxCommandEvent& event) override;
  void OnToolBarAxial(wxCommandEvent& event) override;
  void OnToolBarCoronal(wxCommandEvent& event) override;
  void OnToolBarSagittal(wxCommandEvent& event) override;
  void OnFullScreen3D(wxCommandEvent& event) override;
  void On3DVolumeRendering(wxCommandEvent& event) override;

  wxLesionSegmentationEditorThumbnail* GetThumbnail() const { return Thumbnail; }
  RoiManager* GetRoiManager() const { return Rois.get(); }
  // The page view of notebook page p, null for "Delineation" or another page.
  wxVtkPageView* GetPageView(int page) const;
  int GetCurrentPage() const;

private:
  void OnOrientationTool(int tool, int orientation, int layout, bool pressed);
  void SetEmptyToolStates();
  void SetDelineationToolStates();
  void ApplyDelineationToolStates();

  wxLesionSegmentationEditorThumbnail* Thumbnail = nullptr;
  std::unique_ptr<RoiManager> Rois;
};

#endif
