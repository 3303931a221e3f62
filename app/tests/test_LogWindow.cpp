// The log window, the preferences dialog and the about record, owned by a
// real main frame.
#include "app/tests/support/WxTestSupport.h"

#include "app/wxMainFrame.h"
#include "app/wxMainLogWindow.h"
#include "app/wxModuleBase.h"
#include "app/wxPreferencesDialog.h"

#include "vox/imagefile/ImageIO.h"

#include <wx/aui/auibook.h>
#include <wx/bookctrl.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;

namespace {

void sendMenu(wxFrame* frame, int id)
{
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame);
  frame->ProcessWindowEvent(event);
}

bool holds(wxTextCtrl* text, const std::string& part)
{
  return std::string(text->GetValue().utf8_str()).find(part) != std::string::npos;
}

class ShellWindowsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    wxTheApp->SetAppName("Lumivex");
    frame = new wxMainFrame(nullptr, -1, "Welcome to Lumivex");
    frame->CreateLogWindow();
    frame->Show();
  }
  // The log window shown on its std::cerr page.
  wxTextCtrl* showErrorText()
  {
    wxMainLogWindow* log = frame->GetLogWindow();
    sendMenu(frame, wxMainFrame::ShowLogId);
    log->GetNotebook()->SetSelection(1);
    lumivex_test::settle();
    return log->GetErrorText();
  }
  void TearDown() override
  {
    // Without its question: the close cannot be vetoed here.
    frame->Destroy();
    lumivex_test::settle();
  }
  wxMainFrame* frame = nullptr;
};

TEST_F(ShellWindowsTest, LogWindowShowsTheStreamObjectsOnly)
{
  wxMainLogWindow* log = frame->GetLogWindow();
  ASSERT_NE(log, nullptr);
  EXPECT_FALSE(log->IsShown());
  EXPECT_EQ(log->GetTitle(), "Log window");
  EXPECT_EQ(log->GetPosition(), wxPoint(0, 0));
  EXPECT_EQ(log->GetSize(), wxSize(500, 300));
  wxAuiNotebook* notebook = log->GetNotebook();
  ASSERT_EQ(notebook->GetPageCount(), 2u);
  EXPECT_EQ(notebook->GetPageText(0), "std::cout");
  EXPECT_EQ(notebook->GetPageText(1), "std::cerr");
  EXPECT_EQ(notebook->GetSelection(), 0);

  std::cerr << "a line on the error stream" << std::endl;
  std::cout << "a line on the output stream" << std::endl;
  EXPECT_TRUE(holds(log->GetErrorText(), "a line on the error stream"));
  EXPECT_FALSE(holds(log->GetOutputText(), "a line on the error stream"));
  EXPECT_TRUE(holds(log->GetOutputText(), "a line on the output stream"));
  EXPECT_FALSE(holds(log->GetErrorText(), "a line on the output stream"));

  // The image-file library prints below the stream objects, on descriptor 2.
  const std::string below = std::string(LUMIVEX_TEST_TMP_DIR) + "/fd2.txt";
  const int saved = dup(2);
  const int file = open(below.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  int error = 0;
  _image* image = _readImageHeaderAndGetError("no such image.kes", &error);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  EXPECT_EQ(image, nullptr);
  std::ifstream in(below);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(printed.find("no such image.kes"), std::string::npos) << printed;
  EXPECT_FALSE(holds(log->GetErrorText(), "no such image.kes"));
  EXPECT_FALSE(holds(log->GetOutputText(), "no such image.kes"));
}

TEST_F(ShellWindowsTest, ClosedLogWindowKeepsCollectingAndF9ShowsIt)
{
  wxMainLogWindow* log = frame->GetLogWindow();
  sendMenu(frame, wxMainFrame::ShowLogId);
  EXPECT_TRUE(log->IsShown());
  std::cerr << "before closing" << std::endl;

  log->Close();
  lumivex_test::settle();
  EXPECT_FALSE(log->IsShown());
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(log));
  std::cerr << "while hidden" << std::endl;

  sendMenu(frame, wxMainFrame::ShowLogId);
  EXPECT_TRUE(log->IsShown());
  EXPECT_TRUE(holds(log->GetErrorText(), "before closing"));
  EXPECT_TRUE(holds(log->GetErrorText(), "while hidden"));
  // The item never hides it.
  sendMenu(frame, wxMainFrame::ShowLogId);
  EXPECT_TRUE(log->IsShown());
}

