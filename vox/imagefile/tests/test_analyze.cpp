// Analyze 7.5: header fields written and read, byte order, data file names,
// and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "FormatFixtures.h"
#include "vox/imagefile/AnalyzeFormat.h"

using namespace imagefile_testing;
using namespace format_fixtures;

namespace {

int16_t field16(const std::string &h, size_t offset) {
  int16_t v;
  std::memcpy(&v, h.data() + offset, 2);
  return v;
}

int32_t field32(const std::string &h, size_t offset) {
  int32_t v;
  std::memcpy(&v, h.data() + offset, 4);
  return v;
}

// A little-endian header as the published layout has it.
std::string header(int datatype, int bitpix, int x, int y, int z, int volumes = 1,
                   float vx = 0.9f, float vy = 0.9f, float vz = 3.0f) {
  std::string h(348, '\0');
  auto put16 = [&](size_t at, int v) { h.replace(at, 2, le16(static_cast<unsigned>(v) & 0xFFFF)); };
  auto putFloat = [&](size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    h.replace(at, 4, le32(u));
  };
  h.replace(0, 4, le32(348));
  put16(40, 4);
  put16(42, x);
  put16(44, y);
  put16(46, z);
  put16(48, volumes);
  put16(70, datatype);
  put16(72, bitpix);
  putFloat(80, vx);
  putFloat(84, vy);
  putFloat(88, vz);
  return h;
}

// Reverses every field that header() sets, as a big-endian writer stores them.
std::string toBigEndian(std::string h) {
  auto swap = [&](size_t at, size_t n) { std::reverse(h.begin() + at, h.begin() + at + n); };
  swap(0, 4);
  for (size_t at = 40; at < 56; at += 2) swap(at, 2);
  swap(70, 2);
  swap(72, 2);
  for (size_t at = 76; at < 108; at += 4) swap(at, 4);
  return h;
}

struct WrittenType {
  const char *what;
  uint32_t wordSize, vdim;
  WORD_KIND kind;
  SIGN sign;
  int datatype;
};

class AnalyzeRoundTrip : public ::testing::TestWithParam<WrittenType> {};

TEST_P(AnalyzeRoundTrip, HeaderAndVoxelsComeBack) {
  const WrittenType &t = GetParam();
  const uint32_t x = 3, y = 2, z = 2;
  std::vector<uint8_t> voxels(x * y * z * t.vdim * t.wordSize);
  for (size_t i = 0; i < voxels.size(); i++) voxels[i] = static_cast<uint8_t>(i * 7 + 1);
  if (t.kind == WK_FIXED && t.wordSize == 2) {  // stay below 32768 for the unsigned case
    for (size_t i = 1; i < voxels.size(); i += 2) voxels[i] &= 0x3F;
  }
  LentImage image(x, y, z, t.vdim, t.wordSize, t.kind, t.sign, voxels.data());
  image.get()->vx = 0.5;
  image.get()->vy = 0.75;
  image.get()->vz = 2.5;
  std::string base = std::string("trip_") + t.what;
  ASSERT_EQ(_writeImage(image.get(), scratch(base + ".hdr").c_str()), 0);

  std::string h = readBytes(scratch(base + ".hdr"));
  ASSERT_EQ(h.size(), 348u);
  EXPECT_EQ(field32(h, 0), 348);
  EXPECT_EQ(h[38], 'r');
  EXPECT_EQ(field16(h, 40), 4);
  EXPECT_EQ(field16(h, 48), 1);
  EXPECT_EQ(field16(h, 70), t.datatype);
  EXPECT_EQ(field16(h, 72), static_cast<int>(8 * t.wordSize * t.vdim));
  EXPECT_EQ(h.substr(56, 4), std::string("mm.\0", 4));
  if (t.kind == WK_FIXED && t.wordSize == 1) {
    EXPECT_EQ(field32(h, 140), *std::max_element(voxels.begin(), voxels.end()));
    EXPECT_EQ(field32(h, 144), *std::min_element(voxels.begin(), voxels.end()));
  }
  EXPECT_EQ(readBytes(scratch(base + ".img")), std::string(voxels.begin(), voxels.end()));

  int error;
  ImagePtr back = readComplete(scratch(base + ".hdr"), &error);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->format->name, "Analyze");
  EXPECT_EQ(back->xdim, x);
  EXPECT_EQ(back->zdim, z);
  EXPECT_EQ(back->vdim, t.vdim);
  EXPECT_EQ(back->wordSize, t.wordSize);
  EXPECT_EQ(back->wordKind, t.kind);
  EXPECT_DOUBLE_EQ(back->vy, 0.75);
  ASSERT_EQ(std::memcmp(back->data, voxels.data(), voxels.size()), 0);
  // An unsigned short image comes back as the signed type it was stored as.
  EXPECT_EQ(back->sign, t.datatype == 4 || t.datatype == 8 || t.kind == WK_FLOAT ? SGN_SIGNED : SGN_UNSIGNED);
}

