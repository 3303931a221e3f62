#include "app/FolderEntries.h"

#include <itksys/Directory.hxx>

std::vector<wxString> ShownFolderEntries(const std::string& folder)
{
  std::vector<wxString> entries;
  itksys::Directory directory;
  if (!directory.Load(folder) || directory.GetNumberOfFiles() < 3) return entries;
  for (unsigned long i = 0; i < directory.GetNumberOfFiles(); ++i) {
    const std::string name = directory.GetFile(i);
    if (name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    const wxString shown = wxString::FromUTF8(name);
    if (!shown.empty()) entries.push_back(shown);
  }
  return entries;
}
