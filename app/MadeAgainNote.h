// The note below a process panel's check boxes that names the stored
// results a module will make again at their next run, and why (their
// sources were written again since they were made).
#pragma once

#include <string>
#include <vector>

class wxStaticText;

// One line per result; the note is hidden when there are none.  The note's
// parent is laid out again when the text changes.
void ShowMadeAgainNote(wxStaticText* note, const std::vector<std::string>& lines);
