// The ROI mask files: every format the save dialog offers written and read
// back (by our reader and by ITK's), masks of other word types cast to
// unsigned char, and damaged GIPL headers refused before any allocation.
#include "modules/LesionSegmentationEditor/RoiMaskFile.h"

#include "modules/LesionSegmentationEditor/tests/MaskFileSupport.h"
#include "vox/Kestrane.h"

#include <gtest/gtest.h>
#include <itkGiplImageIO.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>


#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// Three different extents, so a reader or writer that swaps axes is caught. They make 600 voxels.
constexpr unsigned NX = 12, NY = 10, NZ = 5;

// Labels 0 to 6 in stripes, voxel sizes 0.9 x 1.1 x 2.5 mm.
std::unique_ptr<vox::Kestrane> makeMask()
{
  auto mask = std::make_unique<vox::Kestrane>(NX, NY, NZ, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 0.9f, 1.1f, 2.5f);
  auto* v = static_cast<unsigned char*>(mask->data);
  // Each stripe is 7 voxels long: indices 0 to 6 hold 0, 7 to 13 hold 1, 42 to 48 hold 6, and 49
  // starts again at 0. As 7 does not divide the row length of 12, neighbouring rows differ and a
  // shifted row shows.
  for (size_t i = 0; i < mask->voxelCount(); ++i) v[i] = static_cast<unsigned char>((i / 7) % 7);
  return mask;
}

// Copies one byte per voxel, so the mask must be of type unsigned char; a wider type would yield
// only the front part of its data.
std::vector<unsigned char> bytesOf(const vox::Kestrane& mask)
{
  const auto* v = static_cast<const unsigned char*>(mask.data);
  return std::vector<unsigned char>(v, v + mask.voxelCount());
}

// Lists names without their folder, and does not descend into subfolders. The set makes the
// comparison independent of directory order.
std::set<std::string> filesIn(const fs::path& folder)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

using mask_test::ItkMask;
using mask_test::readWithItk;

// Both libraries store x fastest, then y, then z, so the voxels can be compared as one flat run.
// The spacing needs a tolerance because ITK holds doubles and the mask floats.
void expectSameAsItk(const vox::Kestrane& mask, ItkMask* image)
{
  const auto size = image->GetLargestPossibleRegion().GetSize();
  EXPECT_EQ(NX, size[0]);
  EXPECT_EQ(NY, size[1]);
  EXPECT_EQ(NZ, size[2]);
  EXPECT_NEAR(mask.vx, image->GetSpacing()[0], 1e-5);
  EXPECT_NEAR(mask.vy, image->GetSpacing()[1], 1e-5);
  EXPECT_NEAR(mask.vz, image->GetSpacing()[2], 1e-5);
  const std::vector<unsigned char> expected = bytesOf(mask);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->GetBufferPointer()));
}

TEST(RoiMaskFile, EveryOfferedFormatRoundTripsAndLeavesNoTemporary)
{
  const fs::path folder = fs::current_path() / "formats";
  // Files from an earlier run would break the exact comparison of the folder's contents below.
  fs::remove_all(folder);
  fs::create_directories(folder);
  struct Row {
    const char* name;
    std::set<std::string> files;
  };
  const std::unique_ptr<vox::Kestrane> mask = makeMask();
  // Grows with each row, since the formats share one folder: after c.hdr it holds a.kes.gz, b.kes,
  // c.hdr and c.img. Any leftover temporary makes the sets differ.
  std::set<std::string> all;
  for (const Row& row : {Row{"a.kes.gz", {"a.kes.gz"}}, Row{"b.kes", {"b.kes"}}, Row{"c.hdr", {"c.hdr", "c.img"}},
                         Row{"d.gipl", {"d.gipl"}}, Row{"E.GIPL", {"E.GIPL"}}}) {
    SCOPED_TRACE(row.name);
    const std::string name = (folder / row.name).string();
    try {
      WriteRoiMask(*mask, name);
      // Written twice: the second replaces the first in place.
      WriteRoiMask(*mask, name);
    } catch (const vox::Exception& error) {
      // Prints the library's own message first, because FAIL leaves the test at once.
      error.print(std::cerr);
      FAIL() << "cannot write";
    }
    all.insert(row.files.begin(), row.files.end());
    EXPECT_EQ(all, filesIn(folder)) << "only the named files, no temporary";
    const std::unique_ptr<vox::Kestrane> back = ReadRoiMask(name);
    EXPECT_EQ(vox::WT_UNSIGNED_CHAR, back->wordType);
    EXPECT_EQ(NX, back->xdim);
    EXPECT_EQ(NY, back->ydim);
    EXPECT_EQ(NZ, back->zdim);
    EXPECT_FLOAT_EQ(mask->vx, back->vx);
    EXPECT_FLOAT_EQ(mask->vy, back->vy);
    EXPECT_FLOAT_EQ(mask->vz, back->vz);
    EXPECT_EQ(bytesOf(*mask), bytesOf(*back));
  }
  // Independent readers: ITK's GIPL IO and its NIfTI IO (which reads
  // Analyze 7.5 pairs).
  expectSameAsItk(*mask, readWithItk((folder / "d.gipl").string(), itk::GiplImageIO::New()));
  expectSameAsItk(*mask, readWithItk((folder / "c.hdr").string(), itk::NiftiImageIO::New()));
  // The compressed Kestrane file is gzip whose voxels end the stream.
  bool compressed = false;
  const std::string content = mask_test::gunzip((folder / "a.kes.gz").string(), compressed);
  EXPECT_TRUE(compressed);
  // The text header has to declare 8-bit voxels; the voxels themselves are checked from the end of
  // the content, so the header's length does not matter.
  EXPECT_NE(std::string::npos, content.find("TYPE=unsigned fixed\nPIXSIZE=8 bits\n"));
  const std::vector<unsigned char> expected = bytesOf(*mask);
  // Must be fatal: the comparison below starts 600 bytes before the end, which would lie ahead of
  // the buffer if the content were shorter.
  ASSERT_GE(content.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         reinterpret_cast<const unsigned char*>(content.data()) + content.size() - expected.size()));
}

