// The module inside a real main frame: its panes and tools in both modes,
// loading from the database, from files and from its command line, the
// page bookkeeping, the comparison page of six views and the statistics
// dialog.
#include "ComparisonTestSupport.h"

#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonProcessPanel.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonStatistics.h"
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonThumbnail.h"

#include "app/SortedChoice.h"
#include "app/tests/support/OneHeadThreeWays.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"
#include "app/wxLumivexDatabasePanel.h"
#include "tarn/SegmentationComparison.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkVectorImage.h>

#include <vtkWeakPointer.h>

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>


using namespace comparison_test;
using lumivex_test::ExpectMessage;
using lumivex_test::settle;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

// Writes a signed 16-bit MetaImage through ITK.
std::string writeMetaImage(const std::string& path, int size, short value)
{
  using ImageType = itk::Image<short, 3>;
  // Every voxel holds value, so the file's lowest and highest values are both value; the signed
  // type lets a test write negative ones.
  auto image = ImageType::New();
  ImageType::SizeType extent;
  extent.Fill(size);
  image->SetRegions(extent);
  image->Allocate();
  image->FillBuffer(value);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(path);
  writer->SetInput(image);
  // Update does the writing and throws an ITK exception when it fails, which ends the test.
  writer->Update();
  return path;
}

// A test calls fillDatabase before it builds its Program when the panels are to list the images,
// since the lists are filled when the module starts or is activated. A test that wants the file
// mode sets another application name before the Program; TearDown puts the usual one back.
class ComparisonModule : public DatabaseTest
{
protected:
  // P1/20080115 with a T2 sequence and a manual segmentation on it.
  void fillDatabase()
  {
    // A ramp with a slope of its own along each axis; its highest voxel, the far corner, is 100 +
    // 230 + 57 + 7 = 394, the upper end of the range the page must show.
    vox::Kestrane t2 = makeImage(24, 20, 8, vox::WT_UNSIGNED_SHORT, [](unsigned x, unsigned y, unsigned z) {
      return 100.0 + 10.0 * x + 3.0 * y + z;
    });
    // The mask is the box x 9 to 13, y 7 to 11, z 3 to 5. Voxel 0 is therefore background, which
    // the test with a second database relies on to tell the two masks apart.
    vox::Kestrane mask = makeImage(24, 20, 8, vox::WT_UNSIGNED_CHAR, [](unsigned x, unsigned y, unsigned z) {
      return x > 8 && x < 14 && y > 6 && y < 12 && z > 2 && z < 6 ? 1.0 : 0.0;
    });
    writeDatabaseImage(database, "P1", "20080115", "FST2", t2);
    writeDatabaseImage(database, "P1", "20080115", "FST2ROIMANU", mask);
  }
};

// SetUp's settings name an empty database under the usual application name, which is enough for
// the database mode: the control panel is there, and the file tools with their toolbar are not.
TEST_F(ComparisonModule, DatabaseModeShowsTheControlPanelAndTheLoadTool)
{
  Program program;
  Interactor* interactor = program.interactor;
  wxAuiManager& manager = interactor->GetAuiManager();
  const std::vector<std::pair<const char*, const char*>> panes = {
      {"tb2", "View ToolBar"}, {"tb3", "Process ToolBar"}, {"noteBook", "Control Panel"}, {"MainWindow", ""}};
  for (const auto& [name, caption] : panes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(manager.GetPane(name).IsOk());
    EXPECT_EQ(manager.GetPane(name).caption, caption);
  }
  EXPECT_FALSE(manager.GetPane("tb1").IsOk());
  EXPECT_EQ(interactor->FindTool(Frame::OpenVolOneId), nullptr);
  EXPECT_EQ(interactor->FindTool(Frame::OpenVolTwoId), nullptr);
  // Tools 3..15 after construction: only 11 is on.
  EXPECT_EQ(program.toolStates(3, 15), "0000000010000");
  ASSERT_NE(interactor->GetControlNotebook(), nullptr);
  ASSERT_EQ(interactor->GetControlNotebook()->GetPageCount(), 2u);
  EXPECT_EQ(interactor->GetControlNotebook()->GetPageText(0), "Database");
  EXPECT_EQ(interactor->GetControlNotebook()->GetPageText(1), "Processing");
  EXPECT_EQ(interactor->GetControlNotebook()->GetSelection(), 0);
  // useSettings stored the folder with a closing slash, and the configuration keeps it.
  EXPECT_EQ(interactor->GetConfig()->GetDatabasePath(), database + "/");
  const wxSize size = program.module->GetDefaultSize();
  // Width to height is 4 to 3, with the height cut to a whole number.
  EXPECT_EQ(size.y, size.x * 3 / 4);
  EXPECT_EQ(program.frame->GetTitle(), "Welcome to Lumivex - Image or Segmentation Comparison");
}

TEST_F(ComparisonModule, FileModeHasTheOpenToolsAndReadsNoSettings)
{
  // The application's name chooses the mode: under this other name the module opens files and
  // leaves the settings alone. It must be set before the Program, whose constructor builds and
  // activates the module.
  wxTheApp->SetAppName("Other host");
  Program program;
  Interactor* interactor = program.interactor;
  wxAuiManager& manager = interactor->GetAuiManager();
  ASSERT_TRUE(manager.GetPane("tb1").IsOk());
  EXPECT_EQ(manager.GetPane("tb1").caption, "ROI ToolBar");
  EXPECT_FALSE(manager.GetPane("noteBook").IsOk());
  EXPECT_EQ(interactor->GetControlNotebook(), nullptr);
  EXPECT_EQ(interactor->FindTool(Frame::OpenVolId), nullptr);
  // Image 1 comes first: tool 2 stays off until tool 1 has opened an image.
  EXPECT_EQ(program.toolStates(1, 2), "10");
  EXPECT_NE(interactor->GetConfig()->GetDatabasePath(), database + "/");
  // In database mode Activate takes up the folder named in the settings, so it is called once more
  // to show that it does not do so here.
  program.module->Activate();
  EXPECT_NE(interactor->GetConfig()->GetDatabasePath(), database + "/");
}

