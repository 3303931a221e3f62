// The entries of a patient database folder as the panels list them in their
// choices.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

// The entries of a folder other than "." and "..", as the file system lists
// them; none when the listing holds fewer than three entries (the two dots
// included) or the folder cannot be listed.  Names that are not UTF-8
// cannot be shown nor joined back into a path: they are left out.
std::vector<std::string> ListFolderEntries(const std::string& folder);
// The same entries as the choices show them.
std::vector<wxString> ShownFolderEntries(const std::string& folder);
