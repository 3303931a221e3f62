// The widget layers the modules share and the compiled-in module icons.
#include "app/tests/support/WxTestSupport.h"

#include "app/ModuleIcons.h"
#include "app/SortedChoice.h"
#include "app/TabNotebook.h"

#include <wx/frame.h>
#include <wx/panel.h>

namespace {

// Both outcomes of a close run through the same page index: the handlers record the selection they
// are given, so the two lists show which calls asked the owner and which removed a page.
TEST(TabNotebook, ClosingAsksTheOwnerAndReportsTheClose)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "tabs");
  auto* notebook = new TabNotebook(frame);
  EXPECT_EQ(notebook->GetName(), "StyledNotebook");
  for (const char* title : {"first", "second", "third"}) notebook->AddPage(new wxPanel(notebook), title, true);
  notebook->SetRightClickMenu(new wxMenu);
  notebook->GetRightClickMenu()->Append(13, "Close Tab\tCtrl+F4", "Close Tab");

  // Captured by reference, so changing it later changes the answer of the handler already bound.
  bool refuse = true;
  std::vector<int> asked, closed;
  notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [&](wxAuiNotebookEvent& event) {
    asked.push_back(event.GetSelection());
    if (refuse) event.Veto();
  });
  notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSED, [&](wxAuiNotebookEvent& event) {
    closed.push_back(event.GetSelection());
  });

  EXPECT_FALSE(notebook->ClosePage(1));
  EXPECT_EQ(notebook->GetPageCount(), 3u);
  refuse = false;
  EXPECT_TRUE(notebook->ClosePage(1));
  // With two pages left, 7 is out of range: the call returns false without asking, which is why
  // the asked list below holds only the two attempts on page 1.
  EXPECT_FALSE(notebook->ClosePage(7));
  EXPECT_EQ(asked, (std::vector<int>{1, 1}));
  EXPECT_EQ(closed, (std::vector<int>{1}));
  ASSERT_EQ(notebook->GetPageCount(), 2u);
  EXPECT_EQ(notebook->GetPageText(0), "first");
  EXPECT_EQ(notebook->GetPageText(1), "third");
  // Destroying a frame only queues its deletion, so the events are settled while the locals the
  // handlers refer to still exist.
  frame->Destroy();
  lumivex_test::settle();
}

TEST(TabNotebook, TabKitCodesDecideWhetherTabsMayBeDragged)
{
  struct Case {
    long code;
    bool drag, bottom;
  } cases[] = {{388, false, false}, {260, true, false}, {0, true, false}, {64 | 128, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const long style = TabNotebook::StyleFromTabKitCode(c.code);
    EXPECT_EQ((style & wxAUI_NB_TAB_MOVE) != 0, c.drag);
    EXPECT_EQ((style & wxAUI_NB_BOTTOM) != 0, c.bottom);
    EXPECT_EQ((style & wxAUI_NB_TOP) != 0, !c.bottom);
    EXPECT_TRUE(style & wxAUI_NB_CLOSE_ON_ACTIVE_TAB);
  }
}

TEST(SortedChoice, KeepsItemsSortedAndReportsChoiceEvents)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "choice");
  auto* choice = new SortedChoice(frame, 6);
  choice->Append("B2");
  wxArrayString more;
  for (const char* item : {"20080115", "A1", "20070101", "a0"}) more.push_back(item);
  choice->Append(more);
  choice->SetStringSelection("A1");
  // Sorts in front of everything, moving "A1" from index 2 to 3: the selection has to follow the
  // text, not the position.
  choice->Append("0");
  std::vector<std::string> items;
  for (unsigned i = 0; i < choice->GetCount(); ++i) items.emplace_back(choice->GetString(i).utf8_str());
  // Case counts in the order: digits, then capitals, then small letters, so "a0" comes after "B2".
  EXPECT_EQ(items, (std::vector<std::string>{"0", "20070101", "20080115", "A1", "B2", "a0"}));
  EXPECT_EQ(choice->GetStringSelection(), "A1");
  EXPECT_FALSE(choice->SetStringSelection("missing"));
  EXPECT_EQ(choice->GetStringSelection(), "A1");

  // A pick in the list reaches the parents as wxEVT_CHOICE with the id.
  int chosen = -1;
  wxString text;
  frame->Bind(wxEVT_CHOICE, [&](wxCommandEvent& event) {
    chosen = event.GetId();
    text = event.GetString();
  });
  // The pick is simulated as a combo box event, while the frame listens only for the choice event.
  wxCommandEvent picked(wxEVT_COMBOBOX, 6);
  picked.SetEventObject(choice);
  picked.SetString("B2");
  choice->ProcessWindowEvent(picked);
  EXPECT_EQ(chosen, 6);
  EXPECT_EQ(text, "B2");
  choice->Clear();
  EXPECT_EQ(choice->GetCount(), 0u);
  EXPECT_EQ(choice->GetStringSelection(), "");
  frame->Destroy();
  lumivex_test::settle();
}

TEST(ModuleIcons, NamedResourcesOnly)
{
  for (const char* name : {"LSE", "LSC"}) {
    SCOPED_TRACE(name);
    const wxIcon icon = GetModuleIcon(name);
    // Stops the test here, since an invalid icon has no size to compare.
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 32);
    EXPECT_EQ(icon.GetHeight(), 32);
  }
  // Names match by exact case, and an unknown one gives an invalid icon, not a substitute.
  EXPECT_FALSE(GetModuleIcon("lse").IsOk());
  EXPECT_FALSE(GetModuleIcon("").IsOk());
  // The two differ.
  wxImage lse = wxBitmap(GetModuleIcon("LSE")).ConvertToImage();
  wxImage lsc = wxBitmap(GetModuleIcon("LSC")).ConvertToImage();
  // One differing pixel is enough to show that the two names do not share a picture.
  EXPECT_NE(lse.GetRed(16, 3), lsc.GetRed(16, 3));
}

}  // namespace