TEST_F(ComparisonModule, DatabaseLoadShowsBothImagesAndClosingOneTurnsTheProcessToolsOff)
{
  fillDatabase();
  Program program;
  select(program, "FST2", "FST2ROIMANU");
  quietly([&] { program.click(Frame::OpenVolId); });
  EXPECT_EQ(program.titles(),
            (std::vector<std::string>{"P1 20080115 T2 sequence", "P1 20080115 Manual Seg on T2"}));
  // The page added last, image 2's, is the one shown.
  EXPECT_EQ(program.notebook()->GetSelection(), 1);
  EXPECT_EQ(program.toolStates(3, 10), "11111111");
  // With both images loaded only the registration is offered; the tools after it need its result.
  EXPECT_EQ(program.toolStates(12, 15), "1000");
  // The factory keeps the file's word types; the pages show float.
  tarnLesionSegmentationComparisonFactory* factory = program.interactor->GetFactory();
  ASSERT_NE(factory->Ima1Ori(), nullptr);
  EXPECT_EQ(factory->Ima1Ori()->wordType, vox::WT_UNSIGNED_SHORT);
  EXPECT_EQ(factory->Ima2Ori()->wordType, vox::WT_UNSIGNED_CHAR);
  auto* page = dynamic_cast<wxVtkPageView*>(program.notebook()->GetPage(0));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->GetImage(), nullptr);
  EXPECT_EQ(page->GetImage()->GetScalarType(), VTK_FLOAT);
  EXPECT_DOUBLE_EQ(page->GetImage()->GetScalarRange()[1], 100.0 + 230.0 + 57.0 + 7.0);

  // The capture has to start before the page closes, as closing is what prints the line looked for
  // below.
  StreamCapture out(std::cout);
  quietly([&] { ASSERT_TRUE(program.notebook()->ClosePage(0)); });
  settle();
  EXPECT_NE(out.text().find("no ima"), std::string::npos);
  // Image 1 has lost its page, so even the registration goes off.
  EXPECT_EQ(program.toolStates(12, 15), "0000");
  EXPECT_EQ(program.titles(), (std::vector<std::string>{"P1 20080115 Manual Seg on T2"}));
}

TEST_F(ComparisonModule, MissingOrUnreadableDatabaseImageLeavesPagesAndFactoryAlone)
{
  fillDatabase();
  Program program;
  select(program, "FST2", "FST2ROIMANU");
  quietly([&] { program.click(Frame::OpenVolId); });
  ASSERT_EQ(program.titles().size(), 2u);
  // The address of the held image, not its values, is compared later, so that a fresh read of the
  // same file can be noticed too.
  const vox::Kestrane* before = program.interactor->GetFactory()->Ima1Ori();

  // Image 1 is there and readable, only image 2 is not, so the checks below show that image 1 is
  // not replaced on its own.
  select(program, "FST2", "T13D");
  ShownMessage missing;
  wxTEST_DIALOG(program.click(Frame::OpenVolId), ExpectMessage(wxID_OK, missing));
  EXPECT_EQ(missing.caption, "ERROR");
  EXPECT_EQ(missing.message, "One of the selected image is not in the database");
  EXPECT_EQ(program.titles().size(), 2u);
  EXPECT_EQ(program.interactor->GetFactory()->Ima1Ori(), before);

  // A file that exists but is no image.
  std::ofstream(database + "/P1/20080115/P1_20080115_T13D.kes.gz") << "#KESTRANE-4#{\nXDIM=99999999\n";
  // This time the file is found and the reading fails. Image 1 could still be read, so the
  // unchanged pointer shows that the factory takes no image before both are in hand.
  ShownMessage unreadable;
  wxTEST_DIALOG(program.click(Frame::OpenVolId), ExpectMessage(wxID_OK, unreadable));
  EXPECT_EQ(unreadable.caption, "Lumivex error");
  EXPECT_NE(unreadable.message.find("P1_20080115_T13D.kes.gz"), std::string::npos);
  EXPECT_EQ(program.titles().size(), 2u);
  EXPECT_EQ(program.interactor->GetFactory()->Ima1Ori(), before);
}

TEST_F(ComparisonModule, BothSelectionsOnOneImageGiveTwoPagesOfOneTitle)
{
  fillDatabase();
  Program program;
  // One file for both sides gives two pages with the same title, so the module cannot tell them
  // apart by title alone.
  select(program, "FST2ROIMANU", "FST2ROIMANU");
  quietly([&] { program.click(Frame::OpenVolId); });
  EXPECT_EQ(program.titles(),
            (std::vector<std::string>{"P1 20080115 Manual Seg on T2", "P1 20080115 Manual Seg on T2"}));
  ShownMessage question;
  // The same image twice has one geometry, so the question comes up.
  wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(wxID_YES, question));
  EXPECT_EQ(question.caption, "Question");
  quietly([&] { program.click(Frame::DifferenceId); });
  EXPECT_EQ(program.titles().back(), "Image of difference");
  // Registration (12) and difference (13) are off while their pages are open.
  EXPECT_EQ(program.toolStates(12, 15), "0011");
  // Closing the difference page: both image pages are still found (the
  // first as image 1's, the second as image 2's) and the comparison page
  // keeps registration off.
  quietly([&] { program.notebook()->ClosePage(program.titles().size() - 1); });
  settle();
  EXPECT_EQ(program.toolStates(12, 15), "0111");
  // Closing the comparison page makes registration available again.
  const auto titles = program.titles();
  // The page is looked up by title; its place in the list is its index in the notebook.
  const auto comparison = std::find(titles.begin(), titles.end(), "Comparison of Images") - titles.begin();
  quietly([&] { program.notebook()->ClosePage(static_cast<size_t>(comparison)); });
  settle();
  EXPECT_EQ(program.interactor->GetComparisonPage(), nullptr);
  EXPECT_EQ(program.toolStates(12, 15), "1000");
}

