/*
 * Keeps the six image sets of the current exam in step with the files they were read from.
 * ClearFor empties the sets and takes a snapshot of the identity of the ten input files; HeldFor
 * and ChangedInput later compare that snapshot with the files on disk. InputFiles fixes the order
 * of the list, so m_HeldInputs[i] always speaks for the i-th name it returns.
 */
#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorImages.h"

LesionsSegmentorImages::~LesionsSegmentorImages() = default;

void LesionsSegmentorImages::AllocateSlots()
{
  Atlases.allocate(AtlasSlots);
  Sequences.allocate(SequenceSlots);
  Registered.allocate(RegisteredSlots);
  RegisteredAtlases.allocate(RegisteredAtlasSlots);
  Results.allocate(ResultSlots);
  Unbiased.allocate(UnbiasedSlots);
  ResultsPass = 0;
}

void LesionsSegmentorImages::Clear()
{
  Sequences.clear();
  Atlases.clear();
  Registered.clear();
  Unbiased.clear();
  RegisteredAtlases.clear();
  Results.clear();
  ResultsPass = 0;
}

void LesionsSegmentorImages::ClearFor(const std::string& imagePrefix, const std::string& neededFilesPath)
{
  Clear();
  m_HeldPrefix = imagePrefix;
  m_HeldNeededFiles = neededFilesPath;
  m_HeldInputs.clear();
  for (const std::string& file : InputFiles(imagePrefix, neededFilesPath))
    m_HeldInputs.push_back(imagefile::IdentifyFile(file));
}

bool LesionsSegmentorImages::HeldFor(const std::string& imagePrefix, const std::string& neededFilesPath) const
{
  if (imagePrefix != m_HeldPrefix || neededFilesPath != m_HeldNeededFiles) return false;
  return ChangedInput().empty();
}

std::string LesionsSegmentorImages::ChangedInput() const
{
  const std::vector<std::string> files = InputFiles(m_HeldPrefix, m_HeldNeededFiles);
  // The sizes differ only before the first ClearFor, when the snapshot is empty and InputFiles
  // still gives ten names; nothing can have changed then.
  if (files.size() != m_HeldInputs.size()) return std::string();
  for (size_t i = 0; i < files.size(); ++i) {
    const imagefile::FileIdentity now = imagefile::IdentifyFile(files[i]);
    // A file missing until now was read for none of the held images: from
    // now on they may come from it.
    if (!m_HeldInputs[i].exists) m_HeldInputs[i] = now;
    if (!imagefile::SameFile(m_HeldInputs[i], now)) return files[i];
  }
  return std::string();
}

const imagefile::FileIdentity* LesionsSegmentorImages::HeldIdentity(const std::string& file) const
{
  const std::vector<std::string> files = InputFiles(m_HeldPrefix, m_HeldNeededFiles);
  // The result points into m_HeldInputs, so it must not be kept across a ClearFor, which refills
  // that vector. The second bound covers an empty snapshot.
  for (size_t i = 0; i < files.size() && i < m_HeldInputs.size(); ++i)
    if (files[i] == file) return &m_HeldInputs[i];
  return nullptr;
}

std::vector<std::string> LesionsSegmentorImages::InputFiles(const std::string& imagePrefix,
                                                            const std::string& neededFilesPath)
{
  std::vector<std::string> files;
  // The names are appended directly, so the prefix and the folder must already end in whatever
  // separates them from the file name.
  for (const char* code : {"FST2", "FSDP", "T13D", "T2FL"}) files.push_back(imagePrefix + code + ".kes.gz");
  for (const char* atlas : AtlasNames) files.push_back(neededFilesPath + atlas + ".kes.gz");
  return files;
}

bool LesionsSegmentorImages::SameSize(const vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
{
  // Three zeros stand for "no reference yet": LoadAtlOri passes them for its first atlas, which
  // then sets the reference for the other five.
  if (x == 0 && y == 0 && z == 0) return true;
  return image.xdim == x && image.ydim == y && image.zdim == z;
}

bool LesionsSegmentorImages::SameVoxelSize(const vox::Kestrane& image, float vx, float vy, float vz)
{
  if (vx == 0.0f && vy == 0.0f && vz == 0.0f) return true;
  return image.vx == vx && image.vy == vy && image.vz == vz;
}
