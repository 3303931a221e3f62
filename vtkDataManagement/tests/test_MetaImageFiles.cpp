// Image files read and written by vtkMetaImageData, checked against ITK's
// own readers and writers and VTK's PNG writer.

#include "vtkDataManagement/vtkMetaImageData.h"

#include "ItkFileSupport.h"
#include "MetaTestSupport.h"
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "itkAddOn/OutsideImageFile.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"
#include "tests/support/Nibabel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <itkObjectFactoryBase.h>
#include <itkRGBPixel.h>
#include <itkVector.h>
#include <itkVersion.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using metatest::ItkFile;
using metatest::kNx;
using metatest::kNy;
using metatest::kNz;
using metatest::makeImage;
using metatest::MessageLog;
using metatest::raisedBy;
using metatest::readItkFile;
using metatest::valuesOf;
using metatest::writeItkImage;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

constexpr int kVoxels = kNx * kNy * kNz;
// Both patterns must be exact in the narrowest types they are written as. i - 5 starts at -5 and
// so covers the sign, and 3 * i reaches the limit of 255 at i = 85, so kVoxels must not exceed 86.
const std::function<double(int)> kSigned = [](int i) { return i - 5.0; };
const std::function<double(int)> kUnsigned = [](int i) { return 3.0 * i; };

// Walks the flat value index, so several components per voxel would appear interleaved. The object
// must hold an image with scalars, as neither pointer is checked.
std::vector<double> heldValues(vtkMetaImageData* meta)
{
  std::vector<double> values;
  vtkDataArray* scalars = meta->GetImageData()->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < scalars->GetNumberOfValues(); ++i) values.push_back(scalars->GetVariantValue(i).ToDouble());
  return values;
}

// The files of the current folder, hidden ones included.
std::set<std::string> filesHere()
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
  return names;
}

// A missing file reads as an empty string, so a comparison with non-empty content also proves that
// the file is still there.
std::string readBytes(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An image IO that takes names ending ".ldbl" and reports long double
// voxels, a component type no dataset instance exists for.
class LongDoubleIO : public itk::ImageIOBase {
public:
  ITK_DISALLOW_COPY_AND_MOVE(LongDoubleIO);
  using Self = LongDoubleIO;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self)
  itkTypeMacro(LongDoubleIO, ImageIOBase)
  bool CanReadFile(const char* name) override { return fs::path(name).extension() == ".ldbl"; }
  // Describes a 2 x 2 x 2 image with one component without opening the file, so the file's content
  // does not matter.
  void ReadImageInformation() override
  {
    // Has to come first: it sizes the array that SetDimensions then writes into.
    SetNumberOfDimensions(3);
    for (unsigned d = 0; d < 3; ++d) SetDimensions(d, 2);
    SetPixelType(itk::IOPixelEnum::SCALAR);
    SetComponentType(itk::IOComponentEnum::LDOUBLE);
    SetNumberOfComponents(1);
  }
  // Leaves the buffer untouched. The test expects reading to be given up at the component type,
  // before voxels matter.
  void Read(void*) override {}
  // Keeps this IO from being chosen for writing, whatever the name.
  bool CanWriteFile(const char*) override { return false; }
  void WriteImageInformation() override {}
  void Write(const void*) override {}

protected:
  LongDoubleIO() = default;
  ~LongDoubleIO() override = default;
};

class LongDoubleIOFactory : public itk::ObjectFactoryBase {
public:
  using Self = LongDoubleIOFactory;
  using Pointer = itk::SmartPointer<Self>;
  // Creates the factory directly, without asking the registered factories for an override of it.
  itkFactorylessNewMacro(Self);
  // ITK compares this string with its own source version at registration, so it comes from the ITK
  // headers this test is built with.
  const char* GetITKSourceVersion() const override { return ITK_SOURCE_VERSION; }
  const char* GetDescription() const override { return "long double test IO"; }

protected:
  LongDoubleIOFactory()
  {
    // "itkImageIOBase" is the name under which ITK looks for image IOs, so a different spelling
    // would leave this IO unfound. The flag true enables the override.
    RegisterOverride("itkImageIOBase", "LongDoubleIO", "long double test IO", true,
        itk::CreateObjectFunction<LongDoubleIO>::New());
  }
};

}  // namespace

