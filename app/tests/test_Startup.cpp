// Start-up: the GUI branch inside this process (the frame, the splash, the
// about record, the settings store), and the program itself with arguments,
// its standard output and error captured apart.
#include "app/tests/support/WxTestSupport.h"
#include "app/tests/support/KilledCommit.h"

#include "app/program/ProgramModules.h"
#include "app/FoldPanelBar.h"
#include "app/SortedChoice.h"
#include "app/wxLumivexApp.h"
#include "app/wxLumivexDatabasePanel.h"
#include "app/wxMainFrame.h"
#include "app/wxMainLogWindow.h"
#include "app/wxModuleBase.h"
#include "vox/Kestrane.h"
#include "vox/StagedWrite.h"
#include "vox/imagefile/SetCommit.h"

#include <wx/aui/auibook.h>
#include <wx/config.h>
#include <wx/radiobut.h>
#include <wx/splash.h>
#include <wx/stattext.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

// Last: Xlib's macros would clash with names in the headers above.
#include "tests/support/ScreenGrab.h"

using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

using Arguments = std::vector<std::string>;

std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

std::string makeHome(const std::string& name)
{
  const std::string home = std::string(lumivex_test::scratchFolder()) + "/" + name;
  ::mkdir(home.c_str(), 0700);
  // A fresh home: nothing left from an earlier run of the test.
  std::remove((home + "/.Lumivex").c_str());
  return home;
}

std::string quote(const std::string& text)
{
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Output {
  std::string out, err;
};

// The program with HOME a folder of its own, on this test's display.
Output runProgram(const std::string& home, const Arguments& arguments)
{
  const std::string out = home + "/stdout.txt", err = home + "/stderr.txt";
  std::string command = "HOME=" + quote(home) + " timeout 60 " + quote(LUMIVEX_PROGRAM);
  for (const std::string& argument : arguments) command += " " + quote(argument);
  command += " >" + quote(out) + " 2>" + quote(err);
  EXPECT_NE(std::system(command.c_str()), -1);
  return {readFile(out), readFile(err)};
}

std::string usage(const std::string& program)
{
  return program + " usage: \n" + program + " -mod [--module]\n" +
         "Currently supported module: \n"
         "LesionSegmentationEditor (or LSE)\n"
         "LesionSegmentationComparator (or LSC)\n"
         "Type: '" + program + " -mod [module name] --help' for a list of commands.\n";
}

std::vector<wxSplashScreen*> splashScreens()
{
  std::vector<wxSplashScreen*> found;
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* splash = dynamic_cast<wxSplashScreen*>(window)) found.push_back(splash);
  return found;
}

class StartupTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    home = makeHome("home");
    ::setenv("HOME", home.c_str(), 1);
    CloseLumivexSettings();
    OpenLumivexSettings();
  }
  void TearDown() override
  {
    if (frame) {
      frame->Destroy();
      lumivex_test::settle();
    }
    CloseLumivexSettings();
  }
  void quit()
  {
    ShownMessage question;
    wxTEST_DIALOG(frame->Close(), ExpectMessage(wxID_OK, question));
    EXPECT_EQ(question.shown, 1);
    lumivex_test::settle();
    frame = nullptr;
    EXPECT_TRUE(wxTopLevelWindows.empty());
  }

  // Starts the program with the modules it links and shows each in turn.
  void visitEveryModule(const std::function<void(wxModuleBase* module)>& visit)
  {
    RegisterProgramModules();
    frame = wxLumivexApp::Start({"lumivex"});
    ASSERT_NE(frame, nullptr);
    const std::vector<wxModuleBase*>& modules = frame->GetModules();
    for (size_t m = 0; m < modules.size(); ++m) {
      SCOPED_TRACE(modules[m]->GetName().utf8_string());
      frame->SetActiveModule(static_cast<int>(m));
      visit(modules[m]);
    }
  }

  std::string home;
  wxMainFrame* frame = nullptr;
};

