/*
 * Keeps a drop-down list sorted by rebuilding it whole at each insertion, and makes it act like a
 * wxChoice. DoInsertItems merges old and new items, sorts them and restores the selection by its
 * text, since positions shift. Selections are sent on as wxEVT_CHOICE, and the wheel over a closed
 * list goes to the parent windows.
 */
#include "app/SortedChoice.h"

#include "app/PassedWheel.h"

#include <algorithm>
#include <vector>

SortedChoice::SortedChoice(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                           const wxString& name)
    : wxOwnerDrawnComboBox(parent, id, wxEmptyString, position, size, 0, nullptr, wxCB_READONLY,
                           wxDefaultValidator, name)
{
  Bind(wxEVT_COMBOBOX, &SortedChoice::OnSelected, this);
  // Bound handlers run before the combo box's own, which would step the
  // selection.
  Bind(wxEVT_MOUSEWHEEL, &SortedChoice::OnMouseWheel, this);
}

// The requested position is ignored, as sorting decides it. Adding "20090301" and "20071002" to a
// list holding "20080115" puts "20071002" first, so the call returns 0, the place of the last item
// given.
int SortedChoice::DoInsertItems(const wxArrayStringsAdapter& items, unsigned int, void**, wxClientDataType)
{
  const wxString selected = GetStringSelection();
  std::vector<wxString> all;
  all.reserve(GetCount() + items.GetCount());
  for (unsigned int i = 0; i < GetCount(); ++i) all.push_back(GetString(i));
  for (unsigned int i = 0; i < items.GetCount(); ++i) all.push_back(items[i]);
  std::stable_sort(all.begin(), all.end(), [](const wxString& a, const wxString& b) { return a.Cmp(b) < 0; });
  wxArrayString sorted;
  sorted.reserve(all.size());
  for (const wxString& item : all) sorted.push_back(item);
  // The base class is named explicitly: an unqualified DoInsertItems would call this override
  // again without end.
  wxOwnerDrawnComboBox::DoClear();
  wxOwnerDrawnComboBox::DoInsertItems(sorted, 0, nullptr, wxClientData_None);
  if (!selected.empty()) SetSelection(FindString(selected, true));
  // The position of the last item given.
  return items.GetCount() ? FindString(items[items.GetCount() - 1], true) : wxNOT_FOUND;
}

wxString SortedChoice::GetStringSelection() const
{
  const int selected = GetSelection();
  return selected == wxNOT_FOUND ? wxString() : GetString(selected);
}

bool SortedChoice::SetStringSelection(const wxString& item)
{
  // The true asks for a case-sensitive match; when nothing matches, the present selection stays.
  const int index = FindString(item, true);
  if (index == wxNOT_FOUND) return false;
  SetSelection(index);
  return true;
}

void SortedChoice::SelectKeptOrFirst(const wxString& kept)
{
  if (kept.empty() || !SetStringSelection(kept)) SetSelection(0);
}

void SortedChoice::OnSelected(wxCommandEvent& event)
{
  wxCommandEvent choice(wxEVT_CHOICE, GetId());
  choice.SetEventObject(this);
  choice.SetInt(event.GetInt());
  choice.SetString(event.GetString());
  ProcessWindowEvent(choice);
}

void SortedChoice::OnMouseWheel(wxMouseEvent& event)
{
  if (IsPopupShown()) {
    event.Skip();
    return;
  }
  PassWheelToParents(this, event);
}