// Runs first in a process of its own: the factory stays registered.
TEST(MetaImageFiles, KestraneFilesAreReadOnceTheFactoryIsRegistered)
{
  // Needed here just to write the sample file. It is taken away again before the first read.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  writeItkImage<short>("exam.kes.gz", kSigned);
  itk::ObjectFactoryBase::UnRegisterAllFactories();  // also ITK's own: none knows Kestrane

  vtkNew<vtkMetaImageData> meta;
  ::testing::internal::CaptureStderr();
  // With the registry emptied, no IO claims the file. The failure is raised as a code and no image
  // is held.
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read("exam.kes.gz"); }));
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty()) << "ITK's exception text";
  EXPECT_EQ(nullptr, meta->GetImageData());

  // The same object and the same file are used again, so the registration is the one thing that
  // differs from the failed read.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  meta->Read("exam.kes.gz");
  ASSERT_NE(nullptr, meta->GetImageData());
  EXPECT_EQ(VTK_SHORT, meta->GetImageData()->GetScalarType());
  EXPECT_EQ(valuesOf(kSigned, kVoxels), heldValues(meta));
  EXPECT_STREQ("exam.kes.gz", meta->GetFilePath());
}

TEST(MetaImageFiles, ReadGivesTheFileComponentTypeWith64BitIntegersAs32Bit)
{
  struct Case {
    const char* file;
    // Writes the sample file under the given name, with the pixel type of its row.
    std::function<void(const std::string&)> write;
    itk::IOComponentEnum component;  // as ITK's IO reports it
    int vtkType;
    bool isSigned;
  };
  using C = itk::IOComponentEnum;
  // Turns a pixel type into a writer function. The type of tag carries T, and the inner lambda
  // copies isSigned because it is called after this one has returned.
  auto as = [](auto tag, bool isSigned) {
    using T = decltype(tag);
    return [isSigned](const std::string& name) { writeItkImage<T>(name, isSigned ? kSigned : kUnsigned); };
  };
  // ITK may report 64-bit integers as LONG or as LONGLONG, depending on the format, so both pairs
  // appear. Each must arrive as the 32-bit VTK type of the same sign. The small sample values lose
  // nothing by it.
  const Case cases[] = {
      {"uchar.nii.gz", as((unsigned char)0, false), C::UCHAR, VTK_UNSIGNED_CHAR, false},
      {"char.nii.gz", as((char)0, true), C::CHAR, VTK_CHAR, true},
      {"ushort.nrrd", as((unsigned short)0, false), C::USHORT, VTK_UNSIGNED_SHORT, false},
      {"short.mha", as((short)0, true), C::SHORT, VTK_SHORT, true},
      {"uint.nii", as((unsigned int)0, false), C::UINT, VTK_UNSIGNED_INT, false},
      {"int.nrrd", as((int)0, true), C::INT, VTK_INT, true},
      {"int64.nii.gz", as((long)0, true), C::LONG, VTK_INT, true},
      {"uint64.nii", as((unsigned long)0, false), C::ULONG, VTK_UNSIGNED_INT, false},
      {"int64.mha", as((long long)0, true), C::LONGLONG, VTK_INT, true},
      {"uint64.mha", as((unsigned long long)0, false), C::ULONGLONG, VTK_UNSIGNED_INT, false},
      {"float.vtk", as(0.0f, true), C::FLOAT, VTK_FLOAT, true},
      {"double.mha", as(0.0, true), C::DOUBLE, VTK_DOUBLE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    c.write(c.file);
    // Checks the sample itself. If ITK reported another component type, the case would pass or
    // fail without testing its own row.
    ASSERT_EQ(c.component, readItkFile(c.file).component);
    vtkNew<vtkMetaImageData> meta;
    meta->Read(c.file);
    vtkImageData* image = meta->GetImageData();
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(c.vtkType, image->GetScalarType());
    EXPECT_EQ(1, image->GetNumberOfScalarComponents());
    const int* dims = image->GetDimensions();
    EXPECT_EQ((std::vector<int>{int(kNx), int(kNy), int(kNz)}), std::vector<int>(dims, dims + 3));
    const double* spacing = image->GetSpacing();
    EXPECT_EQ((std::vector<double>{0.5, 1, 2}), std::vector<double>(spacing, spacing + 3));
    const double* origin = image->GetOrigin();
    EXPECT_EQ((std::vector<double>{1, 2, 3}), std::vector<double>(origin, origin + 3));
    EXPECT_EQ(valuesOf(c.isSigned ? kSigned : kUnsigned, kVoxels), heldValues(meta));
    EXPECT_STREQ(c.file, meta->GetFilePath());
  }
}

TEST(MetaImageFiles, VectorFilesKeepOneComponentAndColourFilesGoThroughVtk)
{
  // A three-component float file: a warning, and the first component.
  using Vector = itk::Vector<float, 3>;
  using VectorImage = itk::Image<Vector, 3>;
  auto vectors = VectorImage::New();
  vectors->SetRegions(VectorImage::SizeType{{kNx, kNy, kNz}});
  vectors->Allocate();
  // Voxel i holds (i, 2i, 1), so a read that took the second or third component, or ran through
  // the interleaved values, would give other numbers.
  for (int i = 0; i < kVoxels; ++i) vectors->GetBufferPointer()[i] = Vector(std::vector<float>{float(i), 2.f * i, 1.f}.data());
  auto writer = itk::ImageFileWriter<VectorImage>::New();
  writer->SetFileName("flow.mha");
  writer->SetInput(vectors);
  writer->Update();

  vtkNew<vtkMetaImageData> meta;
  {
    // Limited to this block, so the log for the RGB file further down starts empty.
    MessageLog log(meta);
    meta->Read("flow.mha");
    EXPECT_EQ(1, MessageLog::count(log.warnings, "The image type is not scalar, \nrestricting reading to the first component !"));
  }
  ASSERT_NE(nullptr, meta->GetImageData());
  EXPECT_EQ(VTK_FLOAT, meta->GetImageData()->GetScalarType());
  EXPECT_EQ(1, meta->GetImageData()->GetNumberOfScalarComponents());
  const std::vector<double> held = heldValues(meta);
  // Checked before the loop, which runs over the held values and would pass with none.
  ASSERT_EQ(size_t(kVoxels), held.size());
  for (size_t i = 0; i < held.size(); ++i) EXPECT_FLOAT_EQ(float(i), static_cast<float>(held[i]));

  // An RGB PNG: three unsigned char components, read by VTK's PNG reader.
  auto rgb = makeImage(VTK_UNSIGNED_CHAR, 4, 3, 1, [](int i) { return 10 * i; }, 3);
  // Marks one value in the third component of voxel 5. Finding it at the same place after reading
  // shows that voxels and channels keep their order.
  rgb->GetPointData()->GetScalars()->SetComponent(5, 2, 255);
  vtkNew<vtkPNGWriter> png;
  png->SetInputData(rgb);
  png->SetFileName("colour.png");
  png->Write();
  // Makes sure that ITK reports RGB, the pixel type this part is about, and not three plain
  // components.
  ASSERT_EQ(itk::IOPixelEnum::RGB, readItkFile("colour.png").pixel);
  meta->Read("colour.png");
  ASSERT_NE(nullptr, meta->GetImageData());
  EXPECT_EQ(VTK_UNSIGNED_CHAR, meta->GetImageData()->GetScalarType());
  EXPECT_EQ(3, meta->GetImageData()->GetNumberOfScalarComponents());
  EXPECT_DOUBLE_EQ(255, meta->GetImageData()->GetPointData()->GetScalars()->GetComponent(5, 2));
  EXPECT_DOUBLE_EQ(40, meta->GetImageData()->GetPointData()->GetScalars()->GetComponent(4, 0));
  EXPECT_STREQ("colour.png", meta->GetFilePath());

  // An RGB file no VTK reader takes: 20002, the PNG image stays.
  using RGBImage = itk::Image<itk::RGBPixel<unsigned char>, 3>;
  auto colours = RGBImage::New();
  colours->SetRegions(RGBImage::SizeType{{4, 3, 1}});
  // The argument true zeroes the voxels. Their values do not matter, as this file is expected to
  // be refused.
  colours->Allocate(true);
  auto rgbWriter = itk::ImageFileWriter<RGBImage>::New();
  rgbWriter->SetFileName("colour.nrrd");
  rgbWriter->SetInput(colours);
  rgbWriter->Update();
  ASSERT_EQ(itk::IOPixelEnum::RGB, readItkFile("colour.nrrd").pixel);
  MessageLog log(meta);
  // NRRD is a format ITK reads, as the line above shows, so the refusal concerns its colour voxels
  // and not a damaged file.
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read("colour.nrrd"); }));
  EXPECT_TRUE(log.errors.empty() && log.warnings.empty()) << "no message";
  // The three components and the path both belong to the PNG read before, so image and path stay
  // together after a failed read.
  EXPECT_EQ(3, meta->GetImageData()->GetNumberOfScalarComponents());
  EXPECT_STREQ("colour.png", meta->GetFilePath());
}