// A library may print hundreds of thousands of lines in one call: a million
// lines on the error stream, with the events processed now and then as a
// progress dialog does, leave the program responsive, the text bounded and
// in whole lines, and the last line on show.
TEST_F(ShellWindowsTest, LogWindowTakesAFloodOfLines)
{
  wxTextCtrl* text = showErrorText();
  // Generous bounds, so that a window that appends as it once did (one
  // character at a time: many minutes for this) fails rather than hangs.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  for (int line = 0; line < 1000000; ++line) {
    std::cerr << "Warning: line " << line << " of the flood" << std::endl;
    if (line % 1000 == 0) {
      if (line % 10000 == 0) wxTheApp->Yield(true);
      ASSERT_LT(seconds(start), 60.0) << "at line " << line;
    }
  }
  const double writing = seconds(start);
  // The events loop comes back promptly, and soon shows the last line.
  const std::string lastLine = "Warning: line 999999 of the flood\n";
  const auto settling = Clock::now();
  double longestTurn = 0;
  while (!holds(text, lastLine) && seconds(settling) < 20) {
    const auto turn = Clock::now();
    wxTheApp->Yield(true);  // the toolkit's own idle work: layout and drawing
    lumivex_test::settle();
    longestTurn = std::max(longestTurn, seconds(turn));
  }
  std::printf("a million lines: %.2f s to write, %.2f s until shown, longest turn of the events loop %.2f s\n", writing,
              seconds(settling), longestTurn);
  EXPECT_LT(longestTurn, 5.0);
  ASSERT_TRUE(holds(text, lastLine));

  EXPECT_LE(text->GetLastPosition(), wxMainLogWindow::MaxKeptCharacters);
  EXPECT_GT(text->GetLastPosition(), wxMainLogWindow::MaxKeptCharacters / 2);
  const std::string value(text->GetValue().utf8_str());
  EXPECT_EQ(value.rfind(lastLine), value.size() - lastLine.size());
  EXPECT_EQ(value.find("Warning: line 0 of the flood\n"), std::string::npos);
  EXPECT_EQ(value.substr(0, 14), "Warning: line ");
  // Scrolled to the end once laid out.
  const wxRect client(text->GetClientSize());
  const auto showing = Clock::now();
  while (!client.Contains(text->PositionToCoords(text->GetLastPosition() - 1)) && seconds(showing) < 10)
    lumivex_test::settle();
  const wxPoint last = text->PositionToCoords(text->GetLastPosition() - 1);
  EXPECT_TRUE(client.Contains(last)) << last.x << ", " << last.y;

  // Once the program is idle again, a line goes straight in.
  std::cerr << "after the flood" << std::endl;
  EXPECT_TRUE(holds(text, "after the flood\n"));
}

// One line of 20,000 characters (as a library prints a whole array on one
// line) goes on as lines of at most MaxLineCharacters characters, its text
// kept whole and in order, and the line after it starts a line of its own.
TEST_F(ShellWindowsTest, LogWindowWrapsAVeryLongLine)
{
  wxTextCtrl* text = showErrorText();
  text->Clear();
  std::string line;
  for (int i = 0; line.size() < 20000; ++i) line += std::to_string(i % 10);
  // Two-byte characters across the cut points too.
  line.replace(999, 2, "\xc3\xa9");
  std::cerr << line << std::endl << "the next line" << std::endl;
  lumivex_test::settle();
  const std::string value(text->GetValue().utf8_str());
  std::string joined;
  size_t longest = 0, lines = 0;
  for (size_t start = 0; start < value.size();) {
    const size_t end = value.find('\n', start);
    const std::string one = value.substr(start, end - start);
    longest = std::max(longest, wxString::FromUTF8(one).length());
    ++lines;
    if (one != "the next line") joined += one;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_LE(longest, wxMainLogWindow::MaxLineCharacters);
  EXPECT_GE(lines, 20u);
  EXPECT_EQ(joined, line);
  EXPECT_EQ(value.substr(value.size() - 15), "\nthe next line\n");
}

// Text written on other threads while the GUI thread writes too arrives
// whole once the GUI thread is idle (the redirector's counters are the GUI
// thread's alone).
TEST_F(ShellWindowsTest, LogWindowTakesLinesFromOtherThreads)
{
  wxMainLogWindow* log = frame->GetLogWindow();
  wxTextCtrl* text = log->GetOutputText();
  text->Clear();
  // Straight into the stream's buffer, the redirector: the stream object's
  // own state is not shared between threads.
  std::streambuf* buffer = std::cout.rdbuf();
  const auto write = [buffer](const std::string& line) { buffer->sputn(line.data(), line.size()); };
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t, &write] {
      for (int i = 0; i < 200; ++i) write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
    });
  for (int i = 0; i < 200; ++i) write("main line " + std::to_string(i) + "\n");
  for (std::thread& writer : writers) writer.join();
  for (int turn = 0; turn < 300 && !holds(text, "thread 3 line 199\n"); ++turn) {
    wxTheApp->Yield(true);
    lumivex_test::settle();
    wxMilliSleep(10);
  }
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(holds(text, "thread " + std::to_string(t) + " line 199\n")) << t;
  EXPECT_TRUE(holds(text, "main line 199\n"));
}

