// The process panel's exam selection and check boxes, and the result pages
// they open and close, over a scratch database.
#include "modules/AutomaticLesionsSegmentor/tests/GuiTestSupport.h"

#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "tests/support/OtherUser.h"

#include <filesystem>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

using als_test::ModuleTest;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

const std::vector<std::string> EveryResultFile = {
    "T13DonFST2.trsf",    "T2FLonFST2.trsf",    "MASKonFST2.kes.gz",  "FST2_unbias.kes.gz", "FSDP_unbias.kes.gz",
    "T13DonFST2_unbias.kes.gz", "EM2_CSF_bin.kes.gz", "EM2_GM_bin.kes.gz", "EM2_WM_bin.kes.gz",
    "FST2_GM7.kes.gz",    "FST2_CSF7.kes.gz",   "FST2ROIAUTO.kes.gz"};

const std::vector<bool> AllOn(6, true), AllOff(6, false);
// The view defaults: every box but the originals' ticked.
const std::vector<bool> Defaults = {false, true, true, true, true, true};

class GuiPages : public ModuleTest
{
protected:
  // Patients B2 and A1 and a stray file; A1 has two exams, the first with
  // its four sequences as images.
  void SetUp() override
  {
    ModuleTest::SetUp();
    first = exam("A1", "20070101");
    second = exam("A1", "20080115");
    exam("B2", "20090301");
    als_test::touch(database + "notes.txt");
    for (const char* code : {"FST2", "FSDP", "T13D", "T2FL"}) als_test::writeImage(first + code + ".kes.gz");
    als_test::writeImage(second + "FST2.kes.gz");
  }
  // Every other result as a small image or an identity matrix, recorded.
  void addEveryResult()
  {
    for (const std::string& file : EveryResultFile) {
      if (file.find(".trsf") != std::string::npos)
        als_test::writeIdentityMatrix(first + file);
      else
        als_test::writeImage(first + file);
    }
    recordResults();
  }
  // The results written by the test count as made from the stored images.
  void recordResults() { als_records::recordEveryStep(first, needed); }
  std::string first, second;
};

TEST_F(GuiPages, ExamSelectionListsSortedAndFollowsTheExamFiles)
{
  addEveryResult();
  start();
  EXPECT_EQ(als_test::textsOf(panel->GetPatientChoice()), (std::vector<std::string>{"A1", "B2", "notes.txt"}));
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "A1");
  EXPECT_EQ(als_test::textsOf(panel->GetDateChoice()), (std::vector<std::string>{"20070101", "20080115"}));
  EXPECT_EQ(panel->GetDateChoice()->GetStringSelection(), "20070101");
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), first);
  // Every result exists: nothing to compute, everything to show, unticked.
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, false));
  EXPECT_EQ(boxesEnabled(), AllOn);
  EXPECT_EQ(boxesTicked(), AllOff);

  // An exam with only its T2: originals offered, every tool to run, the
  // disabled groups keep the tick of their default.
  choose(panel->GetDateChoice(), "20080115");
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), second);
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, true));
  EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(boxesTicked(), Defaults);

  // A patient without exam folders: the dates say so and nothing else moves.
  choose(panel->GetPatientChoice(), "notes.txt");
  EXPECT_EQ(als_test::textsOf(panel->GetDateChoice()),
            std::vector<std::string>{"No date of exam in the database"});
  EXPECT_EQ(interactor->GetConfig().GetPatientID(), "notes.txt");
  EXPECT_EQ(interactor->GetConfig().GetExamDate(), "");

  // Back on the "Processing" page the patient chosen stays while it is
  // listed ...
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "notes.txt");
  EXPECT_EQ(interactor->GetConfig().GetPatientID(), "notes.txt");
  // ... and once it is gone the first patient and date come back.
  std::filesystem::remove(database + "notes.txt");
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_EQ(panel->GetPatientChoice()->GetStringSelection(), "A1");
  EXPECT_EQ(panel->GetDateChoice()->GetStringSelection(), "20070101");
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), first);
  EXPECT_EQ(boxesEnabled(), AllOn);
}

