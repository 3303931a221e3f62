/*
 * Joins the lines with newlines into the note's label and hides the note when that text is empty.
 */
#include "app/MadeAgainNote.h"

#include <wx/stattext.h>

#include <algorithm>

void ShowMadeAgainNote(wxStaticText* note, const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  const wxString label = wxString::FromUTF8(text);
  if (note->GetLabel() == label && note->IsShown() == !text.empty()) return;
  note->SetLabel(label);
  note->Show(!text.empty());
  // A parent 400 pixels wide wraps the text at 390, one 120 wide at 150.
  if (!text.empty()) note->Wrap(std::max(note->GetParent()->GetClientSize().GetWidth() - 10, 150));
  note->GetParent()->Layout();
}
