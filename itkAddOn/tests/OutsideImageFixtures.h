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

#include <cstdint>
#include <filesystem>
#include <fstream>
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
WriteImage(TImage *image, const std::string &path, bool compressed = false)
{
  auto writer = itk::ImageFileWriter<TImage>::New();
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

// Every case above.
inline std::vector<Case>
WriteAllCases(const std::string &folder)
{
  std::vector<Case> cases;
  if (!WriteFormats(folder, cases) || !WriteDicomCases(folder, cases))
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