TEST_F(GuiPages, PagesOpenOnceAndTheLastClosedDisablesTheViewTools)
{
  start();
  StreamCapture out(std::cout);
  setBox(ViewGroup::Original, true);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1", "T2", "DP", "T2-FLAIR"}));  // no T1-GADO file
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, true));
  EXPECT_NE(out.text().find("T1T13D.kes.gz0\n"), std::string::npos);
  EXPECT_NE(out.text().find("T1-GADOT1GD.kes.gz0\n"), std::string::npos);
  wxVtkPageView* t1 = interactor->GetPageView("T1");
  ASSERT_NE(t1, nullptr);
  vtkImageData* shown = t1->GetImage();
  ASSERT_NE(shown, nullptr);
  int dims[3];
  shown->GetDimensions(dims);
  EXPECT_EQ(std::vector<int>(dims, dims + 3), (std::vector<int>{16, 16, 12}));
  EXPECT_EQ(shown->GetScalarType(), VTK_FLOAT);
  EXPECT_DOUBLE_EQ(shown->GetOrigin()[0], 0.0);
  EXPECT_DOUBLE_EQ(shown->GetSpacing()[2], 1.5);
  EXPECT_FLOAT_EQ(shown->GetScalarComponentAsFloat(8, 8, 6, 0), 400.0f);

  // Ticking again opens no second page and reloads nothing.
  setBox(ViewGroup::Original, true);
  EXPECT_EQ(tabs().size(), 4u);
  EXPECT_EQ(interactor->GetPageView("T1"), t1);
  EXPECT_EQ(t1->GetImage(), shown);

  // The layer's own close (the tab's button) of one page, then unticking.
  TabNotebook* notebook = interactor->GetCentralNotebook();
  ASSERT_TRUE(notebook->ClosePage(interactor->FindPage("DP")));
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1", "T2", "T2-FLAIR"}));
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, true));
  setBox(ViewGroup::Original, false);
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, false));
  lumivex_test::settle();
}

