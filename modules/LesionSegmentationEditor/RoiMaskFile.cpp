/*
 * Converts ROI masks between files and one-byte-per-voxel images. Reading splits on the name's
 * ending: a GIPL file has its magic number, dimensions and length checked before ITK loads the
 * voxels as float and they are cast to unsigned char, while other names go straight to the image
 * library. Both paths meet in a final check of word type and component count. Writing checks the
 * same two properties first, because the GIPL writer copies one byte per voxel without looking
 * again. Failures found here are thrown as vox::Exception, and ITK's own exceptions pass through.
 */
#include "modules/LesionSegmentationEditor/RoiMaskFile.h"

#include "itkAddOn/OutsideImageFile.h"

#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/imagefile/FileSystem.h"

#include <itkGiplImageIO.h>
#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

// What a GIPL file holds before its voxels.
constexpr std::uintmax_t GiplHeaderBytes = 256;

using MaskImage = itk::Image<unsigned char, 3>;
using ReadImage = itk::Image<float, 3>;

bool EndsWithNoCase(const std::string& text, const std::string& end)
{
  // Must come first: with a text shorter than the ending, the start iterator below would lie
  // before the text's beginning.
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) {
                      // The casts matter: tolower is undefined for a negative char, which a
                      // non-ASCII byte in a file name can be.
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

[[noreturn]] void Fail(const char* location, const std::string& message)
{
  throw vox::Exception(location, message);
}

std::uintmax_t FileSize(const std::string& name)
{
  struct stat info;
  // Directories, pipes and devices are refused too, since st_size gives a usable length for the
  // later checks on regular files.
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) Fail("ReadRoiMask", "cannot open " + name);
  return static_cast<std::uintmax_t>(info.st_size);
}

// The GIPL magic number closes the header (either of its two values, big
// endian).  ITK's own test also wants a lower-case ending, which the save
// dialog does not impose.
bool HasGiplMagic(const std::string& name, std::uintmax_t fileBytes)
{
  if (fileBytes < GiplHeaderBytes) return false;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return false;
  unsigned char bytes[4] = {0, 0, 0, 0};
  // Offset 252 plus 4 bytes ends exactly at the 256-byte header's end.
  const bool read = std::fseek(file, 252, SEEK_SET) == 0 && std::fread(bytes, 1, 4, file) == 4;
  std::fclose(file);
  // Built byte by byte, so the host's byte order plays no part. The casts come before the shifts
  // because a byte such as 0xef, promoted to int, would not fit when shifted by 24.
  const uint32_t magic = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return read && (magic == 0xefffe9b0u || magic == 0x2ae389b8u);
}

// A voxel size from a file: finite, positive and within float's range.
float VoxelSize(double spacing, const std::string& name)
{
  // The upper bound is tested on the double, since converting a value beyond float's range is
  // undefined.
  if (!std::isfinite(spacing) || spacing <= 0.0 || spacing > static_cast<double>(FLT_MAX))
    Fail("ReadRoiMask", "invalid voxel size in " + name);
  return static_cast<float>(spacing);
}

