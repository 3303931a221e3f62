/*
 * Dialog that reorients a volume and previews it in three linked slice views. The acquisition
 * orientation and three flip flags are turned into the axes of one vtkImageReslice, whose output
 * feeds all views and is also what gets saved. Each change follows the same path: update the
 * state, then UpdateResliceAxes, then UpdatePreviews. Reorient applies the current choices to
 * another image without touching the dialog.
 */
#include "wxVtk/wxVtkImageFlip.h"

#include "vtkDataManagement/ItkVtkImageBridge.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vox/StagedWrite.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <array>
#include <iostream>

namespace {

// Filters are pairs of label and patterns separated by '|', with ';' between patterns. A new
// format needs its own pair and an entry in both halves of the combined first filter.
const char* const saveWildcard =
    "Image File "
    "(*.hdr;*.kes;*.kes.gz;*.gipl;*.gipl.gz;*.dim;*.ima;*.mha;*.mhd;*.vtk;*.nrrd;*.nhdr;*.nii;*."
    "nii.gz;*.jpg;*.tif)|*.hdr;*.kes;*.kes.gz;*.gipl;*.gipl.gz;*.dim;*.ima;*.mha;*.mhd;*.vtk;*."
    "nrrd;*.nhdr;*.nii;*.nii.gz;*.jpg;*.tif|Analyze (*.hdr)|*.hdr|Kestrane "
    "(*.kes;*.kes.gz)|*.kes;*.kes.gz|Gipl (*.gipl;*.gipl.gz)|*.gipl;*.gipl.gz|GIS "
    "(*.dim;*.ima)|*.dim;*.ima|Metafile (*.mha;*.mhd)|*.mha;*.mhd|VTK (*.vtk)|*.vtk|Nrrd "
    "(*.nrrd;*.nhdr)|*.nrrd;*.nhdr|NIfTI (*.nii;*.nii.gz)|*.nii;*.nii.gz|Jpeg "
    "(*.jpg;*.jpeg)|*.jpg;*.jpeg|Tiff (*.tif;*.tiff)|*.tif;*.tiff|All (*)|*";

}  // namespace

