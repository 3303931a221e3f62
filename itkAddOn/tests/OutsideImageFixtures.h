// Image files from outside, whole and damaged, for the tests of every road by
// which a user hands the program a file: one small image written by ITK in
// each format that states the length of its voxel data, the same files cut
// short, DICOM slices with zero bytes after their Pixel Data, a slice cut
// short and a DICOM file without an image.
#ifndef LUMIVEX_ITKADDON_TESTS_OUTSIDEIMAGEFIXTURES_H
#define LUMIVEX_ITKADDON_TESTS_OUTSIDEIMAGEFIXTURES_H

#include "itkAddOn/tests/DicomFixtures.h"
#include "tests/support/Nibabel.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <itkBMPImageIO.h>
#include <itkJPEGImageIO.h>
#include <itkRGBPixel.h>
#include <itkVTKImageIO.h>

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace outside_fixture
{

using ShortImage = itk::Image<short, 3>;

// A fresh folder of that name in the test's scratch folder.
inline std::string
Scratch(const std::string &name)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The image of every format: 16 x 12 x 6 voxels of 0.5 x 0.75 x 2 mm,
// voxel i holding Value(i), so that each slice of a file cut short is told
// from zeros.
constexpr unsigned kSize[3] = { 16, 12, 6 };

inline short
Value(std::size_t i)
{
  return static_cast<short>((i * 37) % 1000 + 1);
}

inline ShortImage::Pointer
MakeImage()
{
  auto image = ShortImage::New();
  image->SetRegions(ShortImage::SizeType{ { kSize[0], kSize[1], kSize[2] } });
  const double spacing[3] = { 0.5, 0.75, 2.0 };
  image->SetSpacing(spacing);
  image->Allocate();
  short *voxels = image->GetBufferPointer();
  for (std::size_t i = 0; i < std::size_t(kSize[0]) * kSize[1] * kSize[2]; ++i)
    voxels[i] = Value(i);
  return image;
}

template <typename TImage>
inline bool
WriteImage(TImage *image, const std::string &path, bool compressed = false, itk::ImageIOBase *io = nullptr)
{
  auto writer = itk::ImageFileWriter<TImage>::New();
  if (io)
    writer->SetImageIO(io);
  writer->SetInput(image);
  writer->SetFileName(path);
  writer->SetUseCompression(compressed);
  try
  {
    writer->Update();
  }
  catch (const itk::ExceptionObject &error)
  {
    std::cerr << error << std::endl;
    return false;
  }
  return true;
}

// Cuts a file to `fraction` of its length.
inline void
CutFile(const std::string &path, double fraction)
{
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(double(size) * fraction));
}

struct Case
{
  std::string name;     // what the row is
  std::string path;     // the file the user chooses
  bool        readable; // whole: read with the image's voxels
  std::string reason;   // refused: what the reason says besides the file's name
  // Read: its sizes and the value of voxel i.
  std::array<unsigned, 3>             size = { kSize[0], kSize[1], kSize[2] };
  std::function<short(std::size_t)>   value = Value;
};

// One format: the file the user chooses and the one that holds the voxels.
struct Format
{
  const char *name;
  const char *chosen;
  const char *data; // empty: the chosen file itself
  bool        compressed;
};

inline const std::vector<Format> &
Formats()
{
  static const std::vector<Format> formats = {
    { "NIfTI", "image.nii", "", false },
    { "NIfTI, gzip", "image.nii.gz", "", true },
    { "NIfTI pair", "pair.hdr", "pair.img", false },
    { "Analyze 7.5", "analyze.hdr", "analyze.img", false },
    { "MetaImage", "image.mha", "", false },
    { "MetaImage, compressed", "packed.mha", "", true },
    { "MetaImage header and data", "split.mhd", "split.raw", false },
    { "NRRD", "image.nrrd", "", false },
    { "NRRD, gzip", "packed.nrrd", "", true },
    { "NRRD header and data", "detached.nhdr", "detached.raw", false },
  };
  return formats;
}