// Another module picks another database folder: on Activate both panels
// list the new database and Load reads its images, not the old one's held
// under the same names.
TEST_F(ComparisonModule, ActivateAfterAnotherDatabaseFolderListsAndLoadsTheNewDatabase)
{
  fillDatabase();
  const std::string other = scratch() + "/db2";
  // SetUp clears only the first database, so a second folder left by an earlier run is removed
  // here.
  std::filesystem::remove_all(other);
  // Patient, date and type are those of the old mask, but the size is 6 x 5 x 4 instead of 24 x 20
  // x 8, and every voxel is 1.
  vox::Kestrane mask = makeImage(6, 5, 4, vox::WT_UNSIGNED_CHAR, [](unsigned, unsigned, unsigned) { return 1.0; });
  vox::Kestrane pd = makeImage(6, 5, 4, vox::WT_UNSIGNED_SHORT, [](unsigned, unsigned, unsigned) { return 9.0; });
  writeDatabaseImage(other, "P1", "20080115", "FST2ROIMANU", mask);
  writeDatabaseImage(other, "P1", "20080115", "FSDP", pd);
  // P2 exists only here, so its name in the lists proves that they were read again.
  writeDatabaseImage(other, "P2", "20090101", "FSDP", pd);

  Program program;
  wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
  ASSERT_NE(panel, nullptr);
  // The panel lists the old database first: of its two types the manual segmentation sorts before
  // the T2 sequence.
  ASSERT_EQ(panel->GetTypeChoice(1)->GetStringSelection(), "Manual Seg on T2");
  // Written straight into the store, as another module would leave it; the running module takes it
  // up in the Activate below.
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(other + "/"));
  program.module->Activate();
  settle();

  const auto strings = [](SortedChoice* choice) {
    std::vector<std::string> shown;
    for (unsigned i = 0; i < choice->GetCount(); ++i) shown.emplace_back(choice->GetString(i).utf8_str());
    return shown;
  };
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(strings(panel->GetPatientChoice(n)), (std::vector<std::string>{"P1", "P2"}));
    EXPECT_EQ(strings(panel->GetTypeChoice(n)), (std::vector<std::string>{"Manual Seg on T2", "PD sequence"}));
  }
  EXPECT_EQ(strings(program.interactor->GetDatabasePanel()->GetPatientChoice()),
            (std::vector<std::string>{"P1", "P2"}));
  const wxLesionSegmentationComparisonConfig* config = program.interactor->GetConfig();
  // Patient, date and type are spelt as before, so only the folder in the path tells the new file
  // from the old one.
  EXPECT_EQ(config->GetImageFileName1(), other + "/P1/20080115/P1_20080115_FST2ROIMANU.kes.gz");
  EXPECT_EQ(config->GetImageFileName2(), other + "/P1/20080115/P1_20080115_FST2ROIMANU.kes.gz");

  quietly([&] { program.click(Frame::OpenVolId); });
  const vox::Kestrane* loaded = program.interactor->GetFactory()->Ima1Ori();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->xdim, 6u);  // the old database's mask is 24 wide
  // In the old mask this voxel lies outside the box and is 0.
  EXPECT_EQ(static_cast<const uint8_t*>(loaded->data)[0], 1);
}

// A change of database folder, on this module's own "Database" page or in
// another module, closes the pages of the old folder's images and turns
// their tools off: nothing of the old images is compared or fused.
TEST_F(ComparisonModule, AChangeOfDatabaseFolderClosesThePagesOfTheOldOne)
{
  fillDatabase();
  const std::string empty = scratch() + "/empty";
  // The empty folder must exist and hold nothing, or the panels would list what a former run left.
  std::filesystem::remove_all(empty);
  makeFolders(empty);
  // Two ways to the same change, run through the same checks: the page's own button with its
  // folder dialog, and the setting written elsewhere followed by Activate.
  const struct {
    const char* how;
    std::function<void(Program&)> change;
  } roads[] = {
      {"on the Database page",
       [&](Program& program) {
         lumivex_test::ShownDirDialog shown;
         wxLumivexDatabasePanel* databasePanel = program.interactor->GetDatabasePanel();
         wxTEST_DIALOG(
             {
               wxCommandEvent event(wxEVT_BUTTON, wxLumivexDatabasePanel::ChangeDatabaseId);
               event.SetEventObject(databasePanel);
               databasePanel->ProcessWindowEvent(event);
             },
             lumivex_test::ExpectDir(wxString::FromUTF8(empty), shown));
         // Makes sure the folder dialog really came up; without it the folder would not have
         // changed and the checks after it would mean nothing.
         ASSERT_EQ(shown.shown, 1);
       }},
      {"in another module",
       [&](Program& program) {
         wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(empty + "/"));
         program.module->Activate();
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.how);
    // The road before left the setting on the empty folder, so it is put back before the next
    // Program reads it.
    wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database + "/"));
    Program program;
    select(program, "FST2ROIMANU", "FST2ROIMANU");
    quietly([&] { program.click(Frame::OpenVolId); });
    ShownMessage question;
    wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(wxID_YES, question));
    quietly([&] { program.click(Frame::DifferenceId); });
    ASSERT_EQ(program.toolStates(12, 15), "0011");
    // Two images, their comparison and the difference: image pages and result pages must both go.
    ASSERT_EQ(program.titles().size(), 4u);

    road.change(program);
    settle();
    EXPECT_TRUE(program.titles().empty());
    // The tools as the module starts: only Load is on.
    EXPECT_EQ(program.toolStates(3, 15), "0000000010000");
    // The factory has to let go of its images too, since the commands work on those and not on the
    // pages.
    EXPECT_EQ(program.interactor->GetFactory()->Ima1Ori(), nullptr);
    EXPECT_EQ(program.interactor->GetFactory()->Ima2Ori(), nullptr);
    EXPECT_EQ(program.interactor->GetComparisonPage(), nullptr);
    EXPECT_EQ(program.interactor->GetProcessPanel()->GetPatientChoice(1)->GetStringSelection(),
              "No patient in the database");
  }
}