INSTANTIATE_TEST_SUITE_P(Types, AnalyzeRoundTrip,
                         ::testing::Values(WrittenType{"u8", 1, 1, WK_FIXED, SGN_UNSIGNED, 2},
                                           WrittenType{"rgb", 1, 3, WK_FIXED, SGN_UNSIGNED, 128},
                                           WrittenType{"u16", 2, 1, WK_FIXED, SGN_UNSIGNED, 4},
                                           WrittenType{"s16", 2, 1, WK_FIXED, SGN_SIGNED, 4},
                                           WrittenType{"s32", 4, 1, WK_FIXED, SGN_SIGNED, 8},
                                           WrittenType{"f32", 4, 1, WK_FLOAT, SGN_SIGNED, 16},
                                           WrittenType{"f64", 8, 1, WK_FLOAT, SGN_SIGNED, 64}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(AnalyzeWriter, UnsignedShortAbove32767IsRefused) {
  uint16_t voxels[2] = {40000, 1};
  LentImage image(2, 1, 1, 1, 2, WK_FIXED, SGN_UNSIGNED, voxels);
  testing::internal::CaptureStderr();
  EXPECT_EQ(_writeImage(image.get(), scratch("big16.hdr").c_str()), -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "writeAnalyzeHeader: conversion from unsigned short to short impossible, max=40000"),
            std::string::npos);
  uint32_t words[1] = {7};
  LentImage other(1, 1, 1, 1, 4, WK_FIXED, SGN_UNSIGNED, words);
  testing::internal::CaptureStderr();
  EXPECT_EQ(_writeImage(other.get(), scratch("u32.hdr").c_str()), -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("writeAnalyzeHeader: unsupported image type"),
            std::string::npos);
}

TEST(AnalyzeNames, CompressedPairsAreWrittenAndReadBackByName) {
  struct Case {
    const char *written;
    const char *header, *data;
    bool headerCompressed, dataCompressed;
  } cases[] = {
      {"pair_a.img.gz", "pair_a.hdr", "pair_a.img.gz", false, true},
      {"pair_b.hdr.gz", "pair_b.hdr.gz", "pair_b.img.gz", true, true},
      {"pair_c.img", "pair_c.hdr", "pair_c.img", false, false},
  };
  uint8_t voxels[4] = {9, 8, 7, 6};
  for (const Case &c : cases) {
    LentImage image(2, 2, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, voxels);
    ASSERT_EQ(_writeImage(image.get(), scratch(c.written).c_str()), 0) << c.written;
    auto isGzip = [](const std::string &path) { return readBytes(path).substr(0, 2) == "\x1f\x8b"; };
    EXPECT_EQ(isGzip(scratch(c.header)), c.headerCompressed) << c.written;
    EXPECT_EQ(isGzip(scratch(c.data)), c.dataCompressed) << c.written;
    int error;
    ImagePtr back = readComplete(scratch(c.header), &error);
    ASSERT_TRUE(back) << c.header;
    EXPECT_EQ(std::memcmp(back->data, voxels, 4), 0);
  }
}

TEST(AnalyzeNames, OnlyTheEndingOfTheNameIsReplaced) {
  std::string folder = scratch("hdr_and.hdr.dir");
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  uint8_t voxels[2] = {1, 2};
  LentImage image(2, 1, 1, 1, 1, WK_FIXED, SGN_UNSIGNED, voxels);
  std::string name = folder + "/x.hdr";
  ASSERT_EQ(_writeImage(image.get(), name.c_str()), 0);
  EXPECT_EQ(readBytes(folder + "/x.img"), bytes({1, 2}));
  int error;
  EXPECT_TRUE(readComplete(name, &error));
}

TEST(AnalyzeReader, BigEndianHeaderReadsAndItsVoxelsAreReversed) {
  std::string img = bytes({0x01, 0x02, 0xFF, 0xFE});
  int error;
  ImagePtr image = readComplete(writePair("big", ".hdr", toBigEndian(header(4, 16, 2, 1, 1)), ".img", img), &error);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->byteOrder, IMAGE_BIG_ENDIAN);
  EXPECT_EQ(image->xdim, 2u);
  EXPECT_FLOAT_EQ(static_cast<float>(image->vz), 3.0f);
  EXPECT_EQ(static_cast<int16_t *>(image->data)[0], 0x0102);
  EXPECT_EQ(static_cast<int16_t *>(image->data)[1], -2);
}