wxVtkImageFlip::wxVtkImageFlip(wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog")
{
  auto* label = new wxStaticText(this, wxID_ANY, "Acquisition Orientation:");
  OrientationBox = new wxComboBox(this, ID_ORIENTATION, "Change the acquisition flag...");
  OrientationBox->SetWindowStyle(wxCB_DROPDOWN);
  OrientationBox->Append("AXIAL");
  OrientationBox->Append("SAGITTAL");
  OrientationBox->Append("CORONAL");
  // Index 0 is axial. The order of the entries matters, because the selected index is used
  // directly as Orientation: 0 axial, 1 sagittal, 2 coronal.
  OrientationBox->SetSelection(0);
  auto* flipRL = new wxButton(this, ID_FLIP_RL, "Flip R-L", wxDefaultPosition, wxSize(64, 64));
  auto* flipIS = new wxButton(this, ID_FLIP_IS, "Flip I-S", wxDefaultPosition, wxSize(64, 64));
  auto* flipAP = new wxButton(this, ID_FLIP_AP, "Flip A-P", wxDefaultPosition, wxSize(64, 64));
  auto* cancel = new wxButton(this, ID_CANCEL, "Cancel", wxDefaultPosition, wxSize(80, 30));
  auto* ok = new wxButton(this, ID_OK, "OK", wxDefaultPosition, wxSize(80, 30));
  auto* save = new wxButton(this, ID_SAVE, "Save...", wxDefaultPosition, wxSize(80, 30));
  // The windows are wx children of the dialog but are reference counted by VTK, so the destructor
  // releases them with Delete.
  const auto makeWindow = [this] {
    return new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxSUNKEN_BORDER | wxWANTS_CHARS, wxEmptyString);
  };
  AxialWindow = makeWindow();
  CoronalWindow = makeWindow();
  SagittalWindow = makeWindow();

  AxialView = vtkViewImage2D::New();
  CoronalView = vtkViewImage2D::New();
  SagittalView = vtkViewImage2D::New();
  // These arrays share the order axial, coronal, sagittal, which the names below follow too. It
  // differs from the order in the combo box.
  const std::array<vtkViewImage2D*, 3> views{AxialView, CoronalView, SagittalView};
  const std::array<wxVTKRenderWindowInteractor*, 3> windows{AxialWindow, CoronalWindow,
                                                            SagittalWindow};
  std::array<vtkRenderer*, 3> renderers{};
  for (std::size_t i = 0; i < 3; ++i) {
    renderers[i] = vtkRenderer::New();
    windows[i]->GetRenderWindow()->AddRenderer(renderers[i]);
  }
  for (std::size_t i = 0; i < 3; ++i) views[i]->SetRenderWindow(windows[i]->GetRenderWindow());
  for (std::size_t i = 0; i < 3; ++i) {
    views[i]->SetRenderer(renderers[i]);
    // The render window has held its own reference since AddRenderer, so the local one can go.
    renderers[i]->Delete();
  }

  Reslice = vtkImageReslice::New();
  // Axis swaps and flips land voxels on voxels, so nearest neighbour copies the values unchanged
  // instead of blending them.
  Reslice->SetInterpolationModeToNearestNeighbor();

  const char* const names[3] = {"AXIAL", "CORONAL", "SAGITTAL"};
  for (std::size_t i = 0; i < 3; ++i) {
    views[i]->SetBackground(0, 0, 0);
    views[i]->SetInfoText(names[i]);
  }
  // These are the view's own orientation numbers, not the combo box indices: coronal is 1 here but
  // 2 there.
  AxialView->SetOrientation(2);
  CoronalView->SetOrientation(1);
  SagittalView->SetOrientation(0);
  // The links form a ring from axial to coronal to sagittal and back.
  AxialView->AddChild(CoronalView);
  CoronalView->AddChild(SagittalView);
  SagittalView->AddChild(AxialView);
  for (auto* view : views) view->SetShowAnnotations(false);

  auto* previews = new wxBoxSizer(wxHORIZONTAL);
  for (auto* window : windows) previews->Add(window, 1, wxEXPAND | wxALL, 5);
  auto* controls = new wxBoxSizer(wxHORIZONTAL);
  controls->Add(label, 0, wxALL | wxFIXED_MINSIZE, 5);
  controls->Add(OrientationBox, 0, wxALL | wxFIXED_MINSIZE, 5);
  for (auto* button : {flipIS, flipRL, flipAP}) controls->Add(button, 0, wxEXPAND | wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  for (auto* button : {save, cancel, ok}) buttons->Add(button, 0, wxEXPAND | wxALL, 5);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(previews, 1, wxEXPAND, 0);
  column->Add(controls, 0, 0, 0);
  column->Add(buttons, 0, wxALIGN_RIGHT, 0);
  SetAutoLayout(true);
  SetSizer(column);
  SetSize(700, 400);
  Layout();

  Bind(wxEVT_COMBOBOX, &wxVtkImageFlip::OnOrientationChanged, this, ID_ORIENTATION);
  Bind(wxEVT_BUTTON, &wxVtkImageFlip::OnFlipRL, this, ID_FLIP_RL);
  Bind(wxEVT_BUTTON, &wxVtkImageFlip::OnFlipAP, this, ID_FLIP_AP);
  Bind(wxEVT_BUTTON, &wxVtkImageFlip::OnFlipIS, this, ID_FLIP_IS);
  // The buttons have the dialog's own ids, so these handlers translate them into the standard
  // codes that ShowModal returns. EndModal requires the dialog to be running modally.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); }, ID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); }, ID_OK);
  Bind(wxEVT_BUTTON, &wxVtkImageFlip::OnSave, this, ID_SAVE);
}

// The views are detached before the windows they draw in are released. The windows go here, while
// the dialog still exists as their parent, rather than being left to wx's destruction of child
// windows.
wxVtkImageFlip::~wxVtkImageFlip()
{
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->Detach();
  for (auto* window : {AxialWindow, CoronalWindow, SagittalWindow}) window->Delete();
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->Delete();
  Reslice->Delete();
}

// Gives, for each anatomical direction, the image axis that runs along it. For a sagittal
// acquisition, R-L lies along the slice axis 2, A-P along axis 0 and I-S along axis 1. Any value
// other than 1 or 2 is treated as axial, including the -1 of an empty selection.
void wxVtkImageFlip::GetAxesOfOrientation(int orientation, int& rl, int& ap, int& is)
{
  switch (orientation) {
    case 1: rl = 2; ap = 0; is = 1; break;  // sagittal
    case 2: rl = 0; ap = 2; is = 1; break;  // coronal
    default: rl = 0; ap = 1; is = 2; break;  // axial
  }
}

// Null is ignored and the previous image stays. The geometry is kept in members because the mirror
// origin is computed from it. Flips and orientation chosen earlier carry over to the new image.
void wxVtkImageFlip::SetImage(vtkImageData* image)
{
  if (!image) return;
  Image = image;
  Image->GetOrigin(Origin);
  Image->GetSpacing(Spacing);
  Image->GetExtent(WholeExtent);
  Reslice->SetInputData(Image);
  // The three defaults make the filter derive its output grid from the new input and axes.
  Reslice->SetOutputSpacingToDefault();
  Reslice->SetOutputOriginToDefault();
  Reslice->SetOutputExtentToDefault();
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->SetImage(Reslice->GetOutput());
  UpdateResliceAxes();
  UpdatePreviews();
}

// Fixes the orientation to axial and locks the box; the flips stay available. SetSelection sends
// no event, so Orientation is set and the previews are refreshed by hand.
void wxVtkImageFlip::KeepAxialOrientation()
{
  OrientationBox->SetSelection(0);
  OrientationBox->Disable();
  Orientation = 0;
  UpdateResliceAxes();
  UpdatePreviews();
}

// Describes each output axis in input coordinates: output x, y and z read along the image's R-L,
// A-P and I-S axes. It uses the geometry passed in rather than the members, so that Reorient can
// apply it to a different image.
void wxVtkImageFlip::SetResliceAxes(vtkImageReslice* reslice, const double imageOrigin[3],
                                    const double spacing[3], const int extent[6]) const
{
  int axis[3];  // image axis of R-L, A-P, I-S
  GetAxesOfOrientation(Orientation, axis[0], axis[1], axis[2]);
  const bool flip[3] = {FlipRL, FlipAP, FlipIS};
  double cosines[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double origin[3] = {0, 0, 0};
  for (int d = 0; d < 3; ++d) {
    const int k = axis[d];
    // A flipped axis runs backwards, so its origin must be the sum of the first and last voxel
    // positions. With extent 0..9, spacing 2 and image origin 10, that is 9 * 2 + 20 = 38: output
    // position 10 reads 38 - 10 = 28, the last voxel, and 28 reads 10.
    cosines[d][k] = flip[d] ? -1.0 : 1.0;
    // Mirror about the centre of the extent, so the image stays in place.
    if (flip[d]) origin[k] = (extent[2 * k] + extent[2 * k + 1]) * spacing[k] + 2 * imageOrigin[k];
  }
  reslice->SetResliceAxesDirectionCosines(cosines[0], cosines[1], cosines[2]);
  reslice->SetResliceAxesOrigin(origin);
}

void wxVtkImageFlip::UpdateResliceAxes()
{
  if (Image) SetResliceAxes(Reslice, Origin, Spacing, WholeExtent);
}

// Works on a filter of its own, so the previews are unaffected. The image must not be null, as its
// geometry is read at once.
vtkSmartPointer<vtkImageData> wxVtkImageFlip::Reorient(vtkImageData* image) const
{
  vtkNew<vtkImageReslice> reslice;
  reslice->SetInterpolationModeToNearestNeighbor();
  reslice->SetInputData(image);
  SetResliceAxes(reslice, image->GetOrigin(), image->GetSpacing(), image->GetExtent());
  reslice->Update();
  auto reoriented = vtkSmartPointer<vtkImageData>::New();
  // The deep copy makes the result independent of the filter, which is destroyed on return.
  reoriented->DeepCopy(reslice->GetOutput());
  return reoriented;
}

// The filter has to run before the views update, because they read its output. Position, window
// level and camera are then reset to suit the new geometry, and rendering comes last.
void wxVtkImageFlip::UpdatePreviews()
{
  if (!Image) return;
  // Marks the filter as changed, so that Update runs it again.
  Reslice->Modified();
  Reslice->Update();
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->Update();
  AxialView->SyncResetCurrentPoint();
  AxialView->SyncResetWindowLevel();
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->ResetCamera();
  // Windows that never rendered are left to their first paint.
  for (auto* view : {AxialView, CoronalView, SagittalView}) view->Render();
}

// Without an image the flag is left alone, so clicks made before SetImage have no effect.
void wxVtkImageFlip::Toggle(bool& flag)
{
  if (!Image) return;
  flag = !flag;
  UpdateResliceAxes();
  UpdatePreviews();
}

void wxVtkImageFlip::OnFlipRL(wxCommandEvent&) { Toggle(FlipRL); }
void wxVtkImageFlip::OnFlipAP(wxCommandEvent&) { Toggle(FlipAP); }
void wxVtkImageFlip::OnFlipIS(wxCommandEvent&) { Toggle(FlipIS); }

// The choice is stored even without an image and takes effect at the next SetImage. The flips
// belong to anatomical directions, so they move to other image axes when the orientation changes.
void wxVtkImageFlip::OnOrientationChanged(wxCommandEvent&)
{
  Orientation = OrientationBox->GetSelection();
  UpdateResliceAxes();
  UpdatePreviews();
}

void wxVtkImageFlip::ReportWriteError()
{
  wxMessageBox("An error occured when writing file.", "Error", wxOK | wxICON_ERROR, this);
}

// T has to be the scalar type of the image; OnSave picks it. ITK failures are logged and reported
// here, while other exceptions pass on to OnSave.
template <typename T>
void wxVtkImageFlip::WriteImage(vtkImageData* image, const wxString& path)
{
  using ImageType = itk::Image<T, 3>;
  typename ImageType::Pointer itkImage;
  try {
    itkImage = lumivex::ToITKImage<ImageType>(image);
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    ReportWriteError();
    return;
  }
  // The previews' layout is the database's axes (x towards the patient's
  // left, y towards the back, z upwards): the identity direction.
  typename ImageType::DirectionType direction;
  direction.SetIdentity();
  itkImage->SetDirection(direction);

  const std::string file(path.utf8_str());
  // Written beside the chosen file, with its companion (".img", ".raw"), and
  // moved into place only once whole: a failed write keeps the user's file.
  vox::StagedWrite staged(file);
  // ITK chooses the format from the file name's extension.
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(staged.Name());
  writer->SetInput(itkImage);
  std::cout << "Writing: " << file << " of type " << image->GetScalarTypeAsString() << std::endl;
  try {
    // The macro throws an itk::ExceptionObject, so a missing staged name takes the same reporting
    // path as a failed write. Commit runs only after Update has returned without throwing.
    if (staged.Name().empty()) itkGenericExceptionMacro(<< "cannot create files beside " << file);
    writer->Update();
    std::string error;
    if (!staged.Commit(error)) itkGenericExceptionMacro(<< "cannot move the written file into place: " << error);
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    ReportWriteError();
  }
}

// Saves the output of the preview filter, with the orientation and flips as last applied.
void wxVtkImageFlip::OnSave(wxCommandEvent&)
{
  if (!Image) return;
  // Stays empty if the dialog is cancelled. The inner block destroys the file dialog before
  // writing starts.
  wxString path;
  {
    wxFileDialog dialog(this, "Save image as", "", "", saveWildcard,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    if (dialog.ShowModal() == wxID_OK) path = dialog.GetPath();
  }
  if (path.empty()) return;
  try {
    vtkImageData* output = Reslice->GetOutput();
    // The filter keeps its input's scalar type by default, so the type of Image also holds for the
    // output.
    switch (Image->GetScalarType()) {
      case VTK_CHAR: WriteImage<char>(output, path); break;
      case VTK_UNSIGNED_CHAR: WriteImage<unsigned char>(output, path); break;
      case VTK_SHORT: WriteImage<short>(output, path); break;
      case VTK_UNSIGNED_SHORT: WriteImage<unsigned short>(output, path); break;
      case VTK_INT: WriteImage<int>(output, path); break;
      case VTK_UNSIGNED_INT: WriteImage<unsigned int>(output, path); break;
      case VTK_LONG: WriteImage<long>(output, path); break;
      case VTK_UNSIGNED_LONG: WriteImage<unsigned long>(output, path); break;
      case VTK_FLOAT: WriteImage<float>(output, path); break;
      case VTK_DOUBLE: WriteImage<double>(output, path); break;
      default:
        wxMessageBox("Error: pixel type is not supported.", "Error", wxOK | wxICON_ERROR, this);
        break;
    }
  } catch (const std::exception& e) {
    // Anything else from the writers (bad allocation, a file system error)
    // must not leave the handler.
    std::cerr << e.what() << std::endl;
    ReportWriteError();
  }
}
