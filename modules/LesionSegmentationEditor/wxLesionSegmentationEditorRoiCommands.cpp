// The ROI tool bars' commands: the label to paint with, moving the paint
// masks of the pressed thumbnail items to and from their ROI entries, and on
// the image pages loading, saving, measuring and showing the ROI label
// images.
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"

#include "app/DatabasePaths.h"
#include "app/SharedDialogs.h"
#include "app/TabNotebook.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/RoiMaskFile.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorStatistics.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkIsosurfaceManager.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkImageTracerWidget.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <wx/msgdlg.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

const char* const RoiWildcard =
    "Kestrane (*.kes.gz)|*.kes.gz|Analyze (*.hdr)|*.hdr|Gipl (*.gipl)|*.gipl|All (*.*)|*.*";

// A file-mode name with no known ending is saved as Analyze.
std::string WithKnownEnding(const std::string& name)
{
  // The ending is looked for anywhere in the name, not only at its end, so that "mask.kes.gz" is
  // kept as it is because it contains ".kes". "mask" matches nothing and becomes "mask.hdr".
  for (const char* ending : {".hdr", ".HDR", ".kes", ".KES", ".gipl", ".GIPL"})
    if (name.find(ending) != std::string::npos) return name;
  return name + ".hdr";
}

}  // namespace

// Makes the chosen list position the paint label of the big view and shows that label's table
// colour in the swatch.
void wxLesionSegmentationEditorInteractor::OnToolBarSelectColor(wxCommandEvent& event)
{
  RunGuarded(this, [&] {
    const int s = event.GetSelection();
    vtkViewImage2DWithTracer* big = m_Thumbnail->GetBigView();
    // Position 0 is the eraser and paints 255, the value OnToolBarSegCrois refuses to grow; any
    // other position is the label itself, so position 3 paints 3.
    big->SetCurrentLabel(s == 0 ? 255 : s);
    vtkLookupTable* table = big->GetLUT();
    if (!table || table->GetNumberOfTableValues() < 1) return;
    // The position is held inside the table, so one past its end shows the last entry's colour
    // instead of reading beyond it.
    const vtkIdType entry = std::clamp<vtkIdType>(s, 0, table->GetNumberOfTableValues() - 1);
    double rgba[4];
    table->GetTableValue(entry, rgba);
    // Table components run from 0 to 1 and colour bytes from 0 to 255; the cast cuts off the
    // fraction, so 0.5 gives 127.
    const auto byte = [](double value) {
      return static_cast<unsigned char>(std::clamp(value, 0.0, 1.0) * 255.0);
    };
    if (m_ColourSwatch) m_ColourSwatch->SetColour(wxColour(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), 255));
  });
}

// Thumbnail item i and ROI entry i belong together, and the loop stops at the end of the shorter
// list. With merge set, the painted labels are combined with those of the entry; otherwise they
// replace them. Errors are left to the callers, which run this inside RunGuarded.
void wxLesionSegmentationEditorInteractor::StoreMasks(bool merge)
{
  const std::vector<wxToBigView*>& items = m_Thumbnail->GetItems();
  for (int i = 0; i < static_cast<int>(items.size()) && i < m_Rois->GetNumberOfRois(); ++i) {
    // Only items whose toggle is pressed are stored; the entries of the others stay as they are.
    if (!items[static_cast<size_t>(i)]->GetToggle()->GetValue()) continue;
    vtkImageData* mask = items[static_cast<size_t>(i)]->GetView()->GetMaskImage();
    if (!mask) continue;
    tarn::VTKImageDataToKestrane convert;
    convert.SetInput(mask);
    convert.Update();
    // The unique_ptr takes over the converter's output and frees it at the end of each pass, so
    // the entry must have taken the labels by then.
    std::unique_ptr<vox::Kestrane> labels(convert.GetOutput());
    if (merge)
      m_Rois->MergeIntoRoi(i, *labels);
    else
      m_Rois->GetRoi(i)->copyFrom(*labels);
  }
}

void wxLesionSegmentationEditorInteractor::OnToolBarValidateROI(wxCommandEvent&)
{
  RunGuarded(this, [this] { StoreMasks(false); });
}

void wxLesionSegmentationEditorInteractor::OnToolBarSegAddROI(wxCommandEvent&)
{
  RunGuarded(this, [this] { StoreMasks(true); });
}