TEST(MetaImageFiles, UnreadableFilesRaise20002AndKeepTheImageHeld)
{
  itk::ObjectFactoryBase::RegisterFactory(LongDoubleIOFactory::New());
  // The test IO goes by the extension alone, so any content will do.
  std::ofstream("precise.ldbl") << "any";
  std::ofstream("garbage.nii") << "no NIfTI header here";
  writeItkImage<short>("kept.nii", kSigned);

  vtkNew<vtkMetaImageData> meta;
  // Gives the object an image and a path, which the four failing reads below must not replace.
  meta->Read("kept.nii");
  MessageLog log(meta);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read("missing.nii"); }));
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read("garbage.nii"); }));
  // A null name is reported with the same code as a file that cannot be opened.
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read(nullptr); }));
  // Capturing ends before the long double file is read, because that failure is looked for in the
  // object's error log and not on the error stream.
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(stderrText, HasSubstr("missing.nii"));
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read("precise.ldbl"); }));
  EXPECT_EQ(1, MessageLog::count(log.errors, "Unknown component type !"));
  EXPECT_EQ(valuesOf(kSigned, kVoxels), heldValues(meta));
  EXPECT_STREQ("kept.nii", meta->GetFilePath());
}

// Every dataset read goes through the guarded read of outside files:
// DICOM slices with zero bytes after their Pixel Data are read, files cut
// short and damaged slices raise 20002, naming the file on the error
// stream, and the held image stays.
TEST(MetaImageFiles, PaddedSlicesAreReadAndDamagedFilesRaise20002)
{
  const std::vector<outside_fixture::Case> cases = outside_fixture::WriteAllCases("outside");
  // An empty list would let the loop pass without testing anything.
  ASSERT_FALSE(cases.empty());
  writeItkImage<short>("kept.nii", kSigned);
  vtkNew<vtkMetaImageData> meta;
  for (const outside_fixture::Case& row : cases) {
    SCOPED_TRACE(row.name + ": " + row.path);
    // Each row starts from the same held image and path. Without this, a damaged row after a
    // readable one would find the earlier row's path.
    meta->Read("kept.nii");
    if (row.readable) {
      meta->Read(row.path.c_str());
      EXPECT_STREQ(row.path.c_str(), meta->GetFilePath());
      // The file's own component type.
      const itk::IOComponentEnum stored = lumivex::OutsideImageFile(row.path).GetImageIO()->GetComponentType();
      // Component types without an arm of their own count as short. A readable sample of another
      // type, such as unsigned short, needs a new arm here.
      const int type = stored == itk::IOComponentEnum::FLOAT    ? VTK_FLOAT
                       : stored == itk::IOComponentEnum::DOUBLE ? VTK_DOUBLE
                       : stored == itk::IOComponentEnum::UCHAR  ? VTK_UNSIGNED_CHAR
                                                                : VTK_SHORT;
      EXPECT_EQ(type, meta->GetImageData()->GetScalarType());
      // Readable rows are done. What follows applies to damaged ones, which must name both their
      // path and the reason.
      continue;
    }
    MessageLog log(meta);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Read(row.path.c_str()); }));
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(stderrText, HasSubstr(row.path));
    EXPECT_THAT(stderrText, HasSubstr(row.reason));
    EXPECT_STREQ("kept.nii", meta->GetFilePath());
  }
}

