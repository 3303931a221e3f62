// Tool 10's time points over three dated phantom exams and a reference T2
// of another geometry, the landmark width measures of tools 11 and 12, and
// the pipeline pages of the view boxes.
#include "modules/BrainAtrophyEvaluator/tests/PagesTestSupport.h"

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "app/wxLumivexDatabasePanel.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"
#include "tarn/Registration.h"
#include "vox/Random15.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "tests/support/FlipRightLeft.h"
#include "wxVtk/wxVtkImageFlip.h"
#include "wxVtk/wxVtkPageView.h"

#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include <wx/checkbox.h>
#include <wx/spinctrl.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include <sys/stat.h>

using namespace atrophy_test;
using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ExpectDir;
using lumivex_test::ShownDirDialog;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

using ItkImage = itk::Image<float, 3>;

ItkImage::Pointer readItk(const std::string& name)
{
  itk::KestraneImageIOFactory::RegisterOneFactory();
  auto reader = itk::ImageFileReader<ItkImage>::New();
  reader->SetFileName(name);
  reader->Update();
  return ItkImage::Pointer(reader->GetOutput());
}

// A voxel matrix of the registration files (input index = m (output
// index)) as ITK's transform of physical points, from the grid's to the
// input's.
itk::AffineTransform<double, 3>::Pointer physicalTransform(const ItkImage* input, const ItkImage* grid,
                                                           const std::vector<double>& m)
{
  const ItkImage::SpacingType in = input->GetSpacing(), out = grid->GetSpacing();
  const ItkImage::PointType inOrigin = input->GetOrigin(), outOrigin = grid->GetOrigin();
  itk::Matrix<double, 3, 3> linear;
  itk::Vector<double, 3> offset;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) linear(r, c) = in[r] * m[4 * r + c] / out[c];
  for (int r = 0; r < 3; ++r) {
    offset[r] = inOrigin[r] + in[r] * m[4 * r + 3];
    for (int c = 0; c < 3; ++c) offset[r] -= linear(r, c) * outOrigin[c];
  }
  auto transform = itk::AffineTransform<double, 3>::New();
  transform->SetMatrix(linear);
  transform->SetOffset(offset);
  return transform;
}

TEST_F(PagesTest, TimePointsRegisterOnceAndOpenOneMeasurementPagePerDate)
{
  writeDatabase();
  startWithReference();
  const std::string first = runTool10();
  EXPECT_NE(first.find("Registering started"), std::string::npos);
  EXPECT_EQ(pageTitles(), Dates);
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(Dates[d]);
    EXPECT_EQ(readMatrix(file(d, "_FST2rigREF.trsf")).size(), 16u);
    EXPECT_EQ(exists(file(d, "_FST2rigT0.trsf")), d > 0);
  }
  EXPECT_EQ(interactor->GetData()->TimePointImages.size(), 3u);
  EXPECT_TRUE(interactor->IsToolEnabled(Interactor::LandmarkId));

  // A measurement page: the axial view alone, at the lateral slice, in
  // millimetres from the first voxel.
  wxVtkPageView* page = interactor->GetCurrentPageView();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(interactor->GetCentralNotebook()->GetSelection(), 0);
  EXPECT_TRUE(page->AxialWindow->IsShown());
  EXPECT_FALSE(page->CoronalWindow->IsShown());
  EXPECT_FALSE(page->Window3D->IsShown());
  EXPECT_NEAR(page->AxialView->GetCurrentPoint()[2], 9 * 2.2, 1e-4);
  ASSERT_TRUE(settleUntil([page] { return page->AxialWindow->GetBoundHandle() != nullptr; }));
  page->AxialView->Render();
  int lit = 0;
  {
    const vtkSmartPointer<vtkImageData> shot = grabWindow(page->AxialView->GetRenderWindow());
    for (vtkIdType i = 0; i < shot->GetNumberOfPoints(); ++i)
      if (static_cast<unsigned char*>(shot->GetScalarPointer())[3 * i] > 20) ++lit;
  }
  EXPECT_GT(lit, 500);  // the head's slice is drawn
  double origin[3];
  page->GetImage()->GetOrigin(origin);
  EXPECT_EQ(origin[0], 0.0);
  EXPECT_EQ(origin[2], 0.0);
  // Every view has the window and level a page view's own reset gives.
  {
    wxVtkPageView* fresh = interactor->CreatePageView();
    fresh->SetImage(page->GetImage(), true);
    const std::pair<vtkViewImage*, vtkViewImage*> views[] = {{page->AxialView, fresh->AxialView},
                                                             {page->CoronalView, fresh->CoronalView},
                                                             {page->SagittalView, fresh->SagittalView},
                                                             {page->View3D, fresh->View3D}};
    for (const auto& [shown, reset] : views) {
      EXPECT_EQ(shown->GetWindow(), reset->GetWindow());
      EXPECT_EQ(shown->GetLevel(), reset->GetLevel());
    }
    EXPECT_NE(page->AxialView->GetWindow(), 255.0);  // not the default
    fresh->Destroy();
  }

  // A second run registers nothing; a later date's lost matrix is rebuilt
  // from the two it is made of.
  const std::vector<double> toFirst = readMatrix(file(2, "_FST2rigT0.trsf"));
  const std::vector<double> firstToReference = readMatrix(file(0, "_FST2rigREF.trsf"));
  std::remove(file(2, "_FST2rigREF.trsf").c_str());
  const std::string second = runTool10();
  EXPECT_EQ(second.find("Registering started"), std::string::npos);
  EXPECT_EQ(pageTitles(), Dates);
  const std::vector<double> rebuilt = readMatrix(file(2, "_FST2rigREF.trsf"));
  ASSERT_EQ(rebuilt.size(), 16u);
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column) {
      double expected = column == 3 ? toFirst[row * 4 + 3] : 0.0;
      for (int k = 0; k < 3; ++k) expected += toFirst[row * 4 + k] * firstToReference[k * 4 + column];
      EXPECT_NEAR(rebuilt[row * 4 + column], expected, 2e-6)  // files keep six decimals
          << row << "," << column;
    }
  EXPECT_EQ((std::vector<double>(rebuilt.begin() + 12, rebuilt.end())), (std::vector<double>{0, 0, 0, 1}));

  // A stored matrix onto the first date that does not read is named and
  // made again: the date keeps its page, no box stops the run, and the next
  // run reuses the new matrices.
  std::remove(file(1, "_FST2rigREF.trsf").c_str());
  std::ofstream(file(1, "_FST2rigT0.trsf")) << "damaged";
  std::string third;
  ShownMessage box;
  wxTEST_DIALOG(third = runTool10(), ExpectMessage(wxID_OK, box).Optional());
  EXPECT_EQ(box.shown, 0) << box.message;
  EXPECT_NE(third.find("The matrix " + file(1, "_FST2rigT0.trsf") + " does not read: it is made again"),
            std::string::npos);
  EXPECT_NE(third.find("Registering started"), std::string::npos);
  EXPECT_EQ(pageTitles(), Dates);
  EXPECT_EQ(readMatrix(file(1, "_FST2rigT0.trsf")).size(), 16u);
  EXPECT_EQ(readMatrix(file(1, "_FST2rigREF.trsf")).size(), 16u);
  const std::string fourth = runTool10();
  EXPECT_EQ(fourth.find("Registering started"), std::string::npos);
  EXPECT_EQ(fourth.find("does not read"), std::string::npos);
  EXPECT_EQ(pageTitles(), Dates);
}