TEST_F(StartupTest, WithoutArgumentsShowsTheFrameSplashAndLogWindow)
{
  frame = wxLumivexApp::Start({"lumivex"});
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetTitle(), "Welcome to Lumivex");
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(wxTheApp->GetTopWindow(), frame);
  // Only the module classes that are part of the program are created.
  size_t available = 0;
  for (const StartupModule& row : GetStartupModules()) available += row.Create != nullptr;
  EXPECT_EQ(frame->GetModules().size(), available);
  if (available == 0) {
    // No module to size it: the frame keeps the size it was built with.
    auto* built = new wxMainFrame(nullptr, wxID_ANY, "Welcome to Lumivex");
    EXPECT_EQ(frame->GetSize(), built->GetSize());
    EXPECT_NE(frame->GetSize(), wxModuleBase().GetDefaultSize());
    built->Destroy();
  }
  EXPECT_EQ(frame->GetAbout().GetVersion(), "1.8.0");
  EXPECT_EQ(frame->GetAbout().GetInfo().GetDevelopers().size(), 4u);
  ASSERT_NE(frame->GetLogWindow(), nullptr);
  EXPECT_FALSE(frame->GetLogWindow()->IsShown());

  const std::vector<wxSplashScreen*> splash = splashScreens();
  ASSERT_EQ(splash.size(), 1u);
  EXPECT_EQ(splash[0]->GetParent(), frame);
  EXPECT_EQ(splash[0]->GetTimeout(), 4000);
  EXPECT_EQ(splash[0]->GetSplashStyle(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT);
  EXPECT_TRUE(splash[0]->HasFlag(wxSIMPLE_BORDER));
  EXPECT_TRUE(splash[0]->HasFlag(wxSTAY_ON_TOP));
  EXPECT_GT(splash[0]->GetSplashWindow()->GetBitmap().GetWidth(), 100);

  // The settings are on disk from the start, before anything is closed.
  const std::string settings = readFile(home + "/.Lumivex");
  EXPECT_EQ(settings.rfind("[LumivexGlobal]\n", 0), 0u) << settings;
  EXPECT_NE(settings.find("DatabasePath=" + home + "/"), std::string::npos) << settings;
  EXPECT_NE(settings.find("NeededFilesPath="), std::string::npos) << settings;

  // Quitting asks, then closes the frame, the splash and the log window.
  quit();
}

// Answers a message box and records whether the main window stood shown
// behind it.
class ExpectMessageOverTheFrame : public wxExpectModalBase<wxMessageDialog, ExpectMessageOverTheFrame>
{
public:
  ExpectMessageOverTheFrame(ShownMessage& record, bool& overTheFrame) : m_Record(&record), m_Over(&overTheFrame) {}

protected:
  int OnInvoked(wxMessageDialog* dialog) const override
  {
    m_Record->caption = dialog->GetCaption().utf8_str();
    m_Record->message = dialog->GetMessage().utf8_str();
    ++m_Record->shown;
    auto* frame = dynamic_cast<wxMainFrame*>(dialog->GetParent());
    *m_Over = frame && frame->IsShown();
    return wxID_OK;
  }

private:
  ShownMessage* m_Record;
  bool* m_Over;
};

// A commit a crash cut short in the database and changed since cannot be
// settled at the start: once the main window is up, a box names its files.
TEST_F(StartupTest, WhatTheStartCannotSettleIsShownOverTheMainWindow)
{
  const std::string database = home + "/unsettled/", exam = database + "P1/20080115/";
  std::filesystem::remove_all(database);
  std::filesystem::create_directories(exam);
  ASSERT_TRUE(lumivex_test::CutCommitChangedSince(exam + "P1_20080115_T1.hdr", exam + "P1_20080115_T1.img"));
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database));
  ShownMessage box;
  bool overTheFrame = false;
  wxTEST_DIALOG(frame = wxLumivexApp::Start({"lumivex"}), ExpectMessageOverTheFrame(box, overTheFrame));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(box.shown, 1);
  EXPECT_TRUE(overTheFrame);
  EXPECT_NE(box.caption.find(" error"), std::string::npos) << box.caption;
  EXPECT_NE(box.message.find(exam + "P1_20080115_T1.img has been changed since"), std::string::npos) << box.message;
  EXPECT_NE(box.message.find(exam + ".stage"), std::string::npos) << box.message;
  EXPECT_NE(box.message.find("left as it is"), std::string::npos) << box.message;
  EXPECT_EQ(readFile(exam + "P1_20080115_T1.img"), "later second");
  quit();
}