// Writes the whole files of every format into folder/whole and the same
// files cut at 60 % of their voxel data's file into folder/cut; false when
// a file cannot be written.
inline bool
WriteFormats(const std::string &folder, std::vector<Case> &cases)
{
  namespace fs = std::filesystem;
  const std::string whole = folder + "/whole", cut = folder + "/cut";
  fs::remove_all(whole);
  fs::remove_all(cut);
  fs::create_directories(whole);
  fs::create_directories(cut);
  ShortImage::Pointer image = MakeImage();
  for (const Format &format : Formats())
  {
    const std::string path = whole + "/" + format.chosen;
    if (!WriteImage(image.GetPointer(), path, format.compressed))
      return false;
    if (std::string(format.name) == "Analyze 7.5")
    {
      // The NIfTI writer's pair without its NIfTI magic: an Analyze 7.5 header.
      std::fstream header(path, std::ios::in | std::ios::out | std::ios::binary);
      header.seekp(344);
      header.write("\0\0\0\0", 4);
    }
    cases.push_back({ format.name, path, true, "" });
  }
  for (const Format &format : Formats())
  {
    for (const char *part : { format.chosen, format.data })
      if (*part)
        fs::copy_file(whole + "/" + part, cut + "/" + part, fs::copy_options::overwrite_existing);
    // A gzip stream cut short still holds the header that starts it.
    CutFile(cut + "/" + (*format.data ? format.data : format.chosen), 0.6);
    cases.push_back({ std::string(format.name) + ", cut short", cut + "/" + format.chosen, false, "is incomplete" });
  }
  return true;
}

// DICOM slices of 8 x 8 pixels: with 4, 5, 6, 7 and 13 zero bytes after the
// Pixel Data (read, with their voxels), cut short, and without an image.
inline bool
WriteDicomCases(const std::string &folder, std::vector<Case> &cases)
{
  namespace fs = std::filesystem;
  fs::create_directories(folder + "/dicom");
  dicom_fixture::Slice slice;
  slice.text[{ 0x0008, 0x0060 }] = "MR";
  slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
  slice.text[{ 0x0020, 0x0032 }] = "0\\0\\0";
  slice.pixelBase = 100;
  for (int zeros : { 4, 5, 6, 7, 13 })
  {
    // Named as another format: a DICOM file is known by its content.
    const std::string path = folder + "/dicom/padded-" + std::to_string(zeros) + (zeros == 13 ? ".nii" : ".dcm");
    if (!dicom_fixture::WriteSlice(path, slice) || !dicom_fixture::PadDataSet(path, std::size_t(zeros)))
      return false;
    cases.push_back({ std::to_string(zeros) + " zero bytes after the Pixel Data", path, true, "" });
  }
  const std::string cutShort = folder + "/dicom/cut.dcm";
  if (!dicom_fixture::WriteSlice(cutShort, slice))
    return false;
  fs::resize_file(cutShort, fs::file_size(cutShort) - 10);
  cases.push_back({ "a DICOM slice cut short", cutShort, false, "not a readable DICOM file" });
  dicom_fixture::Slice noImage = slice;
  noImage.pixelData = false;
  const std::string empty = folder + "/dicom/no-image.dcm";
  if (!dicom_fixture::WriteSlice(empty, noImage))
    return false;
  cases.push_back({ "a DICOM file without an image", empty, false, "holds no image" });
  const std::string pydicom = dicom_fixture::PydicomTestFiles();
  if (!pydicom.empty())
  {
    cases.push_back({ "a DICOMDIR without offsets", pydicom + "/dicomdirtests/DICOMDIR-nooffset", false, "" });
    cases.push_back({ "pydicom's slice cut short", pydicom + "/MR_truncated.dcm", false, "" });
  }
  return true;
}

// The voxels of MakeImage plus `add`, as little-endian shorts.
inline std::string
VoxelBytes(int add = 0)
{
  std::string bytes;
  for (std::size_t i = 0; i < std::size_t(kSize[0]) * kSize[1] * kSize[2]; ++i)
  {
    const short v = static_cast<short>(Value(i) + add);
    bytes.append(reinterpret_cast<const char *>(&v), 2);
  }
  return bytes;
}