TEST_F(GuiPages, ViewToolsChangeTheLayoutAndTheModeOfEveryPage)
{
  start();
  setBox(ViewGroup::Original, true);
  wxVtkPageView* page = interactor->GetPageView("T2-FLAIR");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(interactor->GetCentralNotebook()->GetCurrentPage(), page);
  // The shown page draws its image.
  ASSERT_TRUE(als_test::settleUntil([page] { return page->AxialWindow->GetBoundHandle() != nullptr; }));
  lumivex_test::settle();
  EXPECT_GT(als_test::litPixels(page->AxialWindow->GetRenderWindow()), 50);

  const auto shown = [page] {
    return std::vector<bool>{page->AxialWindow->IsShown(), page->CoronalWindow->IsShown(),
                             page->SagittalWindow->IsShown(), page->Window3D->IsShown()};
  };
  clickTool(4);  // Coronal
  EXPECT_EQ(shown(), (std::vector<bool>{false, true, false, false}));
  clickTool(3);  // Axial unticks Coronal
  EXPECT_TRUE(interactor->GetToolState(3));
  EXPECT_FALSE(interactor->GetToolState(4));
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false, false}));
  EXPECT_FALSE(interactor->GetToolEnabled(7));
  clickTool(3);  // unticked: all four again
  EXPECT_EQ(shown(), (std::vector<bool>(4, true)));
  EXPECT_TRUE(interactor->GetToolEnabled(7));

  clickTool(5);  // Sagittal, then 3D full screen unticks it
  clickTool(6);
  EXPECT_FALSE(interactor->GetToolState(5));
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(interactor->GetToolEnabled(7));
  const int mode = page->View3D->GetRenderingMode();
  clickTool(7);
  EXPECT_EQ(page->View3D->GetRenderingMode(), 1 - mode);
  clickTool(7);
  EXPECT_EQ(page->View3D->GetRenderingMode(), mode);
  clickTool(6);
  EXPECT_EQ(shown(), (std::vector<bool>(4, true)));

  // "Windowing", then "Zoom", reach every page, not only the current one.
  clickTool(1);
  for (const char* name : {"T1", "T2", "DP", "T2-FLAIR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(interactor->GetPageView(name)->AxialView->GetInteractionStyle(),
              vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
    EXPECT_EQ(interactor->GetPageView(name)->SagittalView->GetInteractionStyle(),
              vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
  }
  clickTool(2);
  EXPECT_FALSE(interactor->GetToolState(1));
  EXPECT_EQ(interactor->GetPageView("T1")->CoronalView->GetInteractionStyle(), vtkViewImage2D::ZOOM_INTERACTION);
  clickTool(0);
  EXPECT_EQ(interactor->GetPageView("DP")->AxialView->GetInteractionStyle(), vtkViewImage2D::SELECT_INTERACTION);
}

TEST_F(GuiPages, SequencesOnT2AreResampledThroughTheirMatrices)
{
  als_test::writeIdentityMatrix(first + "T13DonFST2.trsf");
  als_test::writeIdentityMatrix(first + "T2FLonFST2.trsf");
  recordResults();
  start();
  ASSERT_TRUE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
  setBox(ViewGroup::OnT2, true);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1 on T2", "T2-FLAIR on T2"}));
  vtkImageData* t1 = interactor->GetPageView("T1 on T2")->GetImage();
  ASSERT_NE(t1, nullptr);
  // Through the identity, the T1 on the T2's grid is the T1 itself.
  EXPECT_FLOAT_EQ(t1->GetScalarComponentAsFloat(8, 8, 6, 0), 400.0f);
  EXPECT_FLOAT_EQ(t1->GetScalarComponentAsFloat(1, 1, 1, 0), 51.0f);
  // The held sequences keep their word type.
  LesionsSegmentorImages* images = interactor->GetImages();
  ASSERT_NE(images->Sequences[2], nullptr);
  EXPECT_EQ(images->Sequences[2]->wordType, vox::WT_UNSIGNED_SHORT);

  // Kind 2 needs one of the two registered names; other kinds are refused.
  EXPECT_FALSE(interactor->DisplayImage("Brain mask", "T13DonFST2.trsf", 2));
  EXPECT_FALSE(interactor->DisplayImage("T1", "T13D.kes.gz", 1));
  EXPECT_FALSE(interactor->DisplayImage("Lesions", "FST2ROIAUTO.kes.gz", 0));  // no such file
  EXPECT_EQ(tabs().size(), 2u);
}

TEST_F(GuiPages, AnUnreadableFileIsOneErrorBoxAndNoPage)
{
  addEveryResult();
  start();
  ASSERT_EQ(boxesEnabled(), AllOn);
  // Then, with the groups offered, a transformation file cut short and a
  // lesion mask that is no image.
  std::ofstream(first + "T13DonFST2.trsf") << "(\nO8\n1 0 0\n";
  std::ofstream(first + "FST2ROIAUTO.kes.gz") << "#KESTRANE-4#{\nXDIM=99999\n";
  ShownMessage box;
  wxTEST_DIALOG(setBox(ViewGroup::OnT2, true), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_EQ(box.message, "The transformation file " + first + "T13DonFST2.trsf cannot be read: it holds no 4 x 4 "
                         "transformation.");
  EXPECT_TRUE(tabs().empty());

  ShownMessage second;
  wxTEST_DIALOG(setBox(ViewGroup::Lesions, true), ExpectMessage(wxID_OK, second));
  EXPECT_EQ(second.shown, 1);
  EXPECT_NE(second.message.find("The file " + first + "FST2ROIAUTO.kes.gz cannot be read: "), std::string::npos)
      << second.message;
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, false));
  // Neither is offered any more: their tools make them again.
  EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, false, true, true, true, false}));
  EXPECT_EQ(toolsEnabled(8, 12), (std::vector<bool>{true, false, false, false, true}));
}