TEST_F(StartupTest, ModuleNameAloneShowsTheFrameWithoutSplash)
{
  // The log window takes the streams over from the captures and hands them
  // back when it closes: the captures outlive the frame.
  StreamCapture error(std::cerr);
  StreamCapture output(std::cout);
  frame = wxLumivexApp::Start({"lumivex", "-mod", "LSE"});
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(output.text(), "");
  if (!GetStartupModules()[0].Create) {
    EXPECT_EQ(error.text(), "Error: module is NULL\n");
  }
  EXPECT_TRUE(splashScreens().empty());
  EXPECT_EQ(frame->GetAbout().GetVersion(), "1.9.0");
  EXPECT_TRUE(frame->IsShown());
  EXPECT_NE(frame->GetLogWindow(), nullptr);
  quit();
}

TEST_F(StartupTest, TheProgramsFourModulesStartInOrderUnderTheEditionsTitle)
{
  RegisterProgramModules();
  for (const StartupModule& row : GetStartupModules()) ASSERT_NE(row.Create, nullptr) << row.ClassName;
  frame = wxLumivexApp::Start({"lumivex"});
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetTitle(), "Welcome to Lumivex - Lesion Segmentation Edition");
  const std::vector<wxModuleBase*>& modules = frame->GetModules();
  ASSERT_EQ(modules.size(), 4u);
  for (size_t i = 0; i < modules.size(); ++i) EXPECT_EQ(modules[i]->GetName(), GetStartupModules()[i].Title);
  EXPECT_EQ(frame->GetCurrentModule(), modules[0]);
  EXPECT_EQ(frame->GetSize(), modules[0]->GetDefaultSize());
  EXPECT_EQ(frame->GetAbout().GetVersion(), "1.8.0");
  EXPECT_EQ(splashScreens().size(), 1u);
  quit();
}

namespace {

// Every window of type T at or below `window`.
template <typename T>
void findAll(wxWindow* window, std::vector<T*>& found)
{
  if (auto* match = dynamic_cast<T*>(window)) found.push_back(match);
  for (wxWindow* child : window->GetChildren()) findAll(child, found);
}

}  // namespace

// At the frame's default size every module's database panel either shows
// its Export button or lets its control panel scroll to it.
TEST_F(StartupTest, EveryDatabasePanelReachesItsExportButton)
{
  visitEveryModule([&](wxModuleBase* module) {
    frame->SetSize(module->GetDefaultSize());
    lumivex_test::settle();
    std::vector<wxLumivexDatabasePanel*> panels;
    findAll(module->GetWindow(), panels);
    int shown = 0;
    for (wxLumivexDatabasePanel* panel : panels) {
      if (!panel->IsShownOnScreen()) continue;
      ++shown;
      FoldPanelBar* bar = panel->GetFoldPanelBar();
      wxWindow* exportButton = panel->FindWindow(wxLumivexDatabasePanel::ExportId);
      ASSERT_NE(exportButton, nullptr);
      const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
      auto reachable = [&] {
        return bar->GetScreenRect().Intersect(client).Contains(exportButton->GetScreenRect());
      };
      if (!reachable()) {
        // Scrolled down as the user would with the wheel or the scroll bar.
        bar->Scroll(0, bar->GetVirtualSize().y);
        lumivex_test::settle();
      }
      EXPECT_TRUE(reachable()) << "control panel " << bar->GetScreenRect().y << "+" << bar->GetScreenRect().height
                               << " of " << bar->GetVirtualSize().y << ", Export at "
                               << exportButton->GetScreenRect().y;
    }
    EXPECT_EQ(shown, 1);
  });
  ASSERT_NE(frame, nullptr);
  quit();
}

