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

#include <fstream>
#include <iterator>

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