TEST(AnalyzeReader, WordSizeFollowsTheDataTypeOnlyWhereTheBitCountFitsNoWord) {
  struct Case {
    const char *what;
    int datatype, bitpix;
    uint32_t wordSize, vdim;
    WORD_KIND kind;
    SIGN sign;
    bool warned;
  } cases[] = {
      {"float, 5 bits", 16, 5, 4, 1, WK_FLOAT, SGN_SIGNED, true},
      {"short, 0 bits", 4, 0, 2, 1, WK_FIXED, SGN_SIGNED, true},
      {"double, 12 bits", 64, 12, 8, 1, WK_FLOAT, SGN_SIGNED, true},
      {"rgb, 8 bits", 128, 8, 1, 3, WK_FIXED, SGN_UNSIGNED, true},
      {"unsigned char, 16 bits: as before", 2, 16, 2, 1, WK_FIXED, SGN_UNSIGNED, false},
      {"int, 32 bits", 8, 32, 4, 1, WK_FIXED, SGN_SIGNED, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string img(2 * 3 * 8, '\x01');
    testing::internal::CaptureStderr();
    int error;
    ImagePtr image = readComplete(writePair("words", ".hdr", header(c.datatype, c.bitpix, 2, 3, 1), ".img", img), &error);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(image) << err;
    EXPECT_EQ(image->wordSize, c.wordSize);
    EXPECT_EQ(image->vdim, c.vdim);
    EXPECT_EQ(image->wordKind, c.kind);
    EXPECT_EQ(image->sign, c.sign);
    EXPECT_EQ(c.warned, err.find("_readAnalyzeHeader: warning: ") != std::string::npos) << err;
  }
}

TEST(AnalyzeReader, ContradictoryBigEndianPairReadsAsNibabelReadsIt) {
  // Float data with a bit count of 5, big-endian, as another suite's test
  // pair stores it.
  const float values[6] = {1.5f, -2.25f, 1e-3f, 3.0e7f, 0.0f, -7.0f};
  std::string img;
  for (float v : values) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    img += be32(u);
  }
  std::string path = writePair("contradictory", ".hdr", toBigEndian(header(16, 5, 3, 2, 1)), ".img", img);
  testing::internal::CaptureStderr();
  int error;
  ImagePtr image = readComplete(path, &error);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(image);
  ASSERT_EQ(image->wordSize, 4u);
  ASSERT_EQ(image->wordKind, WK_FLOAT);
  const float *ours = static_cast<const float *>(image->data);
  for (int i = 0; i < 6; i++) EXPECT_EQ(ours[i], values[i]) << i;

  std::string out;
  if (std::system("/usr/bin/python3 -c 'import nibabel' 2>/dev/null") != 0 ||
      !runPython("import nibabel, numpy\n"
                 "im = nibabel.AnalyzeImage.load('" + path + "')\n"
                 "print(im.get_data_dtype().kind, im.shape)\n"
                 "print(' '.join(repr(float(v)) for v in numpy.asarray(im.dataobj).ravel(order='F')))\n",
                 &out)) {
    GTEST_SKIP() << "python3 with nibabel is not available";
  }
  std::istringstream lines(out);
  std::string kindAndShape, numbers;
  std::getline(lines, kindAndShape);
  std::getline(lines, numbers);
  EXPECT_EQ(kindAndShape, "f (3, 2, 1, 1)");
  std::istringstream theirs(numbers);
  for (int i = 0; i < 6; i++) {
    double v = 0;
    theirs >> v;
    EXPECT_EQ(static_cast<float>(v), ours[i]) << i;
  }
}

