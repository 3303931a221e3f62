// A read-only, sorted drop-down list that fills thousands of items in one
// pass, emitting wxEVT_CHOICE like a wxChoice.
//
// GTK's native combo box keeps one menu widget per row and builds or drops
// each of them at about 0.1 ms, so refilling it with 5,000 patients took
// over a second (13 s when the rows were added one by one to a wxCB_SORT
// choice).  This list is drawn by wx itself: its items are plain strings.
// Items are kept in code-point order, which is the C locale's collation the
// program runs under (so "20080115"-style dates list chronologically).
// Client data is not kept.
//
// The wheel over a closed list changes nothing in it: it scrolls the panel
// that holds the list, so that scrolling a page past its lists never picks
// another item.  The open list scrolls its items.
#pragma once

#include <wx/odcombo.h>

class SortedChoice : public wxOwnerDrawnComboBox
{
public:
  SortedChoice(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, const wxString& name = "choice");

  // The selected item's text; empty when none is selected.
  wxString GetStringSelection() const override;
  bool SetStringSelection(const wxString& item);
  // Selects `kept` when the list holds it (and it is not empty), else the
  // first item: a list filled again keeps what the user chose while it is
  // still there.
  void SelectKeptOrFirst(const wxString& kept);

protected:
  int DoInsertItems(const wxArrayStringsAdapter& items, unsigned int position, void** clientData,
                    wxClientDataType type) override;

private:
  void OnSelected(wxCommandEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
};
