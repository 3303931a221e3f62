/*
 * Reads a folder through itksys and filters its names in one place, so both lists hold the same
 * entries in the same order.
 */
#include "app/FolderEntries.h"

#include <itksys/Directory.hxx>

std::vector<std::string> ListFolderEntries(const std::string& folder)
{
  std::vector<std::string> entries;
  itksys::Directory directory;
  if (folder.empty() || !directory.Load(folder) || directory.GetNumberOfFiles() < 3) return entries;
  for (unsigned long i = 0; i < directory.GetNumberOfFiles(); ++i) {
    const std::string name = directory.GetFile(i);
    if (name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, which marks the name to
    // drop.
    if (!wxString::FromUTF8(name).empty()) entries.push_back(name);
  }
  return entries;
}

std::vector<wxString> ShownFolderEntries(const std::string& folder)
{
  std::vector<wxString> entries;
  for (const std::string& name : ListFolderEntries(folder)) entries.push_back(wxString::FromUTF8(name));
  return entries;
}