TEST(MetaImageFiles, WriteChoosesTheTypeFromTheVtkScalarType)
{
  struct Case {
    int vtkType;
    itk::IOComponentEnum written;
    bool isSigned;
  };
  using C = itk::IOComponentEnum;
  // VTK_LONG and VTK_UNSIGNED_LONG are written as 32-bit integers. VTK_SIGNED_CHAR, which VTK
  // keeps apart from VTK_CHAR, and the two long long types are written as float. The sample values
  // are small whole numbers, so float holds them exactly.
  const Case cases[] = {
      {VTK_CHAR, C::CHAR, true},
      {VTK_UNSIGNED_CHAR, C::UCHAR, false},
      {VTK_SHORT, C::SHORT, true},
      {VTK_UNSIGNED_SHORT, C::USHORT, false},
      {VTK_INT, C::INT, true},
      {VTK_UNSIGNED_INT, C::UINT, false},
      {VTK_LONG, C::INT, true},
      {VTK_UNSIGNED_LONG, C::UINT, false},
      {VTK_FLOAT, C::FLOAT, true},
      {VTK_DOUBLE, C::DOUBLE, true},
      {VTK_SIGNED_CHAR, C::FLOAT, true},
      {VTK_LONG_LONG, C::FLOAT, true},
      {VTK_UNSIGNED_LONG_LONG, C::FLOAT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vtkImageScalarTypeNameMacro(c.vtkType));
    auto image = makeImage(c.vtkType, kNx, kNy, kNz, c.isSigned ? kSigned : kUnsigned);
    image->SetSpacing(0.5, 1, 2);
    image->SetOrigin(1, 2, 3);
    vtkNew<vtkMetaImageData> meta;
    meta->SetDataSet(image);
    // The type number in the name gives each case its own file, so none can pass on what an
    // earlier case wrote.
    const std::string name = std::string("typed_") + std::to_string(c.vtkType) + ".nii.gz";
    meta->Write(name.c_str());
    EXPECT_STREQ(name.c_str(), meta->GetFilePath());
    const ItkFile file = readItkFile(name);
    EXPECT_EQ(c.written, file.component);
    EXPECT_EQ((std::vector<size_t>{kNx, kNy, kNz}), file.size);
    EXPECT_EQ((std::vector<double>{0.5, 1, 2}), file.spacing);
    // Nine numbers of the 3 x 3 direction matrix, here the identity: voxel axes run along ITK's
    // own axes.
    EXPECT_EQ((std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}), file.direction);
    EXPECT_EQ(valuesOf(c.isSigned ? kSigned : kUnsigned, kVoxels), file.values);
  }
}

