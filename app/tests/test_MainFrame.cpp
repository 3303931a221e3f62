// The main frame with test modules and test module libraries, under a real
// wx application.
#include "app/tests/support/WxTestSupport.h"

#include "app/ModuleIcons.h"
#include "app/ModuleLoader.h"
#include "app/wxMainFrame.h"
#include "app/wxModuleBase.h"

#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

using lumivex_test::ExpectFile;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownFileDialog;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

// Drives a real main frame through its menu events and checks what a user would see: menus, title,
// shown panel, close question and loaded module libraries. Test modules put a panel into the frame
// and count their activations and destructions in a record that the test reads. A fixture sets the
// application name before it makes the frame, since the name decides the menu layout, and destroys
// the frame afterwards if the test has not let it go. The library tests build on that fixture with
// four modules already added, so the first loaded one takes index 4.
struct ModuleRecord {
  int activated = 0;
  int destroyed = 0;
};

// A module with an empty panel as its window, enough for the frame to list, show and delete. The
// counters live outside the module, so they can still be read after the frame has deleted it.
class TestModule : public wxModuleBase
{
public:
  TestModule(wxWindow* parent, const wxString& name, ModuleRecord& record, int bestWidth = 0)
      : m_Record(record)
  {
    m_Window = new wxPanel(parent);
    // The horizontal spacer fixes the panel's best width in advance: 800 here must come back as a
    // default width of 800. With 0 the panel has no sizer.
    if (bestWidth > 0) {
      auto* sizer = new wxBoxSizer(wxHORIZONTAL);
      sizer->AddSpacer(bestWidth);
      m_Window->SetSizer(sizer);
    }
    // A new panel starts out visible. Hiding it lets a later IsShown() prove that the frame showed
    // it.
    m_Window->Hide();
    m_Title = m_Name = name;
  }
  ~TestModule() override { ++m_Record.destroyed; }
  void Activate() override { ++m_Record.activated; }
  wxSize GetDefaultSize() override { return GetWindowDefaultSize(); }
  void GiveMenu(wxMenu* menu) { m_Menu = menu; }

private:
  ModuleRecord& m_Record;
};

struct Item {
  int id;
  std::string label, help;
  wxItemKind kind;
};

// Copies the menu into plain values that compare and print easily. The labels are taken whole,
// with the "&" mnemonic and the tab part of an accelerator.
std::vector<Item> items(wxMenu* menu)
{
  std::vector<Item> result;
  for (wxMenuItem* item : menu->GetMenuItems())
    result.push_back({item->GetId(), std::string(item->GetItemLabel().utf8_str()),
                      std::string(item->GetHelp().utf8_str()), item->GetKind()});
  return result;
}

// Compares a menu item by item, in order. The size is asserted first because the loop indexes both
// lists; a failed assertion leaves only this helper, and the calling test goes on.
void expectItems(wxMenu* menu, const std::vector<Item>& expected)
{
  const std::vector<Item> actual = items(menu);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    // Only the kind counts for a separator, as wx gives it an id of its own that is not the 0 in
    // Separator.
    if (expected[i].kind == wxITEM_SEPARATOR) continue;
    EXPECT_EQ(actual[i].id, expected[i].id);
    EXPECT_EQ(actual[i].label, expected[i].label);
    EXPECT_EQ(actual[i].help, expected[i].help);
  }
}

std::vector<std::string> titles(wxMenuBar* bar)
{
  std::vector<std::string> result;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) result.emplace_back(bar->GetMenuLabel(i).utf8_str());
  return result;
}

// Takes the path of a real menu choice through the frame's event handlers. The handlers have run
// when this returns, so a test can check their effect on the next line.
void sendMenu(wxFrame* frame, int id)
{
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame);
  frame->ProcessWindowEvent(event);
}