TEST_F(ShellWindowsTest, PreferencesCloseTellsToRestartAndHides)
{
  wxPreferencesDialog* preferences = frame->GetPreferencesDialog();
  ASSERT_NE(preferences, nullptr);
  EXPECT_EQ(preferences->GetTitle(), "Lumivex Preferences");
  EXPECT_FALSE(preferences->IsShown());
  EXPECT_EQ(preferences->GetBookCtrl()->GetPageCount(), 0u);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sendMenu(frame, wxMainFrame::PreferencesId);
    EXPECT_TRUE(preferences->IsShown());
    ShownMessage box;
    wxTEST_DIALOG(preferences->Close(), ExpectMessage(wxID_OK, box));
    EXPECT_EQ(box.caption, "Lumivex Information");
    EXPECT_EQ(box.message, "You must restart Lumivex for the changes to take effect.");
    EXPECT_EQ(box.style & wxICON_INFORMATION, wxICON_INFORMATION);
    lumivex_test::settle();
    EXPECT_FALSE(preferences->IsShown());
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(preferences));
  }
}

TEST_F(ShellWindowsTest, ModulePreferencesPageResizesTheDialog)
{
  struct PageModule : wxModuleBase {
    explicit PageModule(wxWindow* parent)
    {
      m_Window = new wxPanel(parent);
      m_Window->Hide();
      m_PreferencesPage = new wxPanel(parent);
      m_Title = m_Name = "With preferences";
    }
  };
  wxPreferencesDialog* preferences = frame->GetPreferencesDialog();
  preferences->SetSize(640, 480);  // as if the user had resized it
  frame->AddModule(new PageModule(frame));
  wxBookCtrlBase* book = preferences->GetBookCtrl();
  ASSERT_EQ(book->GetPageCount(), 1u);
  EXPECT_EQ(book->GetPageText(0), "With preferences");
  EXPECT_EQ(book->GetPage(0)->GetParent(), book);
  EXPECT_EQ(preferences->GetSize(), wxSize(350, 200));
  preferences->AddPage(nullptr, "ignored", wxNullBitmap);
  EXPECT_EQ(book->GetPageCount(), 1u);
}

TEST_F(ShellWindowsTest, AboutRecord)
{
  wxAbout& about = frame->GetAbout();
  EXPECT_EQ(about.GetInfo().GetName(), "Lumivex");
  EXPECT_EQ(about.GetInfo().GetVersion(), "1.9.0");
  EXPECT_EQ(about.GetInfo().GetDevelopers().size(), 4u);
  EXPECT_NE(about.GetInfo().GetCopyright().Find("The Lumivex developers"), wxNOT_FOUND);
  EXPECT_FALSE(about.GetInfo().HasIcon());
  about.SetVersion(1, 8, 0);
  EXPECT_EQ(about.GetVersion(), "1.8.0");
  EXPECT_EQ(about.GetInfo().GetVersion(), "1.8.0");

  // "&About" hands over the frame's credits as the description.
  EXPECT_NE(frame->GetAbout().GetInfo().GetDescription(), "Our own credits");
  frame->SetCredits("Our own credits");
  sendMenu(frame, wxMainFrame::AboutId);
  EXPECT_EQ(about.GetInfo().GetDescription(), "Our own credits");
  EXPECT_EQ(about.GetInfo().GetVersion(), "1.8.0");
}

}  // namespace
