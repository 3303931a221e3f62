// The bounded structure check and the header record: damaged and hostile
// files are refused with a reason, well-formed ones in every encoding are
// read, and the record's values agree with an independent reader.

#include "DicomFixtures.h"

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/itkDICOMVolume.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// The damage cases start from these bytes and patch them by offset as explicit VR little endian.
// The three text elements give them a patient name to find, besides the usual image elements.
Bytes
GoodFile()
{
  dicom_fixture::Slice slice;
  slice.text[{ 0x0008, 0x0060 }] = "MR";
  slice.text[{ 0x0010, 0x0010 }] = "Doe^Jane";
  slice.text[{ 0x0020, 0x000E }] = "1.2.3.4";
  const std::string path = std::string(LUMIVEX_TEST_TMP_DIR) + "/good.dcm";
  // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot stand in a function
  // that returns a value. A failed write therefore still reaches ReadBytes.
  EXPECT_TRUE(dicom_fixture::WriteSlice(path, slice));
  return dicom_fixture::ReadBytes(path);
}

// Offset of the first element with this tag (little endian), or npos.
std::size_t
FindTag(const Bytes &bytes, uint16_t group, uint16_t element)
{
  const uint8_t tag[4] = { uint8_t(group & 0xFF), uint8_t(group >> 8), uint8_t(element & 0xFF),
                           uint8_t(element >> 8) };
  // The scan starts after the 128-byte preamble and the four bytes "DICM". It compares at every
  // byte and does not walk elements, so a value holding the same four bytes earlier would match
  // first. Writing the bound as i + 4 <= size keeps it free of unsigned underflow on short input,
  // where the loop does not run at all.
  for (std::size_t i = 132; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], tag, 4) == 0)
      return i;
  return std::string::npos;
}

// Overwrites four bytes in place, lowest byte first, and does not grow the vector: at + 3 must lie
// inside it. A length of 0x7FFFFFF0 is stored as F0 FF FF 7F.
void
PutU32(Bytes &bytes, std::size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = uint8_t(v >> (8 * i));
}

// Little endian whatever the host's byte order, so the tag half 0x7FE0 becomes E0 7F. Damage cases
// build whole elements from a group, an element, two VR letters, two reserved bytes and a 32-bit
// length.
void
AppendU16(Bytes &b, uint16_t v)
{
  b.push_back(uint8_t(v & 0xFF));
  b.push_back(uint8_t(v >> 8));
}

void
AppendU32(Bytes &b, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(v >> (8 * i)));
}

// The volume of these slices as Finish builds it; null, with what was
// reported, when it cannot be built.
itk::DICOMVolume::ImageType::Pointer
BuildVolume(const std::vector<std::string> &paths, std::string &errors)
{
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  volume->SetFileNames(paths);
  // Declared outside the try block so that it is still alive in the handler, where its text is
  // joined with the exception's. On success errors is left untouched.
  dicom_fixture::CaptureErr err;
  try
  {
    return volume->Build();
  }
  catch (const itk::ExceptionObject &e)
  {
    errors = err.Text() + e.what();
    return nullptr;
  }
}

} // namespace