// A result written into the selected exam after its types were listed (by
// another module, or another program) is offered as soon as the Processing
// page is shown again or the module is activated, and each selection keeps
// the patient, date and type it had.
TEST_F(ComparisonModule, TheTypeListsShowNewResultsWhenShownAgain)
{
  fillDatabase();
  vox::Kestrane other = makeImage(24, 20, 8, vox::WT_UNSIGNED_SHORT, [](unsigned, unsigned, unsigned) { return 3.0; });
  // P0 sorts before P1, so both selections start on it. Moving the first one to P1 makes a refresh
  // that falls back to the first patient visible.
  writeDatabaseImage(database, "P0", "20070101", "FSDP", other);
  Program program;
  wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
  wxAuiNotebook* pages = program.interactor->GetControlNotebook();
  const auto strings = [](SortedChoice* choice) {
    std::vector<std::string> shown;
    for (unsigned i = 0; i < choice->GetCount(); ++i) shown.emplace_back(choice->GetString(i).utf8_str());
    return shown;
  };
  // The user picks P1 in the first selection and its manual segmentation.
  const auto pick = [&](SortedChoice* choice, const char* item) {
    // SetStringSelection sends no event in wxWidgets, so the choice event that a user's click
    // would cause is sent by hand.
    ASSERT_TRUE(choice->SetStringSelection(item));
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    choice->ProcessWindowEvent(event);
  };
  // Page 1 is Processing; it is shown first so that the first row's change of page leaves it and
  // comes back.
  pages->SetSelection(1);
  settle();
  pick(panel->GetPatientChoice(1), "P1");
  pick(panel->GetTypeChoice(1), "Manual Seg on T2");
  ASSERT_EQ(strings(panel->GetTypeChoice(1)), (std::vector<std::string>{"Manual Seg on T2", "T2 sequence"}));

  // Each row writes a result the lists have not seen and then shows the page in its own way.
  const struct {
    const char* code;
    std::function<void()> show;
    const char* how;
  } rows[] = {
      {"FST2ROIAUTO", [&] { pages->SetSelection(0); settle(); pages->SetSelection(1); settle(); }, "page shown again"},
      {"MASKonFST2", [&] { program.module->Activate(); settle(); }, "module activated"},
  };
  // The list grows with each row, as the results written stay in the database.
  std::vector<std::string> expected = {"Manual Seg on T2", "T2 sequence"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    vox::Kestrane result = makeImage(24, 20, 8, vox::WT_UNSIGNED_CHAR, [](unsigned, unsigned, unsigned) { return 1.0; });
    writeDatabaseImage(database, "P1", "20080115", row.code, result);
    row.show();
    // The description comes from the program's own paths, and the sort follows the order in which
    // the choice shows its items.
    expected.push_back(program.interactor->GetConfig()->GetPaths().GetTypeDescription(row.code));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(strings(panel->GetTypeChoice(1)), expected);
    EXPECT_EQ(panel->GetPatientChoice(1)->GetStringSelection(), "P1");
    // A new type that sorts before the selected one shifts its index, so the selection has to be
    // kept by name.
    EXPECT_EQ(panel->GetTypeChoice(1)->GetStringSelection(), "Manual Seg on T2");
    EXPECT_EQ(program.interactor->GetConfig()->GetImageFileName1(),
              database + "/P1/20080115/P1_20080115_FST2ROIMANU.kes.gz");
    // The second selection, left on the first patient, keeps it.
    EXPECT_EQ(panel->GetPatientChoice(2)->GetStringSelection(), "P0");
  }
}

// The command line reads images as the database holds them: unsigned
// 16-bit, negative values as 0 once the user agrees; a file that cannot be
// read ends it after the box that names the file and the reason.
TEST_F(ComparisonModule, CommandLineReadsImagesAsTheDatabaseHoldsThemAndEnablesTheirTools)
{
  // The folder has to be there before the writer opens its files.
  makeFolders(scratch() + "/dir");
  // Image a lies wholly below 0 and so needs the user's consent to be clamped; b fits unsigned 16
  // bits and is read without a question.
  const std::string a = writeMetaImage(scratch() + "/dir/a.mha", 12, -40);
  const std::string b = writeMetaImage(scratch() + "/dir/b.mha", 12, 300);
  {
    Program program;
    std::string arguments[] = {"Lumivex", "-ima2", b};
    // argv points into the strings, which must live until the command line has been read. It ends
    // with a null pointer, as main's does, and the count passed leaves that out.
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    int result = 0;
    // Image 2 alone is accepted: image 1 stays null, and nothing is asked.
    quietly([&] { result = program.module->ProcessCommandLine(3, argv); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(program.titles(), (std::vector<std::string>{"b.mha"}));
    EXPECT_EQ(program.interactor->GetFactory()->Ima1Ori(), nullptr);
    ASSERT_NE(program.interactor->GetFactory()->Ima2Ori(), nullptr);
    EXPECT_EQ(program.interactor->GetFactory()->Ima2Ori()->wordType, vox::WT_UNSIGNED_SHORT);
  }
  {
    Program program;
    std::string arguments[] = {"Lumivex", "-ima1", a, "--image2", b};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                    arguments[4].data(), nullptr};
    int result = 0;
    ShownMessage clamp;
    wxTEST_DIALOG(result = program.module->ProcessCommandLine(5, argv), ExpectMessage(wxID_YES, clamp));
    settle();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clamp.caption, "Warning");
    // Lowest and highest are both -40, as the file holds one value; the check covers only the
    // start of the text.
    EXPECT_EQ(clamp.message.rfind("The values of " + a + " lie between -40 and -40", 0), 0u) << clamp.message;
    EXPECT_EQ(program.titles(), (std::vector<std::string>{"a.mha", "b.mha"}));
    // As after opening the two files with tools 1 and 2: the pair can be
    // registered, then compared and fused.
    EXPECT_EQ(program.toolStates(12, 15), "1000");
    EXPECT_EQ(program.toolStates(3, 10), "11111111");
    // Image 1's negative values are held as 0.
    const vox::Kestrane* image1 = program.interactor->GetFactory()->Ima1Ori();
    EXPECT_EQ(image1->wordType, vox::WT_UNSIGNED_SHORT);
    // -40 becomes 0 rather than wrapping round to 65496.
    EXPECT_EQ(static_cast<const uint16_t*>(image1->data)[0], 0);
    ShownMessage question;
    // Both files are cubes of 12 with ITK's default spacing, so the question is asked.
    wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(wxID_YES, question));
    EXPECT_EQ(question.shown, 1);
    EXPECT_EQ(program.currentTitle(), "Comparison of Images");
    EXPECT_EQ(program.toolStates(12, 15), "0111");
  }
  {
    // A file of several values per voxel gives the first one, and says so.
    using VectorImage = itk::VectorImage<short, 3>;
    auto vectors = VectorImage::New();
    vectors->SetRegions(VectorImage::SizeType{{4, 3, 2}});
    vectors->SetNumberOfComponentsPerPixel(2);
    vectors->Allocate();
    // 4 x 3 x 2 = 24 voxels of two values each make 48 numbers: the first value of each voxel is
    // 7, the second 900.
    for (int i = 0; i < 48; ++i) vectors->GetBufferPointer()[i] = short(i % 2 == 0 ? 7 : 900);
    const std::string pairs = scratch() + "/dir/pairs.mha";
    auto writer = itk::ImageFileWriter<VectorImage>::New();
    writer->SetInput(vectors);
    writer->SetFileName(pairs);
    writer->Update();
    Program program;
    std::string arguments[] = {"Lumivex", "-ima1", pairs};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    // Starting from -1, the 0 expected below can come only from the call. The failing cases start
    // from 0 for the same reason.
    int result = -1;
    ShownMessage note;
    wxTEST_DIALOG(result = program.module->ProcessCommandLine(3, argv), ExpectMessage(wxID_OK, note));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(note.caption, "Lumivex Information");
    EXPECT_EQ(note.message, pairs + " holds 2 values per voxel: only the first value of each voxel is imported.");
    ASSERT_NE(program.interactor->GetFactory()->Ima1Ori(), nullptr);
    // The last of the 24 voxels. Had the pairs been copied without skipping the second values,
    // place 23, an odd one, would hold 900.
    EXPECT_EQ(static_cast<const uint16_t*>(program.interactor->GetFactory()->Ima1Ori()->data)[23], 7);
  }
  {
    // Declined: nothing is read and the program ends.
    Program program;
    std::string arguments[] = {"Lumivex", "-ima1", a};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    int result = 0;
    wxTEST_DIALOG(result = program.module->ProcessCommandLine(3, argv), ExpectMessage(wxID_NO, *new ShownMessage));
    // A refusal by the user counts as a failure to the caller, -1, though no further box is shown.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(program.titles().empty());
    EXPECT_EQ(program.interactor->GetFactory()->Ima1Ori(), nullptr);
  }
  {
    Program program;
    std::string arguments[] = {"Lumivex", "-ima1", "/no/such.mha"};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), nullptr};
    // Standard error is captured before the call, since the reason is printed while the file is
    // read.
    StreamCapture err(std::cerr);
    int result = 0;
    ShownMessage box;
    wxTEST_DIALOG(result = program.module->ProcessCommandLine(3, argv), ExpectMessage(wxID_OK, box));
    EXPECT_EQ(result, -1);
    // The file and why, not ITK's exception dump, on the log and in the box.
    EXPECT_EQ(err.text().rfind("Cannot read /no/such.mha: ", 0), 0u) << err.text();
    EXPECT_EQ(err.text().find("Location:"), std::string::npos) << err.text();
    EXPECT_EQ(box.caption, "Lumivex error");
    EXPECT_EQ(box.message.rfind("Error while reading file.\n(check the log window for more details)\n\n/no/such.mha ", 0),
              0u)
        << box.message;
    // A source file name followed by a line number would come from the text of a raw exception.
    EXPECT_EQ(box.message.find(".cpp:"), std::string::npos) << box.message;
    EXPECT_TRUE(program.titles().empty());
    EXPECT_TRUE(program.notebook()->IsShown());
  }
}