TEST(RoiMaskFile, MasksOfOtherWordTypesAreCastToUnsignedChar)
{
  // Written by the image library in 16 bits, and by ITK as a 16-bit GIPL.
  vox::Kestrane wide(NX, NY, NZ, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1.0f, 1.0f, 2.0f);
  auto* w = static_cast<unsigned short*>(wide.data);
  // Values 0 to 3 fit into a byte, so the cast loses nothing and the result can be compared number
  // by number with the 16-bit source.
  for (size_t i = 0; i < wide.voxelCount(); ++i) w[i] = static_cast<unsigned short>(i % 4);
  wide.write("wide.kes");
  using Short = itk::Image<short, 3>;
  auto image = Short::New();
  Short::RegionType region;
  region.SetSize({{NX, NY, NZ}});
  image->SetRegions(region);
  image->Allocate();
  const double spacing[3] = {1.0, 1.0, 2.0};
  image->SetSpacing(spacing);
  std::copy(w, w + wide.voxelCount(), image->GetBufferPointer());
  auto writer = itk::ImageFileWriter<Short>::New();
  writer->SetInput(image);
  // Sets the GIPL writer explicitly, so the format does not depend on which ITK factories are
  // registered.
  writer->SetImageIO(itk::GiplImageIO::New());
  writer->SetFileName("wide.gipl");
  // ITK's pipeline is lazy: the file is written here, not by the setters above.
  writer->Update();
  for (const char* name : {"wide.kes", "wide.gipl"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<vox::Kestrane> mask = ReadRoiMask(name);
    EXPECT_EQ(vox::WT_UNSIGNED_CHAR, mask->wordType);
    EXPECT_EQ(1u, mask->vdim);
    EXPECT_FLOAT_EQ(2.0f, mask->vz);
    const auto* v = static_cast<const unsigned char*>(mask->data);
    EXPECT_TRUE(std::equal(w, w + wide.voxelCount(), v));
  }
}

// A valid GIPL file, and copies with its header damaged.
std::string giplBytes()
{
  // Leaves good.gipl in the working folder, where the test below reads it again as its undamaged
  // control.
  WriteRoiMask(*makeMask(), "good.gipl");
  std::ifstream in("good.gipl", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& name, const std::string& bytes)
{
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // reader opens it.
  std::ofstream(name, std::ios::binary) << bytes;
}

TEST(RoiMaskFile, UnreadableFilesThrowWithoutAllocating)
{
  const std::string good = giplBytes();
  // A 256-byte header plus 12 * 10 * 5 = 600 voxels makes 856 bytes. The damaged copies rely on
  // this layout.
  ASSERT_EQ(256u + NX * NY * NZ, good.size());
  std::string huge = good;
  // Big-endian 16-bit sizes open the header: 65535 x 65535 x 65535 voxels.
  for (int i = 0; i < 6; ++i) huge[static_cast<size_t>(i)] = '\xff';
  writeBytes("huge.gipl", huge);
  // One byte short, 855 instead of 856: the header is intact and only the voxel data falls short.
  // The next file ends inside the header itself.
  writeBytes("cut.gipl", good.substr(0, good.size() - 1));
  writeBytes("header.gipl", good.substr(0, 100));
  writeBytes("empty.kes.gz", "");
  writeBytes("text.kes.gz", "not an image at all");
  const std::unique_ptr<vox::Kestrane> mask = makeMask();
  mask->write("whole.kes.gz");
  std::ifstream whole("whole.kes.gz", std::ios::binary);
  const std::string compressed(std::istreambuf_iterator<char>(whole), {});
  // Half of a real compressed file: it starts as valid gzip and breaks off midway, unlike the text
  // file, which is not gzip at all.
  writeBytes("cut.kes.gz", compressed.substr(0, compressed.size() / 2));
  for (const char* name : {"huge.gipl", "cut.gipl", "header.gipl", "missing.gipl", "missing.kes.gz", "empty.kes.gz",
                           "text.kes.gz", "cut.kes.gz", ""}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadRoiMask(name), std::exception);
  }
  // The control: the intact file reads well, so the GIPL failures above come from the damage and
  // not from the reader refusing everything.
  EXPECT_NO_THROW(ReadRoiMask("good.gipl"));
}

TEST(RoiMaskFile, OnlyUnsignedCharMasksAreWrittenAndAFailedWriteKeepsTheOldFile)
{
  fs::remove_all("keep");
  fs::create_directories("keep");
  const std::unique_ptr<vox::Kestrane> mask = makeMask();
  WriteRoiMask(*mask, "keep/keep.gipl");
  // Same size as the good mask, so the word type is what gets it refused. It aims at the existing
  // file, which must survive the refusal.
  vox::Kestrane wide(NX, NY, NZ, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR);
  EXPECT_THROW(WriteRoiMask(wide, "keep/keep.gipl"), std::exception);
  EXPECT_THROW(WriteRoiMask(*mask, "keep/no-such-folder/x.gipl"), std::exception);
  EXPECT_EQ(bytesOf(*mask), bytesOf(*ReadRoiMask("keep/keep.gipl")));
  // Neither failed write may leave a partial or temporary file beside the old one.
  EXPECT_EQ((std::set<std::string>{"keep.gipl"}), filesIn("keep"));
}

}  // namespace
