/*
 * Adds tab menus, a vetoable closing path and style translation to the AUI notebook. ClosePage
 * sends its events through the notebook's handlers around the deletion, and a right click selects
 * the tab before the menu opens, so menu commands act on the tab that was clicked.
 */
#include "app/TabNotebook.h"

TabNotebook::TabNotebook(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                         const wxString& name)
    : wxAuiNotebook(parent, id, position, size, style)
{
  SetName(name);
  Bind(wxEVT_AUINOTEBOOK_TAB_RIGHT_DOWN, &TabNotebook::OnTabRightDown, this);
}

long TabNotebook::StyleFromTabKitCode(long code)
{
  // 388 is 256 + 128 + 4, so tabs sit on top and stay fixed; 260 is 256 + 4, so they can be
  // dragged.
  constexpr long Bottom = 64, NoDrag = 128;
  long style = wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_CLOSE_ON_ACTIVE_TAB;
  style |= (code & Bottom) ? wxAUI_NB_BOTTOM : wxAUI_NB_TOP;
  if (!(code & NoDrag)) style |= wxAUI_NB_TAB_MOVE;
  return style;
}

bool TabNotebook::ClosePage(size_t index)
{
  if (index >= GetPageCount()) return false;
  wxAuiNotebookEvent closing(wxEVT_AUINOTEBOOK_PAGE_CLOSE, GetId());
  closing.SetSelection(static_cast<int>(index));
  closing.SetOldSelection(GetSelection());
  closing.SetEventObject(this);
  GetEventHandler()->ProcessEvent(closing);
  if (!closing.IsAllowed()) return false;
  DeletePage(index);
  // The index is the one the page had; by now the following pages have moved down by one.
  wxAuiNotebookEvent closed(wxEVT_AUINOTEBOOK_PAGE_CLOSED, GetId());
  closed.SetSelection(static_cast<int>(index));
  closed.SetEventObject(this);
  GetEventHandler()->ProcessEvent(closed);
  return true;
}

void TabNotebook::OnTabRightDown(wxAuiNotebookEvent& event)
{
  if (event.GetSelection() != wxNOT_FOUND) SetSelection(event.GetSelection());
  if (m_RightClickMenu) PopupMenu(m_RightClickMenu.get());
}