// One head written as nibabel writes it (R-A-S), in L-P-S order and in
// P-I-R order, given on the command line two by two: every page holds the
// head voxel for voxel in the database's axes and its three views draw
// alike, the head filling them where the L-P-S file's do.
TEST_F(ComparisonModule, CommandLineShowsOneHeadInThreeOrdersAlikeAndInPlace)
{
  using lumivex_test::OneHead;
  // files[0] is the L-P-S file the others are measured against: it is image 1 of every run, and
  // each further file is image 2 once.
  const std::vector<lumivex_test::HeadFile> files = lumivex_test::WriteOneHeadThreeWays(scratch());
  ASSERT_GE(files.size(), 2u);
  // The voxels in the database's axes, one list for all orders; a file written in another order
  // matches it only if its axes were turned while it was read.
  const std::vector<int> expected = OneHead::Voxels();
  std::vector<vtkSmartPointer<vtkImageData>> reference;  // the L-P-S page's three views
  for (std::size_t second = 1; second < files.size(); ++second) {
    SCOPED_TRACE(files[second].name);
    Program program;
    std::string arguments[] = {"Lumivex", "-ima1", files[0].path, "-ima2", files[second].path};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                    arguments[4].data(), nullptr};
    int result = -1;
    quietly([&] { result = program.module->ProcessCommandLine(5, argv); });
    ASSERT_EQ(result, 0);
    settle();
    for (const vox::Kestrane* held :
         {program.interactor->GetFactory()->Ima1Ori(), program.interactor->GetFactory()->Ima2Ori()}) {
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->wordType, vox::WT_UNSIGNED_SHORT);
      // Stops on a wrong size, since the comparison below reads as many voxels as expected holds.
      ASSERT_EQ((std::vector<unsigned>{held->xdim, held->ydim, held->zdim}),
                (std::vector<unsigned>{OneHead::Size[0], OneHead::Size[1], OneHead::Size[2]}));
      EXPECT_FLOAT_EQ(held->vy, OneHead::Spacing[1]);
      // The conversion runs on a copy, as the images belong to the factory and must keep their
      // word type.
      vox::Kestrane values(*held);
      values.convertType(vox::WT_FLOAT);
      const auto* voxels = static_cast<const float*>(values.data);
      EXPECT_EQ(std::vector<int>(voxels, voxels + expected.size()), expected);
    }
    ASSERT_EQ(program.notebook()->GetPageCount(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
      // The page is brought to the front before its windows are asked for the frame that is
      // grabbed.
      program.notebook()->SetSelection(index);
      settle();
      auto* page = dynamic_cast<wxVtkPageView*>(program.notebook()->GetPage(index));
      ASSERT_NE(page, nullptr);
      const wxVTKRenderWindowInteractor* windows[3] = {page->AxialWindow, page->CoronalWindow, page->SagittalWindow};
      for (int view = 0; view < 3; ++view) {
        vtkSmartPointer<vtkImageData> shot = screenshot(const_cast<wxVTKRenderWindowInteractor*>(windows[view]));
        ASSERT_TRUE(shot) << "view " << view;
        // The first three shots, the axial, coronal and sagittal views of files[0] in the first
        // run, become the reference, in the order that view counts. Each later shot, those of the
        // same file in further runs included, is compared with the one of its view.
        if (reference.size() < 3) {
          reference.push_back(shot);
          continue;
        }
        int shotSize[3], referenceSize[3];
        shot->GetDimensions(shotSize);
        reference[view]->GetDimensions(referenceSize);
        // Unequal sizes would make the byte comparison read past the smaller image.
        ASSERT_EQ(std::vector<int>(shotSize, shotSize + 2), std::vector<int>(referenceSize, referenceSize + 2));
        const auto* a = static_cast<const unsigned char*>(shot->GetScalarPointer());
        const auto* b = static_cast<const unsigned char*>(reference[view]->GetScalarPointer());
        // Three bytes per pixel, as screenshot grabs RGB.
        const std::size_t bytes = std::size_t(3) * shotSize[0] * shotSize[1];
        std::size_t differing = 0;
        // Each unequal byte adds 1; the check below allows none, not even a change of one grey
        // level.
        for (std::size_t i = 0; i < bytes; ++i) differing += a[i] != b[i];
        EXPECT_EQ(differing, 0u) << "page " << index << ", view " << view;
      }
    }
  }
  // The head fills the L-P-S page's views: not a black view.
  for (const auto& shot : reference) {
    const auto* rgb = static_cast<const unsigned char*>(shot->GetScalarPointer());
    int dimensions[3];
    shot->GetDimensions(dimensions);
    const std::size_t bytes = std::size_t(3) * dimensions[0] * dimensions[1];
    EXPECT_GT(std::count_if(rgb, rgb + bytes, [](unsigned char c) { return c > 40; }), 0);
  }
}