// GLib's log writer, declared here: the GLib headers are not installed (the
// test links libglib-2.0 itself).
extern "C" {
struct GLogField {
  const char* key;
  const void* value;
  long length;
};
using GLogWriter = int (*)(int level, const GLogField* fields, size_t count, void* data);
void g_log_set_writer_func(GLogWriter writer, void* data, void (*free)(void*));
int g_log_writer_default(int level, const GLogField* fields, size_t count, void* data);
}

namespace {

// GLogLevelFlags
constexpr int GLogCritical = 1 << 3, GLogWarning = 1 << 4;

// GTK's warnings and criticals for as long as it lives, kept instead of
// printed: a widget given less room than its content (a check box narrower
// than its box and label) makes GTK print "assertion 'size >= 0' failed".
// GTK logs through GLib's structured log, whose one writer is installed for
// the whole program the first time; it prints as GLib does while no
// recorder lives.
class GtkDiagnostics
{
public:
  GtkDiagnostics()
  {
    static const bool installed = (g_log_set_writer_func(&GtkDiagnostics::write, nullptr, nullptr), true);
    (void)installed;
    s_Current = this;
  }
  ~GtkDiagnostics() { s_Current = nullptr; }
  GtkDiagnostics(const GtkDiagnostics&) = delete;
  GtkDiagnostics& operator=(const GtkDiagnostics&) = delete;

  std::vector<std::string> messages;

private:
  static int write(int level, const GLogField* fields, size_t count, void* data)
  {
    std::string domain, message;
    for (size_t i = 0; i < count; ++i) {
      const std::string key = fields[i].key ? fields[i].key : "";
      if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
      const char* value = static_cast<const char*>(fields[i].value);
      const std::string text = !value ? "" : fields[i].length < 0 ? value : std::string(value, fields[i].length);
      (key == "MESSAGE" ? message : domain) = text;
    }
    if (s_Current && domain == "Gtk" && (level & (GLogCritical | GLogWarning))) {
      s_Current->messages.push_back(message);
      return 1;  // G_LOG_WRITER_HANDLED
    }
    return g_log_writer_default(level, fields, count, data);
  }
  static inline GtkDiagnostics* s_Current = nullptr;
};

// Pending events, idle handlers and GTK's own layout and drawing passes.
void layOut(wxWindow* window)
{
  window->Layout();
  window->Refresh();
  window->Update();
  for (int i = 0; i < 3; ++i) {
    wxTheApp->Yield(true);
    lumivex_test::settle();
  }
}

// A patient of three dates, each with the five sequences, in a database
// that the settings name.
void writeThreeDatePatient(const std::string& database)
{
  for (const char* date : {"20070101", "20080101", "20090101"})
    for (const char* code : {"FST2", "FSDP", "T13D", "T2FL", "T1GD"}) {
      const std::string folder = database + "P1/" + date + "/";
      std::filesystem::create_directories(folder);
      vox::Kestrane image(16, 16, 8, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1.0f, 1.0f, 1.0f);
      std::memset(image.data, 0, image.voxelCount() * sizeof(uint16_t));
      image.write((folder + "P1_" + date + "_" + code + ".kes.gz").c_str());
    }
  wxConfigBase::Get()->Write("/LumivexGlobal/DatabasePath", wxString::FromUTF8(database));
}

// The module's control pages as full as they get: the patient picked
// wherever a choice lists it (the atrophy module lists its dates for its
// automatic measurement only) and every fold panel unfolded.
void fillControlPages(wxModuleBase* module)
{
  std::vector<wxRadioButton*> radios;
  findAll(module->GetWindow(), radios);
  for (wxRadioButton* radio : radios) {
    if (radio->GetLabel() != "Automatic Measurement") continue;
    radio->SetValue(true);
    wxCommandEvent chosen(wxEVT_RADIOBUTTON, radio->GetId());
    chosen.SetEventObject(radio);
    chosen.SetInt(1);
    radio->ProcessWindowEvent(chosen);
  }
  std::vector<SortedChoice*> choices;
  findAll(module->GetWindow(), choices);
  for (SortedChoice* choice : choices) {
    if (!choice->SetStringSelection("P1")) continue;
    wxCommandEvent picked(wxEVT_CHOICE, choice->GetId());
    picked.SetEventObject(choice);
    picked.SetInt(choice->GetSelection());
    picked.SetString("P1");
    choice->ProcessWindowEvent(picked);
  }
  std::vector<FoldPanelBar*> bars;
  findAll(module->GetWindow(), bars);
  for (FoldPanelBar* bar : bars)
    for (size_t f = 0; f < bar->GetCount(); ++f) bar->Expand(f);
}

}  // namespace