TEST(DicomFileCheck, DamagedFilesAreRefusedWithAReason)
{
  const Bytes good = GoodFile();
  ASSERT_GT(good.size(), 300u);
  // The undamaged bytes must pass first, or a refusal below would prove nothing about the damage.
  ASSERT_TRUE(lumivex::CheckDicomBytes(good.data(), good.size()).accepted);
  // Offset of the tag. Pixel Data has the long explicit header: tag 4 bytes, VR 2, reserved 2,
  // length 4. So pixel + 8 is the length field, and a cut at pixel + 10 falls in its middle.
  const std::size_t pixel = FindTag(good, 0x7FE0, 0x0010);
  // Patient's Name has the short explicit header: VR at name + 4, a 16-bit length at name + 6. Two
  // bytes of 0xFF there claim 65535 bytes. Both offsets hold for every case, as each one works on
  // a fresh copy of the same bytes.
  const std::size_t name = FindTag(good, 0x0010, 0x0010);
  ASSERT_NE(pixel, std::string::npos);
  ASSERT_NE(name, std::string::npos);

  struct Case
  {
    const char                  *what;
    std::function<void(Bytes &)> damage;
  };
  const Case cases[] = {
    { "empty file", [](Bytes &b) { b.clear(); } },
    { "preamble only", [](Bytes &b) { b.resize(132); } },
    { "cut in the meta group", [](Bytes &b) { b.resize(150); } },
    { "cut inside a long element header", [&](Bytes &b) { b.resize(pixel + 10); } },
    { "a tail too short for an element header, not zero", [](Bytes &b) { b.insert(b.end(), { 1, 2, 3, 4, 5, 6, 7 }); } },
    { "zeros and then more after the pixel data", [](Bytes &b) {
        // Padding counts as such only if it is zero up to the very end, so one byte after 4000
        // zeros must spoil it.
        b.insert(b.end(), 4000, 0);
        b.push_back('x');
      } },
    { "no element before the zeros", [](Bytes &b) {
        // Cuts right after the meta group. Its length element takes 12 bytes from offset 132: an
        // 8-byte header, then the value at 140. The group goes on from 144 for as many bytes as
        // that value says, so a value of 200 puts the cut at 344. Only the low two bytes of the
        // value are used.
        b.resize(144 + (b[140] | b[141] << 8));
        b.insert(b.end(), 64, 0);
      } },
    { "cut in the pixel data", [&](Bytes &b) { b.resize(b.size() - 10); } },
    { "meta group only", [](Bytes &b) { b.resize(144 + (b[140] | b[141] << 8)); } },
    { "meta group without its length only", [](Bytes &b) {
        b.resize(144 + (b[140] | b[141] << 8));
        // Removes the 12-byte group length element, leaving the rest of the group directly after
        // "DICM". The cut must come first, because it reads the length that is erased here.
        b.erase(b.begin() + 132, b.begin() + 144);
      } },
    { "meta group length lies", [](Bytes &b) { PutU32(b, 140, b[140] + 4u); } },
    // The DICOM library reads the meta group on past a length that ends it
    // early, and asserts when the file ends there.
    { "meta group only, its length 0", [](Bytes &b) {
        b.resize(144 + (b[140] | b[141] << 8));
        // Zeroed only after the cut: in the other order the cut would land at 144 and drop the
        // whole group after its length.
        PutU32(b, 140, 0);
      } },
    { "meta group length past the end", [](Bytes &b) { PutU32(b, 140, 0x7FFFFFF0u); } },
    { "element length past the end", [&](Bytes &b) { b[name + 6] = 0xFF; b[name + 7] = 0xFF; } },
    { "pixel data length past the end", [&](Bytes &b) { PutU32(b, pixel + 8, 0x7FFFFFF0u); } },
    { "invalid value representation", [&](Bytes &b) { b[name + 4] = 'Q'; b[name + 5] = 'Q'; } },
    // The image reader asserts on an image attribute of another VR.
    { "rows with another value representation", [&](Bytes &b) {
        const std::size_t rows = FindTag(b, 0x0028, 0x0010);
        // SS takes two bytes just as US does, so the element's length and everything after it stay
        // valid and the VR alone is wrong.
        b[rows + 4] = 'S';
        b[rows + 5] = 'S';
      } },
    { "undefined length on text", [&](Bytes &b) {
        // (0008,1030) LO-like long form with an undefined length before the pixel data
        Bytes tail(b.begin() + pixel, b.end());
        b.resize(pixel);
        // A (0009,0010) element of VR UT in the long form. Undefined length is not allowed for
        // text, and the Pixel Data put back behind it leaves that as the only damage.
        AppendU16(b, 0x0009); AppendU16(b, 0x0010); b.push_back('U'); b.push_back('T'); AppendU16(b, 0);
        AppendU32(b, 0xFFFFFFFFu);
        b.insert(b.end(), tail.begin(), tail.end());
      } },
    { "sequence nested without end", [&](Bytes &b) {
        b.resize(pixel);
        // Forty levels, each a sequence and an item of undefined length, 20 bytes per level, with
        // no delimiter for any of them. The input ends at the deepest level.
        for (int i = 0; i < 40; ++i)
        {
          AppendU16(b, 0x0008); AppendU16(b, 0x1115); b.push_back('S'); b.push_back('Q'); AppendU16(b, 0);
          AppendU32(b, 0xFFFFFFFFu);
          AppendU16(b, 0xFFFE); AppendU16(b, 0xE000); AppendU32(b, 0xFFFFFFFFu);
        }
      } },
    { "sequence with a non-item", [&](Bytes &b) {
        b.resize(pixel);
        AppendU16(b, 0x0008); AppendU16(b, 0x1115); b.push_back('S'); b.push_back('Q'); AppendU16(b, 0);
        // The sequence's 8 bytes are all there, so its length is right. They hold an empty
        // (0008,0060) element where the item tag (FFFE,E000) has to stand.
        AppendU32(b, 8);
        AppendU16(b, 0x0008); AppendU16(b, 0x0060); AppendU32(b, 0);
      } },
    { "fragments cut short", [&](Bytes &b) {
        b.resize(pixel);
        AppendU16(b, 0x7FE0); AppendU16(b, 0x0010); b.push_back('O'); b.push_back('B'); AppendU16(b, 0);
        AppendU32(b, 0xFFFFFFFFu);
        // Encapsulated pixel data opens with an item for the offset table, which may be empty as
        // here. The next item claims 1000 bytes and only 20 follow.
        AppendU16(b, 0xFFFE); AppendU16(b, 0xE000); AppendU32(b, 0);
        AppendU16(b, 0xFFFE); AppendU16(b, 0xE000); AppendU32(b, 1000);
        b.insert(b.end(), 20, 0);
      } },
    { "fragments without delimiter", [&](Bytes &b) {
        b.resize(pixel);
        AppendU16(b, 0x7FE0); AppendU16(b, 0x0010); b.push_back('O'); b.push_back('B'); AppendU16(b, 0);
        AppendU32(b, 0xFFFFFFFFu);
        // The input ends right after the empty offset table, without the sequence delimiter
        // (FFFE,E0DD) that has to close an undefined length.
        AppendU16(b, 0xFFFE); AppendU16(b, 0xE000); AppendU32(b, 0);
      } },
    { "not DICOM at all", [](Bytes &b) { b.assign(400, 'x'); } },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.damage(bytes);
    const lumivex::DicomFileCheck check = lumivex::CheckDicomBytes(bytes.data(), bytes.size());
    EXPECT_FALSE(check.accepted);
    EXPECT_FALSE(check.error.empty());
    // The same bytes from a file, through the header reader: refused, not read.
    const std::string path = std::string(LUMIVEX_TEST_TMP_DIR) + "/damaged.dcm";
    dicom_fixture::WriteBytes(path, bytes);
    lumivex::DicomHeader header;
    std::string          error;
    EXPECT_FALSE(lumivex::DicomHeader::Read(path, header, error));
    // The wording is checked so that a failure for some other reason, such as a file that could
    // not be opened, does not pass for a refusal.
    EXPECT_NE(error.find("not readable DICOM"), std::string::npos) << error;
  }
}