TEST_F(ComparisonModule, FileModeOpensBothImagesAndANewImageClosesTheResultPages)
{
  wxTheApp->SetAppName("Other host");
  // Cubes of the same size, so the registration asks whether they are aligned.
  const std::string a = writeMetaImage(scratch() + "/a.mha", 10, 5);
  const std::string b = writeMetaImage(scratch() + "/b.mha", 10, 5);
  Program program;
  lumivex_test::ShownFileDialog shown;
  // The hook stands in for the file dialog and hands back the path; a dialog that is not expected
  // fails the test.
  wxTEST_DIALOG(program.click(Frame::OpenVolOneId), lumivex_test::ExpectFile(wxString::FromUTF8(a), shown));
  EXPECT_EQ(shown.message, "Choose an image");
  EXPECT_EQ(program.toolStates(1, 2), "11");
  lumivex_test::ShownFileDialog cancelled;
  // The empty path plays the user who cancels: no image 2 is loaded, and the registration stays
  // off although image 1 is there.
  wxTEST_DIALOG(program.click(Frame::OpenVolTwoId), lumivex_test::ExpectFile("", cancelled));
  EXPECT_EQ(program.toolStates(12, 12), "0");
  wxTEST_DIALOG(program.click(Frame::OpenVolTwoId), lumivex_test::ExpectFile(wxString::FromUTF8(b), shown));
  EXPECT_EQ(program.titles(), (std::vector<std::string>{"a.mha", "b.mha"}));
  EXPECT_EQ(program.toolStates(12, 14), "100");
  ShownMessage question;
  wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(wxID_YES, question));
  EXPECT_EQ(program.currentTitle(), "Comparison of Images");
  // A new image 2: the comparison of the old one goes.
  wxTEST_DIALOG(program.click(Frame::OpenVolTwoId), lumivex_test::ExpectFile(wxString::FromUTF8(b), shown));
  // Opening image 2 again adds a page and leaves the old b.mha one open; only the comparison
  // closes, as it was made from the image replaced.
  EXPECT_EQ(program.titles(), (std::vector<std::string>{"a.mha", "b.mha", "b.mha"}));
  EXPECT_EQ(program.interactor->GetComparisonPage(), nullptr);
}

// The file tool with damaged files: a padded slice opens as a page, a file
// cut short or a damaged slice adds no page, its reason on the error
// stream, and the module goes on.
TEST_F(ComparisonModule, FileToolOpensPaddedSlicesAndRefusesDamagedFiles)
{
  wxTheApp->SetAppName("Other host");
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases(scratch() + "/outside");
  ASSERT_FALSE(cases.empty());
  Program program;
  for (const outside_fixture::Case& row : cases) {
    SCOPED_TRACE(row.name + ": " + row.path);
    // One Program serves all cases and its pages pile up, so the count is taken before each file.
    const size_t pages = program.titles().size();
    lumivex_test::ShownFileDialog shown;
    // A new capture for each case, so the text searched below is this file's alone.
    StreamCapture err(std::cerr);
    if (row.readable) {
      // Only the file dialog is expected: an error box for a readable file would fail the test.
      wxTEST_DIALOG(program.click(Frame::OpenVolOneId), lumivex_test::ExpectFile(wxString::FromUTF8(row.path), shown));
      EXPECT_EQ(program.titles().size(), pages + 1);
    } else {
      // The box names the file and says why, as the log does.
      ShownMessage box;
      // The two dialogs are expected in this order, the file dialog and then the box with the
      // reason.
      wxTEST_DIALOG(program.click(Frame::OpenVolOneId), lumivex_test::ExpectFile(wxString::FromUTF8(row.path), shown),
                    ExpectMessage(wxID_OK, box));
      EXPECT_EQ(program.titles().size(), pages);
      EXPECT_NE(err.text().find("Cannot read " + row.path + ": "), std::string::npos) << err.text();
      EXPECT_NE(box.message.find(row.path), std::string::npos) << box.message;
      EXPECT_NE(box.message.find(row.reason), std::string::npos) << box.message;
    }
    EXPECT_TRUE(program.notebook()->IsShown());
  }
}

TEST_F(ComparisonModule, RegistrationWithoutImageOneShowsAnErrorAndChangesNothing)
{
  wxTheApp->SetAppName("Other host");
  Program program;
  // The tool is off without images; it is turned on by hand to reach the handler's own check.
  program.interactor->EnableTool(Frame::RegistrationId, true);
  ShownMessage error;
  wxTEST_DIALOG(program.click(Frame::RegistrationId), ExpectMessage(wxID_OK, error));
  EXPECT_EQ(error.caption, "ERROR");
  EXPECT_TRUE(program.titles().empty());
  // Still on, as the test set it: the refusal leaves the tools alone.
  EXPECT_EQ(program.toolStates(12, 12), "1");
  ShownMessage difference;
  wxCommandEvent event(wxEVT_TOOL, Frame::DifferenceId);
  // The handler is called directly, without going through its tool, to reach the check it makes on
  // the images itself.
  wxTEST_DIALOG(program.interactor->OnToolBarOpenDiff(event), ExpectMessage(wxID_OK, difference));
  EXPECT_EQ(difference.message, "One of the image is not correctly loaded. The image of difference can not be "
                                "computed. Please report the bug to the developers.");
}

// A label volume of 16 x 16 x 12 with one box.
vox::Kestrane labelVolume(unsigned x0)
{
  // The box is five voxels wide from x0, with y 5 to 9 and z 4 to 7: x0 = 3 fills x 3 to 7 and x0
  // = 8 fills 8 to 12, so the two volumes used below do not overlap.
  return makeImage(16, 16, 12, vox::WT_UNSIGNED_CHAR, [x0](unsigned x, unsigned y, unsigned z) {
    return x >= x0 && x < x0 + 5 && y > 4 && y < 10 && z > 3 && z < 8 ? 1.0 : 0.0;
  });
}