// Every module's control pages, with every fold panel unfolded and the
// database's patient picked, at the module's default size and at a small
// one: GTK never has to squeeze a widget below its content.
TEST_F(StartupTest, EveryControlPageLaysOutWithoutGtkWarnings)
{
  writeThreeDatePatient(home + "/db/");
  GtkDiagnostics gtk;
  visitEveryModule([&](wxModuleBase* module) {
    fillControlPages(module);
    std::vector<wxAuiNotebook*> notebooks;
    findAll(module->GetWindow(), notebooks);
    for (const wxSize& size : {module->GetDefaultSize(), wxSize(400, 300)}) {
      SCOPED_TRACE(testing::Message() << "frame " << size.x << "x" << size.y);
      frame->SetSize(size);
      layOut(frame);
      for (wxAuiNotebook* notebook : notebooks)
        for (size_t page = 0; page < notebook->GetPageCount(); ++page) {
          notebook->SetSelection(page);
          layOut(frame);
          EXPECT_TRUE(gtk.messages.empty()) << "page \"" << notebook->GetPageText(page).utf8_string() << "\": "
                                            << gtk.messages.size() << " GTK messages, the first "
                                            << gtk.messages.front();
          gtk.messages.clear();
        }
    }
  });
  ASSERT_NE(frame, nullptr);
  quit();
}

namespace {

using lumivex_test::grabScreen;

// Laid out and drawn on the screen.
void drawn(wxWindow* window)
{
  layOut(window);
  window->Raise();
  for (int i = 0; i < 15; ++i) {
    wxMilliSleep(20);
    wxTheApp->Yield(true);
  }
}

std::string describe(wxWindow* window)
{
  std::ostringstream text;
  text << wxString(window->GetClassInfo()->GetClassName()).utf8_string() << " \"" << window->GetLabel().utf8_string() << "\" at "
       << window->GetScreenRect().x << "," << window->GetScreenRect().y << " " << window->GetSize().x << "x"
       << window->GetSize().y << " (best " << window->GetBestSize().x << ")";
  return text.str();
}

}  // namespace