// A file that does not exist gives an empty list rather than a failure, which lets a caller poll
// for a file another process is still to write.
std::vector<std::string> readLines(const std::string& name)
{
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const Item Separator{0, "", "", wxITEM_SEPARATOR};

// Holds the one frame of a test. A non-null pointer means that TearDown still has to destroy it,
// so a test that closes the frame itself must set the pointer to null.
class MainFrameTest : public ::testing::Test
{
protected:
  wxMainFrame* makeFrame(const wxString& appName)
  {
    // The name must be set before the frame is made: the menus, their labels and the title all
    // depend on it.
    wxTheApp->SetAppName(appName);
    frame = new wxMainFrame(nullptr, -1, "Welcome to " + appName);
    return frame;
  }
  // Answers the close question with OK and lets the frame go.
  void closeFrame()
  {
    ShownMessage question;
    wxTEST_DIALOG(frame->Close(), ExpectMessage(wxID_OK, question));
    // Closing only schedules the frame for destruction; it is deleted while the pending events are
    // handled here. After that the pointer is stale and is cleared.
    lumivex_test::settle();
    frame = nullptr;
  }
  void TearDown() override
  {
    // Destroy() sends no close event, so no question appears that nobody would answer.
    if (frame) frame->Destroy();
    lumivex_test::settle();
  }
  wxMainFrame* frame = nullptr;
};

TEST_F(MainFrameTest, MenusUnderTheProductName)
{
  makeFrame("Lumivex");
  ModuleRecord a, b;
  frame->AddModule(new TestModule(frame, "Module A", a));
  frame->AddModule(new TestModule(frame, "Module B", b));
  frame->AddQuitItem();

  wxMenuBar* bar = frame->GetMenuBar();
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"&Functions", "&Tools", "&Help"}));
  // Modules get their ids by order of adding, from 6000 up: the first is 6000, the second 6001.
  // Under this name the quit item follows them behind a separator.
  expectItems(bar->GetMenu(0), {{6000, "Module A", "", wxITEM_RADIO},
                                {6001, "Module B", "", wxITEM_RADIO},
                                Separator,
                                {6201, "&Quit", "Close the application", wxITEM_NORMAL}});
  expectItems(bar->GetMenu(1), {{6202, "Show Log (toggle) \tF9", "Show/Hide the log window", wxITEM_NORMAL},
                                Separator,
                                {6205, "&Preferences", "Preferences of Lumivex", wxITEM_NORMAL}});
  expectItems(bar->GetMenu(2), {{6203, "&About Lumivex", "About Lumivex Software", wxITEM_NORMAL},
                                {6204, "Check for update", "", wxITEM_NORMAL}});
  // Loading module libraries is not offered under this name.
  EXPECT_EQ(bar->FindItem(6206), nullptr);
  // The tab part of "Show Log (toggle) \tF9" binds the F9 key.
  std::unique_ptr<wxAcceleratorEntry> f9(bar->FindItem(6202)->GetAccel());
  // GetAccel() returns a new object that belongs to the caller, hence the unique_ptr, or null if
  // the label names no key.
  ASSERT_NE(f9, nullptr);
  EXPECT_EQ(f9->GetKeyCode(), WXK_F9);
  EXPECT_EQ(f9->GetFlags(), wxACCEL_NORMAL);
  EXPECT_EQ(frame->GetTitle(), "Welcome to Lumivex");
  // Adding modules only lists them; none is current until one is chosen.
  EXPECT_EQ(frame->GetCurrentModule(), nullptr);
  EXPECT_EQ(frame->GetName(), "frame");
}

TEST_F(MainFrameTest, MenusUnderAnotherName)
{
  makeFrame("LumivexTest");
  ModuleRecord a;
  frame->AddModule(new TestModule(frame, "Module A", a));
  frame->AddQuitItem();  // not under this name

  wxMenuBar* bar = frame->GetMenuBar();
  // Any change to the name's test shows here: the first menu is called "&Modules", begins with the
  // load item, and "&Quit" sits at the end of "&Tools" instead.
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"&Modules", "&Tools", "&Help"}));
  expectItems(bar->GetMenu(0),
              {{6206, "Load Module...", "", wxITEM_NORMAL}, {6000, "Module A", "", wxITEM_RADIO}});
  expectItems(bar->GetMenu(1), {{6202, "Show Log (toggle) \tF9", "Show/Hide the log window", wxITEM_NORMAL},
                                Separator,
                                {6205, "&Preferences", "Preferences of LumivexTest", wxITEM_NORMAL},
                                {6201, "&Quit", "Close the application", wxITEM_NORMAL}});
  EXPECT_EQ(bar->GetMenu(2)->FindItem(6203)->GetItemLabel(), "&About LumivexTest");
}