TEST(MetaImageFiles, WriteInEveryFormatAppendsHdrOnlyToANameWithoutExtension)
{
  // Needed by the two .kes cases, both for writing them and for reading them back.
  itk::KestraneImageIOFactory::RegisterOneFactory();
  // The folder name contains dots. For "exam.2024.d/t2" the extension must be looked for in the
  // last part of the path, or ".hdr" would not be appended.
  fs::create_directory("exam.2024.d");
  struct Case {
    const char* name;
    // The first entry is the name that the progress message shows and that the file is read back
    // by. The others are data files written beside it.
    std::vector<std::string> files;  // what appears on disk
    // False for the two .kes names, whose direction is then not compared.
    bool storesDirection;
  };
  const Case cases[] = {
      {"a.nii.gz", {"a.nii.gz"}, true},
      {"b.nii", {"b.nii"}, true},
      {"c.mha", {"c.mha"}, true},
      {"d.mhd", {"d.mhd", "d.raw"}, true},
      {"e.nrrd", {"e.nrrd"}, true},
      {"f.kes.gz", {"f.kes.gz"}, false},
      {"g.kes", {"g.kes"}, false},
      {"h.hdr", {"h.hdr", "h.img"}, true},
      {"noextension", {"noextension.hdr", "noextension.img"}, true},
      {"exam.2024.d/t2", {"exam.2024.d/t2.hdr", "exam.2024.d/t2.img"}, true},
  };
  // One image serves all the cases, so a Write that changed it would show up in the cases after
  // it.
  auto image = makeImage(VTK_SHORT, kNx, kNy, kNz, kSigned);
  image->SetSpacing(0.5, 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<vtkMetaImageData> meta;
    meta->SetDataSet(image);
    ::testing::internal::CaptureStdout();
    meta->Write(c.name);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("writing " + c.files[0] + "... done.\n"));
    EXPECT_STREQ(c.name, meta->GetFilePath()) << "without the appended .hdr";
    for (const std::string& file : c.files) EXPECT_TRUE(fs::exists(file)) << file;
    const ItkFile file = readItkFile(c.files[0]);
    EXPECT_EQ(itk::IOComponentEnum::SHORT, file.component);
    EXPECT_EQ((std::vector<double>{0.5, 1, 2}), file.spacing);
    // The held image is in the database's axes: x towards the patient's
    // left, y towards the back, z upwards, as the views show it.
    if (c.storesDirection) {
      EXPECT_EQ((std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}), file.direction);
    }
    const std::string written = c.files[0];
    // Runs where nibabel is available, and for names with .nii or .hdr. Elsewhere the check is
    // skipped without failing the test.
    if (lumivex_test::HaveNibabel() && (written.find(".nii") != std::string::npos || written.find(".hdr") != std::string::npos)) {
      // LPS is nibabel's code for voxel axes that run towards left, posterior and superior. It is
      // a second opinion, independent of ITK's reader, on the orientation stored.
      EXPECT_EQ(lumivex_test::NibabelAxisCodes(written), "LPS");
    }
    EXPECT_EQ(valuesOf(kSigned, kVoxels), file.values);
  }
  // A name with a leading dot would be a temporary file that a write did not move or remove.
  for (const std::string& name : filesHere()) EXPECT_NE('.', name[0]) << "left behind: " << name;
}