// The way back from StoreMasks: the stored labels of each pressed item are put on the big view as
// its paint mask. With several items pressed, each pass sets the mask again, in item order.
void wxLesionSegmentationEditorInteractor::OnToolBarSegRelROI(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    vtkViewImage2DWithTracer* big = m_Thumbnail->GetBigView();
    const std::vector<wxToBigView*>& items = m_Thumbnail->GetItems();
    for (int i = 0; i < static_cast<int>(items.size()) && i < m_Rois->GetNumberOfRois(); ++i) {
      if (!items[static_cast<size_t>(i)]->GetToggle()->GetValue() || !m_Rois->GetRoi(i)->labelVolume()) continue;
      vtkImageData* copy = NewDisplayCopy(*m_Rois->GetRoi(i)->labelVolume());
      big->SyncSetMaskImage(copy, big->GetLUT());
      // Delete gives up only this method's own VTK reference, so a view that registered the image
      // still holds it. Without this call every use of the command would leak one image.
      copy->Delete();
      big->Render();
    }
  });
}

// Blanks the paint masks on display but leaves the ROI entries alone; OnToolBarSegRelROI can
// therefore bring stored labels back until StoreMasks writes the blank mask over them.
void wxLesionSegmentationEditorInteractor::OnToolBarResetROI(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    vtkViewImage2DWithTracer* big = m_Thumbnail->GetBigView();
    vtkImageData* mask = big->GetMaskImage();
    if (!mask) return;
    vtkSmartPointer<vtkImageData> empty = vtkSmartPointer<vtkImageData>::New();
    // The deep copy gives the blank mask the old one's dimensions, spacing and scalar type, while
    // the old image, which others may still hold, keeps its voxels.
    empty->DeepCopy(mask);
    if (vtkDataArray* scalars = empty->GetPointData()->GetScalars()) scalars->Fill(0);
    big->SyncSetMaskImage(empty, big->GetLUT());
    big->Render();
    // Here the toggles are not asked: pressed or not, each item receives the same blank image.
    for (wxToBigView* item : m_Thumbnail->GetItems()) {
      item->GetView()->SetMaskImage(empty, big->GetLUT());
      item->GetView()->Render();
    }
  });
}