TEST_F(MainFrameTest, SwitchingShowsOneModuleAndActivatesIt)
{
  makeFrame("Lumivex");
  ModuleRecord a, b;
  auto* moduleA = new TestModule(frame, "Module A", a);
  auto* moduleB = new TestModule(frame, "Module B", b);
  auto* menuB = new wxMenu;
  menuB->Append(6150, "B's tool");
  moduleB->GiveMenu(menuB);
  // Only B gets an icon, which the frame takes over once B is chosen.
  moduleB->SetIcon(GetModuleIcon("LSC"));
  frame->AddModule(moduleA);
  frame->AddModule(moduleB);
  frame->AddQuitItem();
  frame->Show();

  sendMenu(frame, 6000);
  EXPECT_EQ(frame->GetTitle(), "Welcome to Lumivex - Module A");
  EXPECT_EQ(frame->GetCurrentModule(), moduleA);
  EXPECT_TRUE(moduleA->GetWindow()->IsShown());
  EXPECT_FALSE(moduleB->GetWindow()->IsShown());
  EXPECT_EQ(a.activated, 1);
  // A has no menu of its own, so the bar keeps its three standard ones.
  EXPECT_EQ(titles(frame->GetMenuBar()).size(), 3u);

  sendMenu(frame, 6001);
  EXPECT_EQ(frame->GetTitle(), "Welcome to Lumivex - Module B");
  EXPECT_FALSE(moduleA->GetWindow()->IsShown());
  EXPECT_TRUE(moduleB->GetWindow()->IsShown());
  EXPECT_EQ(b.activated, 1);
  EXPECT_TRUE(frame->GetIcon().IsOk());
  EXPECT_EQ(titles(frame->GetMenuBar()),
            (std::vector<std::string>{"&Functions", "Module B", "&Tools", "&Help"}));

  // The active module again: only its activation runs once more.
  const wxSize size = frame->GetSize();
  sendMenu(frame, 6001);
  // Choosing the active module again raises only its own count from 1 to 2; A's stays at 1. The
  // saved size shows that the layout was not redone to a new size.
  EXPECT_EQ(b.activated, 2);
  EXPECT_EQ(a.activated, 1);
  EXPECT_EQ(frame->GetSize(), size);
  EXPECT_EQ(frame->GetTitle(), "Welcome to Lumivex - Module B");
  EXPECT_EQ(titles(frame->GetMenuBar()).size(), 4u);

  // A tool id of the module range that names no module changes nothing.
  sendMenu(frame, 6150);
  // An index below the range is ignored in the same way, so B, index 1, stays active.
  frame->SelectModule(-1);
  EXPECT_EQ(frame->GetActiveModuleIndex(), 1);
  EXPECT_EQ(b.activated, 2);

  // Back to A: B's menu leaves the bar but stays B's.
  sendMenu(frame, 6000);
  EXPECT_EQ(titles(frame->GetMenuBar()), (std::vector<std::string>{"&Functions", "&Tools", "&Help"}));
  EXPECT_EQ(moduleB->GetMenu(), menuB);
  // Deleting is possible only now: a menu still on the bar belongs to the bar, which would delete
  // it a second time.
  delete menuB;  // the test module leaves its menu to its maker
  // The module must not keep a pointer to the deleted menu.
  moduleB->GiveMenu(nullptr);
}

TEST_F(MainFrameTest, ClosingAsksAndOkDeletesTheModules)
{
  makeFrame("Lumivex");
  ModuleRecord a;
  frame->AddModule(new TestModule(frame, "Module A", a));
  frame->AddQuitItem();
  frame->CreateLogWindow();
  frame->Show();

  ShownMessage question;
  // Cancel must veto the close. The checks below come after the pending events, when a frame
  // scheduled by mistake would already be gone.
  wxTEST_DIALOG(frame->Close(), ExpectMessage(wxID_CANCEL, question));
  EXPECT_EQ(question.caption, "Lumivex");
  EXPECT_EQ(question.message, "Do you really want to close Lumivex?");
  EXPECT_EQ(question.style & (wxOK | wxCANCEL | wxICON_QUESTION), wxOK | wxCANCEL | wxICON_QUESTION);
  lumivex_test::settle();
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
  EXPECT_EQ(a.destroyed, 0);

  // "&Quit" asks the same question.
  ShownMessage again;
  wxTEST_DIALOG(sendMenu(frame, 6201), ExpectMessage(wxID_OK, again));
  EXPECT_EQ(again.message, "Do you really want to close Lumivex?");
  // At this point the frame still exists and is only scheduled. Its module is deleted with it in
  // the next step, which is why the count is read last.
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
  lumivex_test::settle();
  frame = nullptr;
  EXPECT_EQ(a.destroyed, 1);
}