// At each module's default size the control panel is as wide as its widest
// row: on every control page, scrolled down to each control where the page
// is taller than the panel, every control lies whole inside the panel's
// visible area and is as wide as its content, every caption's text is clear
// of its fold triangle, and every list draws its drop-down arrow.
TEST_F(StartupTest, EveryControlIsWholeAtTheDefaultSize)
{
  writeThreeDatePatient(home + "/db/");
  wxImage::AddHandler(new wxPNGHandler);
  visitEveryModule([&](wxModuleBase* module) {
    for (wxSplashScreen* splash : splashScreens()) splash->Destroy();
    fillControlPages(module);
    frame->SetSize(module->GetDefaultSize());
    layOut(frame);
    const wxRect client(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
    std::vector<wxAuiNotebook*> notebooks;
    findAll(module->GetWindow(), notebooks);
    for (wxAuiNotebook* notebook : notebooks)
      for (size_t page = 0; page < notebook->GetPageCount(); ++page) {
        std::vector<FoldPanelBar*> bars;
        findAll(notebook->GetPage(page), bars);
        if (bars.empty()) continue;
        const std::string pageName = notebook->GetPageText(page).utf8_string();
        SCOPED_TRACE(pageName);
        notebook->SetSelection(page);
        drawn(frame);
        grabScreen(frame).SaveFile(wxString::FromUTF8(module->GetName().utf8_string() + " - " + pageName + ".png"),
                                   wxBITMAP_TYPE_PNG);
        for (FoldPanelBar* bar : bars) {
          const wxRect visible = wxRect(bar->ClientToScreen(wxPoint(0, 0)), bar->GetClientSize()).Intersect(client);
          EXPECT_LE(bar->GetVirtualSize().x, bar->GetClientSize().x);
          int unitY = 1;
          bar->GetScrollPixelsPerUnit(nullptr, &unitY);
          // Scrolled down to the window where the page is taller than the
          // panel.
          const auto isWhole = [&](wxWindow* window) {
            if (!visible.Contains(window->GetScreenRect())) {
              const wxPoint at = bar->CalcUnscrolledPosition(bar->ScreenToClient(window->GetScreenPosition()));
              bar->Scroll(-1, at.y / std::max(unitY, 1));
              wxTheApp->Yield(true);
            }
            return visible.Contains(window->GetScreenRect());
          };
          std::vector<wxControl*> controls;
          findAll(bar, controls);
          for (wxControl* control : controls) {
            if (!control->IsShown()) continue;
            EXPECT_TRUE(isWhole(control)) << describe(control) << " in " << visible.x << "," << visible.y << " "
                                          << visible.width << "x" << visible.height;
            // Path labels shorten their path in the middle.
            if (!control->HasFlag(wxST_ELLIPSIZE_MIDDLE) || !dynamic_cast<wxStaticText*>(control)) {
              EXPECT_GE(control->GetSize().x, control->GetBestSize().x) << describe(control);
            }
          }
          for (size_t f = 0; f < bar->GetCount(); ++f) {
            FoldPanel* fold = bar->GetFoldPanel(f);
            EXPECT_TRUE(isWhole(fold->GetCaptionBar())) << fold->GetCaption().utf8_string();
            EXPECT_TRUE(fold->CaptionTextIsClear()) << fold->GetCaption().utf8_string();
          }
          bar->Scroll(0, 0);
          drawn(frame);
          // The arrow: dark pixels at the right end of the list's box.
          std::vector<SortedChoice*> choices;
          findAll(bar, choices);
          for (SortedChoice* choice : choices) {
            if (!isWhole(choice)) continue;  // reported above
            drawn(frame);
            const wxRect box = choice->GetScreenRect();
            const wxImage shot = grabScreen(choice);
            int dark = 0;
            for (int y = box.height / 4; y < box.height * 3 / 4; ++y)
              for (int x = box.width - box.height; x < box.width - 2; ++x)
                dark += shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 3 * 100;
            EXPECT_GE(dark, 4) << describe(choice);
          }
        }
      }
  });
  ASSERT_NE(frame, nullptr);
  quit();
}

TEST_F(StartupTest, AModuleNameStartsThatModuleAlone)
{
  RegisterProgramModules();
  for (const auto& [name, title] : {std::pair<const char*, const char*>{"LSE", "Lesion Segmentation Edition"},
                                    {"LSC", "Image or Segmentation Comparison"}}) {
    SCOPED_TRACE(name);
    frame = wxLumivexApp::Start({"lumivex", "-mod", name});
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->GetModules().size(), 1u);
    EXPECT_EQ(frame->GetModules()[0]->GetName(), title);
    EXPECT_EQ(frame->GetTitle(), std::string("Welcome to Lumivex - ") + title);
    EXPECT_EQ(frame->GetAbout().GetVersion(), "1.9.0");
    EXPECT_TRUE(splashScreens().empty());
    quit();
  }
}

// A comparison module that keeps the command line it was handed and ends
// the program.
class RecordingModule : public wxModuleBase
{
public:
  int ProcessCommandLine(int argc, char** argv) override
  {
    received.assign(argv, argv + argc);
    return -1;
  }
  static inline Arguments received;
};