// The GIPL header is read and checked against the file's size before ITK
// allocates the voxels it announces.
std::unique_ptr<vox::Kestrane> ReadGiplMask(const std::string& name)
{
  const std::uintmax_t fileBytes = FileSize(name);
  if (!HasGiplMagic(name, fileBytes)) Fail("ReadRoiMask", "not a GIPL image: " + name);
  auto io = itk::GiplImageIO::New();
  io->SetFileName(name);
  io->ReadImageInformation();
  const unsigned dimensions = io->GetNumberOfDimensions();
  if (dimensions < 1) Fail("ReadRoiMask", "no dimensions in " + name);
  // Starts as the bytes of one voxel and is multiplied by each dimension. Two-byte voxels in 256 x
  // 256 x 100 give 13,107,200, so the file must hold at least 13,107,456 bytes with its header.
  std::uintmax_t bytes = io->GetComponentSize() * std::max(1u, io->GetNumberOfComponents());
  // Axes the file does not have keep length 1, so a 2-D file becomes a single slice.
  unsigned size[3] = {1, 1, 1};
  for (unsigned d = 0; d < dimensions; ++d) {
    const std::uintmax_t n = io->GetDimensions(d);
    if (n == 0 || n > std::numeric_limits<uint32_t>::max()) Fail("ReadRoiMask", "invalid size in " + name);
    if (d >= 3 && n != 1) Fail("ReadRoiMask", "more than three dimensions in " + name);
    // Divides before multiplying, so that the product cannot wrap round to a small number and pass
    // the length check below.
    if (bytes > std::numeric_limits<std::uintmax_t>::max() / n) Fail("ReadRoiMask", "size too large in " + name);
    bytes *= n;
    if (d < 3) size[d] = static_cast<unsigned>(n);
  }
  // The header length is compared before it is subtracted, as the unsigned difference would
  // otherwise wrap. Extra bytes after the voxels are accepted.
  if (bytes == 0 || fileBytes < GiplHeaderBytes || bytes > fileBytes - GiplHeaderBytes)
    Fail("ReadRoiMask", "truncated GIPL image: " + name);
  float spacing[3] = {1.0f, 1.0f, 1.0f};
  for (unsigned d = 0; d < std::min(dimensions, 3u); ++d) spacing[d] = VoxelSize(io->GetSpacing(d), name);

  ReadImage::Pointer image = lumivex::ReadOutsideImage<ReadImage>(name, nullptr, io);
  const auto region = image->GetLargestPossibleRegion().GetSize();
  // The copy below takes its length from the header's sizes, so an image of another size could be
  // read past its end.
  if (region[0] != size[0] || region[1] != size[1] || region[2] != size[2])
    Fail("ReadRoiMask", "unexpected size read from " + name);
  auto mask = std::make_unique<vox::Kestrane>(size[0], size[1], size[2], vox::WT_FLOAT, 1, VM_SCALAR, spacing[0],
                                              spacing[1], spacing[2]);
  // A plain copy works because both buffers hold one float per voxel; the cast to unsigned char
  // has to follow it.
  std::memcpy(mask->data, image->GetBufferPointer(), mask->voxelCount() * sizeof(float));
  mask->convertType(vox::WT_UNSIGNED_CHAR);
  return mask;
}

void WriteGiplMask(vox::Kestrane& mask, const std::string& name)
{
  auto image = MaskImage::New();
  MaskImage::RegionType region;
  region.SetSize({{mask.xdim, mask.ydim, mask.zdim}});
  image->SetRegions(region);
  const double spacing[3] = {mask.vx, mask.vy, mask.vz};
  image->SetSpacing(spacing);
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), mask.data, mask.voxelCount());

  // The temporary sits beside the target (so that the rename stays on one
  // file system) and keeps its ending; a failed write leaves the stored
  // mask as it was.
  const imagefile::WriteStatus status = imagefile::WriteThroughTemporary(name, [&](const std::string& temporary) {
    auto writer = itk::ImageFileWriter<MaskImage>::New();
    writer->SetImageIO(itk::GiplImageIO::New());
    writer->SetFileName(temporary);
    writer->SetInput(image);
    writer->Update();
    // Reached when Update has not thrown, which is how ITK reports a failed write.
    return true;
  });
  if (status == imagefile::WriteStatus::NotCreated) Fail("WriteRoiMask", "cannot create a file beside " + name);
  if (status != imagefile::WriteStatus::Written) Fail("WriteRoiMask", "cannot replace " + name);
}

}  // namespace

bool IsGiplMaskName(const std::string& name) { return EndsWithNoCase(name, ".gipl"); }

std::unique_ptr<vox::Kestrane> ReadRoiMask(const std::string& name)
{
  // The image library reads the standard input for an empty name.
  if (name.empty()) Fail("ReadRoiMask", "no file name");
  std::unique_ptr<vox::Kestrane> mask =
      IsGiplMaskName(name) ? ReadGiplMask(name) : std::make_unique<vox::Kestrane>(TclString(name.c_str()));
  // A GIPL mask already meets this. The test is repeated after the cast, so an image that still
  // has several components is refused instead of returned.
  if (mask->wordType != vox::WT_UNSIGNED_CHAR || mask->vdim != 1) mask->convertType(vox::WT_UNSIGNED_CHAR);
  if (mask->wordType != vox::WT_UNSIGNED_CHAR || mask->vdim != 1)
    Fail("ReadRoiMask", "not a mask of one label per voxel: " + name);
  return mask;
}

void WriteRoiMask(vox::Kestrane& mask, const std::string& name)
{
  if (mask.wordType != vox::WT_UNSIGNED_CHAR || mask.vdim != 1)
    Fail("WriteRoiMask", "an ROI mask holds one unsigned char per voxel");
  if (IsGiplMaskName(name))
    WriteGiplMask(mask, name);
  else
    mask.write(name.c_str());
}