// The dates' matrices onto the reference are kept for that reference only:
// another reference image registers every date again, and an unchanged one
// reuses them.
TEST_F(PagesTest, AnotherReferenceImageRegistersTheDatesAgain)
{
  writeDatabase(2);
  const std::string first = reference;
  const std::string other = scratch + "/other_T2.kes.gz";
  phantom::ExamOptions plain;
  plain.withLesions = false;
  phantom::toKestrane(DateGrid, phantom::makeExam(DateGrid, plain).images[phantom::ExamT2], vox::WT_UNSIGNED_SHORT)
      ->write(other.c_str());
  startWithReference();
  EXPECT_NE(runTool10().find("Registering started"), std::string::npos);
  std::vector<std::vector<double>> before;
  for (int d = 0; d < 2; ++d) {
    EXPECT_TRUE(taggedFor(d, first)) << Dates[d];
    before.push_back(readMatrix(file(d, "_FST2rigREF.trsf")));
  }

  ShownFileDialog dialog;
  wxTEST_DIALOG(
      {
        wxCommandEvent click(wxEVT_BUTTON, Panel::ChangeImaRefId);
        panel->ProcessWindowEvent(click);
      },
      ExpectFile(other, dialog));
  ASSERT_EQ(interactor->GetConfig().GetImaRef(), other);
  EXPECT_NE(runTool10().find("Registering started"), std::string::npos);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{Dates[0], Dates[1]}));
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(Dates[d]);
    EXPECT_TRUE(taggedFor(d, other));
    EXPECT_FALSE(taggedFor(d, first));
    const std::vector<double> after = readMatrix(file(d, "_FST2rigREF.trsf"));
    ASSERT_EQ(after.size(), 16u);
    // The other reference has the dates' own voxel size: its matrix no
    // longer scales 1.6 mm voxels onto 1.5 mm ones.
    EXPECT_NEAR(before[d][0], 1.6 / 1.5, 0.05);
    EXPECT_NEAR(after[0], 1.0, 0.05);
  }
  EXPECT_EQ(runTool10().find("Registering started"), std::string::npos);
}

using lumivex_test::FlipRightLeft;

// Rotate on the module's "Database" page turns a stored image in place: a
// date's matrix made for the old voxels of its FST2, or of the reference
// (here the first date's FST2), is not reused; the dates concerned are
// registered again and their tags name the images as they are now.
TEST_F(PagesTest, RotateOfADatesImageOrOfTheReferenceRegistersAgain)
{
  writeDatabase(2);
  reference = file(0, "_FST2.kes.gz");
  startWithReference();
  EXPECT_NE(runTool10().find("Registering started"), std::string::npos);
  EXPECT_EQ(runTool10().find("Registering started"), std::string::npos);

  // A matrix put in place again comes through a rename: another inode.
  const auto inode = [&](int d) {
    struct stat info {};
    return ::stat(file(d, "_FST2rigREF.trsf").c_str(), &info) == 0 ? static_cast<long long>(info.st_ino) : -1;
  };
  struct Case {
    const char* name;
    int rotated;                        // the date whose FST2 is turned
    std::vector<bool> registeredAgain;  // per date
  };
  for (const Case& row : {Case{"a later date's FST2", 1, {false, true}}, Case{"the reference", 0, {true, true}}}) {
    SCOPED_TRACE(row.name);
    const std::vector<long long> before = {inode(0), inode(1)};
    wxLumivexDatabasePanel* databasePanel = interactor->GetDatabasePanel();
    databasePanel->FillPatientChoice();
    ASSERT_TRUE(databasePanel->GetExamChoice()->SetStringSelection(wxString::FromUTF8(Dates[row.rotated])));
    databasePanel->FillImageChoice();
    ASSERT_TRUE(databasePanel->GetImageChoice()->SetStringSelection("T2 sequence"));
    wxCommandEvent rotate(wxEVT_BUTTON, wxLumivexDatabasePanel::RotateId);
    rotate.SetEventObject(databasePanel);
    wxTEST_DIALOG(databasePanel->ProcessWindowEvent(rotate), FlipRightLeft());

    EXPECT_NE(runTool10().find("Registering started"), std::string::npos);
    EXPECT_EQ(pageTitles(), (std::vector<std::string>{Dates[0], Dates[1]}));
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(Dates[d]);
      EXPECT_TRUE(taggedFor(d, reference));
      EXPECT_EQ(readMatrix(file(d, "_FST2rigREF.trsf")).size(), 16u);
      EXPECT_EQ(inode(d) != before[d], row.registeredAgain[d]);
    }
    EXPECT_EQ(runTool10().find("Registering started"), std::string::npos);
  }
}