TEST_F(MainFrameTest, RefusesNullModulesAndModulesWithoutWindow)
{
  makeFrame("Lumivex");
  // The base class alone, with no window set. It can live on the stack because the frame refuses
  // it and so never comes to own it.
  struct WindowlessModule : wxModuleBase {
  } windowless;
  StreamCapture errors(std::cerr);
  frame->AddModule(nullptr);
  frame->AddModule(&windowless);
  EXPECT_EQ(errors.text(), "Error: module is NULL\nError: module's window is NULL\n");
  // A refused module leaves no trace, neither in the list nor as a menu item.
  EXPECT_TRUE(frame->GetModules().empty());
  EXPECT_EQ(frame->GetModuleMenu()->GetMenuItemCount(), 0u);
}

TEST_F(MainFrameTest, DefaultSizesAndCommandLine)
{
  makeFrame("Lumivex");
  ModuleRecord record;
  TestModule wide(frame, "Wide", record, 800);
  // The width is the spacer's 800. A horizontal spacer adds no height, so the 600 comes from the
  // default size calculation.
  EXPECT_EQ(wide.GetDefaultSize(), wxSize(800, 600));
  wxModuleBase base;
  EXPECT_EQ(base.GetDefaultSize(), wxSize(1024, 768));

  StreamCapture output(std::cout);
  char program[] = "lumivex";
  char* argv[] = {program, nullptr};
  // The base class handles no arguments: it prints a notice and returns -1.
  EXPECT_EQ(base.ProcessCommandLine(1, argv), -1);
  EXPECT_EQ(output.text(), "No command line implemented yet for this module.\n");
  // This module was not added to the frame, so the test removes its panel itself.
  delete wide.GetWindow();
}

TEST_F(MainFrameTest, CheckForUpdateOpensTheDownloadPage)
{
  // A stand-in xdg-open records the address it is given.
  const std::string folder = LUMIVEX_TEST_TMP_DIR;
  const std::string opened = folder + "/opened.txt";
  {
    // The block closes the stream, so the script is complete on disk and no longer open for
    // writing when it is run.
    std::ofstream script(folder + "/xdg-open");
    script << "#!/bin/sh\necho \"$1\" > '" << opened << "'\n";
  }
  ASSERT_EQ(std::system(("chmod +x '" + folder + "/xdg-open'").c_str()), 0);
  // The test's folder goes first in PATH so that its xdg-open is found before an installed one.
  const std::string path = folder + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  unsetenv("BROWSER");

  makeFrame("LumivexTest");
  EXPECT_EQ(wxMainFrame::GetUpdateAddress(), "https://example.org/LumivexTest/download/");
  sendMenu(frame, 6204);
  // The opener runs as a separate process, so its output may come late. The wait ends at the first
  // line read, or after 200 turns of 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && readLines(opened).empty(); ++i) wxMilliSleep(10);
  EXPECT_EQ(readLines(opened), (std::vector<std::string>{"https://example.org/LumivexTest/download/"}));
}

// Adds libraries to the frame through "Load Module...". The name is not the product's, because
// only then is that item in the menu.
class ModuleLibraryTest : public MainFrameTest
{
protected:
  void SetUp() override
  {
    trace = std::string(LUMIVEX_TEST_TMP_DIR) + "/trace.txt";
    // The test libraries report to this file. Removing it keeps lines of an earlier test out of
    // the comparison, and the variable is set before a library is loaded.
    std::remove(trace.c_str());
    setenv("LUMIVEX_PLUGIN_TRACE", trace.c_str(), 1);
    makeFrame("LumivexTest");
    // These take the ids 6000 to 6003, so the first loaded module gets 6004.
    for (int i = 0; i < 4; ++i) frame->AddModule(new TestModule(frame, wxString::Format("Module %d", i), records[i]));
  }
  // "Load Module..." answered with the path; returns what went to standard
  // error and the error box shown (if any).
  std::string load(const std::string& path, ShownMessage* box = nullptr)
  {
    StreamCapture errors(std::cerr);
    ShownFileDialog dialog;
    // The dialogs are answered in the order listed. A successful load must show the file dialog
    // alone; a failing one shows the error box after it.
    if (box) {
      wxTEST_DIALOG(sendMenu(frame, 6206), ExpectFile(wxString::FromUTF8(path), dialog),
                    ExpectMessage(wxID_OK, *box));
    } else {
      wxTEST_DIALOG(sendMenu(frame, 6206), ExpectFile(wxString::FromUTF8(path), dialog));
    }
    EXPECT_EQ(dialog.message, "Open a LumivexTest module");
    EXPECT_EQ(dialog.wildcard, "*.*|*.*");
    return errors.text();
  }
  ModuleRecord records[4];
  std::string trace;
};

