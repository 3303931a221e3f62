// The flip and preview dialogs under Xvfb, driven by their own button and
// combo-box events; the flip dialog's saves read back by ITK.
#include "wxVtk/tests/ViewWindowSupport.h"
#include "wxVtk/wxDialogVtkViewImage2D.h"
#include "wxVtk/wxVtkImageFlip.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "tests/support/Nibabel.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <itkImage.h>
#include <itkImageFileReader.h>

#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkWeakPointer.h>

#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace {

// Voxel value = 100 * k + 10 * j + i - 2 (from the extent's start).
vtkSmartPointer<vtkImageData> makeImage(int scalarType = VTK_SHORT)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetExtent(2, 11, 0, 7, 0, 5);
  image->AllocateScalars(scalarType, 1);
  for (int k = 0; k <= 5; ++k)
    for (int j = 0; j <= 7; ++j)
      for (int i = 2; i <= 11; ++i)
        image->SetScalarComponentFromDouble(i, j, k, 0, 100 * k + 10 * j + i - 2);
  return image;
}

class FlipTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    dialog = new wxVtkImageFlip(nullptr, wxID_ANY, "Radiologic conventions", wxDefaultPosition,
                                wxSize(400, 400));
  }
  void TearDown() override
  {
    delete dialog;
    viewwindow::settle();
  }
  void press(int id)
  {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog->FindWindow(id));
    dialog->ProcessWindowEvent(event);
  }
  void chooseOrientation(int item)
  {
    auto* box = static_cast<wxComboBox*>(dialog->FindWindow(wxVtkImageFlip::ID_ORIENTATION));
    box->SetSelection(item);
    wxCommandEvent event(wxEVT_COMBOBOX, wxVtkImageFlip::ID_ORIENTATION);
    event.SetEventObject(box);
    event.SetInt(item);
    dialog->ProcessWindowEvent(event);
  }
  // Output axis d of the reslice as (input axis, sign).
  std::pair<int, int> outputAxis(int d)
  {
    double x[3], y[3], z[3];
    dialog->GetReslice()->GetResliceAxesDirectionCosines(x, y, z);
    const double* axes[3] = {x, y, z};
    for (int k = 0; k < 3; ++k)
      if (axes[d][k] != 0) return {k, axes[d][k] > 0 ? 1 : -1};
    return {-1, 0};
  }
  double resliceOrigin(int k) { return dialog->GetReslice()->GetResliceAxesOrigin()[k]; }
  double output(int i, int j, int k)
  {
    return dialog->AxialView->GetImage()->GetScalarComponentAsDouble(i, j, k, 0);
  }
  std::string scratch(const char* name) { return (wxGetCwd() + "/" + name).ToStdString(); }

  wxVtkImageFlip* dialog = nullptr;
};

TEST_F(FlipTest, FlipRightLeftMirrorsAboutTheExtentCentreAndTwiceRestores)
{
  auto image = makeImage();
  dialog->SetImage(image);
  EXPECT_EQ(dialog->AxialView->GetImage(), dialog->GetReslice()->GetOutput());
  EXPECT_EQ(output(2, 0, 0), 0);
  press(wxVtkImageFlip::ID_FLIP_RL);
  EXPECT_TRUE(dialog->GetFlipRL());
  EXPECT_EQ(outputAxis(0), std::make_pair(0, -1));
  EXPECT_DOUBLE_EQ(resliceOrigin(0), 13);
  EXPECT_EQ(output(2, 3, 1), image->GetScalarComponentAsDouble(11, 3, 1, 0));
  EXPECT_EQ(output(11, 3, 1), image->GetScalarComponentAsDouble(2, 3, 1, 0));
  press(wxVtkImageFlip::ID_FLIP_RL);
  EXPECT_FALSE(dialog->GetFlipRL());
  EXPECT_EQ(outputAxis(0), std::make_pair(0, 1));
  EXPECT_DOUBLE_EQ(resliceOrigin(0), 0);
  EXPECT_EQ(output(2, 3, 1), image->GetScalarComponentAsDouble(2, 3, 1, 0));

  // The other two flips act on their own axes.
  press(wxVtkImageFlip::ID_FLIP_AP);
  press(wxVtkImageFlip::ID_FLIP_IS);
  EXPECT_EQ(outputAxis(1), std::make_pair(1, -1));
  EXPECT_EQ(outputAxis(2), std::make_pair(2, -1));
  EXPECT_DOUBLE_EQ(resliceOrigin(1), 7);
  EXPECT_DOUBLE_EQ(resliceOrigin(2), 5);
}

