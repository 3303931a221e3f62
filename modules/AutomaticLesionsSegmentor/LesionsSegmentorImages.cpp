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
}

bool LesionsSegmentorImages::HeldFor(const std::string& imagePrefix, const std::string& neededFilesPath) const
{
  return imagePrefix == m_HeldPrefix && neededFilesPath == m_HeldNeededFiles;
}

bool LesionsSegmentorImages::SameSize(const vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
{
  if (x == 0 && y == 0 && z == 0) return true;
  return image.xdim == x && image.ydim == y && image.zdim == z;
}

bool LesionsSegmentorImages::SameVoxelSize(const vox::Kestrane& image, float vx, float vy, float vz)
{
  if (vx == 0.0f && vy == 0.0f && vz == 0.0f) return true;
  return image.vx == vx && image.vy == vy && image.vz == vz;
}