TEST_F(ComparisonModule, ComparisonPageShowsSixLinkedViews)
{
  Program program;
  // The page is built by hand, with no registration behind it, so its two sides are not linked.
  // Once added it belongs to the notebook, which deletes it when the page is closed.
  auto* page = new wxLesionSegmentationComparisonThumbnail(program.notebook(), wxDefaultPosition,
                                                          program.notebook()->GetClientSize());
  quietly([&] { program.notebook()->AddPage(page, "Preview page", true); });
  settle();
  const std::array<vtkViewImage2D*, 6>& views = page->GetViews();
  // Orientation 2 is axial, 1 coronal and 0 sagittal; the list runs through one side's three views
  // and then through the other's.
  const int orientations[6] = {2, 1, 0, 2, 1, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(views[i]->GetOrientation(), orientations[i]);
    EXPECT_STREQ(views[i]->GetInfoText(), "Powered by Lumivex");
    // Only the first view of each side, 0 and 3, shows annotations.
    EXPECT_EQ(views[i]->GetShowAnnotations(), i % 3 == 0);
    EXPECT_EQ(views[i]->GetInteractionStyle(), vtkViewImage2D::SELECT_INTERACTION);
  }
  // Black views with the info text in the lower-left corner.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    vtkSmartPointer<vtkImageData> shot = screenshot(page->GetWindows()[i]);
    ASSERT_NE(shot, nullptr);
    const int* size = shot->GetDimensions();
    EXPECT_EQ(pixel(shot, size[0] / 2, size[1] / 2), (std::array<int, 3>{0, 0, 0}));
    bool text = false;
    // VTK images count rows from the bottom, so y 0 to 23 is the lower edge. The limits follow the
    // window when it is smaller than the area searched.
    for (int y = 0; y < std::min(size[1], 24) && !text; ++y)
      for (int x = 0; x < std::min(size[0], 140) && !text; ++x) text = pixel(shot, x, y)[0] > 100;
    EXPECT_TRUE(text);
  }
  // Orientation without an image: no error.
  page->SetViewOrientation(views[1], 0);
  EXPECT_EQ(views[1]->GetOrientation(), 0);
  page->ShowCoronalFirst();
  // Each side moves on by one: 2, 1, 0 becomes 1, 0, 2.
  const int coronalFirst[6] = {1, 0, 2, 1, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(views[i]->GetOrientation(), coronalFirst[i]) << i;
  page->SetZoomInteraction();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(views[i]->GetInteractionStyle(), vtkViewImage2D::ZOOM_INTERACTION) << i;
  // Back to the first order before the images are set.
  page->ShowAxialFirst();

  // Two label volumes; a point set on one side reaches that side only.
  vox::Kestrane reference = labelVolume(3), compared = labelVolume(8);
  vtkSmartPointer<vtkImageData> image1 = Interactor::MakeDisplayImage(reference, true, false);
  vtkSmartPointer<vtkImageData> image2 = Interactor::MakeDisplayImage(compared, true, false);
  for (int i = 0; i < 3; ++i) {
    page->GetReferenceView(i)->SetImage(image1);
    page->GetComparedView(i)->SetImage(image2);
  }
  // Each side is given its starting point separately, since nothing passes from one to the other
  // here.
  page->GetReferenceView(0)->SyncResetCurrentPoint();
  page->GetComparedView(0)->SyncResetCurrentPoint();
  const double* start = page->GetComparedView(1)->GetCurrentPoint();
  // The numbers are copied, because the pointer leads to the view's own point, and a later change
  // there would then be compared with itself.
  const double before[3] = {start[0], start[1], start[2]};
  const double point[3] = {4.0, 7.0, 6.0};
  page->GetReferenceView(0)->SyncSetCurrentPoint(point);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(page->GetReferenceView(i)->GetCurrentPoint()[c], point[c]);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(page->GetComparedView(1)->GetCurrentPoint()[c], before[c]);

  // Closing the page releases its six views.
  std::vector<vtkWeakPointer<vtkViewImage2D>> held(views.begin(), views.end());
  quietly([&] { program.notebook()->ClosePage(0); });
  settle();
  // A weak pointer turns null when its view is deleted, so one still set shows a reference not
  // released. views itself refers into the closed page and is not used any more.
  for (auto& view : held) EXPECT_EQ(view.GetPointer(), nullptr);
}

// The dialog's boxes and texts, and the white inside of each box.
TEST_F(ComparisonModule, StatisticsDialogShowsItsGroupsInWhiteBoxes)
{
  Program program;
  struct Row {
    std::vector<int32_t> results;
    std::vector<std::string> labels;
  };
  // The number of results chooses the layout: one gives the error, two the criteria, nine
  // detection and delineation; three and none match no layout and give a dialog without boxes.
  const std::vector<Row> rows = {{{0}, {"ERROR"}},
                                 {{1, 87}, {"Criteria: "}},
                                 {{3, 3, 4, 2, 3, 66, 75, 58, 61}, {"Detection: ", "Delineation: "}},
                                 {{1, 87, 5}, {}},
                                 {{}, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.results.size());
    // Created on the heap, as the close event below leads to its deletion.
    auto* dialog = new wxLesionSegmentationComparisonStatistics(program.interactor, wxID_ANY, "Statistics");
    StreamCapture out(std::cout);
    dialog->SetResults(row.results);
    // A count that has no layout is printed, here 3.
    if (row.results.size() == 3) {
      EXPECT_EQ(out.text(), "3\n");
    }
    dialog->Show();
    settle();
    ASSERT_EQ(dialog->GetBoxes().size(), row.labels.size());
    ASSERT_EQ(dialog->GetTexts().size(), row.labels.size());
    for (size_t i = 0; i < row.labels.size(); ++i) EXPECT_EQ(dialog->GetBoxes()[i]->GetLabel(), row.labels[i]);
    if (row.labels.size() == 2) {
      // One column: Detection above Delineation.
      EXPECT_LT(dialog->GetBoxes()[0]->GetPosition().y, dialog->GetBoxes()[1]->GetPosition().y);
      EXPECT_EQ(dialog->GetBoxes()[0]->GetPosition().x, dialog->GetBoxes()[1]->GetPosition().x);
    }
    if (row.results.size() == 1) {
      // The single result, 0, is written straight behind the words.
      EXPECT_EQ(dialog->GetTexts()[0]->GetLabel(), "\nNO BINARY OBJECT IN THE IMAGE OF REFERENCE0\n\n");
    }
    // The white panel under each text fills the inside of its box, so the
    // box shows white whatever the theme draws for group boxes.
    for (size_t i = 0; i < dialog->GetBackings().size(); ++i) {
      wxWindow* backing = dialog->GetBackings()[i];
      EXPECT_EQ(backing->GetBackgroundColour(), *wxWHITE);
      EXPECT_EQ(dialog->GetTexts()[i]->GetParent(), backing);
      const wxRect box = dialog->GetBoxes()[i]->GetRect(), inside = backing->GetRect();
      EXPECT_TRUE(box.Contains(inside)) << i;
      // The panel may be smaller than its box by 24 across for the frame, and by 40 down for the
      // frame and the label.
      EXPECT_GE(inside.width, box.width - 24) << i;
      EXPECT_GE(inside.height, box.height - 40) << i;
    }
    // Only the insides of the boxes are white; the dialog around them keeps another colour.
    EXPECT_NE(dialog->GetBackgroundColour(), *wxWHITE);
    // Closing must delete the modeless dialog, not only hide it; settle then lets the deletion run
    // before the window list is searched.
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog->GetId());
    close.SetEventObject(dialog);
    dialog->ProcessWindowEvent(close);
    settle();
    bool open = false;
    // The dialog should be gone by now, so its pointer is only compared and not followed.
    for (wxWindow* window : wxTopLevelWindows) open = open || window == dialog;
    EXPECT_FALSE(open);
  }
}