// A brain mask cut short is not offered as done: its tool is back.  Cut
// after the panel offered it, ticking it names the file and why, and gives
// the tool back too.
TEST_F(GuiPages, ABrainMaskCutShortIsNotOfferedAndNamedWhenShown)
{
  addEveryResult();
  const std::string mask = first + "MASKonFST2.kes.gz";
  struct stat info {};
  ASSERT_EQ(::stat(mask.c_str(), &info), 0);
  ASSERT_EQ(::truncate(mask.c_str(), info.st_size * 3 / 4), 0);
  start();
  // What was made from it is stale too.
  EXPECT_EQ(boxesEnabled(), (std::vector<bool>{true, true, false, false, false, false}));
  EXPECT_EQ(toolsEnabled(8, 12), (std::vector<bool>{false, true, true, true, true}));

  als_test::writeImage(mask);
  recordResults();
  choose(panel->GetDateChoice(), "20070101");
  ASSERT_EQ(boxesEnabled(), AllOn);
  ASSERT_EQ(::stat(mask.c_str(), &info), 0);
  ASSERT_EQ(::truncate(mask.c_str(), info.st_size * 3 / 4), 0);
  ShownMessage box;
  wxTEST_DIALOG(setBox(ViewGroup::BrainMask, true), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_NE(box.message.find("The file " + mask + " cannot be read: "), std::string::npos) << box.message;
  EXPECT_NE(box.message.find("truncated image data"), std::string::npos) << box.message;
  EXPECT_TRUE(tabs().empty());
  EXPECT_FALSE(panel->GetCheckBox(ViewGroup::BrainMask)->IsEnabled());
  EXPECT_TRUE(interactor->GetToolEnabled(9));
}

// A result that another user's file mode keeps from this user is not taken
// for missing and made again over it: the tool names it, with the system's
// reason, before any work.
TEST_F(GuiPages, AResultThisUserMayNotOpenIsNamedBeforeAnyWork)
{
  addEveryResult();
  const std::string folder = database + "A1/20070101";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) ::chmod(entry.path().c_str(), 0644);
  const std::string matrix = first + "T2FLonFST2.trsf", gado = first + "T1GD.kes.gz";
  als_test::writeImage(gado);
  ASSERT_EQ(::chmod(matrix.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(gado.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(matrix.c_str(), &before), 0);
  start();
  {
    lumivex_test::AsOtherUser nobody;
    if (!nobody.taken()) GTEST_SKIP() << "the test cannot take another user";
    choose(panel->GetDateChoice(), "20070101");
    EXPECT_FALSE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
    ASSERT_TRUE(interactor->GetToolEnabled(8));
    StreamCapture out(std::cout);
    ShownMessage box;
    wxTEST_DIALOG(clickTool(8), ExpectMessage(wxID_OK, box));
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.message, "The file " + matrix + " cannot be read: Permission denied.");
    EXPECT_EQ(out.text().find("Registering started"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("Resampling started"), std::string::npos) << out.text();
    EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
    EXPECT_TRUE(interactor->GetToolEnabled(8));

    // An original sequence it may not open is named too, not left out.
    ShownMessage original;
    wxTEST_DIALOG(setBox(ViewGroup::Original, true), ExpectMessage(wxID_OK, original));
    EXPECT_EQ(original.shown, 1);
    EXPECT_EQ(original.message, "The file " + gado + " cannot be read: Permission denied.");
  }
  struct stat after {};
  ASSERT_EQ(::stat(matrix.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST_F(GuiPages, ChoosingAnExamEmptiesTheSetsAndClosesTheResultPages)
{
  start();
  setBox(ViewGroup::Original, true);
  ASSERT_TRUE(interactor->CheckImaOri());
  EXPECT_EQ(heldImages(), 4);
  ASSERT_EQ(tabs().size(), 4u);

  // Even the date already chosen starts afresh.
  choose(panel->GetDateChoice(), "20070101");
  EXPECT_EQ(heldImages(), 0);
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, false));

  // Images of the second exam held and shown: a refill of the choices (the
  // "Processing" page selected again) keeps that exam, its images and its
  // pages; once its folder is gone the refill brings back the first exam,
  // and none of the second exam's images stays to be used or written under
  // the first exam's prefix.
  choose(panel->GetDateChoice(), "20080115");
  interactor->GetImages()->Sequences.load(second + "FST2.kes.gz", 0);
  setBox(ViewGroup::Original, true);
  EXPECT_EQ(tabs(), std::vector<std::string>{"T2"});
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), second);
  EXPECT_EQ(heldImages(), 1);
  EXPECT_EQ(tabs(), std::vector<std::string>{"T2"});
  std::filesystem::remove_all(database + "A1/20080115");
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), first);
  EXPECT_EQ(heldImages(), 0);
  EXPECT_TRUE(tabs().empty());

  // So is another patient.
  setBox(ViewGroup::Original, true);
  ASSERT_TRUE(interactor->CheckImaOri());
  choose(panel->GetPatientChoice(), "B2");
  EXPECT_EQ(interactor->GetConfig().GetPatientID(), "B2");
  EXPECT_EQ(heldImages(), 0);
  EXPECT_TRUE(tabs().empty());
}

}  // namespace