TEST(MetaImageFiles, WriteKeepsTheFloatPathAndReportsFailures)
{
  vtkNew<vtkMetaImageData> empty;
  ::testing::internal::CaptureStderr();
  // The error goes straight to the error stream, and the comparison is exact, so no other text may
  // be printed there.
  EXPECT_EQ(vtkErrorCode::UserError, raisedBy([&] { empty->Write("none.nii"); }));
  EXPECT_EQ("no image in metadataset !\n", ::testing::internal::GetCapturedStderr());

  // Integers travel through float: 2^24 + 1 is written as 2^24.
  vtkNew<vtkMetaImageData> big;
  // A float has 24 significant bits. 16777217 lies halfway between two floats and rounds to the
  // even one, 16777216, while 16777218 is exact and shows that the neighbour is kept.
  big->SetDataSet(makeImage(VTK_INT, 2, 1, 1, [](int i) { return 16777217.0 + i; }));
  big->Write("big.nii");
  EXPECT_EQ((std::vector<double>{16777216, 16777218}), readItkFile("big.nii").values);

  // A colour image has no one-component form.
  vtkNew<vtkMetaImageData> colour;
  colour->SetDataSet(makeImage(VTK_UNSIGNED_CHAR, 2, 2, 1, [](int i) { return i; }, 3));
  {
    MessageLog log(colour);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vtkErrorCode::UserError, raisedBy([&] { colour->Write("colour.nii"); }));
    ::testing::internal::GetCapturedStderr();
    // One failed conversion logs this text twice, and Write then adds its own message once.
    EXPECT_EQ(2, MessageLog::count(log.errors, "error when converting"));
    EXPECT_EQ(1, MessageLog::count(log.errors, "cannot convert image !"));
  }
  EXPECT_FALSE(fs::exists("colour.nii"));

  // ITK cannot write: 20002, and a file already there keeps its bytes.
  std::ofstream("stored.bmp") << "stored bytes";
  vtkNew<vtkMetaImageData> meta;
  // ITK's BMP writer takes unsigned char voxels, so short ones make it fail although the name is
  // valid and the folder is there.
  meta->SetDataSet(makeImage(VTK_SHORT, 4, 4, 1, [](int i) { return 1000 * i; }));
  MessageLog log(meta);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Write("stored.bmp"); }));
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Write("no/such/folder/out.nii"); }));
  // No registered IO claims this extension, so the failure comes from the choice of format and not
  // from the disk.
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Write("out.unknownformat"); }));
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(1, MessageLog::count(log.errors, "cannot write file : stored.bmp"));
  EXPECT_EQ(1, MessageLog::count(log.errors, "cannot write file : no/such/folder/out.nii"));
  // The old content must survive, so the target may not be opened for writing before the new file
  // is known to be complete.
  EXPECT_EQ("stored bytes", readBytes("stored.bmp"));
  // The object never had a path, and a failed write must not give it the name it tried.
  EXPECT_STREQ("", meta->GetFilePath());
  for (const std::string& name : filesHere()) EXPECT_NE('.', name[0]) << "left behind: " << name;

  // A successful write replaces the stored file.
  writeItkImage<short>("exam.nii.gz", kSigned);
  vtkNew<vtkMetaImageData> replacement;
  replacement->SetDataSet(makeImage(VTK_SHORT, kNx, kNy, kNz, [](int i) { return 100 + i; }));
  replacement->Write("exam.nii.gz");
  EXPECT_EQ(valuesOf([](int i) { return 100 + i; }, kVoxels), readItkFile("exam.nii.gz").values);
}