// The header of MakeImage as MetaImage lines, with `separator` between key
// and value, up to the data file's line.
inline std::string
MetaHeader(const std::string &separator, const std::string &more, const std::string &dataFile)
{
  std::string text;
  for (const char *line : { "ObjectType|Image", "NDims|3", "DimSize|16 12 6", "ElementSpacing|0.5 0.75 2",
                            "ElementType|MET_SHORT", "ElementByteOrderMSB|False" })
  {
    const std::string pair = line;
    text += pair.substr(0, pair.find('|')) + separator + pair.substr(pair.find('|') + 1) + "\n";
  }
  return text + more + "ElementDataFile" + separator + dataFile + "\n";
}

inline void
WriteBytes(const std::string &path, const std::string &bytes)
{
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes a 4-byte float into a file at `at`.
inline void
PatchFloat(const std::string &path, std::streamoff at, float value)
{
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(at);
  file.write(reinterpret_cast<const char *>(&value), 4);
}

// The picture of the 2-D formats: 32 x 24 pixels in blocks of 8 x 8 of one
// grey each, which JPEG at full quality keeps exactly.
constexpr unsigned kPicture[2] = { 32, 24 };

inline short
PictureValue(std::size_t i)
{
  const std::size_t x = i % kPicture[0], y = i / kPicture[0];
  return static_cast<short>(10 + 20 * ((y / 8) * (kPicture[0] / 8) + x / 8));
}

// Files that other tools write and that hold their whole image, each with
// a copy cut short where its format states the data's length: a NIfTI
// file with a scale slope, MetaImage headers of "key: value" lines, with
// text voxels, with HeaderSize -1, with a data file whose name holds a
// blank, with a compressed data file; NIfTI and Analyze headers with
// anything in the voxel sizes of axes they do not have; legacy VTK in
// binary and text, GIPL, BMP, JPEG and a TIFF file of 10 pages.  Also
// refused: compressed MetaImage data inside its header's file of no stated
// size (ITK's reader makes garbage of it) and a 4-D MetaImage of text
// voxels (ITK's reader writes past the buffer of the first volume).
inline bool
WriteOtherToolFiles(const std::string &folder, std::vector<Case> &cases)
{
  namespace fs = std::filesystem;
  const std::string whole = folder + "/whole", cut = folder + "/cut";
  const auto        add = [&](const std::string &name, const std::string &file, double fraction,
                       std::array<unsigned, 3> size = { kSize[0], kSize[1], kSize[2] },
                       std::function<short(std::size_t)> value = Value, const std::string &data = "") {
    cases.push_back({ name, whole + "/" + file, true, "", size, value });
    if (fraction <= 0)
      return;
    fs::copy_file(whole + "/" + file, cut + "/" + file, fs::copy_options::overwrite_existing);
    if (!data.empty())
      fs::copy_file(whole + "/" + data, cut + "/" + data, fs::copy_options::overwrite_existing);
    CutFile(cut + "/" + (data.empty() ? file : data), fraction);
    cases.push_back({ name + ", cut short", cut + "/" + file, false, "is incomplete" });
  };

  // int16 voxels v stored, read as 2 v - 100.
  auto stored = MakeImage();
  for (std::size_t i = 0; i < stored->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
    stored->GetBufferPointer()[i] = static_cast<short>(Value(i) + 100);
  if (!WriteImage(stored.GetPointer(), whole + "/slope.nii"))
    return false;
  PatchFloat(whole + "/slope.nii", 112, 2.0f);
  PatchFloat(whole + "/slope.nii", 116, -100.0f);
  add("NIfTI with a scale slope", "slope.nii", 0.6, { kSize[0], kSize[1], kSize[2] },
      [](std::size_t i) { return static_cast<short>(2 * Value(i) + 100); });

  WriteBytes(whole + "/colon.mha", MetaHeader(": ", "", "LOCAL") + VoxelBytes());
  add("MetaImage of \"key: value\" lines", "colon.mha", 0.6);

  std::string numbers;
  for (std::size_t i = 0; i < std::size_t(kSize[0]) * kSize[1] * kSize[2]; ++i)
    numbers += std::to_string(Value(i)) + ((i + 1) % kSize[0] ? " " : "\n");
  // As doubles: fewer characters than the bytes of the binary voxels.
  std::string textHeader = MetaHeader(" = ", "BinaryData = False\n", "LOCAL");
  textHeader.replace(textHeader.find("MET_SHORT"), 9, "MET_DOUBLE");
  WriteBytes(whole + "/text.mha", textHeader + numbers);
  add("MetaImage of text voxels", "text.mha", 0.6);

  WriteBytes(whole + "/end.mhd", MetaHeader(" = ", "HeaderSize = -1\n", "end.raw"));
  WriteBytes(whole + "/end.raw", std::string(24, 'J') + VoxelBytes());
  add("MetaImage whose data ends its file", "end.mhd", 0.6, { kSize[0], kSize[1], kSize[2] }, Value, "end.raw");

  WriteBytes(whole + "/blank.mhd", MetaHeader(" = ", "", "blank data.raw"));
  WriteBytes(whole + "/blank data.raw", VoxelBytes());
  add("MetaImage data file with a blank in its name", "blank.mhd", 0.6, { kSize[0], kSize[1], kSize[2] }, Value,
      "blank data.raw");

  const std::string raw = VoxelBytes();
  std::string       deflated(compressBound(uLong(raw.size())), '\0');
  uLongf            deflatedSize = uLongf(deflated.size());
  if (compress2(reinterpret_cast<Bytef *>(&deflated[0]), &deflatedSize, reinterpret_cast<const Bytef *>(raw.data()),
                uLong(raw.size()), 6) != Z_OK)
    return false;
  deflated.resize(deflatedSize);
  WriteBytes(whole + "/deflated.mhd", MetaHeader(" = ", "CompressedData = True\n", "deflated.zraw"));
  WriteBytes(whole + "/deflated.zraw", deflated);
  add("compressed MetaImage data file", "deflated.mhd", 0.6, { kSize[0], kSize[1], kSize[2] }, Value,
      "deflated.zraw");
  WriteBytes(cut + "/unsized.mha", MetaHeader(" = ", "CompressedData = True\n", "LOCAL") + deflated);
  cases.push_back({ "compressed MetaImage data of no stated size", cut + "/unsized.mha", false, "CompressedDataSize" });

  // Compressed data in the other byte order: the reader puts in place what
  // the check inflates, and swaps it.
  const auto deflate = [](const std::string &bytes) {
    std::string out(compressBound(uLong(bytes.size())), '\0');
    uLongf      outSize = uLongf(out.size());
    compress2(reinterpret_cast<Bytef *>(&out[0]), &outSize, reinterpret_cast<const Bytef *>(bytes.data()),
              uLong(bytes.size()), 6);
    out.resize(outSize);
    return out;
  };
  std::string swapped = raw;
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2)
    std::swap(swapped[i], swapped[i + 1]);
  const std::string bigEndian = deflate(swapped);
  std::string       msbHeader = MetaHeader(" = ", "CompressedData = True\nCompressedDataSize = " +
                                                    std::to_string(bigEndian.size()) + "\n", "LOCAL");
  msbHeader.replace(msbHeader.find("ElementByteOrderMSB = False"), 27, "ElementByteOrderMSB = True");
  WriteBytes(whole + "/msb.mha", msbHeader + bigEndian);
  add("compressed MetaImage data in the other byte order", "msb.mha", 0);

  // A gzipped NIfTI file of two gzip members, the header's and the voxels':
  // one stream to zlib, which reads the members one after the other.
  {
    std::ifstream     in(whole + "/image.nii", std::ios::binary);
    const std::string nifti((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((whole + "/members.nii.gz").c_str());
    for (const std::string &member : { nifti.substr(0, 352), nifti.substr(352) })
    {
      gzFile file = gzopen((whole + "/members.nii.gz").c_str(), "ab");
      if (!file || gzwrite(file, member.data(), unsigned(member.size())) != int(member.size()) || gzclose(file) != Z_OK)
        return false;
    }
  }
  add("NIfTI gzip of two members", "members.nii.gz", 0.6);

  // Gzipped NIfTI files that the reader cannot inflate straight into the
  // image it sends (a scale slope), or only with care (the other byte order,
  // voxels after an extension): each reads as its plain file does.
  {
    std::ifstream     in(whole + "/slope.nii", std::ios::binary);
    const std::string nifti((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gzFile            file = gzopen((whole + "/slope.nii.gz").c_str(), "wb");
    if (!file || gzwrite(file, nifti.data(), unsigned(nifti.size())) != int(nifti.size()) || gzclose(file) != Z_OK)
      return false;
    add("NIfTI gzip with a scale slope", "slope.nii.gz", 0.6, { kSize[0], kSize[1], kSize[2] },
        [](std::size_t i) { return static_cast<short>(2 * Value(i) + 100); });
  }
  if (lumivex_test::HaveNibabel())
  {
    const std::string written = lumivex_test::RunNibabel(
      whole + "/image.nii",
      "img = nib.load(path)\n"
      "big = nib.Nifti1Image(np.asanyarray(img.dataobj), img.affine, img.header.as_byteswapped(\">\"))\n"
      "big.to_filename(path.replace(\"image.nii\", \"big-endian.nii.gz\"))\n"
      "ext = nib.Nifti1Image(np.asanyarray(img.dataobj), img.affine, img.header)\n"
      "ext.header.extensions.append(nib.nifti1.Nifti1Extension(\"comment\", b\"written for a test\"))\n"
      "ext.to_filename(path.replace(\"image.nii\", \"extension.nii.gz\"))\n"
      "print(nib.load(path.replace(\"image.nii\", \"extension.nii.gz\")).header[\"vox_offset\"])");
    if (written.empty() || written == "352.0")
      return false;
    add("NIfTI gzip in the other byte order", "big-endian.nii.gz", 0.6);
    add("NIfTI gzip with its voxels after an extension", "extension.nii.gz", 0.6);
  }

  // Not a number and 1e30 in the voxel sizes of axes 5 and 7 of a 3-D file.
  fs::copy_file(whole + "/image.nii", whole + "/unused-sizes.nii", fs::copy_options::overwrite_existing);
  PatchFloat(whole + "/unused-sizes.nii", 96, std::numeric_limits<float>::quiet_NaN());
  PatchFloat(whole + "/unused-sizes.nii", 104, 1e30f);
  add("NIfTI with anything in the voxel sizes of axes it has not", "unused-sizes.nii", 0);
  fs::copy_file(whole + "/analyze.hdr", whole + "/unused-sizes.hdr", fs::copy_options::overwrite_existing);
  fs::copy_file(whole + "/analyze.img", whole + "/unused-sizes.img", fs::copy_options::overwrite_existing);
  PatchFloat(whole + "/unused-sizes.hdr", 92, std::numeric_limits<float>::infinity());
  add("Analyze with anything in the voxel sizes of axes it has not", "unused-sizes.hdr", 0);

  ShortImage::Pointer image = MakeImage();
  for (const bool binary : { true, false })
  {
    auto vtk = itk::VTKImageIO::New();
    if (binary)
      vtk->SetFileTypeToBinary();
    else
      vtk->SetFileTypeToASCII();
    const std::string file = binary ? "binary.vtk" : "text.vtk";
    if (!WriteImage(image.GetPointer(), whole + "/" + file, false, vtk))
      return false;
    add(binary ? "legacy VTK" : "legacy VTK of text voxels", file, 0.6);
  }
  if (!WriteImage(image.GetPointer(), whole + "/image.gipl"))
    return false;
  add("GIPL", "image.gipl", 0.6);

  using Picture = itk::Image<unsigned char, 2>;
  auto picture = Picture::New();
  picture->SetRegions(Picture::SizeType{ { kPicture[0], kPicture[1] } });
  picture->Allocate();
  for (std::size_t i = 0; i < std::size_t(kPicture[0]) * kPicture[1]; ++i)
    picture->GetBufferPointer()[i] = static_cast<unsigned char>(PictureValue(i));
  if (!WriteImage(picture.GetPointer(), whole + "/picture.bmp"))
    return false;
  add("BMP", "picture.bmp", 0.6, { kPicture[0], kPicture[1], 1 }, PictureValue);
  auto jpeg = itk::JPEGImageIO::New();
  jpeg->SetQuality(100);
  if (!WriteImage(picture.GetPointer(), whole + "/picture.jpg", false, jpeg))
    return false;
  add("JPEG", "picture.jpg", 0.5, { kPicture[0], kPicture[1], 1 }, PictureValue);

  auto pages = ShortImage::New();
  pages->SetRegions(ShortImage::SizeType{ { kSize[0], kSize[1], 10 } });
  pages->Allocate();
  for (std::size_t i = 0; i < std::size_t(kSize[0]) * kSize[1] * 10; ++i)
    pages->GetBufferPointer()[i] = Value(i);
  if (!WriteImage(pages.GetPointer(), whole + "/pages.tif"))
    return false;
  add("TIFF of 10 pages", "pages.tif", 0.6, { kSize[0], kSize[1], 10 });
  // The writer's Software text (15 characters) made a DateTime, which
  // ITK's IO copies 20 characters of.
  {
    fs::copy_file(whole + "/pages.tif", cut + "/short-date.tif", fs::copy_options::overwrite_existing);
    std::fstream file(cut + "/short-date.tif", std::ios::in | std::ios::out | std::ios::binary);
    uint32_t     directory = 0;
    uint16_t     entries = 0;
    file.seekg(4);
    file.read(reinterpret_cast<char *>(&directory), 4);
    file.seekg(directory);
    file.read(reinterpret_cast<char *>(&entries), 2);
    for (uint16_t e = 0; e < entries; ++e)
    {
      uint16_t tag = 0;
      file.seekg(directory + 2 + 12 * e);
      file.read(reinterpret_cast<char *>(&tag), 2);
      if (tag != 305)
        continue;
      const uint16_t dateTime = 306;
      file.seekp(directory + 2 + 12 * e);
      file.write(reinterpret_cast<const char *>(&dateTime), 2);
    }
  }
  cases.push_back({ "TIFF with a short DateTime", cut + "/short-date.tif", false, "DateTime" });
  return true;
}

// Every case above.
inline std::vector<Case>
WriteAllCases(const std::string &folder)
{
  std::vector<Case> cases;
  if (!WriteFormats(folder, cases) || !WriteOtherToolFiles(folder, cases) || !WriteDicomCases(folder, cases))
    return {};
  // A PNG signature and a chunk length past what PNG allows, under another
  // name: libpng's default error function ends the process on it.
  const std::string png = folder + "/dicom/damaged-png.dcm";
  std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\xff\xff\xff\0", 12) << std::string(40, '\0');
  cases.push_back({ "a damaged PNG file", png, false, "not a readable PNG image" });
  // MetaImage headers ITK's MetaImage library overruns a buffer on (a key of
  // 300 letters) or reads numbers for without end (a billion dimensions).
  const std::string longKey = folder + "/cut/long-key.mha", manyDimensions = folder + "/cut/many-dimensions.mha";
  std::ofstream(longKey) << "ObjectType = Image\n" << std::string(300, 'K') << " = 1\nNDims = 3\nDimSize = 2 2 2\n"
                         << "ElementType = MET_SHORT\nElementDataFile = LOCAL\n" << std::string(16, '\0');
  std::ofstream(manyDimensions) << "ObjectType = Image\nNDims = 1000000000\nDimSize = 2 2 2\n"
                                << "ElementType = MET_SHORT\nElementDataFile = LOCAL\n" << std::string(16, '\0');
  // A NIfTI header whose sform is not a number: ITK's IO stops the process
  // on the matrix it makes of it.
  const std::string notANumber = folder + "/cut/sform-nan.nii";
  std::filesystem::copy_file(folder + "/whole/image.nii", notANumber, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream file(notANumber, std::ios::in | std::ios::out | std::ios::binary);
    const int16_t sformCode = 1;
    const float   nan = std::numeric_limits<float>::quiet_NaN();
    file.seekp(254);
    file.write(reinterpret_cast<const char *>(&sformCode), 2);
    file.seekp(280);
    file.write(reinterpret_cast<const char *>(&nan), 4);
  }
  cases.push_back({ "a NIfTI file whose orientation is not a number", notANumber, false, "not a readable NIfTI file" });
  cases.push_back({ "a MetaImage key too long", longKey, false, "not a readable MetaImage file" });
  cases.push_back({ "a MetaImage file of a billion dimensions", manyDimensions, false, "not a readable MetaImage file" });
  return cases;
}

// Files of several values per voxel, with the count and the first value of
// voxel i: NRRD files whose fourth or first axis is a list (as diffusion
// files are), which ITK's IO makes components of, volume k holding
// Value(i) + 1000 k; an RGB NIfTI file whose red is Value(i) modulo 256,
// green 255 less and blue 7; the same file in grey, all three equal, which
// holds one value per voxel.
struct ComponentCase
{
  std::string                       name, path;
  unsigned                          components;
  std::function<short(std::size_t)> value;
};

inline std::vector<ComponentCase>
WriteComponentCases(const std::string &folder)
{
  std::filesystem::create_directories(folder);
  const std::size_t count = std::size_t(kSize[0]) * kSize[1] * kSize[2];
  const std::string fourth = folder + "/list-last.nrrd", first = folder + "/list-first.nrrd";
  const std::string header = "NRRD0004\ntype: short\ndimension: 4\nspace: left-posterior-superior\nendian: little\n"
                             "encoding: raw\n";
  std::string       last = VoxelBytes() + VoxelBytes(1000) + VoxelBytes(2000), interleaved;
  for (std::size_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k)
    {
      const short v = static_cast<short>(Value(i) + 1000 * k);
      interleaved.append(reinterpret_cast<const char *>(&v), 2);
    }
  WriteBytes(fourth, header + "sizes: 16 12 6 3\nkinds: space space space list\n"
                              "space directions: (0.5,0,0) (0,0.75,0) (0,0,2) none\n\n" + last);
  WriteBytes(first, header + "sizes: 3 16 12 6\nkinds: list space space space\n"
                             "space directions: none (0.5,0,0) (0,0.75,0) (0,0,2)\n\n" + interleaved);
  using Colour = itk::Image<itk::RGBPixel<unsigned char>, 3>;
  auto colour = Colour::New();
  colour->SetRegions(Colour::SizeType{ { kSize[0], kSize[1], kSize[2] } });
  colour->Allocate();
  for (std::size_t i = 0; i < count; ++i)
  {
    const auto red = static_cast<unsigned char>(Value(i) % 256);
    colour->GetBufferPointer()[i].Set(red, static_cast<unsigned char>(255 - red), 7);
  }
  const std::string rgb = folder + "/colour.nii", grey = folder + "/grey.nii";
  if (!WriteImage(colour.GetPointer(), rgb))
    return {};
  for (std::size_t i = 0; i < count; ++i)
  {
    const auto level = static_cast<unsigned char>(Value(i) % 256);
    colour->GetBufferPointer()[i].Set(level, level, level);
  }
  if (!WriteImage(colour.GetPointer(), grey))
    return {};
  const auto red = [](std::size_t i) { return static_cast<short>(Value(i) % 256); };
  return { { "NRRD whose fourth axis is a list", fourth, 3, Value },
           { "NRRD whose first axis is a list", first, 3, Value },
           { "RGB NIfTI", rgb, 3, red },
           { "grey stored as RGB NIfTI, one value per voxel", grey, 1, red } };
}

// A NIfTI file of MakeImage whose voxel sizes are 0, under the sform ITK's
// writer gave it (0.5, 0.75 and 2 mm).
inline std::string
WriteZeroVoxelSizeCase(const std::string &folder)
{
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/zero-sizes.nii";
  ShortImage::Pointer image = MakeImage();
  if (!WriteImage(image.GetPointer(), path))
    return {};
  for (std::streamoff at : { 80, 84, 88 })
    PatchFloat(path, at, 0.0f);
  return path;
}

// Files whose headers state an orientation or not, with the answer: NIfTI
// with its codes or both codes 0, NRRD with and without space directions,
// Analyze 7.5, single DICOM slices with and without Image Orientation
// (Patient).
struct OrientationCase
{
  std::string path;
  bool        states;
};

inline std::vector<OrientationCase>
WriteOrientationCases(const std::string &folder)
{
  namespace fs = std::filesystem;
  fs::create_directories(folder + "/dicom");
  ShortImage::Pointer image = MakeImage();
  const std::string   nifti = folder + "/stated.nii", uncoded = folder + "/uncoded.nii",
                    nrrd = folder + "/stated.nrrd", bare = folder + "/bare.nrrd",
                    oriented = folder + "/dicom/oriented.dcm", unoriented = folder + "/dicom/unoriented.dcm";
  if (!WriteImage(image.GetPointer(), nifti) || !WriteImage(image.GetPointer(), uncoded) ||
      !WriteImage(image.GetPointer(), nrrd))
    return {};
  {
    // qform_code and sform_code, at 252 and 254: both 0.
    std::fstream file(uncoded, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(252);
    file.write("\0\0\0\0", 4);
  }
  {
    std::ofstream file(bare, std::ios::binary);
    file << "NRRD0004\ntype: short\ndimension: 3\nsizes: " << kSize[0] << " " << kSize[1] << " " << kSize[2]
         << "\nspacings: 0.5 0.75 2\nendian: little\nencoding: raw\n\n";
    for (std::size_t i = 0; i < std::size_t(kSize[0]) * kSize[1] * kSize[2]; ++i)
    {
      const short v = Value(i);
      file.write(reinterpret_cast<const char *>(&v), 2);
    }
  }
  std::vector<Case> formats;
  if (!WriteFormats(folder, formats))
    return {};
  dicom_fixture::Slice slice;
  if (!dicom_fixture::WriteSlice(unoriented, slice))
    return {};
  slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
  if (!dicom_fixture::WriteSlice(oriented, slice))
    return {};
  return { { nifti, true },   { uncoded, false },   { nrrd, true }, { bare, false }, { folder + "/whole/analyze.hdr", false },
           { oriented, true }, { unoriented, false } };
}

// Pairs of a 4-D file and a 3-D file of its first volume with the same
// header: one written by ITK (columns towards the patient's right, rows
// towards the front), and nibabel's own 4-D example with a 3-D file nibabel
// writes from it, when python3-nibabel is installed.
inline std::vector<std::pair<std::string, std::string>>
WriteFourDimensionalPairs(const std::string &folder)
{
  std::filesystem::create_directories(folder);
  using Image4 = itk::Image<short, 4>;
  auto four = Image4::New();
  four->SetRegions(Image4::SizeType{ { 5, 4, 3, 2 } });
  four->Allocate();
  for (std::size_t i = 0; i < four->GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
    four->GetBufferPointer()[i] = static_cast<short>(i);
  Image4::DirectionType direction4;
  direction4.SetIdentity();
  direction4[0][0] = direction4[1][1] = -1;
  four->SetDirection(direction4);
  const double spacing4[4] = { 1.5, 2.0, 3.0, 2.5 };
  four->SetSpacing(spacing4);
  auto three = ShortImage::New();
  three->SetRegions(ShortImage::SizeType{ { 5, 4, 3 } });
  three->Allocate();
  std::copy(four->GetBufferPointer(), four->GetBufferPointer() + 60, three->GetBufferPointer());
  ShortImage::DirectionType direction3;
  direction3.SetIdentity();
  direction3[0][0] = direction3[1][1] = -1;
  three->SetDirection(direction3);
  const double spacing3[3] = { 1.5, 2.0, 3.0 };
  three->SetSpacing(spacing3);
  std::vector<std::pair<std::string, std::string>> pairs = { { folder + "/four.nii.gz", folder + "/three.nii.gz" } };
  if (!WriteImage(four.GetPointer(), pairs[0].first) || !WriteImage(three.GetPointer(), pairs[0].second))
    return {};
  // Compressed MetaImage: the reader puts the first volume in place as the
  // check inflates the data.
  pairs.push_back({ folder + "/four.mha", folder + "/three.mha" });
  if (!WriteImage(four.GetPointer(), pairs[1].first, true) || !WriteImage(three.GetPointer(), pairs[1].second, true))
    return {};
  const std::string example = "/usr/lib/python3/dist-packages/nibabel/tests/data/example4d.nii.gz";
  if (lumivex_test::HaveNibabel() && std::filesystem::exists(example))
  {
    const std::string out = folder + "/example3d.nii.gz";
    const std::string printed = lumivex_test::RunNibabel(
      example, "img = nib.load(path)\n"
               "three = nib.Nifti1Image(np.asarray(img.dataobj)[..., 0], None, img.header.copy())\n"
               "three.header.set_data_shape(img.shape[:3])\n"
               "nib.save(three, \"" + out + "\")\nprint(\"saved\")");
    if (printed != "saved")
      return {};
    pairs.push_back({ example, out });
  }
  return pairs;
}

} // namespace outside_fixture

#endif
