// The tab notebook the modules show their image pages in: wx's AUI notebook
// with a right-click menu on the tabs and one closing path for the tab's
// close button and the modules' own "Close Tab" commands.
#pragma once

#include <wx/aui/auibook.h>
#include <wx/menu.h>

#include <memory>

// Events, all wxAuiNotebookEvent:
//   wxEVT_AUINOTEBOOK_PAGE_CLOSE    before a page closes; Veto() keeps it
//   wxEVT_AUINOTEBOOK_PAGE_CLOSED   after it was deleted
//   wxEVT_AUINOTEBOOK_PAGE_CHANGED  another page was selected
class TabNotebook : public wxAuiNotebook
{
public:
  // Tabs on top that cannot be dragged, a close button on the active tab.
  static constexpr long DefaultStyle = wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_CLOSE_ON_ACTIVE_TAB;

  // The style codes the modules were written against, as wx styles: tabs on
  // top (64: at the bottom), a close button on the active tab, scroll
  // buttons, and tabs the user may drag unless 128 is set.  The modules
  // pass 388 (no dragging) or 260 (dragging allowed); the other bits only
  // chose tab looks.
  static long StyleFromTabKitCode(long code);

  TabNotebook(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = DefaultStyle,
              const wxString& name = "StyledNotebook");

  // The menu shown when a tab is right-clicked (after selecting that tab);
  // the notebook owns it.  Its commands travel up to the notebook's parents.
  void SetRightClickMenu(wxMenu* menu) { m_RightClickMenu.reset(menu); }
  wxMenu* GetRightClickMenu() const { return m_RightClickMenu.get(); }

  // Closes the page as its close button does: asks with PAGE_CLOSE, and
  // unless vetoed deletes it and reports PAGE_CLOSED.  True when closed.
  bool ClosePage(size_t index);

private:
  void OnTabRightDown(wxAuiNotebookEvent& event);

  std::unique_ptr<wxMenu> m_RightClickMenu;
};