// Grows a region from the big view's current voxel in the image of each pressed item and shows the
// result as the paint mask. The ROI entries are not written; that takes OnToolBarValidateROI or
// OnToolBarSegAddROI.
void wxLesionSegmentationEditorInteractor::OnToolBarSegCrois(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    vtkViewImage2DWithTracer* big = m_Thumbnail->GetBigView();
    // The view keeps its label as a double; it is held to 0..255 before it becomes the integer
    // value of the grown voxels.
    const int label = static_cast<int>(std::clamp(big->GetCurrentLabel(), 0.0, 255.0));
    const std::vector<wxToBigView*>& items = m_Thumbnail->GetItems();
    for (int i = 0; i < static_cast<int>(items.size()) && i < m_Rois->GetNumberOfRois(); ++i) {
      if (!items[static_cast<size_t>(i)]->GetToggle()->GetValue() || !m_Rois->GetRoi(i)->image()) continue;
      if (label == 255) {
        // The eraser's value is no lesion label: a grown region in it would
        // reach the saved masks as a lesion.
        std::cout << "Auto Seg: choose a label first (the eraser grows nothing)" << std::endl;
        // This leaves the whole command, not just this item, since the label is the same for all
        // of them.
        return;
      }
      int voxel[3];
      big->GetCurrentVoxelCoordinates(voxel);
      std::unique_ptr<vox::Kestrane> grown(
          m_Rois->GrowRegion(*m_Rois->GetRoi(i)->image(), voxel[0], voxel[1], voxel[2], label, m_Config.GrowingMode));
      // No grown image means nothing to show for this item, and the mask on display stays.
      if (!grown) continue;
      vtkImageData* copy = NewDisplayCopy(*grown);
      big->SyncSetMaskImage(copy, big->GetLUT());
      copy->Delete();
      big->Render();
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarSegR(wxCommandEvent& event)
{
  m_Rois->SetSegR(event.GetSelection());
}

void wxLesionSegmentationEditorInteractor::OnToolBarSegTx(wxCommandEvent& event)
{
  m_Rois->SetSegTx(event.GetSelection());
}

// Builds the ROI file name from a page title of the form patient_date_type. "ab_cde_T1" has its
// underscores at 2 and 6, which gives patient "ab", date "cde" and image type "T1ROIMANU". An
// empty result means the title has fewer than two underscores.
std::string wxLesionSegmentationEditorInteractor::DatabaseRoiFileName(const wxString& title, int page) const
{
  std::string database = m_Config.GetDatabasePath();
  // A database recorded for the page goes before the configured one, so that the ROI lands beside
  // the image it was drawn on even after the configuration has moved to another database.
  if (page >= 1 && page < static_cast<int>(m_TabNotebook->GetPageCount())) {
    const auto opened = m_PageDatabases.find(m_TabNotebook->GetPage(static_cast<size_t>(page)));
    if (opened != m_PageDatabases.end()) database = opened->second;
  }
  const std::string text(title.utf8_str());
  const size_t first = text.find('_');
  if (first == std::string::npos) return std::string();
  const size_t second = text.find('_', first + 1);
  if (second == std::string::npos) return std::string();
  const std::string patient = text.substr(0, first);
  const std::string date = text.substr(first + 1, second - first - 1);
  // The type is everything after the second underscore, further underscores included: "a_b_T1_x"
  // has the type "T1_x".
  const std::string type = text.substr(second + 1);
  return DatabaseImagePath(database, patient, date, type + "ROIMANU");
}

void wxLesionSegmentationEditorInteractor::OnToolBarSaveROI(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    const int p = GetCurrentPage();
    // Page 0 has no ROI, and page p works on entry p - 1. The load and statistics commands use the
    // same offset.
    if (p < 1 || p - 1 >= m_Rois->GetNumberOfRois()) return;
    vox::Kestrane* labels = m_Rois->GetRoi(p - 1)->labelVolume();
    if (!labels) return;
    std::string fileName;
    if (m_Config.DatabaseMode) {
      const wxString title = m_TabNotebook->GetPageText(static_cast<size_t>(p));
      fileName = DatabaseRoiFileName(title, p);
      if (fileName.empty()) {
        // Only pages opened from the database carry patient, date and type.
        ShowErrorMessage(this, "The page title \"" + title +
                                   "\" does not name a database image (patient_date_type): the ROI image "
                                   "cannot be saved");
        return;
      }
      // A page opened before its image was written again (Rotate) holds the
      // old voxels and mask: saved, the mask would lie beside the new image.
      const auto opened = m_PageFiles.find(m_TabNotebook->GetPage(static_cast<size_t>(p)));
      if (opened != m_PageFiles.end() &&
          !imagefile::SameFile(opened->second.identity, imagefile::IdentifyFile(opened->second.path))) {
        ShowErrorMessage(this, "The image " + title +
                                   " was changed in the database since it was opened: it must be reopened "
                                   "before its ROI is saved");
        return;
      }
    } else {
      fileName = ShowSaveFileDialog(this, "Save ROI Mask Image as", RoiWildcard);
      // An empty name means the dialog was cancelled, and nothing is written.
      if (fileName.empty()) return;
      fileName = WithKnownEnding(fileName);
    }
    std::cout << "Loading: " << fileName << std::endl;
    // If writing throws, RunGuarded takes over and the refill below is skipped.
    WriteRoiMask(*labels, fileName);
    // The ROI selection then offers the saved image.
    if (m_Config.DatabaseMode) RefillProcessChoices();
  });
}