// Scanners and archives pad files: zero bytes after the pixel data end the
// data set, in every encoding, the header reads as without them, and the
// volume built from such slices, as Finish builds it, holds their voxels.
TEST(DicomFileCheck, TrailingPaddingEndsTheDataSet)
{
  // zeros are added by PadDataSet according to the encoding, while tail is appended to the
  // finished file as raw bytes. The last case uses only the tail.
  struct Case
  {
    const char                  *what;
    gdcm::TransferSyntax::TSType syntax;
    std::size_t                  zeros;
    Bytes                        tail;
  };
  const auto explicitLE = gdcm::TransferSyntax::ExplicitVRLittleEndian;
  const Case cases[] = {
    { "zeros past several read windows", explicitLE, 300000, {} },
    { "one zero byte", explicitLE, 1, {} },
    { "five zero bytes", explicitLE, 5, {} },
    { "twelve zero bytes", explicitLE, 12, {} },
    { "zeros, implicit little endian", gdcm::TransferSyntax::ImplicitVRLittleEndian, 4096, {} },
    { "zeros, explicit big endian", gdcm::TransferSyntax::ExplicitVRBigEndian, 4096, {} },
    { "four zeros, explicit big endian", gdcm::TransferSyntax::ExplicitVRBigEndian, 4, {} },
    { "zeros inside a deflated data set", gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian, 20, {} },
    { "a zero tail shorter than an element header", explicitLE, 0, { 0, 0, 0 } },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (int z = 0; z < 2; ++z)
    {
      dicom_fixture::Slice slice;
      slice.text[{ 0x0010, 0x0010 }] = "Doe^Jane";
      slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(2 * z);
      // Gives the slices separate value ranges, 0 to 63 and 1000 to 1063, so a voxel from the
      // wrong slice shows.
      slice.pixelBase = 1000 * z;
      paths.push_back(std::string(LUMIVEX_TEST_TMP_DIR) + "/padded" + std::to_string(z) + ".dcm");
      ASSERT_TRUE(dicom_fixture::WriteSlice(paths.back(), slice, c.syntax));
    }
    // Only the second slice is padded. The first stays as written, so the volume is built from a
    // mix of both.
    const std::string &path = paths[1];
    // Taken before the padding is added. The comparison below then proves that the zeros are not
    // counted as pixel data.
    const uint64_t     pixelLength = lumivex::CheckDicomFile(path).pixelDataLength;
    ASSERT_TRUE(dicom_fixture::PadDataSet(path, c.zeros));
    Bytes bytes = dicom_fixture::ReadBytes(path);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    dicom_fixture::WriteBytes(path, bytes);
    const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(path);
    EXPECT_TRUE(check.accepted) << check.error;
    EXPECT_TRUE(check.hasPixelData);
    EXPECT_TRUE(check.padded);
    EXPECT_EQ(check.pixelDataLength, pixelLength);
    lumivex::DicomHeader header;
    std::string          error;
    ASSERT_TRUE(lumivex::DicomHeader::Read(path, header, error)) << error;
    EXPECT_EQ(header.GetEntryValue(0x0010, 0x0010), "Doe^Jane");
    EXPECT_EQ(header.GetXSize(), 8);

    std::string                                errors;
    const itk::DICOMVolume::ImageType::Pointer image = BuildVolume(paths, errors);
    ASSERT_NE(image, nullptr) << errors;
    ASSERT_EQ(image->GetLargestPossibleRegion().GetSize(), (itk::DICOMVolume::ImageType::SizeType{ { 8, 8, 2 } }));
    // i runs along the rows: i = 10 is column 2 of row 1, and in slice 1 it must hold 1010.
    for (long i = 0; i < 64; ++i)
      for (long z = 0; z < 2; ++z)
        ASSERT_EQ(image->GetPixel({ { i % 8, i / 8, z } }), 1000 * z + i) << "voxel " << i << " of slice " << z;
  }
}