TEST_F(FlipTest, OrientationsReorderTheAxesAndChoicesSurviveANewImage)
{
  // Before any image: flips change nothing, the orientation is remembered.
  press(wxVtkImageFlip::ID_FLIP_RL);
  EXPECT_FALSE(dialog->GetFlipRL());
  chooseOrientation(1);
  EXPECT_EQ(dialog->GetOrientation(), 1);
  dialog->SetImage(nullptr);  // ignored

  dialog->SetImage(makeImage());
  const struct {
    int orientation;
    int x, y, z;
  } rows[] = {{1, 2, 0, 1}, {2, 0, 2, 1}, {0, 0, 1, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.orientation);
    chooseOrientation(row.orientation);
    EXPECT_EQ(outputAxis(0), std::make_pair(row.x, 1));
    EXPECT_EQ(outputAxis(1), std::make_pair(row.y, 1));
    EXPECT_EQ(outputAxis(2), std::make_pair(row.z, 1));
  }
  chooseOrientation(1);
  press(wxVtkImageFlip::ID_FLIP_RL);
  EXPECT_EQ(outputAxis(0), std::make_pair(2, -1));

  dialog->SetImage(makeImage(VTK_FLOAT));
  EXPECT_EQ(dialog->GetOrientation(), 1);
  EXPECT_TRUE(dialog->GetFlipRL());
  EXPECT_EQ(outputAxis(0), std::make_pair(2, -1));
  EXPECT_EQ(dialog->AxialView->GetImage()->GetScalarType(), VTK_FLOAT);
}

// An image already in the axial layout: the orientation returns to AXIAL,
// whatever was chosen, and cannot be changed; the flips still act.
TEST_F(FlipTest, KeptAxialOrientationDisablesTheChoiceAndKeepsTheFlips)
{
  auto* box = static_cast<wxComboBox*>(dialog->FindWindow(wxVtkImageFlip::ID_ORIENTATION));
  chooseOrientation(1);
  dialog->KeepAxialOrientation();
  dialog->SetImage(makeImage());
  EXPECT_FALSE(box->IsEnabled());
  EXPECT_EQ(box->GetValue(), "AXIAL");
  EXPECT_EQ(dialog->GetOrientation(), 0);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(outputAxis(d), std::make_pair(d, 1)) << d;
  press(wxVtkImageFlip::ID_FLIP_AP);
  EXPECT_EQ(outputAxis(1), std::make_pair(1, -1));
  EXPECT_EQ(output(2, 0, 0), 70);  // the input's last row first
}

TEST_F(FlipTest, OpensAtItsOwnSizeDrawsItsPreviewsAndEndsWithOk)
{
  EXPECT_EQ(dialog->GetSize(), wxSize(700, 400));
  dialog->SetImage(makeImage(VTK_UNSIGNED_CHAR));
  int result = 0;
  dialog->CallAfter([this] {
    viewwindow::settleUntil([this] { return dialog->SagittalWindow->GetBoundHandle() != nullptr; });
    viewwindow::settle();
    EXPECT_GT(viewwindow::litPixels(dialog->AxialWindow->GetRenderWindow()), 50);
    press(wxVtkImageFlip::ID_FLIP_AP);  // renders the painted previews again
    EXPECT_GT(viewwindow::litPixels(dialog->CoronalWindow->GetRenderWindow()), 50);
    press(wxVtkImageFlip::ID_OK);
  });
  result = dialog->ShowModal();
  EXPECT_EQ(result, wxID_OK);
  EXPECT_TRUE(dialog->GetFlipAP());
}

TEST_F(FlipTest, SavesTheReorientedImageThroughItk)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  auto image = makeImage();
  dialog->SetImage(image);
  press(wxVtkImageFlip::ID_FLIP_RL);
  for (const char* name : {"flipped.nii", "flipped.mha", "flipped.kes"}) {
    SCOPED_TRACE(name);
    const std::string path = scratch(name);
    wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(path));
    using ImageType = itk::Image<short, 3>;
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetFileName(path);
    ASSERT_NO_THROW(reader->Update());
    ImageType* read = reader->GetOutput();
    const auto size = read->GetLargestPossibleRegion().GetSize();
    EXPECT_EQ(size[0], 10u);
    EXPECT_EQ(size[1], 8u);
    EXPECT_EQ(size[2], 6u);
    // The previews' layout is the database's axes: the identity direction,
    // which nibabel names as the views do (x towards the left, y towards the
    // back, z upwards).  Kestrane headers hold no direction.
    if (std::string(name) != "flipped.kes") {
      EXPECT_TRUE(read->GetDirection().GetVnlMatrix().is_identity());
    }
    if (std::string(name) == "flipped.nii" && lumivex_test::HaveNibabel()) {
      EXPECT_EQ(lumivex_test::NibabelAxisCodes(path), "LPS");
    }
    const auto start = read->GetLargestPossibleRegion().GetIndex();
    // The first voxel along x is the input's last one.
    ImageType::IndexType first = {{start[0], start[1] + 3, start[2] + 1}};
    EXPECT_EQ(read->GetPixel(first), image->GetScalarComponentAsDouble(11, 3, 1, 0));
  }
}