TEST_F(ModuleLibraryTest, LoadedModuleIsListedAndGoesBeforeItsLibrary)
{
  EXPECT_EQ(load(TESTMODULEPLUGIN_PATH), "");
  ASSERT_EQ(frame->GetModules().size(), 5u);
  wxMenuItem* item = frame->GetMenuBar()->FindItem(6004);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetItemLabel(), "Plugin Module");
  EXPECT_EQ(frame->GetCurrentModule(), nullptr);  // listed, not shown

  // A second load of the same library gives a second module.
  EXPECT_EQ(load(TESTMODULEPLUGIN_PATH), "");
  // Both loads are counted although the system maps the library once, which is why the trace below
  // has a single "library loaded".
  EXPECT_EQ(frame->GetModuleLoader()->GetNumberOfLibraries(), 2u);
  EXPECT_NE(frame->GetMenuBar()->FindItem(6005), nullptr);

  frame->Show();
  sendMenu(frame, 6004);
  EXPECT_EQ(frame->GetTitle(), "Welcome to LumivexTest - Plugin Module");
  EXPECT_TRUE(frame->GetModules()[4]->GetWindow()->IsShown());
  EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(1), "Plugin Module");

  closeFrame();
  for (const ModuleRecord& record : records) EXPECT_EQ(record.destroyed, 1);
  // The library must be unloaded last: the destructors of its modules and windows are code inside
  // it, and running them after unloading would crash. Each of the two modules goes before its
  // window.
  EXPECT_EQ(readLines(trace), (std::vector<std::string>{"library loaded", "module activated", "module destroyed",
                                                        "window destroyed", "module destroyed",
                                                        "window destroyed", "library unloaded"}));
}

TEST_F(ModuleLibraryTest, FailedLoadsChangeNothing)
{
  const std::string text = std::string(LUMIVEX_TEST_TMP_DIR) + "/not a library.txt";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(text) << "no code here\n";
  // The cases fail at successive stages: the file cannot be loaded, it loads but has no
  // CreateModule, or CreateModule returns null.
  struct Case {
    const char* name;
    std::string path, error;
  } cases[] = {
      {"text file", text, "ERROR: failed to load " + text + "\n"},
      {"no entry", NOENTRYPLUGIN_PATH,
       std::string("ERROR: function CreateModule wasn't found in ") + NOENTRYPLUGIN_PATH + "\n"},
      {"null module", NULLMODULEPLUGIN_PATH,
       std::string("ERROR: function CreateModule returned no module in ") + NULLMODULEPLUGIN_PATH + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownMessage box;
    EXPECT_EQ(load(c.path, &box), c.error);
    EXPECT_EQ(box.caption, "LumivexTest error");
    EXPECT_EQ(box.message, "Error: Cannot open module: " + c.path);
    EXPECT_EQ(box.style & wxICON_ERROR, wxICON_ERROR);
    EXPECT_EQ(frame->GetModules().size(), 4u);
    // The last two cases did open a library, yet it must not stay in the loader's list.
    EXPECT_EQ(frame->GetModuleLoader()->GetNumberOfLibraries(), 0u);
    EXPECT_TRUE(frame->GetModuleLoader()->GetModules().empty());
    // Five items are the load item and the four modules of SetUp.
    EXPECT_EQ(frame->GetModuleMenu()->GetMenuItemCount(), 5u);
  }
  // The loader alone: a file that is not there.
  {
    StreamCapture errors(std::cerr);
    // Called directly, the loader reports on the error stream and returns null; the error box
    // belongs to the menu command.
    EXPECT_EQ(frame->GetModuleLoader()->LoadModule(text + ".so"), nullptr);
    EXPECT_EQ(errors.text(), "ERROR: failed to load " + text + ".so\n");
    EXPECT_EQ(frame->GetModuleLoader()->GetNumberOfLibraries(), 0u);
  }
  // A cancelled file dialog loads nothing.
  ShownFileDialog cancelled;
  // An empty path stands for Cancel. No error box is expected, so one that appeared would fail the
  // test.
  wxTEST_DIALOG(sendMenu(frame, 6206), ExpectFile("", cancelled));
  EXPECT_EQ(frame->GetModules().size(), 4u);
}

}  // namespace