// The image fuzz target's seed of a padded slice (a scanner's slice with
// zeros after its Pixel Data) passes the check, so that the fuzzer starts
// from the road of an accepted file: built as Finish builds it, it holds
// pydicom's voxels.
TEST(DicomFileCheck, PaddedFuzzSeedIsBuilt)
{
  const std::string seed = std::string(LUMIVEX_FUZZ_CORPUS_DIR) + "/dicom_image/MR_small_padded.dcm";
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(seed);
  ASSERT_TRUE(check.accepted) << check.error;
  EXPECT_TRUE(check.padded);
  std::string                                errors;
  // The same file is given twice to get a volume of two slices. The comparison below looks at the
  // second one.
  const itk::DICOMVolume::ImageType::Pointer image = BuildVolume({ seed, seed }, errors);
  ASSERT_NE(image, nullptr) << errors;
  ASSERT_EQ(image->GetLargestPossibleRegion().GetSize(), (itk::DICOMVolume::ImageType::SizeType{ { 64, 64, 2 } }));

  // Skips only the voxel comparison. The checks above have already run and need no Python.
  if (!dicom_fixture::HavePydicom())
    GTEST_SKIP() << "pydicom is not installed";
  std::string                         text;
  const std::vector<std::vector<int>> pixels = dicom_fixture::PydicomPixels(LUMIVEX_TEST_TMP_DIR, { seed }, text);
  ASSERT_EQ(pixels.size(), 1u) << text;
  ASSERT_EQ(pixels[0].size(), 64u * 64u);
  for (long i = 0; i < 64 * 64; ++i)
    ASSERT_EQ(image->GetPixel({ { i % 64, i / 64, 1 } }), pixels[0][i]) << "voxel " << i;
}

