// The result tools: each runs its pipeline step inside one error boundary
// with its "Please wait" dialog, then shows the groups computed so far and
// disables the tools of the steps done.
#include "modules/AutomaticLesionsSegmentor/tests/GuiTestSupport.h"

#include "app/wxLumivexDatabasePanel.h"

#include <wx/progdlg.h>
#include <wx/stattext.h>

#include <algorithm>
#include <iostream>

using als_test::ModuleTest;
using lumivex_test::ExpectDir;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownDirDialog;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

// Top-level windows that are progress dialogs still open, or windows left
// disabled by one.
int leftoverDialogs()
{
  int left = 0;
  for (wxWindow* window : wxTopLevelWindows)
    if (dynamic_cast<wxGenericProgressDialog*>(window) && !window->IsBeingDeleted() && window->IsShown()) ++left;
  for (wxWindow* window : wxTopLevelWindows)
    if (!window->IsEnabled()) ++left;
  return left;
}

class GuiResults : public ModuleTest
{
protected:
  // One exam with its four sequences.
  void SetUp() override
  {
    ModuleTest::SetUp();
    prefix = exam("P01", "20080115");
    for (const char* code : {"FST2", "FSDP", "T13D"}) als_test::writeImage(prefix + code + ".kes.gz");
  }
  std::string prefix;
};

