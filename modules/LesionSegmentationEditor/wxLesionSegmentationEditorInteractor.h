// The lesion editor's logic: the "Delineation" page with the thumbnails,
// one image page per opened image, the ROI manager that keeps one label
// image per image page, the tool states that follow the pages, and the view
// commands.  Image page p belongs to thumbnail item p - 1 and ROI entry
// p - 1; every command keeps the three in step.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORINTERACTOR_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORINTERACTOR_H

#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorMainFrame.h"
#include "vox/imagefile/FileIdentity.h"

#include <map>
#include <memory>
#include <string>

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

  // Opens the selected database image (building an aligned image from its
  // transformation first), or the chosen files in file mode.
  void OnToolBarOpenVol(wxCommandEvent& event) override;
  // Opens the volumes the DICOM import wizard builds.
  void OnToolBarOpenDICOM(wxCommandEvent& event) override;
  // Registers the exam's T1, T1 with contrast and T2-FLAIR onto its T2 and
  // keeps the transformations beside them.
  void OnToolBarAlign(wxCommandEvent& event) override;
  // Reorients every image page as the user sets the current one.
  void OnToolBarFlip(wxCommandEvent& event) override;
  // Deletes the file when it exists; silent either way.
  static void RemoveFileIfExists(const std::string& fileName);

  // The label choice: the tracer's label (255 for "Eraser") and the
  // swatch's colour from the big view's table.
  void OnToolBarSelectColor(wxCommandEvent& event) override;
  // The pressed items' paint masks into their ROI entries: as they are
  // ("Validate") or only their non-zero voxels ("Add").
  void OnToolBarValidateROI(wxCommandEvent& event) override;
  void OnToolBarSegAddROI(wxCommandEvent& event) override;
  // The pressed item's ROI entry back on the big view as its paint mask.
  void OnToolBarSegRelROI(wxCommandEvent& event) override;
  // An empty paint mask on the big view and every item; the entries stay.
  void OnToolBarResetROI(wxCommandEvent& event) override;
  // Grows a region from the big view's current point in the pressed item's
  // image; the region, in the current label, becomes the paint mask.
  void OnToolBarSegCrois(wxCommandEvent& event) override;
  // Stored in the ROI manager; nothing reads them.
  void OnToolBarSegR(wxCommandEvent& event) override;
  void OnToolBarSegTx(wxCommandEvent& event) override;
  // Writes the current page's ROI label image: in database mode into the
  // exam folder as "<type>ROIMANU", else where the save dialog says.
  void OnToolBarSaveROI(wxCommandEvent& event) override;
  // A mask file (the "Processing" page's ROI image, or the chosen file)
  // replaces the current page's ROI label image when it shares the image's
  // size and voxel size.
  void OnToolBarLoadROI(wxCommandEvent& event) override;
  // The per-label statistics of the current page, in a dialog that stays
  // open beside the frame.
  void OnToolBarROIStat(wxCommandEvent& event) override;
  // The current page's lesion surfaces on or off in its 3-D view.
  void On3DROI(wxCommandEvent& event) override;
  // The tracers of the current page's 2-D views on or off.
  void OnToolBarSegManual(wxCommandEvent& event) override;
  // The name "Save" writes in database mode for the page title
  // patient_date_type, in the database folder the page was opened from
  // (the current one when none is known); empty when the title is not of
  // that form.
  std::string DatabaseRoiFileName(const wxString& title, int page = -1) const;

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

  wxLesionSegmentationEditorThumbnail* GetThumbnail() const { return m_Thumbnail; }
  RoiManager* GetRoiManager() const { return m_Rois.get(); }
  // The page view of notebook page p, null for "Delineation" or another page.
  wxVtkPageView* GetPageView(int page) const;
  int GetCurrentPage() const;

private:
  // The page title of an opened file: its name without folders (and in
  // database mode without ".kes.gz").
  wxString FileTitle(const std::string& fileName) const;
  // Builds the aligned image fileName from the exam's images and the
  // transformation file; false, after an error box, when it cannot.
  bool BuildAlignedImage(const std::string& fileName, const std::string& transformation);
  // Opens one file on a new page; false (after the error box) when ITK
  // cannot read it.
  bool OpenImageFile(const std::string& fileName);
  void ApplyThumbnailOrientation();
  // The "Processing" page's six choices filled again from the database.
  void RefillProcessChoices();
  // The "Processing" page's choices listed again when the database folder
  // changed since they were filled (here or in another module): the
  // commands then work on what the choices show.
  void FollowDatabase();
  // The pressed items' masks into their ROI entries (merged or copied).
  void StoreMasks(bool merge);
  void OnOrientationTool(int tool, int orientation, int layout, bool pressed);
  void SetEmptyToolStates();
  void SetDelineationToolStates();
  void ApplyDelineationToolStates();

  wxLesionSegmentationEditorThumbnail* m_Thumbnail = nullptr;
  std::unique_ptr<RoiManager> m_Rois;
  // The database folder each image page was opened from: its ROI is saved
  // there, whatever the database folder is now.
  std::map<wxWindow*, std::string> m_PageDatabases;
  // The database image file each page shows, with its identity when it was
  // opened: a file written since (Rotate) no longer matches the page's
  // image and ROI, so Save refuses to write the ROI over it.
  struct OpenedFile {
    std::string path;
    imagefile::FileIdentity identity;
  };
  std::map<wxWindow*, OpenedFile> m_PageFiles;
};

#endif