// The pages, time points and landmarks belong to the database they were
// read from: after the database folder changes, through the database
// panel's "Change" or through another module and the activation, nothing of
// the first database is saved under the second's exam folders.
TEST_F(PagesTest, AnotherDatabaseFolderLetsGoOfThePagesOfTheFirst)
{
  writeDatabase(1);
  const std::string other = scratch + "/other_db/";
  std::filesystem::remove_all(other);
  std::filesystem::copy(database, other, std::filesystem::copy_options::recursive);
  const std::string otherMeasure = other + "P1/" + Dates[0] + "/P1_" + Dates[0] + "_BrainDistance";
  const std::string otherLandmarks = other + "P1/" + Dates[0] + "/P1_" + Dates[0] + "LandLaterRef.txt";
  startWithReference();
  wxBrainAtrophyEvaluatorConfig& config = interactor->GetConfig();
  auto openPageWithLandmarks = [&] {
    runTool10();
    ASSERT_EQ(pageTitles(), (std::vector<std::string>{Dates[0]}));
    press(Interactor::LandmarkId);
    ASSERT_NE(references(), nullptr);
  };

  ASSERT_NO_FATAL_FAILURE(openPageWithLandmarks());
  ShownDirDialog dialog;
  wxTEST_DIALOG(
      {
        wxCommandEvent click(wxEVT_BUTTON, wxLumivexDatabasePanel::ChangeDatabaseId);
        interactor->GetDatabasePanel()->ProcessWindowEvent(click);
      },
      ExpectDir(wxString::FromUTF8(other.substr(0, other.size() - 1)), dialog));
  ASSERT_EQ(config.GetDatabasePath(), other);
  press(Interactor::MeasureId);  // no box: there is nothing left to save
  EXPECT_FALSE(exists(otherMeasure));
  EXPECT_FALSE(exists(otherLandmarks));
  EXPECT_TRUE(pageTitles().empty());
  EXPECT_EQ(references(), nullptr);
  EXPECT_TRUE(interactor->GetData()->TimePointImages.empty());

  // Back to the first database through another module's setting.
  ASSERT_NO_FATAL_FAILURE(openPageWithLandmarks());
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database));
  module->Activate();
  ASSERT_EQ(config.GetDatabasePath(), database);
  EXPECT_TRUE(pageTitles().empty());
  EXPECT_EQ(references(), nullptr);
  press(Interactor::MeasureId);
  EXPECT_FALSE(exists(file(0, "_BrainDistance")));

  // The automatic measurement's first-date prefix follows the folder.
  choose(Panel::RadioAutoId);
  lumivex_test::settle();
  EXPECT_EQ(config.GetImagePrefix2().rfind(database, 0), 0u) << config.GetImagePrefix2();
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(other));
  module->Activate();
  EXPECT_EQ(config.GetImagePrefix2().rfind(other, 0), 0u) << config.GetImagePrefix2();
}

// A measurement page shows the slice its slice box reads: the box moves
// every page, while the mouse wheel and the arrow keys leave the slice on
// which the landmarks are placed and saved; the mouse buttons stay for the
// landmarks.
TEST_F(PagesTest, MeasurementPagesKeepTheSliceOfTheSliceBox)
{
  writeDatabase(2);
  OpenLumivexSettings();
  wxConfigBase::Get()->Write("/LumivexBAE/Lateral", 0L);
  start();
  // A new reference: both boxes read half its slice count, 9.
  ShownFileDialog dialog;
  wxTEST_DIALOG(
      {
        wxCommandEvent click(wxEVT_BUTTON, Panel::ChangeImaRefId);
        panel->ProcessWindowEvent(click);
      },
      ExpectFile(reference, dialog));
  ASSERT_EQ(panel->GetLateralSpin()->GetValue(), ReferenceGrid.nz / 2);
  runTool10();
  std::vector<vtkViewImage2D*> axials;
  for (size_t i = 0; i < interactor->GetCentralNotebook()->GetPageCount(); ++i)
    if (auto* page = dynamic_cast<wxVtkPageView*>(interactor->GetCentralNotebook()->GetPage(i)))
      axials.push_back(page->AxialView);
  ASSERT_EQ(axials.size(), 2u);
  for (vtkViewImage2D* axial : axials) EXPECT_EQ(axial->GetSlice(), ReferenceGrid.nz / 2);

  panel->GetLateralSpin()->SetValue(12);
  wxSpinEvent spun(wxEVT_SPINCTRL, Panel::SpinLateralId);
  spun.SetEventObject(panel->GetLateralSpin());
  spun.SetPosition(12);
  panel->GetLateralSpin()->ProcessWindowEvent(spun);
  for (vtkViewImage2D* axial : axials) EXPECT_EQ(axial->GetSlice(), 12);

  wxVtkPageView* page = interactor->GetCurrentPageView();
  ASSERT_NE(page, nullptr);
  vtkViewImage2D* axial = page->AxialView;
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  const wxSize size = page->AxialWindow->GetClientSize();
  wheel.SetPosition(wxPoint(size.x / 2, size.y / 2));
  wheel.m_wheelRotation = 120;
  wheel.m_wheelDelta = 120;
  page->AxialWindow->ProcessWindowEvent(wheel);
  EXPECT_EQ(axial->GetSlice(), 12);
  // Keys reach the view once its window has been drawn.
  ASSERT_TRUE(settleUntil([page] { return page->AxialWindow->GetBoundHandle() != nullptr; }));
  for (int code : {WXK_DOWN, WXK_UP, WXK_PAGEDOWN, WXK_PAGEUP}) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    page->AxialWindow->ProcessWindowEvent(key);
    EXPECT_EQ(axial->GetSlice(), 12) << "key " << code;
  }
  EXPECT_EQ(panel->GetLateralSpin()->GetValue(), 12);
  for (int style : {axial->GetLeftButtonInteractionStyle(), axial->GetMiddleButtonInteractionStyle(),
                    axial->GetRightButtonInteractionStyle(), axial->GetWheelInteractionStyle()})
    EXPECT_EQ(style, vtkViewImage2D::NO_INTERACTION);
}