TEST_F(ComparisonModule, ProcessPanelListsTypesByDescriptionAndPlaceholdersForAnEmptyDatabase)
{
  {
    // No image has been written yet, so the first Program meets an empty database and shows a
    // placeholder in each list.
    Program program;
    wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
    ASSERT_NE(panel, nullptr);
    for (int n : {1, 2}) {
      EXPECT_EQ(panel->GetPatientChoice(n)->GetStringSelection(), "No patient in the database");
      EXPECT_EQ(panel->GetDateChoice(n)->GetStringSelection(), "No date of exam in the database");
      EXPECT_EQ(panel->GetTypeChoice(n)->GetStringSelection(), "No image in the database");
    }
    EXPECT_FALSE(panel->GetOpacitySlider()->IsEnabled());
    EXPECT_FALSE(panel->GetAnimateButton()->IsEnabled());
  }
  // The first Program is gone; the next one lists the images when it starts.
  fillDatabase();
  vox::Kestrane pd = makeImage(4, 4, 4, vox::WT_UNSIGNED_SHORT, [](unsigned, unsigned, unsigned) { return 1.0; });
  writeDatabaseImage(database, "P1", "20080115", "FSDP", pd);
  writeDatabaseImage(database, "A0", "20070101", "FSDP", pd);
  // A patient folder without an exam, for the last part of the test.
  makeFolders(database + "/Z9");
  Program program;
  wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
  // The first patient alphabetically is selected.
  EXPECT_EQ(panel->GetPatientChoice(1)->GetStringSelection(), "A0");
  panel->GetPatientChoice(1)->SetStringSelection("P1");
  // The selection alone sends no event; this one makes the panel list the patient's dates and
  // types.
  wxCommandEvent choose(wxEVT_CHOICE, wxLesionSegmentationComparisonProcessPanel::PatientChoice1Id);
  choose.SetEventObject(panel->GetPatientChoice(1));
  StreamCapture out(std::cout);
  quietly([&] { panel->GetPatientChoice(1)->ProcessWindowEvent(choose); });
  SortedChoice* types = panel->GetTypeChoice(1);
  // Sorted by description and not by code: by code FSDP would stand first, but its description, PD
  // sequence, comes after Manual Seg on T2.
  ASSERT_EQ(types->GetCount(), 3u);
  EXPECT_EQ(types->GetString(0), "Manual Seg on T2");
  EXPECT_EQ(types->GetString(1), "PD sequence");
  EXPECT_EQ(types->GetString(2), "T2 sequence");
  const wxLesionSegmentationComparisonConfig* config = program.interactor->GetConfig();
  // The configuration takes the type's code, of which the file name is made, while the list shows
  // the description. With no type picked yet, the first item counts as selected.
  EXPECT_EQ(config->GetImageType1(), "FST2ROIMANU");
  EXPECT_EQ(config->GetImageFileName1(), database + "/P1/20080115/P1_20080115_FST2ROIMANU.kes.gz");
  EXPECT_NE(out.text().find("Selected Ima1 :FST2ROIMANU"), std::string::npos);
  // A patient without exams.
  panel->GetPatientChoice(2)->SetStringSelection("Z9");
  wxCommandEvent choose2(wxEVT_CHOICE, wxLesionSegmentationComparisonProcessPanel::PatientChoice2Id);
  choose2.SetEventObject(panel->GetPatientChoice(2));
  quietly([&] { panel->GetPatientChoice(2)->ProcessWindowEvent(choose2); });
  EXPECT_EQ(panel->GetDateChoice(2)->GetStringSelection(), "No date of exam in the database");
  // The placeholder is shown but not stored: the configuration holds an empty date and type.
  EXPECT_EQ(config->GetExamDate2(), "");
  EXPECT_EQ(config->GetImageType2(), "");
}

// A folder name that is not UTF-8 can be neither shown nor joined back into
// a path: it is left out, and the first patient's exams are listed.
TEST_F(ComparisonModule, ProcessPanelSkipsFolderNamesThatAreNotUtf8)
{
  fillDatabase();
  // These bytes cannot occur in UTF-8, and the folder below begins a two-byte character without
  // finishing it. One name stands among the patients, the other among the dates of P1.
  makeFolders(database + "/\xff\xfe");
  makeFolders(database + "/P1/\xc3\x28");
  Program program;
  wxLesionSegmentationComparisonProcessPanel* panel = program.interactor->GetProcessPanel();
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    // A count of 1 shows that the bad name is left out altogether and not listed as an empty or
    // altered item.
    ASSERT_EQ(panel->GetPatientChoice(n)->GetCount(), 1u);
    EXPECT_EQ(panel->GetPatientChoice(n)->GetStringSelection(), "P1");
    ASSERT_EQ(panel->GetDateChoice(n)->GetCount(), 1u);
    EXPECT_EQ(panel->GetDateChoice(n)->GetStringSelection(), "20080115");
  }
  EXPECT_EQ(program.interactor->GetConfig()->GetImageFileName1(),
            database + "/P1/20080115/P1_20080115_FST2ROIMANU.kes.gz");
}

}  // namespace
