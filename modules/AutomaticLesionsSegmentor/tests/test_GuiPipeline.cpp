// One click on "Lesion segmentation" on a phantom exam runs the whole
// pipeline from the first missing result and shows every group.
#include "modules/AutomaticLesionsSegmentor/tests/GuiTestSupport.h"

#include "app/wxLumivexDatabasePanel.h"
#include "tools/phantom/Exam.h"
#include "tools/phantom/Signal.h"
#include "tests/support/FlipRightLeft.h"
#include "wxVtk/wxVtkImageFlip.h"

#include <iostream>
#include <iterator>
#include <map>

#include <unistd.h>

using lumivex_test::StreamCapture;

namespace {

class GuiPipeline : public als_test::PhantomModuleTest
{
protected:
  // The unmoved phantom (with lesions) as the four sequences of P01's exam
  // and its six atlases in the needed-files folder.
  void SetUp() override
  {
    PhantomModuleTest::SetUp();
    prefix = exam("P01", "20200101");
    als_test::makeFolder(needed);
    using namespace phantom;
    const Grid grid{48, 56, 44, 4.0, 4.0, 4.0};
    ExamOptions options;
    options.lesions = LesionOptions{4, 7.0, 9.0, 3};
    options.signal.noiseSigma = 20.0;
    options.signal.seed = 7;
    als_test::writePhantomExam(grid, makeExam(grid, options), prefix, needed);
  }
  std::string prefix;
};

TEST_F(GuiPipeline, OneClickRunsEveryStepAndShowsEveryGroup)
{
  start();
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, true));
  StreamCapture out(std::cout);
  clickTool(12);
  EXPECT_NE(out.text().find("wxAutomaticLesionsSegmentorInteractor::OnToolBarResuLes\n"), std::string::npos);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1 on T2", "T2-FLAIR on T2", "Brain mask", "T2 unbias", "PD unbias",
                                              "T1 unbias", "CSF", "WM", "GM", "Lesions"}));
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, true));
  EXPECT_EQ(boxesEnabled(), std::vector<bool>(6, true));
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
  for (wxWindow* window : wxTopLevelWindows) EXPECT_TRUE(window->IsEnabled()) << window->GetName();
  struct stat info;
  EXPECT_EQ(::stat((prefix + "FST2ROIAUTO.kes.gz").c_str(), &info), 0);

  // The lesion page shows the mask, which the phantom's lesions fill.
  wxVtkPageView* lesions = interactor->GetPageView("Lesions");
  ASSERT_NE(lesions, nullptr);
  double range[2];
  lesions->GetImage()->GetScalarRange(range);
  EXPECT_GT(range[1], 0.0);

  // Choosing the exam again: every result is on disk, nothing to compute,
  // every group offered unticked, the pages closed and the sets emptied.
  choose(panel->GetDateChoice(), "20200101");
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(heldImages(), 0);
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  EXPECT_EQ(boxesEnabled(), std::vector<bool>(6, true));
  EXPECT_EQ(boxesTicked(), std::vector<bool>(6, false));
}

using lumivex_test::FlipRightLeft;

std::map<std::string, long long> folderTimes(const std::string& folder)
{
  std::map<std::string, long long> times;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    times[entry.path().filename().string()] = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  }
  return times;
}