// A measurement is saved whole or not at all: when a landmark file cannot
// be put in place, the distance stored before stays with the landmarks
// stored before.
TEST_F(PagesTest, AFailedLandmarkWriteKeepsTheStoredMeasurement)
{
  writeDatabase(1);
  startWithReference();
  runTool10();
  press(Interactor::LandmarkId);
  ShownMessage box;
  wxTEST_DIALOG(press(Interactor::MeasureId), ExpectMessage(wxID_OK, box));
  ASSERT_EQ(readFile(file(0, "_BrainDistance")), "40\n");
  const std::string storedReference = readFile(file(0, "LandLaterRef.txt"));

  // The measure landmarks' place now holds a folder, and R1 has moved.
  std::remove(file(0, "LandBrainMeasure.txt").c_str());
  makeFolders(file(0, "LandBrainMeasure.txt") + "/kept");
  vtkLandmark* r1 = references()->GetLandmark(1);
  const std::vector<double> p = position(references()->GetLandmark(0));
  r1->SetPosition(p[0] + 30, p[1] + 30, p[2]);
  references()->InvokeEvent(vtkLandmarkManager::LandmarkMovedEvent, r1);
  wxTEST_DIALOG(press(Interactor::MeasureId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_NE(box.message.find("LandBrainMeasure.txt"), std::string::npos);
  EXPECT_EQ(readFile(file(0, "_BrainDistance")), "40\n");
  EXPECT_EQ(readFile(file(0, "LandLaterRef.txt")), storedReference);
  for (const auto& entry : std::filesystem::directory_iterator(database + "P1/" + Dates[0]))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // no staged name stays
}

// Tool 10 trusts the dates' stored matrices; what it resamples must be what
// ITK's linear resampling gives through the same matrices onto the same
// grid.  The two differ in their border rule only: a point exactly half a
// voxel past the last one counts as inside here and outside in ITK, so the
// voxels are compared where both have data and the disagreement of the
// rules is measured apart.
TEST_F(PagesTest, ResampledDatesMatchItkResamplingThroughTheSameMatrices)
{
  writeDatabase();
  const double degrees[3] = {4, -3, 6};
  const double shifts[3][3] = {{1.2, -0.7, 0.4}, {-2.3, 1.1, -0.9}, {0.6, 2.4, 1.3}};
  for (int d = 0; d < 3; ++d) ASSERT_NO_FATAL_FAILURE(writeStoredReferenceMatrix(d, degrees[d], shifts[d]));
  startWithReference();
  EXPECT_EQ(runTool10().find("Registering started"), std::string::npos);
  ASSERT_EQ(pageTitles(), Dates);
  const wxBrainAtrophyEvaluatorData& data = *interactor->GetData();
  ASSERT_EQ(data.RegisteredImages.size(), 3u);

  using Image = ItkImage;
  const auto read = readItk;
  const Image::Pointer grid = read(reference);
  size_t both = 0, onlyOneSide = 0, outsideBoth = 0;
  double worstOfAll = 0;
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(Dates[d]);
    const Image::Pointer date = read(file(d, "_FST2.kes.gz"));
    ASSERT_TRUE(date->GetDirection().GetVnlMatrix().is_identity());
    const std::vector<double> m = readMatrix(file(d, "_FST2rigREF.trsf"));
    ASSERT_EQ(m.size(), 16u);
    auto transform = physicalTransform(date, grid, m);
    auto interpolator = itk::LinearInterpolateImageFunction<Image, double>::New();
    auto resample = itk::ResampleImageFilter<Image, Image>::New();
    resample->SetInput(date);
    resample->SetTransform(transform);
    resample->SetInterpolator(interpolator);
    resample->SetUseReferenceImage(true);
    resample->SetReferenceImage(grid);
    resample->SetDefaultPixelValue(0);
    resample->Update();
    const Image* expected = resample->GetOutput();

    const vox::Kestrane& ours = *data.RegisteredImages[d];
    ASSERT_EQ(ours.wordType, vox::WT_UNSIGNED_SHORT);
    const Image::SizeType size = expected->GetLargestPossibleRegion().GetSize();
    ASSERT_EQ((std::vector<size_t>{ours.xdim, ours.ydim, ours.zdim}),
              (std::vector<size_t>{size[0], size[1], size[2]}));
    const auto* values = static_cast<const uint16_t*>(ours.data);
    const Image::SizeType inSize = date->GetLargestPossibleRegion().GetSize();
    double worst = 0;
    size_t zeroMismatch = 0;
    Image::IndexType index;
    for (index[2] = 0; index[2] < static_cast<long>(size[2]); ++index[2])
      for (index[1] = 0; index[1] < static_cast<long>(size[1]); ++index[1])
        for (index[0] = 0; index[0] < static_cast<long>(size[0]); ++index[0]) {
          bool oursInside = true;
          for (int r = 0; r < 3; ++r) {
            const double c = m[4 * r] * index[0] + m[4 * r + 1] * index[1] + m[4 * r + 2] * index[2] + m[4 * r + 3];
            oursInside = oursInside && c >= -0.5 && c <= inSize[r] - 0.5;
          }
          Image::PointType point;
          grid->TransformIndexToPhysicalPoint(index, point);
          itk::ContinuousIndex<double, 3> at;
          date->TransformPhysicalPointToContinuousIndex(transform->TransformPoint(point), at);
          const bool itkInside = interpolator->IsInsideBuffer(at);
          const double mine = values[(index[2] * size[1] + index[1]) * size[0] + index[0]];
          const double theirs = expected->GetPixel(index);
          if (oursInside && itkInside) {
            ++both;
            worst = std::max(worst, std::abs(mine - theirs));
          } else if (!oursInside && !itkInside) {
            ++outsideBoth;
            if (mine != 0 || theirs != 0) ++zeroMismatch;
          } else {
            ++onlyOneSide;
          }
        }
    EXPECT_LE(worst, 1.0);  // one grey level: ours rounds to whole numbers

    // Bit for bit what the registration bridge resamples from the same date.
    vox::Kestrane timePoint(*data.TimePointImages[d]);
    vox::Kestrane bridge(ours.xdim, ours.ydim, ours.zdim, vox::WT_FLOAT, 1, VM_SCALAR, ours.vx, ours.vy, ours.vz);
    TRX_Matrix matrix{0, 0, nullptr};
    _alloc_mat(&matrix, 4, 4);
    std::copy(m.begin(), m.end(), matrix.data);
    tarn::resampleKes(&timePoint, &bridge, &matrix);
    _free_mat(&matrix);
    bridge.convertType(vox::WT_UNSIGNED_SHORT);
    EXPECT_EQ(std::memcmp(bridge.data, ours.data, ours.voxelCount() * sizeof(uint16_t)), 0);
    worstOfAll = std::max(worstOfAll, worst);
    EXPECT_EQ(zeroMismatch, 0u);
  }
  // Every date's grid is partly outside the rotated and shifted date.
  EXPECT_GT(outsideBoth, 0u);
  const double disagreement = static_cast<double>(onlyOneSide) / (both + onlyOneSide + outsideBoth);
  std::cout << "voxels compared: " << both << ", outside for both: " << outsideBoth
            << ", inside for one border rule only: " << onlyOneSide << " (" << 100 * disagreement << "%)"
            << ", largest difference: " << worstOfAll << std::endl;
  RecordProperty("BorderRuleDisagreement", std::to_string(disagreement));
  EXPECT_LT(disagreement, 0.001);

  // The page shows what was resampled.
  vtkImageData* shown = interactor->GetCurrentPageView()->GetImage();
  ASSERT_NE(shown, nullptr);
  const auto* first = static_cast<const uint16_t*>(data.RegisteredImages[0]->data);
  ASSERT_EQ(shown->GetNumberOfPoints(), static_cast<vtkIdType>(data.RegisteredImages[0]->voxelCount()));
  for (vtkIdType i = 0; i < shown->GetNumberOfPoints(); i += 7)
    ASSERT_EQ(shown->GetPointData()->GetScalars()->GetTuple1(i), first[i]) << i;
}

TEST_F(PagesTest, MissingReferenceOrT2IsReported)
{
  writeDatabase(2);
  std::remove(file(1, "_FST2.kes.gz").c_str());
  start();
  ShownMessage box;
  wxTEST_DIALOG(press(Interactor::OpenVolId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.message,
            "The selected reference image does not exist. Please select an existing reference image first.");
  EXPECT_TRUE(pageTitles().empty());

  interactor->GetConfig().SetImaRef(reference);
  wxTEST_DIALOG(press(Interactor::OpenVolId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.message, "There is no T2 sequence for the exam date:" + Dates[1] + ". This time point will be ignored.");
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{Dates[0]}));
}

TEST_F(PagesTest, WidthMeasuresFollowTheReferenceLineAndAreSaved)
{
  writeDatabase();
  startWithReference();
  runTool10();
  StreamCapture out(std::cout);
  press(Interactor::LandmarkId);
  ASSERT_NE(references(), nullptr);
  ASSERT_EQ(references()->GetNumberOfLandmarks(), 2);
  ASSERT_EQ(measures()->GetNumberOfLandmarks(), 2);
  EXPECT_TRUE(interactor->IsToolEnabled(Interactor::MeasureId));
  const std::vector<double> p = position(references()->GetLandmark(0));
  EXPECT_EQ(position(references()->GetLandmark(1)), (std::vector<double>{p[0], p[1] + 30, p[2]}));
  EXPECT_EQ(position(measures()->GetLandmark(0)), (std::vector<double>{p[0] - 20, p[1] + 15, p[2]}));
  EXPECT_EQ(position(measures()->GetLandmark(1)), (std::vector<double>{p[0] + 20, p[1] + 15, p[2]}));

  ShownMessage box;
  wxTEST_DIALOG(press(Interactor::MeasureId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "Measurement");
  EXPECT_EQ(box.message, "Brain width: 40.00 mm");
  EXPECT_EQ(readFile(file(0, "_BrainDistance")), "40\n");
  for (const char* landmarks : {"LandLaterRef.txt", "LandBrainMeasure.txt"})
    EXPECT_EQ(readFile(file(0, landmarks)).rfind("LANDMARK MANAGER FILE 1.4", 0), 0u) << landmarks;

  // The next date has no file of its own: the first date's reference line.
  interactor->GetCentralNotebook()->SetSelection(1);
  lumivex_test::settle();
  EXPECT_NE(out.text().find("read ok O"), std::string::npos);
  ASSERT_NE(references(), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(position(references()->GetLandmark(0))[i], p[i], 1e-4);

  // R1 moved: the measure landmarks go onto the new bisector.
  vtkLandmark* r1 = references()->GetLandmark(1);
  r1->SetPosition(p[0] + 30, p[1] + 30, p[2]);
  references()->InvokeEvent(vtkLandmarkManager::LandmarkMovedEvent, r1);
  for (int m = 0; m < 2; ++m) {
    const std::vector<double> q = position(measures()->GetLandmark(m));
    EXPECT_NEAR(q[1], -q[0] + p[0] + p[1] + 30, 1e-4);  // landmark files keep floats
  }
  wxTEST_DIALOG(press(Interactor::MeasureId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.message, "Brain width: 56.57 mm");
  EXPECT_NEAR(std::stod(readFile(file(1, "_BrainDistance"))), std::sqrt(3200.0), 1e-9);

  // A measure that cannot be written is reported and no "Measurement" shows.
  std::filesystem::remove_all(database + "P1/" + Dates[1]);
  wxTEST_DIALOG(press(Interactor::MeasureId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_NE(box.message.find("_BrainDistance"), std::string::npos);

  press(Interactor::LandmarkId, false);
  EXPECT_EQ(references(), nullptr);
  EXPECT_FALSE(interactor->IsToolEnabled(Interactor::MeasureId));
}

TEST_F(PagesTest, PipelinePagesShowImagesAndFractionMaps)
{
  const std::string prefix = examPrefix("P1", "20080115");
  writeImage(prefix + "FST2.kes.gz", 8, 8, 4, vox::WT_UNSIGNED_SHORT, 300);
  // Grey matter at voxel 0, PVE_0 alone at voxel 1, PVE_5 alone at voxel 2.
  auto mask = [&](const std::string& code, size_t voxel) {
    vox::Kestrane image(8, 8, 4, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR);
    static_cast<uint8_t*>(image.data)[voxel] = 1;
    image.write((prefix + code + ".kes.gz").c_str());
  };
  mask("EM_global_GM_bin", 0);
  for (int k = 0; k < 6; ++k) mask("EM_global_PVE_" + std::to_string(k) + "_bin", k == 0 ? 1 : k == 5 ? 2 : 63);
  start();
  interactor->GetConfig().SetPatientID("P1");
  interactor->GetConfig().SetExamDate("20080115");

  ASSERT_TRUE(interactor->DisplaySegFromAuto("EM_global_GM_bin", "GM_RM_20080115", 1));
  vtkImageData* shown = interactor->GetCurrentPageView()->GetImage();
  ASSERT_NE(shown, nullptr);
  auto value = [shown](int x) { return shown->GetScalarComponentAsDouble(x, 0, 0, 0); };
  EXPECT_NEAR(value(0), 1.0, 1e-6);
  EXPECT_NEAR(value(1), 6.0 / 7.0, 1e-6);
  EXPECT_NEAR(value(2), 1.0 / 7.0, 1e-6);
  EXPECT_NEAR(value(3), 0.0, 1e-6);
  EXPECT_TRUE(exists(prefix + "test.kes.gz"));
  // The map's own range (0 .. 2 here: voxel 63 is in four partial-volume
  // masks) sets the window of every view, so that the fractions show as
  // shades.
  {
    double range[2];
    shown->GetScalarRange(range);
    ASSERT_NEAR(range[1], 2.0, 1e-6);
    wxVtkPageView* page = interactor->GetCurrentPageView();
    for (vtkViewImage* view : {static_cast<vtkViewImage*>(page->AxialView), static_cast<vtkViewImage*>(page->CoronalView),
                               static_cast<vtkViewImage*>(page->SagittalView), static_cast<vtkViewImage*>(page->View3D)}) {
      EXPECT_NEAR(view->GetWindow(), 2.0, 1e-6);
      EXPECT_NEAR(view->GetLevel(), 1.0, 1e-6);
    }
  }
  ASSERT_TRUE(interactor->DisplaySegFromAuto("EM_global_GM_bin", "CSF_RM_20080115", 2));
  shown = interactor->GetCurrentPageView()->GetImage();
  EXPECT_NEAR(shown->GetScalarComponentAsDouble(1, 0, 0, 0), 1.0 / 7.0, 1e-6);

  ASSERT_TRUE(interactor->DisplayImaFromAuto("FST2", "FST2_20080115", 1));
  EXPECT_EQ(interactor->GetCurrentPageView()->GetImage()->GetScalarComponentAsDouble(3, 3, 1, 0), 300.0);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"GM_RM_20080115", "CSF_RM_20080115", "FST2_20080115"}));
  EXPECT_EQ(interactor->GetConfig().GetImageFileName(), prefix + "FST2.kes.gz");

  // A transformation that cannot be read: no page.
  ShownMessage box;
  for (int type : {2, 3, 4}) {
    SCOPED_TRACE(type);
    bool added = true;
    wxTEST_DIALOG(added = interactor->DisplayImaFromAuto("FST2", "x", type), ExpectMessage(wxID_OK, box));
    EXPECT_FALSE(added);
    EXPECT_EQ(box.message, "Error When loading image, see log window for details ");
  }
  EXPECT_EQ(pageTitles().size(), 3u);
}

// The resampled pipeline pages of a later date: its T1 onto its own T2
// (type 2), an image of its T2's grid through its matrix onto the first
// date (type 3), and its T1 through both, the T1 matrix applied last (type
// 4); each as ITK's linear resampling through the same matrices gives it.
TEST_F(PagesTest, ResampledPipelinePagesMatchItkThroughTheSameMatrices)
{
  const std::string prefix = examPrefix("P1", "20080301");
  const phantom::RigidMotion moved{{0, 0, 4}, {1.5, -2.0, 0.5}};
  writePhantomExam(prefix, DateGrid, moved, {"FST2", "FSDP"});
  writePhantomExam(prefix, ReferenceGrid, {}, {"T13D"});  // another grid
  const double t1Shift[3] = {1.2, -0.8, 0.6}, toFirstShift[3] = {-2.1, 1.4, 0.9};
  // T1 matrix: from a T2 voxel (DateGrid) to a T1 voxel (ReferenceGrid).
  const std::vector<double> T = rigidVoxelMatrix(DateGrid, ReferenceGrid, 5, t1Shift);
  const std::vector<double> R = rigidVoxelMatrix(DateGrid, DateGrid, -3, toFirstShift);
  ASSERT_NO_FATAL_FAILURE(writeMatrixFile(prefix + "T13DonFST2_BAE.trsf", T));
  ASSERT_NO_FATAL_FAILURE(writeMatrixFile(prefix + "FST2rigT0.trsf", R));
  std::vector<double> TR(16, 0.0);  // R first, then T
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) TR[4 * r + c] += T[4 * r + k] * R[4 * k + c];
  start();
  interactor->GetConfig().SetPatientID("P1");
  interactor->GetConfig().SetExamDate("20080301");

  const ItkImage::Pointer grid = readItk(prefix + "FST2.kes.gz");
  const struct {
    int type;
    const char* code;
    const std::vector<double>* matrix;
  } cases[] = {{2, "T13D", &T}, {3, "FSDP", &R}, {4, "T13D", &TR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(interactor->DisplayImaFromAuto(c.code, std::string("type ") + std::to_string(c.type), c.type));
    vtkImageData* shown = interactor->GetCurrentPageView()->GetImage();
    ASSERT_NE(shown, nullptr);
    const ItkImage::Pointer input = readItk(prefix + c.code + ".kes.gz");
    auto transform = physicalTransform(input, grid, *c.matrix);
    auto interpolator = itk::LinearInterpolateImageFunction<ItkImage, double>::New();
    interpolator->SetInputImage(input);
    const ItkImage::SizeType size = grid->GetLargestPossibleRegion().GetSize();
    int dims[3];
    shown->GetDimensions(dims);
    ASSERT_EQ((std::vector<int>{dims[0], dims[1], dims[2]}),
              (std::vector<int>{int(size[0]), int(size[1]), int(size[2])}));
    size_t compared = 0;
    double worst = 0;
    ItkImage::IndexType index;
    for (index[2] = 0; index[2] < long(size[2]); ++index[2])
      for (index[1] = 0; index[1] < long(size[1]); ++index[1])
        for (index[0] = 0; index[0] < long(size[0]); ++index[0]) {
          ItkImage::PointType point;
          grid->TransformIndexToPhysicalPoint(index, point);
          itk::ContinuousIndex<double, 3> at;
          input->TransformPhysicalPointToContinuousIndex(transform->TransformPoint(point), at);
          // Away from the borders, where the two border rules agree.
          bool inside = true;
          const ItkImage::SizeType inSize = input->GetLargestPossibleRegion().GetSize();
          for (int r = 0; r < 3; ++r) inside = inside && at[r] >= 0.5 && at[r] <= inSize[r] - 1.5;
          if (!inside) continue;
          ++compared;
          const double theirs = interpolator->EvaluateAtContinuousIndex(at);
          worst = std::max(worst, std::abs(shown->GetScalarComponentAsDouble(int(index[0]), int(index[1]),
                                                                             int(index[2]), 0) - theirs));
        }
    EXPECT_GT(compared, size[0] * size[1] * size[2] / 2);
    EXPECT_LE(worst, 1.0);  // one grey level: the page holds whole numbers
  }
}

TEST_F(PagesTest, TheBPFGraphPlotsEveryDateAndListsTheValues)
{
  start();
  wxBrainAtrophyEvaluatorData& data = *interactor->GetData();
  data.ValidDates = {"20060301", "20080301"};
  data.SetBPF("20060301", 0.80);
  data.SetBPF("20080301", 0.8523456);
  ASSERT_TRUE(interactor->BPFPageCreation());
  lumivex_test::settle();
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"BPF_Graph"}));
  wxWindow* page = interactor->GetCentralNotebook()->GetCurrentPage();
  std::vector<std::string> texts;
  for (wxWindow* box : page->GetChildren())
    for (wxWindow* child : box->GetChildren())
      if (child->GetName() == "staticText") texts.emplace_back(child->GetLabel().utf8_str());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "\n- 20060301: 80%\n- 20080301: 85.23%\n");
  EXPECT_EQ(texts[1].rfind("Theses values are given for research purpose.", 0), 0u);

  // The plot is drawn over the page's background colour.
  wxVTKRenderWindowInteractor* window = nullptr;
  for (wxWindow* child : page->GetChildren())
    if (auto* found = dynamic_cast<wxVTKRenderWindowInteractor*>(child)) window = found;
  ASSERT_NE(window, nullptr);
  // The first paint binds the render window to the canvas.
  ASSERT_TRUE(settleUntil([window] { return window->GetBoundHandle() != nullptr; }));
  window->Render();
  const vtkSmartPointer<vtkImageData> shot = grabWindow(window->GetRenderWindow());
  int dims[3];
  shot->GetDimensions(dims);
  int background = 0, other = 0;
  for (int y = 0; y < dims[1]; ++y)
    for (int x = 0; x < dims[0]; ++x) {
      auto* rgb = static_cast<unsigned char*>(shot->GetScalarPointer(x, y, 0));
      const bool isBackground = std::abs(rgb[0] - 25) <= 2 && std::abs(rgb[1] - 51) <= 2 && std::abs(rgb[2] - 102) <= 2;
      (isBackground ? background : other)++;
    }
  EXPECT_GT(background, other);  // mostly the background ...
  EXPECT_GT(other, 100);         // ... with the axes, labels and curve over it
}

}  // namespace