// Reads a mask file into the ROI entry of the current page. The entry is changed only after the
// file was read and its size and voxel size matched the reference image.
void wxLesionSegmentationEditorInteractor::OnToolBarLoadROI(wxCommandEvent&)
{
  std::cout << "OnToolBarLoadROI() NOT overwritten2" << std::endl;
  RunGuarded(this, [this] {
    const int p = GetCurrentPage();
    if (p < 1 || p - 1 >= m_Rois->GetNumberOfRois()) return;
    std::string fileName;
    if (m_Config.DatabaseMode) {
      FollowDatabase();
      // "ERROR" is the type that stands for no mask chosen in selection 2, so no file name can be
      // built from it.
      if (m_Config.GetImageType2() == "ERROR") {
        wxMessageBox("Please select a mask image first in the Process Tab", "WARNING", wxOK, this);
        return;
      }
      fileName = m_Config.GetImageFileName2();
      std::cout << fileName << std::endl;
    } else {
      fileName = ShowOpenFileDialog(this, "Add an ROI Image", RoiWildcard);
    }
    std::cout << "Loading: " << fileName << std::endl;
    if (fileName.empty()) return;
    std::cout << "Loading2: " << fileName << std::endl;
    std::unique_ptr<vox::Kestrane> mask;
    // Reading has its own handler inside RunGuarded so that the message can name the file.
    try {
      mask = ReadRoiMask(fileName);
    } catch (const std::exception& error) {
      // The entry keeps its label image.
      if (const auto* voxError = dynamic_cast<const vox::Exception*>(&error))
        voxError->print(std::cerr);
      else
        std::cerr << error.what() << std::endl;
      ShowErrorMessage(this, wxString::FromUTF8("Cannot read the mask image " + fileName));
      return;
    }
    std::cout << "Loading3: " << fileName << std::endl;
    const int* dims = m_Config.ReferenceDimensions;
    const float* sizes = m_Config.ReferenceVoxelSizes;
    // Labels are matched to the image voxel by voxel, so both the dimensions and the voxel sizes
    // must agree; a mask with fewer slices than the reference is refused.
    if (RoiManager::CheckImageSize(*mask, dims[0], dims[1], dims[2]) &&
        RoiManager::CheckVoxelSize(*mask, sizes[0], sizes[1], sizes[2])) {
      m_Rois->GetRoi(p - 1)->copyFrom(*mask);
      // There are labels to show, measure and save from here on, so those three tools are switched
      // on.
      for (int tool : {Roi3DId, StatsId, SaveId}) EnableTool(tool, true);
      RefreshCurrentPage();
    } else {
      wxMessageBox("The selected mask does not share the same size or the same voxel size than the image and will "
                   "not be loaded",
                   "ERROR", wxOK, this);
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarROIStat(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    const int p = GetCurrentPage();
    if (p < 1 || p - 1 >= m_Rois->GetNumberOfRois()) return;
    // The dialog is modeless and outlives this method, hence the plain pointer: its own OnClose
    // destroys it.
    auto* dialog = new wxLesionSegmentationEditorStatistics(
        this, -1, "Lesions Statistics: " + m_TabNotebook->GetPageText(static_cast<size_t>(p)), wxDefaultPosition,
        wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
    try {
      // The table has to be set before the results, because SetResults colours each box from it as
      // the box is made.
      dialog->SetLUT(m_Thumbnail->GetBigView()->GetLUT());
      dialog->SetResults(m_Rois->ComputeStatistics(p - 1));
    } catch (...) {
      // A dialog that was never shown gets no close event, so it would linger as a hidden child of
      // this window; it is destroyed before the error goes on to RunGuarded.
      dialog->Destroy();
      throw;
    }
    dialog->Show();
  });
}

// Pressing the tool rebuilds the surfaces from the axial view's present mask, so strokes painted
// since the last time are included. Releasing it only hides them.
void wxLesionSegmentationEditorInteractor::On3DROI(wxCommandEvent& event)
{
  RunGuarded(this, [&] {
    const int p = GetCurrentPage();
    wxVtkPageView* view = GetPageView(p);
    if (!view || p - 1 >= m_Rois->GetNumberOfRois()) return;
    vtkIsosurfaceManager* surfaces = m_Rois->GetIsosurfaceManager(p - 1);
    if (event.IsChecked()) {
      // Table, interactor and input all have to be in place before GenerateData builds the
      // surfaces.
      surfaces->SetLUT(view->AxialView->GetLUT());
      surfaces->SetRenderWindowInteractor(view->View3D->GetRenderWindowInteractor());
      surfaces->SetInput(view->AxialView->GetMaskImage());
      surfaces->GenerateData();
      surfaces->SetVisibility(1);
    } else {
      surfaces->SetVisibility(0);
    }
    view->View3D->Render();
  });
}

// Switches painting on or off in all three planes of the current page together. Interaction
// follows the button even in a plane whose tracer cannot be enabled.
void wxLesionSegmentationEditorInteractor::OnToolBarSegManual(wxCommandEvent& event)
{
  RunGuarded(this, [&] {
    wxVtkPageView* view = GetPageView(GetCurrentPage());
    if (!view) return;
    const bool pressed = event.IsChecked();
    for (vtkViewImage2DWithTracer* plane : {view->AxialView, view->CoronalView, view->SagittalView}) {
      vtkImageTracerWidget* tracer = plane->GetTracerWidget();
      // A widget without an interactor cannot be switched on.
      if (tracer && tracer->GetInteractor()) tracer->SetEnabled(pressed ? 1 : 0);
      if (pressed)
        plane->InteractionOn();
      else
        plane->InteractionOff();
    }
  });
}
