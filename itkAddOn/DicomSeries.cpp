/*
 * Lists a folder's files, groups header records into series by an identifier built from their
 * attributes, orders each series and works out whether its slices lie on an even grid. Ordering
 * and placement share one measure, the projection of each position on the first header's normal,
 * so whichever header stands first sets the direction. For a file that could not be parsed, a byte
 * search fills in the same identifier attributes, so that it can be matched to its series.
 */
#include "itkAddOn/DicomSeries.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace lumivex
{
namespace
{

// A folder's own files are added first, then those of its sub-folders in name order: a folder
// holding a/x and b gives b before a/x. One seen set must serve the whole walk, since it is what
// ends a cycle of links.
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
  // The names are gathered and the folder closed before any descent, so a deep tree never holds
  // more than one directory open. readdir promises no order, hence the sort.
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
  // Reading stops at the first piece that is not a finite number, so 1\2\x with n = 3 returns 2
  // and leaves out[2] unset. Callers compare the count with what they need before using the array.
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
  // The cross product of the row and column directions. For 1\0\0\0\1\0 it is (0, 0, 1), so a
  // slice at z = 12.5 gets the distance 12.5. The distances are in mm as long as both directions
  // are perpendicular unit vectors.
  const double normal[3] = { orientation[1] * orientation[5] - orientation[2] * orientation[4],
                             orientation[2] * orientation[3] - orientation[0] * orientation[5],
                             orientation[0] * orientation[4] - orientation[1] * orientation[3] };
  for (const DicomHeaderPointer &header : headers)
  {
    double position[3];
    // Read only to make sure that six numbers are there; PlaceSlices relies on this when it reads
    // them again without looking at the count.
    double own[6];
    if (ReadNumbers(header->GetEntryValue(0x0020, 0x0032), position, 3) != 3 ||
        ReadNumbers(header->GetEntryValue(0x0020, 0x0037), own, 6) != 6)
      return false;
    distances.push_back(normal[0] * position[0] + normal[1] * position[1] + normal[2] * position[2]);
  }
  return true;
}

// Sorts a copy and writes it back only on success, so that on false the caller's list is untouched
// and the next ordering starts from the original order.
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
  // After sorting, equal distances are neighbours, so one pass finds them. The comparison is exact
  // here, unlike the 0.001 mm used by PlaceSlices.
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
    // strtol leaves end at the start when it finds no digits. Text after the number is ignored.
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

SlicePlacement
PlaceSlices(const DicomHeaderList &headers)
{
  // The early returns hand this back as constructed, with kind Unknown and no grid.
  SlicePlacement      placement;
  std::vector<double> distances;
  if (headers.size() < 2 || !Distances(headers, distances))
    return placement;
  // Finite header values can still overflow in the products, and a NaN would break the ordering
  // the sort below needs.
  for (double d : distances)
    if (!std::isfinite(d))
      return placement;
  // Slices of other planes (a localiser's three) have no place along the
  // first one's normal.
  double first[6];
  ReadNumbers(headers.front()->GetEntryValue(0x0020, 0x0037), first, 6);
  for (const DicomHeaderPointer &header : headers)
  {
    double own[6];
    ReadNumbers(header->GetEntryValue(0x0020, 0x0037), own, 6);
    for (int i = 0; i < 6; ++i)
      if (std::fabs(own[i] - first[i]) > 1e-3)
      {
        placement.kind = SlicePlacement::OtherPlanes;
        return placement;
      }
  }
  std::vector<std::size_t> order(distances.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Sorts indices instead of distances, so that each grid position can be written back to the
  // header it belongs to.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
  // Positions closer than this are one position written twice.
  constexpr double kSame = 1e-3;
  std::vector<double> sorted;
  for (std::size_t i : order)
    sorted.push_back(distances[i]);
  std::size_t distinct = 1;
  double      smallest = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i)
  {
    const double step = sorted[i] - sorted[i - 1];
    if (step < kSame)
      continue;
    // The first distinct step replaces the initial 0, which would otherwise win every later
    // minimum.
    smallest = distinct == 1 ? step : std::min(smallest, step);
    ++distinct;
  }
  placement.positions = distinct;
  if (distinct < sorted.size())
  {
    placement.kind = SlicePlacement::SharedPositions;
    return placement;
  }
  const double span = sorted.back() - sorted.front();
  const double bound = 2.0 * static_cast<double>(sorted.size());
  // Each step counts as a whole number of the smallest one, so that a slight
  // drift of the positions never shifts the count; the grid's step is then
  // the span over that count.
  std::vector<std::size_t> grid(sorted.size(), 0);
  for (std::size_t i = 1; i < sorted.size(); ++i)
  {
    const double steps = std::round((sorted[i] - sorted[i - 1]) / smallest);
    // Distances 0, 1 and 100 have a smallest step of 1 and a bound of 6, and 1 + 99 is past it.
    // The test is negated so that a NaN count also ends here, before the conversion to an integer.
    if (!(static_cast<double>(grid[i - 1]) + steps < bound))
    {
      placement.kind = SlicePlacement::Sparse;
      placement.step = smallest;
      placement.gaps.push_back(SliceGap{ sorted.front(), sorted.back(), smallest, 0 });
      return placement;
    }
    grid[i] = grid[i - 1] + static_cast<std::size_t>(std::max(1.0, steps));
  }
  // At least 1, as there are two or more slices and each adds a step. For 0, 2.5 and 7.5 the grid
  // is 0, 1, 3, so the step is 7.5 / 3 = 2.5, the depth 4, and one position is missing between 2.5
  // and 7.5.
  const std::size_t last = grid.back();
  placement.step = span / static_cast<double>(last);
  placement.depth = last + 1;
  const double tolerance = std::max(kSame, placement.step / 20);
  bool         even = true;
  std::size_t  worst = 1; // the step farthest from its whole number of steps
  double       worstOff = -1;
  for (std::size_t i = 1; i < sorted.size(); ++i)
  {
    // Evenness is judged by the offset from the whole grid, while the step to report is chosen by
    // its own error. With 0, 1, 2.5 and 3.5 the grid is 0, 1, 3, 4 and the step 0.875; each inner
    // slice is off by 0.125, over the tolerance of 0.04375, and the step from 1 to 2.5 is worst,
    // off by 0.25.
    const double off = sorted[i] - (sorted.front() + static_cast<double>(grid[i]) * placement.step);
    even = even && std::fabs(off) <= tolerance;
    const double stepOff =
      std::fabs(sorted[i] - sorted[i - 1] - static_cast<double>(grid[i] - grid[i - 1]) * placement.step);
    if (stepOff > worstOff)
    {
      worstOff = stepOff;
      worst = i;
    }
    if (grid[i] - grid[i - 1] > 1)
      placement.gaps.push_back(SliceGap{ sorted[i - 1], sorted[i], placement.step, grid[i] - grid[i - 1] - 1 });
  }
  if (!even)
  {
    placement.kind = SlicePlacement::Uneven;
    // Replaces the gaps collected so far, which mean nothing without an even grid.
    placement.gaps = { SliceGap{ sorted[worst - 1], sorted[worst], placement.step, 0 } };
    return placement;
  }
  placement.kind = SlicePlacement::Regular;
  placement.index.assign(headers.size(), 0);
  for (std::size_t i = 0; i < order.size(); ++i)
    placement.index[order[i]] = grid[i];
  return placement;
}

namespace
{

// One attribute that names a refused file: its tag, and the longest value
// it may hold.
struct NamingAttribute
{
  uint16_t    group, element;
  const char *vr;
  uint32_t    longest;
};
// After the first row, these are the tags SeriesIdentifier reads. A tag added there is needed here
// too, or a damaged file's identifier would no longer match its series.
constexpr NamingAttribute kNamingAttributes[] = {
  { 0x0008, 0x0018, "UI", 64 }, { 0x0020, 0x000E, "UI", 64 }, { 0x0020, 0x0011, "IS", 12 },
  { 0x0018, 0x0024, "SH", 16 }, { 0x0018, 0x0050, "DS", 16 }, { 0x0028, 0x0010, "US", 2 },
  { 0x0028, 0x0011, "US", 2 },
};

uint16_t
Little16(const uint8_t *p)
{
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The value of the first element with that tag whose header (explicit VR
// with the attribute's VR, or implicit) and length fit; false when none.
bool
FindValue(const std::vector<uint8_t> &bytes, const NamingAttribute &a, std::string &value)
{
  const uint8_t tag[4] = { uint8_t(a.group & 0xFF), uint8_t(a.group >> 8), uint8_t(a.element & 0xFF),
                           uint8_t(a.element >> 8) };
  // Moves byte by byte instead of from element to element, because a damaged length would lead
  // such a walk astray.
  for (std::size_t at = 0; at + 8 <= bytes.size(); ++at)
  {
    if (std::memcmp(&bytes[at], tag, 4) != 0)
      continue;
    std::size_t start = 0;
    uint32_t    length = 0;
    // These VRs have a two-byte length in explicit encoding; a VR with a four-byte length would
    // need a branch of its own.
    if (bytes[at + 4] == uint8_t(a.vr[0]) && bytes[at + 5] == uint8_t(a.vr[1]))
    {
      start = at + 8;
      length = Little16(&bytes[at + 6]);
    }
    else
    {
      start = at + 8;
      length = uint32_t(Little16(&bytes[at + 4])) | uint32_t(Little16(&bytes[at + 6])) << 16;
    }
    // Also drops most chance matches: the letters LO read as an implicit length give 20300, far
    // above any limit in the table. The subtraction cannot wrap, since start is at most the size.
    if (length == 0 || length > a.longest || length > bytes.size() - start)
      continue;
    const char *p = reinterpret_cast<const char *>(&bytes[start]);
    // Binary numbers become decimal text, bytes 00 02 giving "512"; other values are cut at their
    // first NUL, which removes the padding of a UID.
    if (std::strcmp(a.vr, "US") == 0)
      value = length == 2 ? std::to_string(Little16(&bytes[start])) : std::string();
    else
      value.assign(p, strnlen(p, length));
    if (!value.empty())
      return true;
  }
  return false;
}

} // namespace

bool
NameUnreadableFile(const std::string &path, DicomHeader &header)
{
  header = DicomHeader();
  header.SetFileName(path);
  // A DICOM file opens with its preamble, or straight with the meta group
  // or the identifying group: other files are no slices, and are not read.
  std::ifstream        in(path, std::ios::binary);
  std::vector<uint8_t> bytes(132);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short file keeps only the bytes it had, and one that cannot be opened keeps none and is
  // turned away below.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  const bool preamble = bytes.size() == 132 && std::memcmp(&bytes[128], "DICM", 4) == 0;
  const bool dataSet = bytes.size() >= 2 && (bytes[0] == 0x02 || bytes[0] == 0x08) && bytes[1] == 0x00;
  if (!preamble && !dataSet)
    return false;
  // The attributes that name a series stand in the first part of a header,
  // before the large private and pixel data.
  constexpr std::size_t kLooked = std::size_t(1) << 20;
  // Reading goes on behind the bytes already held, so the search covers at most the first 1 MiB,
  // opening bytes included.
  const std::size_t     start = bytes.size();
  bytes.resize(kLooked);
  in.read(reinterpret_cast<char *>(bytes.data() + start), static_cast<std::streamsize>(kLooked - start));
  bytes.resize(start + static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  for (const NamingAttribute &a : kNamingAttributes)
  {
    std::string value;
    if (FindValue(bytes, a, value))
      header.SetEntryValue(a.group, a.element, value);
  }
  return preamble || header.HasEntry(0x0020, 0x000E);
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
    // True only until the first detail is added, so one "." parts the UID from all details, which
    // follow each other directly: 1.2.3 with 4, 5.0, 512 and 512 gives 1.2.3.45.0512512.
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
  // The map's key order gives the result its ascending order.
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