wxModuleBase* createRecordingModule(wxWindow*, wxWindowID, const wxPoint&, const wxSize&, long, const wxString&)
{
  return new RecordingModule;
}

TEST_F(StartupTest, TheModuleGetsTheProgramNameAndTheArgumentsFromTheFourthOn)
{
  const StartupModuleFactory before = GetStartupModules()[1].Create;
  ASSERT_TRUE(SetStartupModuleFactory("wxLesionSegmentationComparisonModule", createRecordingModule));
  struct Case {
    const char* name;
    Arguments arguments, forwarded;
  } cases[] = {
      {"option first", {"lumivex", "-mod", "LSC", "-ima1", "a.hdr"}, {"lumivex", "-ima1", "a.hdr"}},
      // The first two arguments are taken as the option and the name
      // wherever the option stood.
      {"option second", {"lumivex", "x", "-mod", "LSC", "-ima1", "a.hdr"}, {"lumivex", "LSC", "-ima1", "a.hdr"}},
      {"option second, nothing after the name", {"lumivex", "x", "--module", "LSC"}, {"lumivex", "LSC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingModule::received.clear();
    EXPECT_EQ(wxLumivexApp::Start(c.arguments), nullptr);
    EXPECT_EQ(RecordingModule::received, c.forwarded);
  }
  SetStartupModuleFactory("wxLesionSegmentationComparisonModule", before);
}

TEST(Startup, ParseCommandLineFindsTheModuleName)
{
  struct Case {
    const char* name;
    Arguments arguments;
    std::string module;
    bool usage;
  } cases[] = {
      {"short option", {"p", "-mod", "LSE"}, "LSE", false},
      {"long option", {"p", "--module", "LSC", "-ima1", "f"}, "LSC", false},
      {"option last", {"p", "-mod"}, "none", true},
      {"option with none", {"p", "-mod", "none"}, "none", true},
      {"no option", {"p", "LSE"}, "", true},
      {"expression as name", {"p", "-mod", "${+ 1 2}"}, "3.000000e+00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    EXPECT_EQ(wxLumivexApp::ParseCommandLine(c.arguments, out), c.module);
    EXPECT_EQ(out.str(), c.usage ? usage("p") : "");
  }
  for (const char* name : {"LesionSegmentationEditor", "LSE"})
    EXPECT_EQ(FindCommandLineModule(name), &GetStartupModules()[0]);
  for (const char* name : {"LesionSegmentationComparator", "LSC"})
    EXPECT_EQ(FindCommandLineModule(name), &GetStartupModules()[1]);
  for (const char* name : {"lse", "LSE ", "none", "", "Lesion Segmentation Edition"})
    EXPECT_EQ(FindCommandLineModule(name), nullptr);
  const std::vector<std::string> titles = {"Lesion Segmentation Edition", "Image or Segmentation Comparison",
                                           "Automatic Lesion Segmentation", "Brain Atrophy Evaluation"};
  ASSERT_EQ(GetStartupModules().size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(GetStartupModules()[i].Title, titles[i]);
}

TEST(Startup, ProgramWithArgumentsPrintsAndEnds)
{
  const std::string program = LUMIVEX_PROGRAM;
  const std::string wrong = "Error: Wrong module: ";
  struct Case {
    const char* name;
    Arguments arguments;
    std::string out, err;
  } cases[] = {
      {"no module option", {"LSE"}, usage(program), ""},
      {"option without value", {"-mod"}, usage(program) + usage(program), wrong + "none\n"},
      {"lower-case name", {"-mod", "lse"}, usage(program), wrong + "lse\n"},
      {"expression as name", {"-mod", "${+ 1 2}"}, usage(program), wrong + "3.000000e+00\n"},
      {"edition module's command line", {"-mod", "LSE", "x"}, "No command line implemented yet for this module.\n",
       ""},
      {"long argument kept whole", {"-mod", std::string(300, 'q')}, usage(program), wrong + std::string(300, 'q') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output output = runProgram(makeHome(c.name), c.arguments);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
  }
}

TEST(Startup, SettingsFileKeepsValuesEditedByHand)
{
  const std::string home = makeHome("settings");
  runProgram(home, {"LSE"});
  const std::string first = readFile(home + "/.Lumivex");
  EXPECT_EQ(first.rfind("[LumivexGlobal]\n", 0), 0u) << first;
  EXPECT_NE(first.find("\nDatabasePath=" + home + "/.LumivexRep/Database/\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\nNeededFilesPath="), std::string::npos) << first;
  EXPECT_NE(first.find("/.LumivexNeededFiles/\n"), std::string::npos) << first;

  // Edited by hand, with a line end of another system and a key of our own:
  // kept; the missing key comes back with its default.
  writeFile(home + "/.Lumivex", "[LumivexGlobal]\r\nDatabasePath=/data/by hand/\r\nOther=1\r\n");
  runProgram(home, {"-mod", "lse"});
  const std::string second = readFile(home + "/.Lumivex");
  EXPECT_NE(second.find("DatabasePath=/data/by hand/"), std::string::npos) << second;
  EXPECT_NE(second.find("Other=1"), std::string::npos) << second;
  EXPECT_NE(second.find("NeededFilesPath="), std::string::npos) << second;
  EXPECT_EQ(second.find(home + "/.LumivexRep"), std::string::npos) << second;
}

// The program's start settles what a crash left in the database: a pair
// commit killed after its first file moved in is finished, and the
// temporaries of the ended process go; nothing else is touched.  A copy of
// the database made after the crash (cp -a, as a restore gives it, every
// inode another) settles the same.
TEST(Startup, TheStartSettlesWhatACrashLeftInTheDatabase)
{
  const std::string home = makeHome("settle");
  const std::string database = home + "/db/", patient = database + "P1/", exam = patient + "20080115/";
  std::filesystem::remove_all(database);
  std::filesystem::remove_all(home + "/copy");
  std::filesystem::create_directories(exam);
  writeFile(exam + "P1_20080115_T1.hdr", "old header");
  writeFile(exam + "P1_20080115_T1.img", "old data");
  writeFile(patient + ".notes", "the user's");
  // Killed after the commit's record and the header's move.
  ASSERT_TRUE(lumivex_test::KilledAtMove(2, [&] {
    char* name = nullptr;
    imageCreateTemporary((patient + "P1_atlases.trsf").c_str(), 0600, &name);
    vox::StagedWrite staged(exam + "P1_20080115_T1.hdr", lumivex_test::DyingRename);
    writeFile(staged.Name(), "new header");
    writeFile(staged.Stage(exam + "P1_20080115_T1.img"), "new data");
    std::string error;
    staged.Commit(error);
  }));
  ASSERT_EQ(readFile(exam + "P1_20080115_T1.hdr"), "new header");
  ASSERT_EQ(readFile(exam + "P1_20080115_T1.img"), "old data");  // the mixed pair the crash left
  ASSERT_EQ(std::system(("cp -a " + quote(database) + " " + quote(home + "/copy")).c_str()), 0);

  for (const std::string& root : {database, home + "/copy/"}) {
    SCOPED_TRACE(root);
    const std::string settledPatient = root + "P1/", settledExam = settledPatient + "20080115/";
    writeFile(home + "/.Lumivex", "[LumivexGlobal]\nDatabasePath=" + root + "\n");
    const Output output = runProgram(home, {"LSE"});
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(readFile(settledExam + "P1_20080115_T1.hdr"), "new header");
    EXPECT_EQ(readFile(settledExam + "P1_20080115_T1.img"), "new data");
    std::vector<std::string> left;
    for (const std::string& folder : {settledPatient, settledExam})
      for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{settledPatient + ".notes", settledPatient + "20080115",
                                              settledExam + "P1_20080115_T1.hdr", settledExam + "P1_20080115_T1.img"}));
  }
}

}  // namespace