TEST_F(GuiResults, AMissingSequenceStopsWithItsMessageAndChangesNothing)
{
  start();
  ASSERT_TRUE(interactor->GetToolEnabled(8));
  StreamCapture out(std::cout);
  ShownMessage box;
  wxTEST_DIALOG(clickTool(8), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_NE(box.message.find("T2-FLAIR sequence"), std::string::npos) << box.message;
  EXPECT_NE(out.text().find("wxAutomaticLesionsSegmentorInteractor::OnToolBarResuOnT2\n"), std::string::npos);
  EXPECT_TRUE(interactor->GetToolEnabled(8));
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
  EXPECT_EQ(leftoverDialogs(), 0);
}

TEST_F(GuiResults, SequencesOnT2ShowTheirPagesAndDisableTheirTool)
{
  als_test::writeImage(prefix + "T2FL.kes.gz", 16, 16, 12, 900);
  start();
  // The matrices of an earlier registration: the step only resamples.
  als_test::writeIdentityMatrix(prefix + "T13DonFST2.trsf");
  als_test::writeIdentityMatrix(prefix + "T2FLonFST2.trsf");
  ASSERT_FALSE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
  ASSERT_TRUE(panel->GetCheckBox(ViewGroup::OnT2)->GetValue());  // ticked by the view defaults

  clickTool(8);
  EXPECT_EQ(tabs(), (std::vector<std::string>{"T1 on T2", "T2-FLAIR on T2"}));
  EXPECT_TRUE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
  EXPECT_EQ(toolsEnabled(8, 12), (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(toolsEnabled(0, 7), std::vector<bool>(8, true));
  // A page that is not there fails the test, not the process.
  wxVtkPageView* page = interactor->GetPageView("T2-FLAIR on T2");
  ASSERT_NE(page, nullptr);
  vtkImageData* flair = page->GetImage();
  ASSERT_NE(flair, nullptr);
  EXPECT_FLOAT_EQ(flair->GetScalarComponentAsFloat(8, 8, 6, 0), 900.0f);
  EXPECT_NE(interactor->GetImages()->Registered[1], nullptr);
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
  EXPECT_EQ(leftoverDialogs(), 0);

  // The shown page draws.
  ASSERT_TRUE(als_test::settleUntil([page] { return page->AxialWindow->GetBoundHandle() != nullptr; }));
  lumivex_test::settle();
  EXPECT_GT(als_test::litPixels(page->AxialWindow->GetRenderWindow()), 50);
}

TEST_F(GuiResults, AnExceptionInsideAStepIsOneErrorBoxAndClosesItsDialog)
{
  als_test::writeImage(prefix + "T2FL.kes.gz");
  start();
  als_test::writeIdentityMatrix(prefix + "T13DonFST2.trsf");
  als_test::writeIdentityMatrix(prefix + "T2FLonFST2.trsf");
  // A registered set one slot short: the step throws at its second
  // sequence, while its progress dialog is open.
  interactor->GetImages()->Registered.allocate(1);
  ShownMessage box;
  wxTEST_DIALOG(clickTool(8), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_FALSE(box.message.empty());
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
  lumivex_test::settle();
  EXPECT_EQ(leftoverDialogs(), 0);
  EXPECT_TRUE(interactor->GetToolEnabled(8));
  EXPECT_TRUE(tabs().empty());
  EXPECT_FALSE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
}

TEST_F(GuiResults, TheBrainMaskStopsAtAMissingAtlas)
{
  als_test::writeImage(prefix + "T2FL.kes.gz");
  start();
  ShownMessage box;
  wxTEST_DIALOG(clickTool(9), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_NE(box.message.find(" does not exist please check the Needed Files Path"), std::string::npos)
      << box.message;
  EXPECT_NE(box.message.find(needed), std::string::npos) << box.message;
  EXPECT_EQ(toolsEnabled(8, 12), std::vector<bool>(5, true));
  EXPECT_TRUE(tabs().empty());
  EXPECT_EQ(leftoverDialogs(), 0);
}

// The same patient and date in a second database are another exam: a
// folder changed with the database panel's "Change", or in another module,
// forgets the images held and the pages shown for the first database.
TEST_F(GuiResults, AnotherDatabaseFolderForgetsTheImagesOfTheFirst)
{
  als_test::writeImage(prefix + "T2FL.kes.gz", 16, 16, 12, 900);
  const std::string second = home + "/second/";
  const std::string secondPrefix = second + "P01/20080115/P01_20080115_";
  als_test::makeFolder(second);
  als_test::makeFolder(second + "P01");
  als_test::makeFolder(second + "P01/20080115");
  for (const char* code : {"FST2", "FSDP", "T13D"}) als_test::writeImage(secondPrefix + code + ".kes.gz");
  als_test::writeImage(secondPrefix + "T2FL.kes.gz", 16, 16, 12, 300);
  for (const std::string& p : {prefix, secondPrefix}) {
    als_test::writeIdentityMatrix(p + "T13DonFST2.trsf");
    als_test::writeIdentityMatrix(p + "T2FLonFST2.trsf");
    als_records::recordEveryStep(p, needed);
  }
  start();
  frame->AddModule(new als_test::OtherModule(frame));
  const auto flairShown = [this] {
    wxVtkPageView* page = interactor->GetPageView("T2-FLAIR on T2");
    return page ? page->GetImage()->GetScalarComponentAsFloat(8, 8, 6, 0) : -1.0f;
  };
  selectControlPage(1);
  setBox(ViewGroup::OnT2, true);
  ASSERT_EQ(flairShown(), 900.0f);
  ASSERT_GT(heldImages(), 0);

  selectControlPage(0);
  ShownDirDialog shown;
  wxTEST_DIALOG(
      {
        wxCommandEvent event(wxEVT_BUTTON, wxLumivexDatabasePanel::ChangeDatabaseId);
        event.SetEventObject(interactor->GetDatabasePanel());
        interactor->GetDatabasePanel()->ProcessWindowEvent(event);
      },
      ExpectDir(wxString::FromUTF8(home + "/second"), shown));
  ASSERT_EQ(shown.shown, 1);
  selectControlPage(1);
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), secondPrefix);
  EXPECT_EQ(heldImages(), 0);
  EXPECT_TRUE(tabs().empty());
  setBox(ViewGroup::OnT2, true);
  EXPECT_EQ(flairShown(), 300.0f);

  // Back to the first database through another module: the activation
  // forgets the second database's images and pages.
  wxCommandEvent other(wxEVT_MENU, wxMainFrame::FirstModuleId + 1);
  frame->ProcessWindowEvent(other);
  setGlobalPath("DatabasePath", database);
  wxCommandEvent back(wxEVT_MENU, wxMainFrame::FirstModuleId);
  frame->ProcessWindowEvent(back);
  EXPECT_EQ(interactor->GetConfig().GetImagePrefix(), prefix);
  EXPECT_EQ(heldImages(), 0);
  EXPECT_TRUE(tabs().empty());
  // The first step run there reads the first database's sequences.
  ASSERT_TRUE(interactor->CheckImaOri());
  EXPECT_EQ(static_cast<const unsigned short*>(interactor->GetImages()->Sequences[3]->data)[8 + 16 * (8 + 16 * 6)],
            900);
}

// The classification passes' steps on the window: class images that cannot
// be binarised together are one error box, and the step answers false with
// no mask written.
TEST_F(GuiResults, UnfitClassImagesAreOneErrorBoxFromTheBinarisation)
{
  start();
  for (const char* name : {"GM", "WM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"})
    als_test::writeImage(prefix + "EM1_" + name + ".kes.gz", std::string(name) == "CSF" ? 15 : 16);
  ShownMessage box;
  bool done = true;
  wxTEST_DIALOG(done = interactor->FirstBin(), ExpectMessage(wxID_OK, box));
  EXPECT_FALSE(done);
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.message, "Binarisation failed: " + prefix + "EM1_CSF.kes.gz does not share the size of " + prefix +
                             "EM1_GM.kes.gz.");
  EXPECT_FALSE(std::filesystem::exists(prefix + "EM1_GM_bin.kes.gz"));
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
}

}  // namespace

// Stored results made from a sequence written again since (a replacing
// import) are not offered: the panel names them and why, below the check
// boxes, and their tool makes them again; once made, the note goes.
TEST_F(GuiResults, ThePanelNamesTheResultsItWillMakeAgainAndWhy)
{
  als_test::writeImage(prefix + "T2FL.kes.gz");
  als_test::writeIdentityMatrix(prefix + "T13DonFST2.trsf");
  als_test::writeIdentityMatrix(prefix + "T2FLonFST2.trsf");
  als_records::recordStep(als::RecordedStep::T1Matrix, prefix, needed);
  als_records::recordStep(als::RecordedStep::FlairMatrix, prefix, needed);
  start();
  wxStaticText* note = panel->GetMadeAgainText();
  EXPECT_FALSE(note->IsShown());
  EXPECT_TRUE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());

  als_test::writeImage(prefix + "T13D.kes.gz", 16, 16, 12, 700);
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_TRUE(note->IsShown());
  // Wrapped to the panel's width: the lines are one text.
  std::string shown(note->GetLabel().utf8_str());
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  EXPECT_EQ(shown,
            "T1 and T2-Flair (aligned on T2) will be made again (T13DonFST2.trsf: P01_20080115_T13D.kes.gz was "
            "written again since).");
  EXPECT_FALSE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
  EXPECT_TRUE(interactor->GetToolEnabled(8));

  clickTool(8);
  EXPECT_FALSE(note->IsShown());
  selectControlPage(0);
  selectControlPage(1);
  EXPECT_FALSE(note->IsShown());
  EXPECT_TRUE(panel->GetCheckBox(ViewGroup::OnT2)->IsEnabled());
}