// A pair is replaced whole or not at all, and keeps its permissions.  When
// the old data file's place holds a folder, which no rename replaces, the
// write is refused: the header already moved in goes back, the folder keeps
// what it holds.
TEST(MetaImageFiles, APairIsReplacedWholeOrNotAtAll)
{
  vtkNew<vtkMetaImageData> meta;
  meta->SetDataSet(makeImage(VTK_SHORT, kNx, kNy, kNz, kSigned));
  ::testing::internal::CaptureStdout();
  meta->Write("pair.hdr");
  // The two modes differ from each other, so permissions that were swapped between header and data
  // file would show as well.
  fs::permissions("pair.hdr", fs::perms(0640));
  fs::permissions("pair.img", fs::perms(0660));
  vtkNew<vtkMetaImageData> replacement;
  replacement->SetDataSet(makeImage(VTK_SHORT, kNx, kNy, kNz, [](int i) { return 100 + i; }));
  // Run from a second object with other voxels, so the values read next prove that the new data
  // arrived and the old modes were carried over to it.
  EXPECT_EQ(0, raisedBy([&] { replacement->Write("pair.hdr"); }));
  EXPECT_EQ(valuesOf([](int i) { return 100 + i; }, kVoxels), readItkFile("pair.hdr").values);
  EXPECT_EQ(fs::perms(0640), fs::status("pair.hdr").permissions());
  EXPECT_EQ(fs::perms(0660), fs::status("pair.img").permissions());

  // Taken after the replacement, so these are the bytes of the second header, which the refused
  // write below has to leave in place.
  const std::string header = readBytes("pair.hdr");
  fs::remove("pair.img");
  fs::create_directory("pair.img");
  // Makes the folder non-empty, which gives the test something to find again if the write were to
  // clear the folder away.
  std::ofstream("pair.img/inside") << "x";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vtkErrorCode::CannotOpenFileError, raisedBy([&] { meta->Write("pair.hdr"); }));
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(header, readBytes("pair.hdr"));
  EXPECT_EQ("x", readBytes("pair.img/inside"));
  // Also covers the refused write: neither the new pair nor a set-aside copy of the old header may
  // remain under a hidden name.
  for (const std::string& name : filesHere()) EXPECT_NE('.', name[0]) << "left behind: " << name;
}
