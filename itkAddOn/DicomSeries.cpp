#include "itkAddOn/DicomSeries.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace lumivex
{
namespace
{

void
Walk(const std::string &folder, bool recursive, std::set<std::pair<dev_t, ino_t>> &seen,
     std::vector<std::string> &files)
{
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return;
  if (!seen.insert({ info.st_dev, info.st_ino }).second)
    return; // reached again through a link
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(dir))
  {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> folders;
  for (const std::string &name : names)
  {
    const std::string path = prefix + name;
    struct stat       entryInfo;
    if (::stat(path.c_str(), &entryInfo) != 0)
      continue; // dangling link or no permission
    if (S_ISREG(entryInfo.st_mode))
      files.push_back(path);
    else if (S_ISDIR(entryInfo.st_mode) && recursive)
      folders.push_back(path);
  }
  for (const std::string &sub : folders)
    Walk(sub, recursive, seen, files);
}

// Up to n numbers of a backslash-separated text, read in the C locale
// whatever the program's LC_NUMERIC (DICOM decimal strings use '.').
int
ReadNumbers(const std::string &text, double *out, int n)
{
  int               count = 0;
  std::stringstream pieces(text);
  std::string       piece;
  while (count < n && std::getline(pieces, piece, '\\'))
  {
    std::istringstream one(piece);
    one.imbue(std::locale::classic());
    double v = 0;
    if (!(one >> v) || !std::isfinite(v))
      break;
    out[count++] = v;
  }
  return count;
}

// The distance of every header's position along the first header's normal,
// in the list's order; false when a header lacks position or orientation.
bool
Distances(const DicomHeaderList &headers, std::vector<double> &distances)
{
  distances.clear();
  double orientation[6];
  if (headers.empty() || ReadNumbers(headers.front()->GetEntryValue(0x0020, 0x0037), orientation, 6) != 6)
    return false;
  const double normal[3] = { orientation[1] * orientation[5] - orientation[2] * orientation[4],
                             orientation[2] * orientation[3] - orientation[0] * orientation[5],
                             orientation[0] * orientation[4] - orientation[1] * orientation[3] };
  for (const DicomHeaderPointer &header : headers)
  {
    double position[3];
    double own[6];
    if (ReadNumbers(header->GetEntryValue(0x0020, 0x0032), position, 3) != 3 ||
        ReadNumbers(header->GetEntryValue(0x0020, 0x0037), own, 6) != 6)
      return false;
    distances.push_back(normal[0] * position[0] + normal[1] * position[1] + normal[2] * position[2]);
  }
  return true;
}

bool
ByPosition(DicomHeaderList &headers)
{
  std::vector<double> distances;
  if (!Distances(headers, distances))
    return false;
  std::vector<std::pair<double, DicomHeaderPointer>> byDistance;
  for (std::size_t i = 0; i < headers.size(); ++i)
    byDistance.emplace_back(distances[i], headers[i]);
  std::stable_sort(byDistance.begin(), byDistance.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (std::size_t i = 1; i < byDistance.size(); ++i)
    if (byDistance[i].first == byDistance[i - 1].first)
      return false; // shared positions: the distances do not order the slices
  for (std::size_t i = 0; i < headers.size(); ++i)
    headers[i] = byDistance[i].second;
  return true;
}

bool
ByInstanceNumber(DicomHeaderList &headers)
{
  std::vector<std::pair<long, DicomHeaderPointer>> byNumber;
  for (const DicomHeaderPointer &header : headers)
  {
    if (!header->HasEntry(0x0020, 0x0013))
      return false;
    const std::string text = header->GetEntryValue(0x0020, 0x0013);
    char             *end = nullptr;
    const long        number = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
      return false;
    byNumber.emplace_back(number, header);
  }
  std::stable_sort(byNumber.begin(), byNumber.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (std::size_t i = 1; i < byNumber.size(); ++i)
    if (byNumber[i].first == byNumber[i - 1].first)
      return false;
  for (std::size_t i = 0; i < headers.size(); ++i)
    headers[i] = byNumber[i].second;
  return true;
}

} // namespace

std::vector<SliceGap>
FindSliceGaps(const DicomHeaderList &headers)
{
  std::vector<double> distances;
  if (!Distances(headers, distances))
    return {};
  std::sort(distances.begin(), distances.end());
  // Positions closer than this are one position written twice.
  constexpr double kSame = 1e-3;
  distances.erase(std::unique(distances.begin(), distances.end(),
                              [](double a, double b) { return std::fabs(a - b) < kSame; }),
                  distances.end());
  if (distances.size() < 2)
    return {};
  double step = 0;
  if (distances.size() > 2)
  {
    step = distances[1] - distances[0];
    for (std::size_t i = 2; i < distances.size(); ++i)
      step = std::min(step, distances[i] - distances[i - 1]);
  }
  else if (ReadNumbers(headers.front()->GetEntryValue(0x0018, 0x0088), &step, 1) != 1 || step <= kSame)
    return {};
  std::vector<SliceGap> gaps;
  for (std::size_t i = 1; i < distances.size(); ++i)
    if (distances[i] - distances[i - 1] > 1.5 * step)
      gaps.push_back(SliceGap{ distances[i - 1], distances[i], step });
  return gaps;
}

std::vector<std::string>
ListFolderFiles(const std::string &folder, bool recursive)
{
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string>          files;
  Walk(folder, recursive, seen, files);
  return files;
}

std::string
SeriesIdentifier(const DicomHeader &header)
{
  const std::string uid = header.GetEntryValue(0x0020, 0x000E);
  std::string       id = uid == DicomHeader::Unfound ? std::string() : uid;
  const std::string base = id;
  static const std::pair<uint16_t, uint16_t> details[] = {
    { 0x0020, 0x0011 }, { 0x0018, 0x0024 }, { 0x0018, 0x0050 }, { 0x0028, 0x0010 }, { 0x0028, 0x0011 }
  };
  for (const auto &detail : details)
  {
    std::string value = header.GetEntryValue(detail.first, detail.second);
    if (value == DicomHeader::Unfound)
      value.clear();
    if (id == base && !value.empty())
      id += ".";
    id += value;
  }
  std::string cleaned;
  for (char c : id)
    if (c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      cleaned += c;
  return cleaned;
}

std::vector<DicomSeries>
GroupSeries(const DicomHeaderList &headers)
{
  std::map<std::string, DicomHeaderList> groups;
  for (const DicomHeaderPointer &header : headers)
    if (header->HasPixelData())
      groups[SeriesIdentifier(*header)].push_back(header);
  std::vector<DicomSeries> series;
  for (auto &group : groups)
    series.push_back(DicomSeries{ group.first, std::move(group.second) });
  return series;
}

void
OrderFileList(DicomHeaderList &headers)
{
  if (headers.size() < 2)
    return;
  if (ByPosition(headers) || ByInstanceNumber(headers))
    return;
  std::stable_sort(headers.begin(), headers.end(), [](const DicomHeaderPointer &a, const DicomHeaderPointer &b) {
    return a->GetFileName() < b->GetFileName();
  });
}

} // namespace lumivex
