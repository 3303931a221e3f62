// Tool 10's time points over three dated phantom exams and a reference T2
// of another geometry, the landmark width measures of tools 11 and 12, and
// the pipeline pages of the view boxes.
#include "modules/BrainAtrophyEvaluator/tests/GuiTestSupport.h"

#include "blockmatching/TRX_Matrix.h"
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorData.h"
#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "vtkVisuManagement/vtkLandmarkManager.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

#include <cmath>
#include <cstdio>

using namespace atrophy_test;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

const std::vector<std::string> Dates = {"20060301", "20070301", "20080301"};

std::vector<double> readMatrix(const std::string& name)
{
  TRX_Matrix matrix{0, 0, nullptr};
  _alloc_mat(&matrix, 4, 4);
  std::vector<double> values;
  if (_read_mat(name.c_str(), &matrix) == 1) values.assign(matrix.data, matrix.data + 16);
  _free_mat(&matrix);
  return values;
}

class PagesTest : public AtrophyGuiTest
{
protected:
  // Three dates of one head, the later ones moved by known rigid motions;
  // the first date holds the three sequences, and the reference T2 is the
  // same head on a coarser grid.
  void writeDatabase(int dateCount = 3)
  {
    const phantom::Grid grid{40, 40, 20, 1.5, 1.5, 2.0};
    const phantom::RigidMotion motions[3] = {{}, {{0, 0, 3}, {2, -1.5, 0}}, {{0, 0, -2}, {-1, 2, 1}}};
    for (int d = 0; d < dateCount; ++d) {
      phantom::ExamOptions options;
      options.withLesions = false;
      options.motion = motions[d];
      const phantom::Exam exam = phantom::makeExam(grid, options);
      const std::string prefix = examPrefix("P1", Dates[d]);
      makeFolders(prefix.substr(0, prefix.rfind('/')));
      phantom::toKestrane(grid, exam.images[phantom::ExamT2], vox::WT_UNSIGNED_SHORT)->write((prefix + "FST2.kes.gz").c_str());
      if (d == 0) {
        phantom::toKestrane(grid, exam.images[phantom::ExamPD], vox::WT_UNSIGNED_SHORT)->write((prefix + "FSDP.kes.gz").c_str());
        phantom::toKestrane(grid, exam.images[phantom::ExamT1], vox::WT_UNSIGNED_SHORT)->write((prefix + "T13D.kes.gz").c_str());
      }
    }
    const phantom::Grid referenceGrid{36, 36, 18, 1.6, 1.6, 2.2};
    reference = scratch + "/reference_T2.kes.gz";
    phantom::ExamOptions plain;
    plain.withLesions = false;
    phantom::toKestrane(referenceGrid, phantom::makeExam(referenceGrid, plain).images[phantom::ExamT2],
                        vox::WT_UNSIGNED_SHORT)
        ->write(reference.c_str());
  }
  void startWithReference()
  {
    OpenLumivexSettings();
    wxConfigBase::Get()->Write("/LumivexBAE/ImaRef", wxString::FromUTF8(reference));
    wxConfigBase::Get()->Write("/LumivexBAE/Max", 18L);
    wxConfigBase::Get()->Write("/LumivexBAE/Lateral", 9L);
    wxConfigBase::Get()->Write("/LumivexBAE/Third", 5L);
    start();
  }
  std::string file(int date, const char* suffix) const
  {
    return database + "P1/" + Dates[date] + "/P1_" + Dates[date] + suffix;
  }
  std::string runTool10()
  {
    StreamCapture out(std::cout);
    press(Interactor::OpenVolId);
    lumivex_test::settle();
    return out.text();
  }
  vtkLandmarkManager* references() const { return interactor->GetReferenceLandmarkManager(); }
  vtkLandmarkManager* measures() const { return interactor->GetMeasureLandmarkManager(); }
  static std::vector<double> position(vtkLandmark* landmark)
  {
    return {landmark->GetPosition()[0], landmark->GetPosition()[1], landmark->GetPosition()[2]};
  }

  std::string reference;
};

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
    // Released before the pages go, which take their render windows along.
    vtkNew<vtkWindowToImageFilter> grab;
    grab->SetInput(page->AxialView->GetRenderWindow());
    grab->ReadFrontBufferOff();
    grab->ShouldRerenderOff();
    grab->Update();
    vtkImageData* shot = grab->GetOutput();
    for (vtkIdType i = 0; i < shot->GetNumberOfPoints(); ++i)
      if (static_cast<unsigned char*>(shot->GetScalarPointer())[3 * i] > 20) ++lit;
  }
  EXPECT_GT(lit, 500);  // the head's slice is drawn
  double origin[3];
  page->GetImage()->GetOrigin(origin);
  EXPECT_EQ(origin[0], 0.0);
  EXPECT_EQ(origin[2], 0.0);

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

  // An unreadable matrix: that date gets the error and no page, nothing new
  // is written from it.
  std::remove(file(1, "_FST2rigREF.trsf").c_str());
  std::ofstream(file(1, "_FST2rigT0.trsf")) << "damaged";
  ShownMessage box;
  wxTEST_DIALOG(runTool10(), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "ERROR");
  EXPECT_EQ(box.message, "Error in the registration. Please restart Lumivex");
  EXPECT_EQ(pageTitles(), (std::vector<std::string>{Dates[0], Dates[2]}));
  EXPECT_FALSE(exists(file(1, "_FST2rigREF.trsf")));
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
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window->GetRenderWindow());
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->Update();
  vtkImageData* shot = grab->GetOutput();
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