TEST(AnalyzeReader, ZeroVoxelSizesAreFilledFromTheOthers) {
  int error;
  ImagePtr image = readComplete(writePair("pixdim", ".hdr", header(2, 8, 1, 1, 1, 1, 0.9f, 0, 0), ".img", "a"), &error);
  ASSERT_TRUE(image);
  EXPECT_FLOAT_EQ(static_cast<float>(image->vy), 0.9f);
  EXPECT_FLOAT_EQ(static_cast<float>(image->vz), 0.9f);
}

TEST(AnalyzeReader, CommentsHoldTheFieldsWithoutRunningOn) {
  std::string h = header(2, 8, 1, 1, 1);
  h.replace(148, 80, std::string(80, 'd'));  // descrip without its NUL
  h.replace(228, 24, std::string(24, 'a'));
  h.replace(253, 10, "originator");
  int error;
  ImagePtr image = readComplete(writePair("texts", ".hdr", h, ".img", "a"), &error);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->commentCount, 18u);
  EXPECT_STREQ(image->comments[0], "Data lost in the Analyze -> ImageIO conversion:");
  EXPECT_EQ(std::string(image->comments[1]), "  descrip: " + std::string(80, 'd'));
  EXPECT_EQ(std::string(image->comments[2]), "  aux_file: " + std::string(24, 'a'));
  EXPECT_STREQ(image->comments[3], "  orient: 0");
  EXPECT_STREQ(image->comments[4], "  originator: originator");
  EXPECT_STREQ(image->comments[17], "  smin: 0");
}

TEST(AnalyzeReader, VolumeCount) {
  testing::internal::CaptureStderr();
  int error;
  EXPECT_TRUE(readComplete(writePair("vol0", ".hdr", header(2, 8, 1, 1, 1, 0), ".img", "a"), &error));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "_readAnalyzeHeader: warning: time dimension / number if volume (dim[4]) is 0. "
                "Assuming this means 1 (otherwise there would be no image...). \n"),
            std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readComplete(writePair("vol3", ".hdr", header(2, 8, 1, 1, 1, 3), ".img", "aaa"), &error));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("_readAnalyzeHeader: error: time dimension not supported (3)...\n"),
            std::string::npos);
  EXPECT_EQ(error, -3);
}

TEST(AnalyzeReader, RefusesHeadersItCannotHold) {
  struct Case {
    const char *what;
    std::string header;
    const char *message;
  } cases[] = {
      {"dim -1", header(2, 8, -1, 1, 1), "_readAnalyzeHeader: error: bad dimensions"},
      {"dim 0", header(2, 8, 4, 0, 1), "_readAnalyzeHeader: error: bad dimensions"},
      {"complex", header(32, 64, 1, 1, 1), "_readAnalyzeHeader: error: data type not supported (32)"},
      {"one bit", header(1, 1, 8, 1, 1), "_readAnalyzeHeader: error: 1 bits per voxel not supported"},
      {"negative voxel size", header(2, 8, 1, 1, 1, 1, -1.0f), "_readAnalyzeHeader: error: bad voxel sizes"},
      {"more voxels than the data file", header(2, 8, 32767, 32767, 32767), ""},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int error;
    EXPECT_FALSE(readComplete(writePair("refused", ".hdr", c.header, ".img", "abcdefgh"), &error)) << c.what;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.what;
    EXPECT_EQ(error, -3) << c.what;
  }
}

TEST(AnalyzeReader, DataFileIsFoundOnlyThroughItsHeader) {
  std::string path = writePair("byimg", ".hdr", header(2, 8, 2, 1, 1), ".img", "ab");
  int error;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(readComplete(scratch("byimg.img"), &error));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(readComplete(path, &error));
}

}  // namespace
