// The ROI tool bar's commands: the label to paint with, and moving the paint
// masks of the pressed thumbnail items to and from their ROI entries.
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorInteractor.h"

#include "app/SharedDialogs.h"
#include "modules/LesionSegmentationEditor/RoiManager.h"
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorThumbnail.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <wx/tglbtn.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

void wxLesionSegmentationEditorInteractor::OnToolBarSelectColor(wxCommandEvent& event)
{
  RunGuarded(this, [&] {
    const int s = event.GetSelection();
    vtkViewImage2DWithTracer* big = Thumbnail->GetBigView();
    big->SetCurrentLabel(s == 0 ? 255 : s);
    vtkLookupTable* table = big->GetLUT();
    if (!table || table->GetNumberOfTableValues() < 1) return;
    const vtkIdType entry = std::clamp<vtkIdType>(s, 0, table->GetNumberOfTableValues() - 1);
    double rgba[4];
    table->GetTableValue(entry, rgba);
    const auto byte = [](double value) {
      return static_cast<unsigned char>(std::clamp(value, 0.0, 1.0) * 255.0);
    };
    if (ColourSwatch) ColourSwatch->SetColour(wxColour(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), 255));
  });
}

void wxLesionSegmentationEditorInteractor::StoreMasks(bool merge)
{
  const std::vector<wxToBigView*>& items = Thumbnail->GetItems();
  for (int i = 0; i < static_cast<int>(items.size()) && i < Rois->GetNumberOfRois(); ++i) {
    if (!items[static_cast<size_t>(i)]->GetToggle()->GetValue()) continue;
    vtkImageData* mask = items[static_cast<size_t>(i)]->GetView()->GetMaskImage();
    if (!mask) continue;
    tarn::VTKImageDataToKestrane convert;
    convert.SetInput(mask);
    convert.Update();
    std::unique_ptr<vox::Kestrane> labels(convert.GetOutput());
    if (merge)
      Rois->MergeIntoRoi(i, *labels);
    else
      Rois->GetRoi(i)->copyFrom(*labels);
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

void wxLesionSegmentationEditorInteractor::OnToolBarSegRelROI(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    vtkViewImage2DWithTracer* big = Thumbnail->GetBigView();
    const std::vector<wxToBigView*>& items = Thumbnail->GetItems();
    for (int i = 0; i < static_cast<int>(items.size()) && i < Rois->GetNumberOfRois(); ++i) {
      if (!items[static_cast<size_t>(i)]->GetToggle()->GetValue() || !Rois->GetRoi(i)->labelVolume()) continue;
      vtkImageData* copy = NewDisplayCopy(*Rois->GetRoi(i)->labelVolume());
      big->SyncSetMaskImage(copy, big->GetLUT());
      copy->Delete();
      big->Render();
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarResetROI(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    vtkViewImage2DWithTracer* big = Thumbnail->GetBigView();
    vtkImageData* mask = big->GetMaskImage();
    if (!mask) return;
    vtkSmartPointer<vtkImageData> empty = vtkSmartPointer<vtkImageData>::New();
    empty->DeepCopy(mask);
    if (vtkDataArray* scalars = empty->GetPointData()->GetScalars()) scalars->Fill(0);
    big->SyncSetMaskImage(empty, big->GetLUT());
    big->Render();
    for (wxToBigView* item : Thumbnail->GetItems()) {
      item->GetView()->SetMaskImage(empty, big->GetLUT());
      item->GetView()->Render();
    }
  });
}

void wxLesionSegmentationEditorInteractor::OnToolBarSegCrois(wxCommandEvent&)
{
  RunGuarded(this, [this] {
    vtkViewImage2DWithTracer* big = Thumbnail->GetBigView();
    const int label = static_cast<int>(std::clamp(big->GetCurrentLabel(), 0.0, 255.0));
    const std::vector<wxToBigView*>& items = Thumbnail->GetItems();
    for (int i = 0; i < static_cast<int>(items.size()) && i < Rois->GetNumberOfRois(); ++i) {
      if (!items[static_cast<size_t>(i)]->GetToggle()->GetValue() || !Rois->GetRoi(i)->image()) continue;
      if (label == 255) {
        // The eraser's value is no lesion label: a grown region in it would
        // reach the saved masks as a lesion.
        std::cout << "Auto Seg: choose a label first (the eraser grows nothing)" << std::endl;
        return;
      }
      int voxel[3];
      big->GetCurrentVoxelCoordinates(voxel);
      std::unique_ptr<vox::Kestrane> grown(
          Rois->GrowRegion(*Rois->GetRoi(i)->image(), voxel[0], voxel[1], voxel[2], label, Config.GrowingMode));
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
  Rois->SetSegR(event.GetSelection());
}

void wxLesionSegmentationEditorInteractor::OnToolBarSegTx(wxCommandEvent& event)
{
  Rois->SetSegTx(event.GetSelection());
}