// Rotate of a later date's FST2 after the whole pipeline ran and its
// fractions were shown: back on the "Processing" page, the tools of the
// steps made from that image come back, the fraction page made from the old
// image closes, and the brain segmentation makes that date's results and
// the ones made from every date again, keeping the first date's own; the
// page then shows the new fractions.
TEST_F(PagesTest, RotateAfterThePipelineMakesThatDateAndTheGlobalResultsAgain)
{
  vox::Random15::useFixedSeed(12345);  // the EM samples the same voxels in every run
  const phantom::Grid grid{40, 48, 36, 4.0, 4.0, 4.5};
  const std::string dates[2] = {"20080115", "20090220"};
  // The head of the steps' tests, with their noise: the EM needs it.
  for (int d = 0; d < 2; ++d) {
    phantom::ExamOptions options;
    options.withLesions = false;
    options.signal.noiseSigma = 8.0;
    options.signal.seed = static_cast<uint64_t>(d + 1);
    const phantom::Exam exam = phantom::makeExam(grid, options);
    const std::string prefix = examPrefix("P1", dates[d]);
    makeFolders(prefix.substr(0, prefix.rfind('/')));
    const std::pair<const char*, phantom::ExamImage> sequences[3] = {
        {"FST2", phantom::ExamT2}, {"FSDP", phantom::ExamPD}, {"T13D", phantom::ExamT1}};
    for (const auto& [code, image] : sequences)
      phantom::toKestrane(grid, exam.images[image], vox::WT_UNSIGNED_SHORT)->write((prefix + code + ".kes.gz").c_str());
  }
  const std::string needed = scratch + "/needed/";
  makeFolders(needed);
  const char* atlasNames[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
  const auto atlases = phantom::phantomAtlases(phantom::analyticHead(grid));
  for (int k = 0; k < 6; ++k) atlases[static_cast<size_t>(k)]->write((needed + atlasNames[k] + ".kes.gz").c_str());
  OpenLumivexSettings();
  wxConfigBase::Get()->Write("/LumivexGlobal/NeededFilesPath", wxString::FromUTF8(needed));
  start();
  choose(Panel::RadioAutoId);
  const auto stepTools = [this] {
    return std::vector<bool>{interactor->IsToolEnabled(Interactor::RegOnT2Id), interactor->IsToolEnabled(Interactor::MaskId),
                             interactor->IsToolEnabled(Interactor::UnbiasId),
                             interactor->IsToolEnabled(Interactor::BrainSegId)};
  };
  const auto tick = [this](int view, bool checked) {
    wxCheckBox* box = panel->GetViewCheckBox(view);
    box->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, Panel::FirstViewCheckId + view);
    event.SetEventObject(box);
    event.SetInt(checked);
    box->ProcessWindowEvent(event);
  };
  const auto showStatus = [&tick](bool checked) { tick(5, checked); };
  EXPECT_EQ(stepTools(), (std::vector<bool>{true, true, true, true}));
  press(Interactor::BrainSegId);
  lumivex_test::settle();
  EXPECT_EQ(stepTools(), (std::vector<bool>{false, false, false, false}));
  // Every view of the complete run can be shown, the unbiased sequences
  // among them (the tool used to leave the boxes of the steps it ran
  // before its own as they were).
  for (int view = 0; view < 6; ++view) EXPECT_TRUE(panel->GetViewCheckBox(view)->IsEnabled()) << view;
  tick(3, true);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"FST2_unbias_" + dates[0], "T13DonFST2_unbias_" + dates[0],
                                                    "FSDP_unbias_" + dates[0]}));
  tick(3, false);
  EXPECT_TRUE(pageTitles().empty());
  ASSERT_TRUE(panel->GetViewCheckBox(5)->IsEnabled());
  showStatus(true);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"BPF_Graph"}));
  EXPECT_EQ(interactor->GetData()->GetBPFValues().size(), 2u);

  const std::string P0 = examPrefix("P1", dates[0]), P1 = examPrefix("P1", dates[1]);
  const std::vector<std::string> firstDatesOwn = {P0 + "T13DonFST2_BAE.trsf", P0 + "MASKonFST2_BAE.kes.gz",
                                                  P0 + "FST2_unbias_on_T2_T0.kes.gz",
                                                  P0 + "FST2_full_unbias_on_T2_T0.kes.gz"};
  const std::vector<std::string> madeAgain = {P1 + "T13DonFST2_BAE.trsf", P1 + "FST2rigT0.trsf",
                                              P1 + "FST2_unbias_on_T2_T0.kes.gz", P1 + "FST2_full_unbias_on_T2_T0.kes.gz",
                                              P0 + "EM_global_meansPure.txt", P0 + "EM_global_GM_bin.kes.gz",
                                              P1 + "EM_global_GM_bin.kes.gz"};
  const auto stamp = [](const std::string& name) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return -1LL;
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  };
  std::map<std::string, long long> before;
  for (const auto* names : {&firstDatesOwn, &madeAgain})
    for (const std::string& name : *names) before[name] = stamp(name);
  before[P0 + "Maskfloat.kes.gz"] = stamp(P0 + "Maskfloat.kes.gz");

  // Rotate on the "Database" page, then the "Processing" page again.
  interactor->GetControlNotebook()->SetSelection(0);
  lumivex_test::settle();
  wxLumivexDatabasePanel* databasePanel = interactor->GetDatabasePanel();
  databasePanel->FillPatientChoice();
  ASSERT_TRUE(databasePanel->GetExamChoice()->SetStringSelection(wxString::FromUTF8(dates[1])));
  databasePanel->FillImageChoice();
  ASSERT_TRUE(databasePanel->GetImageChoice()->SetStringSelection("T2 sequence"));
  wxCommandEvent rotate(wxEVT_BUTTON, wxLumivexDatabasePanel::RotateId);
  rotate.SetEventObject(databasePanel);
  wxTEST_DIALOG(databasePanel->ProcessWindowEvent(rotate), FlipRightLeft());
  interactor->GetControlNotebook()->SetSelection(1);
  lumivex_test::settle();
  EXPECT_EQ(stepTools(), (std::vector<bool>{true, false, true, true}));
  EXPECT_FALSE(panel->GetViewCheckBox(5)->IsEnabled());
  EXPECT_FALSE(panel->GetViewCheckBox(3)->IsEnabled());
  EXPECT_TRUE(panel->GetViewCheckBox(2)->IsEnabled());
  EXPECT_TRUE(pageTitles().empty());  // the fractions of the old image are not shown
  EXPECT_TRUE(interactor->GetData()->GetBPFValues().empty());

  press(Interactor::BrainSegId);
  lumivex_test::settle();
  EXPECT_EQ(stepTools(), (std::vector<bool>{false, false, false, false}));
  for (const std::string& name : firstDatesOwn) EXPECT_EQ(stamp(name), before[name]) << name;
  for (const std::string& name : madeAgain) EXPECT_NE(stamp(name), before[name]) << name;
  {
    StreamCapture out(std::cout);
    showStatus(true);
    const std::string said = out.text();
    size_t computed = 0;
    for (size_t at = said.find(" BPF : "); at != std::string::npos; at = said.find(" BPF : ", at + 1)) ++computed;
    EXPECT_EQ(computed, 2u);  // both dates computed again
  }
  EXPECT_NE(stamp(P0 + "Maskfloat.kes.gz"), before[P0 + "Maskfloat.kes.gz"]);
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{"BPF_Graph"}));
  EXPECT_EQ(interactor->GetData()->GetBPFValues().size(), 2u);
}