TEST_F(FlipTest, SaveFailuresAreReportedAndCancellingWritesNothing)
{
  dialog->SetImage(makeImage());
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(""));
  EXPECT_TRUE(wxDir::FindFirst(wxGetCwd(), "*").empty());

  // No ITK writer for GIS: the write error.
  const std::string gis = scratch("flipped.dim");
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(gis),
                wxExpectModal<wxMessageDialog>(wxID_OK));
  EXPECT_FALSE(wxFileExists(gis));

  dialog->SetImage(makeImage(VTK_SIGNED_CHAR));
  const std::string nii = scratch("signed.nii");
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(nii),
                wxExpectModal<wxMessageDialog>(wxID_OK));
  EXPECT_FALSE(wxFileExists(nii));
}

// A save over a stored pair replaces it whole or not at all.  The old data
// file's place holds a folder here, which no rename replaces: the save is
// refused, the header already moved in goes back and the folder keeps what
// it holds.
TEST_F(FlipTest, SaveOverAStoredPairReplacesItWholeOrNotAtAll)
{
  dialog->SetImage(makeImage());
  const std::string header = scratch("stored.hdr"), data = scratch("stored.img");
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(header));
  ASSERT_TRUE(wxFileExists(data));
  const auto bytesOf = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string stored = bytesOf(header);
  wxRemoveFile(data);
  ASSERT_TRUE(wxMkdir(data));
  wxFile(data + "/inside", wxFile::write).Write("x");

  press(wxVtkImageFlip::ID_FLIP_RL);
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(header),
                wxExpectModal<wxMessageDialog>(wxID_OK));
  EXPECT_EQ(bytesOf(header), stored);
  EXPECT_EQ(bytesOf(data + "/inside"), "x");
  wxArrayString left;
  wxDir::GetAllFiles(wxGetCwd(), &left, "", wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  EXPECT_EQ(left.size(), 2u);  // the header and the folder's file, nothing staged stays
}

// A save over a stored pair kept for a group gives the new pair the same
// permissions.
TEST_F(FlipTest, SaveOverAStoredPairKeepsItsPermissions)
{
  dialog->SetImage(makeImage());
  const std::string header = scratch("group.hdr"), data = scratch("group.img");
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(header));
  ASSERT_EQ(::chmod(header.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0660), 0);
  press(wxVtkImageFlip::ID_FLIP_RL);
  wxTEST_DIALOG(press(wxVtkImageFlip::ID_SAVE), viewwindow::ExpectPath(header));
  using ImageType = itk::Image<short, 3>;
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(header);
  ASSERT_NO_THROW(reader->Update());
  const auto start = reader->GetOutput()->GetLargestPossibleRegion().GetIndex();
  EXPECT_EQ(reader->GetOutput()->GetPixel(start), 9);  // the flipped image: the input's last x first
  struct stat info {};
  ASSERT_EQ(::stat(header.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
}

TEST_F(FlipTest, DestroyingTheDialogReleasesItsViewsAndWindows)
{
  dialog->SetImage(makeImage());
  std::vector<vtkWeakPointer<vtkObject>> weak;
  for (vtkObject* object : std::initializer_list<vtkObject*>{
           dialog->AxialView, dialog->CoronalView, dialog->SagittalView, dialog->AxialWindow,
           dialog->CoronalWindow, dialog->SagittalWindow, dialog->GetReslice()})
    weak.emplace_back(object);
  delete dialog;
  dialog = nullptr;
  for (std::size_t i = 0; i < weak.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(weak[i], nullptr);
  }
}

TEST(PreviewDialog, ClosingHidesAndEndsTheModalRunUnlessTheCloseCannotBeVetoed)
{
  auto* dialog = new wxDialogVtkViewImage2D(nullptr, wxID_ANY, "T2 volume", wxDefaultPosition,
                                            wxSize(200, 200));
  EXPECT_EQ(dialog->GetSize(), wxSize(500, 500));
  EXPECT_EQ(dialog->Window->GetName(), "T2 volume");
  EXPECT_EQ(dialog->View->GetInteractionStyle(), vtkViewImage2D::SELECT_INTERACTION);
  dialog->View->SetImage(makeImage());
  dialog->View->Reset();
  dialog->CallAfter([dialog] {
    viewwindow::settleUntil([dialog] { return dialog->Window->GetBoundHandle() != nullptr; });
    viewwindow::settle();
    EXPECT_GT(viewwindow::litPixels(dialog->Window->GetRenderWindow()), 50);
    dialog->Close();  // as from the title bar
  });
  dialog->ShowModal();
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(dialog));

  vtkWeakPointer<vtkObject> view = dialog->View;
  vtkWeakPointer<vtkObject> window = dialog->Window;
  dialog->Close(true);  // cannot be vetoed: destroyed
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(dialog));
  viewwindow::settle();
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(window, nullptr);
}

}  // namespace