TEST(DicomFileCheck, WellFormedEncodingsAreRead)
{
  struct Case
  {
    const char                      *what;
    gdcm::TransferSyntax::TSType     syntax;
  };
  const Case cases[] = {
    { "explicit little endian", gdcm::TransferSyntax::ExplicitVRLittleEndian },
    { "implicit little endian", gdcm::TransferSyntax::ImplicitVRLittleEndian },
    { "explicit big endian", gdcm::TransferSyntax::ExplicitVRBigEndian },
    { "deflated", gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    dicom_fixture::Slice slice;
    // Rows and columns differ so that swapping them would show: the X size must be 5 and the Y
    // size 6.
    slice.rows = 6;
    slice.columns = 5;
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0018, 0x0050 }] = "1.5";
    slice.text[{ 0x0020, 0x0032 }] = "-120.5\\12\\3";
    const std::string path = std::string(LUMIVEX_TEST_TMP_DIR) + "/enc.dcm";
    ASSERT_TRUE(dicom_fixture::WriteSlice(path, slice, c.syntax));
    const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(path);
    EXPECT_TRUE(check.accepted) << check.error;
    EXPECT_TRUE(check.hasPixelData);
    lumivex::DicomHeader header;
    std::string          error;
    ASSERT_TRUE(lumivex::DicomHeader::Read(path, header, error)) << error;
    EXPECT_EQ(header.GetEntryValue(0x0008, 0x0060), "MR");
    // DICOM values have even length, so the three characters of "1.5" are stored with a trailing
    // space, and the record keeps it. The position has 11 characters and gains one too, while "MR"
    // needs none.
    EXPECT_EQ(header.GetEntryValue(0x0018, 0x0050), "1.5 ");
    EXPECT_EQ(header.GetEntryValue(0x0020, 0x0032), "-120.5\\12\\3 ");
    // Rows and Bits Allocated are stored as binary numbers, yet the record gives them as decimal
    // text in every byte order.
    EXPECT_EQ(header.GetEntryValue(0x0028, 0x0010), "6");
    EXPECT_EQ(header.GetEntryValue(0x0028, 0x0100), "16");
    EXPECT_EQ(header.GetXSize(), 5);
    EXPECT_EQ(header.GetYSize(), 6);
    EXPECT_EQ(header.GetZSize(), 1);
    EXPECT_EQ(header.GetEntryValue(0x7FE0, 0x0010), lumivex::DicomHeader::BinaryValue);
    // The slice sets no patient name, so this pins the text returned for an absent element.
    EXPECT_EQ(header.GetEntryValue(0x0010, 0x0010), "gdcm::Unfound");
    // The four transfer syntax UIDs differ only after these 17 characters, so one comparison
    // serves every case.
    EXPECT_EQ(header.GetEntryValue(0x0002, 0x0010).substr(0, 17), "1.2.840.10008.1.2");
  }
}

