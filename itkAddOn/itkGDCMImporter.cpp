/*
 * Turns a folder of DICOM files into a list of volumes, one per series, and writes them out. Scan
 * reads only headers and fills the list; the voxels come later, when UpdateVolumes asks each
 * volume to build its image. SplitVolume replaces a volume that holds several slices per position
 * by one volume per repetition. These methods share m_Volumes, and splitting or removing shifts
 * the positions in it, so an index for Save holds only until the next such change. Loops over
 * several volumes print a failure to the standard error stream and go on, while the calls for a
 * single volume throw.
 */
#include "itkAddOn/itkGDCMImporter.h"

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomSeries.h"

#include <itkGDCMImageIOFactory.h>
#include <itkMacro.h>
#include <itkObjectFactoryBase.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>
#include <memory>

#include <sys/stat.h>

namespace itk
{

namespace
{

// The SOP Instance UID of a header, trailing blanks removed; empty when absent.
std::string
InstanceUid(const lumivex::DicomHeader &header)
{
  std::string uid = header.HasEntry(0x0008, 0x0018) ? header.GetEntryValue(0x0008, 0x0018) : std::string();
  // For a value of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased and the UID counts as absent.
  uid.erase(uid.find_last_not_of(' ') + 1);
  return uid;
}

// A slice the check refused, named by the header before its Pixel Data.
struct RefusedSlice
{
  lumivex::DicomHeader header;
  std::string          reason;
  bool                 told = false; // listed with its series' volume
};

} // namespace

GDCMImporter::GDCMImporter()
{
  // Lets ITK's object factory offer the GDCM image IO to file readers; the registration holds for
  // the whole process, not just this importer.
  ObjectFactoryBase::RegisterFactory(GDCMImageIOFactory::New());
}

// Joins number, series date, modality and sequence name with underscores. With k = 2, no date,
// modality MR and sequence "ep 2d/a" the result is "#2_nodate_MR_ep2d_a".
std::string
GDCMImporter::VolumeName(const lumivex::DicomHeader &first, unsigned int k)
{
  std::string date = first.GetEntryValue(0x0008, 0x0021);
  if (date == lumivex::DicomHeader::Unfound || date.empty())
    date = "nodate";
  const std::string modality = first.GetEntryValue(0x0008, 0x0060);
  std::string       sequence = first.GetEntryValue(0x0018, 0x0024);
  if (sequence == lumivex::DicomHeader::Unfound || sequence.empty())
    sequence = std::to_string(k);
  const std::string raw = "#" + std::to_string(k) + "_" + date + "_" + modality + "_" + sequence;
  std::string       name;
  for (char c : raw)
  {
    if (c == ' ')
      continue;
    // SaveAll uses the name as a file name, so path separators and colons must not survive in it.
    name += (c == '/' || c == '\\' || c == ':') ? '_' : c;
  }
  if (name.empty())
    name = "NotAValidName";
  return name;
}

void
GDCMImporter::AddVolume(const std::string &name, const FileNamesContainer &fileNames, const HeaderList &headers,
                        ImageType *image)
{
  try
  {
    DICOMVolume::Pointer volume = DICOMVolume::New();
    volume->SetName(name);
    volume->SetFileNames(fileNames);
    volume->SetFileList(headers);
    // FillTags reads the first header, so the file list has to be set before it.
    volume->FillTags();
    if (image != nullptr)
      volume->SetImage(image);
    // The volume joins the list only once it is filled; an exception above leaves the list as it
    // was.
    m_Volumes.push_back(volume);
  }
  catch (ExceptionObject &e)
  {
    // The detailed error goes to the standard error stream, because the exception thrown next
    // carries only a general text.
    std::cerr << e << std::endl;
    throw ExceptionObject(__FILE__, __LINE__, "Error in GDCMImporter::AddVolume()", "Unknown");
  }
}

void
GDCMImporter::Scan()
{
  this->UpdateProgress(0.05f);
  // Without a folder name the scan ends here, before the volumes and notes of an earlier scan are
  // cleared.
  if (m_InputDirectory.empty())
  {
    itkWarningMacro(<< "Input directory not set !" << std::endl << "No scan performed." << std::endl);
    return;
  }
  this->ClearVolumes();
  m_ScanNotes.clear();
  this->UpdateProgress(0.1f);
  struct stat info;
  if (::stat(m_InputDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
  {
    itkWarningMacro(<< "Input directory is not a directory: " << m_InputDirectory);
    return;
  }

  // The series source: one header record per readable DICOM file, and one
  // per instance: a file with the SOP Instance UID of a file read before it
  // (the same slice in another transfer syntax) would put its slice into
  // the volume twice.  What is left out is named in the log window.
  // Every file that looks like DICOM but no header read accepts is a slice
  // lost: named with its series, so that the wizard tells what the series
  // lost.  The header up to the Pixel Data names one that the check refused
  // at or after it (cut short, stray bytes after its padding); the tags of
  // its series identifier name one damaged before it.
  HeaderList                         headers;
  std::vector<RefusedSlice>          refused;
  std::map<std::string, std::string> instances; // SOP Instance UID -> first file
  for (const std::string &path : lumivex::ListFolderFiles(m_InputDirectory, m_Recursive))
  {
    auto                          header = std::make_shared<lumivex::DicomHeader>();
    std::string                   error;
    // The check result is kept, since both the full read and the fallback that reads up to the
    // Pixel Data need it.
    const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(path);
    if (!lumivex::DicomHeader::Read(path, check, *header, error))
    {
      std::cerr << "Skipped " << path << ": " << error << std::endl;
      lumivex::DicomHeader named;
      std::string          ignored;
      // The second way to name the file is tried when the first does not apply or fails, so it
      // also covers a file that passed the check but whose header could not be read. A file that
      // neither can name appears in the log alone.
      if ((!check.accepted && check.hasPixelData &&
           lumivex::DicomHeader::ReadUpToPixelData(path, check, named, ignored)) ||
          lumivex::NameUnreadableFile(path, named))
        refused.push_back({ std::move(named), error });
      continue;
    }
    const std::string uid = InstanceUid(*header);
    // Files without a UID cannot be compared, so they skip the duplicate test and are kept.
    if (!uid.empty())
    {
      // emplace does not overwrite: the first file listed with a UID stays, and a later one finds
      // that file's path here for the message.
      const auto first = instances.emplace(uid, path);
      if (!first.second)
      {
        std::cerr << "Skipped " << path << ": the same instance (SOP Instance UID " << uid << ") as "
                  << first.first->second << std::endl;
        continue;
      }
    }
    headers.push_back(std::move(header));
  }
  // A refused copy of an instance that was read is no loss.
  refused.erase(std::remove_if(refused.begin(), refused.end(),
                               [&](const RefusedSlice &slice) { return instances.count(InstanceUid(slice.header)) > 0; }),
                refused.end());
  std::vector<lumivex::DicomSeries> series = lumivex::GroupSeries(headers);
  headers.clear();
  this->UpdateProgress(0.2f);
  this->UpdateProgress(0.3f);
  this->UpdateProgress(0.0f);

  const std::size_t n = series.size();
  for (std::size_t k = 0; k < n; ++k)
  {
    HeaderList &list = series[k].headers;
    // Ordering comes before the names are collected, so that file names and headers match entry by
    // entry, as DICOMVolume requires.
    lumivex::OrderFileList(list);
    FileNamesContainer fileNames;
    for (const lumivex::DicomHeaderPointer &header : list)
      fileNames.push_back(header->GetFileName());
    // The number is the position of the series, not of the volume: if series 1 is left out below,
    // the names go from #0 to #2.
    const std::string name = VolumeName(*list.front(), static_cast<unsigned int>(k));

    bool multiFrame = false;
    for (const lumivex::DicomHeaderPointer &header : list)
    {
      // One header with all three sizes different from 1 is enough to leave out the series: 64 x
      // 64 x 30 does, 256 x 256 x 1 does not.
      if (header->GetXSize() != 1 && header->GetYSize() != 1 && header->GetZSize() != 1)
      {
        multiFrame = true;
        break;
      }
    }
    if (multiFrame)
    {
      itkWarningMacro(<< std::endl
                      << "file : " << fileNames.front() << std::endl
                      << "cannot import 3D (or 2D+t) DICOM files !" << std::endl
                      << "volume " << name << " will not be imported" << std::endl);
      m_ScanNotes.push_back(name + ": its files hold several frames each (3-D or 2-D+t), which cannot be imported; "
                                   "it is left out.");
      continue;
    }
    // The null image means no voxels are read during the scan. AddVolume appends, so the loop
    // below finds this series' volume at the back of the list.
    this->AddVolume(name, fileNames, list, nullptr);
    for (RefusedSlice &slice : refused)
      if (!slice.told && lumivex::SeriesIdentifier(slice.header) == series[k].id)
      {
        m_Volumes.back()->AddLeftOutFile({ slice.header.GetFileName(), slice.reason });
        slice.told = true;
      }
    this->UpdateProgress(static_cast<float>(k) / static_cast<float>(n));
  }
  // What remains are files whose series gave no volume, either because no other file of it could
  // be read or because it was left out as multi-frame.
  for (const RefusedSlice &slice : refused)
    if (!slice.told)
      m_ScanNotes.push_back(slice.header.GetFileName() + " was left out: " + slice.reason +
                            (slice.header.HasEntry(0x0020, 0x000E)
                               ? std::string()
                               : std::string("; which series it belongs to cannot be read from it.")));
}

namespace
{

// Reads up to three numbers as "%f \%f \%f " does, in the C locale: each
// number may be preceded by blanks, and blanks may stand before each
// backslash.
int
ReadPosition(const std::string &text, float out[3])
{
  std::size_t at = 0;
  int         count = 0;
  while (count < 3)
  {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
    std::istringstream number(text.substr(at));
    number.imbue(std::locale::classic());
    float v = 0;
    if (!(number >> v))
      break;
    out[count++] = v;
    // A number that ends the text sets the end-of-file flag, after which tellg gives -1; the whole
    // rest then counts as used.
    const std::streamoff used = number.eof() ? std::streamoff(text.size() - at) : std::streamoff(number.tellg());
    at += static_cast<std::size_t>(used);
    if (count == 3)
      break;
    while (at < text.size() && text[at] == ' ')
      ++at;
    if (at >= text.size() || text[at] != '\\')
      break;
    ++at;
  }
  return count;
}

std::string
PositionKey(const float position[3])
{
  std::ostringstream key;
  key.imbue(std::locale::classic());
  // Default formatting keeps six significant digits, so tiny differences do not part slices of one
  // position: 123.4567 and 123.4571 both become 123.457.
  key << position[0] << "\\" << position[1] << "\\" << position[2];
  return key.str();
}

std::size_t
Digits(std::size_t v)
{
  std::size_t digits = 1;
  while (v >= 10)
  {
    v /= 10;
    ++digits;
  }
  return digits;
}

bool
SafeComponent(const std::string &name)
{
  // SaveAll appends the name to its folder, so it must be a single entry directly inside it.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

std::vector<std::pair<std::string, GDCMImporter::HeaderList>>
GDCMImporter::GroupByPosition(const HeaderList &headers)
{
  // Within a group the headers keep the order of the input list. SplitVolume relies on that: entry
  // j of each group is taken as repetition j. The groups themselves come out sorted by key text,
  // not by distance.
  std::map<std::string, HeaderList> groups;
  for (const lumivex::DicomHeaderPointer &header : headers)
  {
    std::string text;
    if (header->HasEntry(0x0020, 0x0032))
      text = header->GetEntryValue(0x0020, 0x0032);
    else
    {
      std::cerr << "Unfound Image Position Patient (0020,0032)" << std::endl;
      if (!header->HasEntry(0x0020, 0x0030))
      {
        std::cerr << "Unfound Image Position (RET) (0020,0030)" << std::endl;
        break;
      }
      text = header->GetEntryValue(0x0020, 0x0030);
    }
    float position[3];
    if (ReadPosition(text, position) < 3)
    {
      std::cerr << "Wrong number for Position : [" << text << "]" << std::endl;
      break;
    }
    groups[PositionKey(position)].push_back(header);
  }
  return std::vector<std::pair<std::string, HeaderList>>(groups.begin(), groups.end());
}

void
GDCMImporter::RemoveVolume(DICOMVolume *volume)
{
  auto found = std::find_if(m_Volumes.begin(), m_Volumes.end(),
                            [volume](const DICOMVolume::Pointer &v) { return v.GetPointer() == volume; });
  if (found == m_Volumes.end())
  {
    std::cerr << "Error: Cannot find dicom volume to be removed from input list." << std::endl;
    return;
  }
  (*found)->SetImage(nullptr);
  // The image was dropped first, so a caller that still holds the volume does not keep its voxels
  // in memory through it.
  m_Volumes.erase(found);
}

void
GDCMImporter::SplitVolume(DICOMVolume *volume)
{
  if (volume == nullptr)
  {
    std::cerr << "Error: Cannot find dicom volume in input list." << std::endl;
    return;
  }
  const std::vector<std::pair<std::string, HeaderList>> groups = GroupByPosition(volume->GetFileList());

  // Repetition numbers are padded to the digits of the largest group, so
  // that one repetition keeps one name across all positions even when the
  // groups differ in size.
  std::size_t largest = 0;
  for (const auto &group : groups)
    largest = std::max(largest, group.second.size());
  // The highest number is the group size less one: 12 repetitions give 11, so two digits and names
  // like "_item_03". The test for 0 keeps the subtraction from wrapping.
  const std::size_t                 width = Digits(largest > 0 ? largest - 1 : 0);
  std::map<std::string, HeaderList> items;
  // Turns the grouping around, from slices by position to slices by repetition: 30 positions with
  // 2 slices each become 2 items of 30 headers.
  for (const auto &group : groups)
  {
    for (std::size_t j = 0; j < group.second.size(); ++j)
    {
      std::string number = std::to_string(j);
      number.insert(0, width - number.size(), '0');
      items[volume->GetName() + "_item_" + number].push_back(group.second[j]);
    }
  }
  VolumeList made;
  // The map goes through its names in text order, which the padding makes the same as the order of
  // the repetitions.
  for (auto &item : items)
  {
    HeaderList &headers = item.second;
    lumivex::OrderFileList(headers);
    FileNamesContainer fileNames;
    for (const lumivex::DicomHeaderPointer &header : headers)
      fileNames.push_back(header->GetFileName());
    DICOMVolume::Pointer part = DICOMVolume::New();
    part->SetName(item.first);
    part->SetFileList(headers);
    part->SetFileNames(fileNames);
    part->FillTags();
    // Which repetition a left-out file belonged to is unknown: each part
    // names it.
    for (const DICOMVolume::LeftOutFile &file : volume->GetLeftOutFiles())
      part->AddLeftOutFile(file);
    made.push_back(part);
  }
  auto found = std::find_if(m_Volumes.begin(), m_Volumes.end(),
                            [volume](const DICOMVolume::Pointer &v) { return v.GetPointer() == volume; });
  if (found == m_Volumes.end())
  {
    std::cerr << "Error: Cannot find dicom volume in input list." << std::endl;
    return;
  }
  DICOMVolume::Pointer keep = volume; // alive until removed
  // The parts take the volume's place in the list: A, V, B becomes A, V, part 0, part 1, B and
  // then loses V. The insertion can move the list's storage and make found invalid, so
  // RemoveVolume searches again.
  m_Volumes.insert(found + 1, made.begin(), made.end());
  this->RemoveVolume(keep);
}

void
GDCMImporter::UpdateVolumes()
{
  this->UpdateProgress(0.0f);
  const std::size_t n = m_Volumes.size();
  for (std::size_t i = 0; i < n; ++i)
  {
    try
    {
      m_Volumes[i]->UpdateImage();
      this->UpdateProgress(static_cast<float>(i) / static_cast<float>(n));
    }
    catch (ExceptionObject &e)
    {
      // A volume that fails stays in the list without an image, and the next ones are still built.
      std::cerr << e << std::endl;
    }
  }
}

void
GDCMImporter::Save(int index, const std::string &fileName)
{
  // The negative test comes first, because the cast would turn -1 into a huge index.
  if (index < 0 || static_cast<std::size_t>(index) >= m_Volumes.size())
    throw ExceptionObject(__FILE__, __LINE__, "Error in GDCMImporter::Save(): Index is out of range.", "Unknown");
  try
  {
    m_Volumes[static_cast<std::size_t>(index)]->Save(fileName);
  }
  catch (ExceptionObject &e)
  {
    std::cerr << e << std::endl;
    throw ExceptionObject(__FILE__, __LINE__, "Error in GDCMImporter::Save()", "Unknown");
  }
}

void
GDCMImporter::SaveAll(const std::string &directory)
{
  const std::size_t n = m_Volumes.size();
  for (std::size_t i = 0; i < n; ++i)
  {
    try
    {
      const std::string name = m_Volumes[i]->GetName();
      if (!SafeComponent(name))
        throw ExceptionObject(__FILE__, __LINE__, "Volume name is not a file name: " + name, "Unknown");
      this->Save(static_cast<int>(i), directory + "/" + name + ".hdr");
    }
    catch (ExceptionObject &e)
    {
      // One failed volume does not stop the rest. The caller gets no result, so failures show only
      // on the standard error stream.
      std::cerr << e << std::endl;
    }
    this->UpdateProgress(static_cast<float>(i) / static_cast<float>(n));
  }
}

// Frees this list's hold on the voxels but keeps names, files and tags, so UpdateVolumes can build
// the images again.
void
GDCMImporter::ReleaseImages()
{
  for (const DICOMVolume::Pointer &volume : m_Volumes)
    volume->SetImage(nullptr);
}

} // namespace itk