std::string bytesOf(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rotate of the date's T2 on the module's "Database" page after the whole
// pipeline ran: the process page no longer offers the results made from the
// unturned T2 and offers their tools; one click makes the date again, and
// only that date, and the lesion page shows the new mask.
TEST_F(GuiPipeline, RotateOfTheT2MakesItsDateAgainAndShowsTheNewResult)
{
  // Another date, its sequences on T2 stored and current.
  const std::string other = exam("P01", "20210101");
  for (const char* code : {"FST2", "FSDP", "T13D", "T2FL"})
    std::filesystem::copy_file(prefix + code + ".kes.gz", other + code + ".kes.gz");
  als_test::writeIdentityMatrix(other + "T13DonFST2.trsf");
  als_test::writeIdentityMatrix(other + "T2FLonFST2.trsf");
  als_records::recordStep(als::RecordedStep::T1Matrix, other, needed);
  als_records::recordStep(als::RecordedStep::FlairMatrix, other, needed);
  const std::string folder = database + "P01/20200101", otherFolder = database + "P01/20210101";
  const auto otherTimes = folderTimes(otherFolder);

  start();
  ASSERT_EQ(interactor->GetConfig().GetImagePrefix(), prefix);
  clickTool(12);
  ASSERT_EQ(tabs().size(), 10u);
  const auto times = folderTimes(folder);
  const std::string oldLesions = bytesOf(prefix + "FST2ROIAUTO.kes.gz");

  selectControlPage(0);
  wxLumivexDatabasePanel* databasePanel = interactor->GetDatabasePanel();
  databasePanel->FillPatientChoice();
  ASSERT_TRUE(databasePanel->GetExamChoice()->SetStringSelection("20200101"));
  databasePanel->FillImageChoice();
  ASSERT_TRUE(databasePanel->GetImageChoice()->SetStringSelection("T2 sequence"));
  wxCommandEvent rotate(wxEVT_BUTTON, wxLumivexDatabasePanel::RotateId);
  rotate.SetEventObject(databasePanel);
  wxTEST_DIALOG(databasePanel->ProcessWindowEvent(rotate), FlipRightLeft());
  ASSERT_NE(folderTimes(folder)["P01_20200101_FST2.kes.gz"], times.at("P01_20200101_FST2.kes.gz"));

  selectControlPage(1);
  ASSERT_EQ(interactor->GetConfig().GetImagePrefix(), prefix);
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(heldImages(), 0);
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, true));
  EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, false, false, false, false, false}));

  clickTool(12);
  EXPECT_EQ(tabs().size(), 10u);
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  // Everything but the other sequences and the atlas matrix (found on the
  // PD sequence) is made from the T2.
  auto after = folderTimes(folder);
  for (const char* kept : {"FSDP.kes.gz", "T13D.kes.gz", "T2FL.kes.gz", "atlases.trsf"}) {
    const std::string name = std::string("P01_20200101_") + kept;
    EXPECT_EQ(after[name], times.at(name)) << name;
  }
  for (const auto& [name, time] : times) {
    if (name.find(".kes.gz") == std::string::npos && name.find(".trsf") == std::string::npos) continue;
    if (name == "P01_20200101_FSDP.kes.gz" || name == "P01_20200101_T13D.kes.gz" ||
        name == "P01_20200101_T2FL.kes.gz" || name == "P01_20200101_atlases.trsf" || !after.count(name))
      continue;
    EXPECT_NE(after.at(name), time) << name << " was not made again";
  }
  EXPECT_EQ(folderTimes(otherFolder), otherTimes);
  EXPECT_NE(bytesOf(prefix + "FST2ROIAUTO.kes.gz"), oldLesions);

  // The lesion page shows the mask now stored, voxel for voxel.
  wxVtkPageView* page = interactor->GetPageView("Lesions");
  ASSERT_NE(page, nullptr);
  const vox::Kestrane stored(TclString((prefix + "FST2ROIAUTO.kes.gz").c_str()));
  vtkImageData* shown = page->GetImage();
  int dims[3];
  shown->GetDimensions(dims);
  ASSERT_EQ((std::vector<int>(dims, dims + 3)),
            (std::vector<int>{static_cast<int>(stored.xdim), static_cast<int>(stored.ydim),
                              static_cast<int>(stored.zdim)}));
  const auto* mask = static_cast<const unsigned char*>(stored.data);
  size_t differing = 0;
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x)
        differing += shown->GetScalarComponentAsFloat(x, y, z, 0) != mask[x + dims[0] * (y + dims[1] * z)];
  EXPECT_EQ(differing, 0u);
}