namespace {

TEST_F(GuiPages, TheTissueMapsOpenAndCloseAsOneGroup)
{
  for (const char* code : {"EM2_CSF_bin", "EM2_GM_bin", "EM2_WM_bin", "FST2_GM7", "FST2_CSF7"})
    als_test::writeImage(first + code + ".kes.gz", 8, 8, 6, 255);
  recordResults();
  start();
  ASSERT_TRUE(panel->GetCheckBox(ViewGroup::Class)->IsEnabled());
  EXPECT_FALSE(interactor->GetToolEnabled(11));
  setBox(ViewGroup::Class, true);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"CSF", "WM", "GM"}));
  StreamCapture out(std::cout);
  setBox(ViewGroup::Class, false);
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(out.text(), "CSF\nGM\nWM\n");
}

// The tissue maps hold fractions in sevenths, mostly 0 and 1: their pages
// open with a window over their whole value range, not the histogram's
// empty one.
TEST_F(GuiPages, TheTissueMapsOpenWindowedOverTheirValueRange)
{
  for (const char* code : {"EM2_CSF_bin", "EM2_GM_bin", "EM2_WM_bin"})
    als_test::writeImage(first + code + ".kes.gz", 8, 8, 6, 255);
  for (const char* code : {"FST2_GM7", "FST2_CSF7"}) {
    vox::Kestrane map(16, 16, 12, vox::WT_FLOAT, 1, VM_SCALAR, 1.0f, 1.0f, 1.5f);
    auto* voxels = static_cast<float*>(map.data);
    for (size_t i = 0; i < map.voxelCount(); ++i) {
      const size_t x = i % 16, y = i / 16 % 16;
      voxels[i] = x > 3 && x < 12 && y > 3 && y < 12 ? 1.0f : x == 3 ? 3.0f / 7.0f : 0.0f;
    }
    map.write((first + code + ".kes.gz").c_str());
  }
  recordResults();
  start();
  setBox(ViewGroup::Class, true);
  for (const char* page : {"CSF", "GM"}) {
    SCOPED_TRACE(page);
    wxVtkPageView* view = interactor->GetPageView(page);
    ASSERT_NE(view, nullptr);
    for (vtkViewImage* shown : {static_cast<vtkViewImage*>(view->AxialView),
                                static_cast<vtkViewImage*>(view->CoronalView),
                                static_cast<vtkViewImage*>(view->SagittalView)}) {
      EXPECT_DOUBLE_EQ(shown->GetWindow(), 1.0);
      EXPECT_DOUBLE_EQ(shown->GetLevel(), 0.5);
    }
  }
}

}  // namespace