// pydicom's test files: hostile ones are refused without ending the process,
// the small MR image in four encodings gives the same record, and the values
// agree with gdcmdump's.
TEST(DicomFileCheck, PydicomFilesAgainstIndependentReaders)
{
  const std::string folder = dicom_fixture::PydicomTestFiles();
  if (folder.empty())
    GTEST_SKIP() << "python3-pydicom's test files are not installed";
  for (const char *refused : { "dicomdirtests/DICOMDIR-nooffset", "MR_truncated.dcm", "rtplan_truncated.dcm" })
  {
    SCOPED_TRACE(refused);
    lumivex::DicomHeader header;
    std::string          error;
    EXPECT_FALSE(lumivex::DicomHeader::Read(folder + "/" + refused, header, error));
  }

  // Serves twice: as the record the other encodings must match, and as our side of the comparison
  // with gdcmdump.
  lumivex::DicomHeader reference;
  std::string          error;
  ASSERT_TRUE(lumivex::DicomHeader::Read(folder + "/MR_small.dcm", reference, error)) << error;
  for (const char *variant : { "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_jpeg_ls_lossless.dcm",
                               "MR_small_RLE.dcm" })
  {
    SCOPED_TRACE(variant);
    lumivex::DicomHeader header;
    ASSERT_TRUE(lumivex::DicomHeader::Read(folder + "/" + variant, header, error)) << error;
    // Only header values are compared, so the variants with compressed pixels can be held against
    // the uncompressed file without decoding.
    for (auto tag : { std::make_pair(0x0028, 0x0010), std::make_pair(0x0028, 0x0011), std::make_pair(0x0028, 0x0100),
                      std::make_pair(0x0010, 0x0010), std::make_pair(0x0020, 0x0032), std::make_pair(0x0008, 0x0060) })
      EXPECT_EQ(header.GetEntryValue(uint16_t(tag.first), uint16_t(tag.second)),
                reference.GetEntryValue(uint16_t(tag.first), uint16_t(tag.second)));
  }

  // gdcmdump prints each top-level element as "(gggg,eeee) VR value # ...".
  if (!dicom_fixture::HaveTool("gdcmdump"))
    GTEST_SKIP() << "gdcmdump is not installed";
  FILE *dump = popen(("gdcmdump '" + folder + "/MR_small.dcm' 2>/dev/null").c_str(), "r");
  ASSERT_NE(dump, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  // A line longer than the buffer arrives in pieces, which the appending joins again. Splitting
  // into lines waits until the whole output is there.
  while (std::fgets(buffer.data(), buffer.size(), dump) != nullptr)
    output += buffer.data();
  pclose(dump);
  // Groups 1 and 2 are the tag, 3 the VR, 5 a text value inside brackets, 6 a bare number or
  // several joined by backslashes. The anchor at the line start leaves out indented lines, which
  // belong to nested elements.
  const std::regex line(R"(^\(([0-9a-f]{4}),([0-9a-f]{4})\) (AE|AS|CS|DA|DS|IS|LO|LT|PN|SH|ST|TM|UI|US|UL|SS) (\[(.*)\]|([-0-9\\.]+)) +#)");
  int compared = 0;
  std::istringstream lines(output);
  std::string        text;
  while (std::getline(lines, text))
  {
    std::smatch m;
    if (!std::regex_search(text, m, line))
      continue;
    const uint16_t group = uint16_t(std::stoul(m[1], nullptr, 16));
    const uint16_t element = uint16_t(std::stoul(m[2], nullptr, 16));
    if (!reference.HasEntry(group, element))
      continue; // outside the dictionary
    SCOPED_TRACE(text);
    std::string ours = reference.GetEntryValue(group, element);
    // Tests whether the bracket group took part in the match, not whether it holds text, so an
    // empty bracketed value is compared as empty.
    std::string theirs = m[5].matched ? m[5].str() : m[6].str();
    // Trailing spaces may be mere padding to even length, so both sides drop them before the
    // comparison.
    while (!ours.empty() && ours.back() == ' ')
      ours.pop_back();
    while (!theirs.empty() && theirs.back() == ' ')
      theirs.pop_back();
    EXPECT_EQ(ours, theirs);
    ++compared;
  }
  // Guards against an empty success: if the output format changed and no line matched, the loop
  // would compare nothing and the test would otherwise pass.
  EXPECT_GT(compared, 20);
}