// Three patients, copies of one exam.  The third chosen on the "Processing"
// page stays chosen when the "Database" page, or another module, was shown
// in between: the first tool registers that patient's sequences, and the
// other two exams are left as they were.
TEST_F(GuiPipeline, AVisitElsewhereKeepsThePatientChosenAndTheRunGoesToItsExam)
{
  const std::string date = "20200101";
  std::vector<std::string> prefixes = {prefix};
  for (const char* patient : {"P02", "P03"}) {
    prefixes.push_back(exam(patient, date));
    for (const char* code : {"FST2", "FSDP", "T13D", "T2FL"})
      std::filesystem::copy_file(prefix + code + ".kes.gz", prefixes.back() + code + ".kes.gz");
  }
  start();
  frame->AddModule(new als_test::OtherModule(frame));
  selectControlPage(1);
  choose(panel->GetPatientChoice(), "P03");
  ASSERT_EQ(interactor->GetConfig().GetImagePrefix(), prefixes[2]);
  setBox(ViewGroup::Original, true);
  ASSERT_EQ(tabs(), (std::vector<std::string>{"T1", "T2", "DP", "T2-FLAIR"}));

  for (const lumivex_test::Visit& visit : lumivex_test::visitsElsewhere(frame, interactor->GetControlNotebook())) {
    SCOPED_TRACE(visit.how);
    visit.go();
    EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "P03");
    EXPECT_EQ(panel->GetDateChoice()->GetStringSelection(), date);
    EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), prefixes[2]);
    // Its pages stay open, and its box says so.
    EXPECT_EQ(tabs(), (std::vector<std::string>{"T1", "T2", "DP", "T2-FLAIR"}));
    EXPECT_TRUE(panel->GetCheckBox(ViewGroup::Original)->GetValue());
  }

  clickTool(8);
  for (const char* matrix : {"T13DonFST2.trsf", "T2FLonFST2.trsf"}) {
    EXPECT_TRUE(std::filesystem::exists(prefixes[2] + matrix)) << matrix;
    EXPECT_FALSE(std::filesystem::exists(prefixes[0] + matrix)) << matrix;
    EXPECT_FALSE(std::filesystem::exists(prefixes[1] + matrix)) << matrix;
  }
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1", "T2", "DP", "T2-FLAIR", "T1 on T2", "T2-FLAIR on T2"}));

  // A patient that is gone leaves the first one chosen, and its pages close.
  std::filesystem::remove_all(database + "P03");
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "P01");
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), prefixes[0]);
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(heldImages(), 0);
}

// A lesion mask cut short while the program was closed: at the next start
// its group is not offered and its tool is back; one click makes the mask
// again from the results kept, and the page shows it.
TEST_F(GuiPipeline, ALesionMaskCutShortGetsItsToolBackAndIsMadeAgain)
{
  start();
  clickTool(12);
  ASSERT_EQ(tabs().size(), 10u);
  frame->Destroy();
  frame = nullptr;
  lumivex_test::settle();
  const std::string lesions = prefix + "FST2ROIAUTO.kes.gz";
  struct stat info {};
  ASSERT_EQ(::stat(lesions.c_str(), &info), 0);
  ASSERT_EQ(::truncate(lesions.c_str(), info.st_size / 2), 0);
  const auto times = folderTimes(database + "P01/20200101");

  start();
  EXPECT_EQ(toolsEnabled(8, 12), (std::vector<bool>{false, false, false, false, true}));
  EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, true, true, true, true, false}));
  StreamCapture out(std::cout);
  clickTool(12);
  EXPECT_NE(out.text().find("The stored result " + lesions + " cannot be read"), std::string::npos) << out.text();
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  EXPECT_EQ(boxesEnabled(), std::vector<bool>(6, true));
  ASSERT_NE(interactor->GetPageView("Lesions"), nullptr);
  EXPECT_NO_THROW(vox::Kestrane(TclString(lesions.c_str())));
  // The results it is made from were kept.
  auto after = folderTimes(database + "P01/20200101");
  for (const char* kept : {"MASKonFST2.kes.gz", "FST2_MASK_26.kes.gz", "EM2_GM_bin.kes.gz", "T2FLonFST2.trsf"}) {
    const std::string name = std::string("P01_20200101_") + kept;
    EXPECT_EQ(after[name], times.at(name)) << name;
  }
  EXPECT_NE(after["P01_20200101_FST2ROIAUTO.kes.gz"], times.at("P01_20200101_FST2ROIAUTO.kes.gz"));
}

}  // namespace
