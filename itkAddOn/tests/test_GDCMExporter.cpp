// The slice writer: file numbering across volumes, the position and instance
// number of every slice, the attributes of an imported series, and a slice
// that cannot be written.  Every file is read back by readers that are not
// ours: GDCM's reader, dcmdump, gdcmconv --raw, pydicom and ITK's series
// reader.

#include "DicomFixtures.h"

#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMExporter.h"

#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmStringFilter.h>
#include <itkGDCMImageIO.h>
#include <itkImageSeriesReader.h>
#include <itkMetaDataObject.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace
{

using ImageType = itk::GDCMExporter::ImageType;

using dicom_fixture::CaptureErr;
using dicom_fixture::FolderEntries;
using dicom_fixture::RunTool;

// An nx x ny x nz volume, voxel = base + x + 10 y + 100 z.
ImageType::Pointer
MakeVolume(unsigned int nx, unsigned int ny, unsigned int nz, short base = 0)
{
  ImageType::Pointer image = ImageType::New();
  ImageType::SizeType size = { { nx, ny, nz } };
  image->SetRegions(size);
  image->Allocate();
  for (unsigned int z = 0; z < nz; ++z)
    for (unsigned int y = 0; y < ny; ++y)
      for (unsigned int x = 0; x < nx; ++x)
        image->SetPixel({ { long(x), long(y), long(z) } }, static_cast<short>(base + x + 10 * y + 100 * z));
  return image;
}

// A 6 x 5 x nz volume at origin (-120, -98.5, 12.25) with spacing
// (0.5, 0.75, 1.5) and the given direction matrix.
ImageType::Pointer
MakePlacedVolume(unsigned int nz, const double direction[3][3])
{
  ImageType::Pointer image = MakeVolume(6, 5, nz);
  const double       origin[3] = { -120, -98.5, 12.25 };
  const double       spacing[3] = { 0.5, 0.75, 1.5 };
  image->SetOrigin(origin);
  image->SetSpacing(spacing);
  ImageType::DirectionType matrix;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      matrix[r][k] = direction[r][k];
  image->SetDirection(matrix);
  return image;
}

// Attributes of a written file as GDCM's own reader and string filter see
// them, trailing padding removed.
std::string
Attribute(const std::string &path, uint16_t group, uint16_t element)
{
  gdcm::Reader reader;
  reader.SetFileName(path.c_str());
  if (!reader.Read())
    return "<unreadable>";
  if (!reader.GetFile().GetDataSet().FindDataElement(gdcm::Tag(group, element)))
    return "<absent>";
  gdcm::StringFilter filter;
  filter.SetFile(reader.GetFile());
  std::string value = filter.ToString(gdcm::Tag(group, element));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0'))
    value.pop_back();
  return value;
}

TEST(GDCMExporter, NoVolumeWritesNothing)
{
  itk::GDCMExporter::Pointer exporter = itk::GDCMExporter::New();
  EXPECT_STREQ(exporter->GetNameOfClass(), "GDCMExporter");
  EXPECT_EQ(exporter->GetOutputDirectory(), ".");
  EXPECT_EQ(exporter->GetFilePrefix(), "IMG");
  exporter->AddVolume(nullptr);
  EXPECT_TRUE(exporter->GetVolumes().empty());
  EXPECT_EQ(exporter->Write(), 0u);
  EXPECT_TRUE(FolderEntries(".").empty());
}

// Two volumes of three slices: names run on, instance numbers restart, each
// volume is one series, the positions follow origin and spacing only, and
// ITK's series reader gives back the voxels.
TEST(GDCMExporter, NumbersPositionsAndSeries)
{
  // The direction plays no part in the positions.
  const double       swapped[3][3] = { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } };
  ImageType::Pointer first = MakePlacedVolume(3, swapped);
  ImageType::Pointer second = MakeVolume(6, 5, 3, -500);
  // An attribute of the image's own stays; geometry it lacks is added.
  itk::EncapsulateMetaData<std::string>(second->GetMetaDataDictionary(), "0018|0050", "4");

  // Without an output directory the files go into the current folder.
  itk::GDCMExporter::Pointer exporter = itk::GDCMExporter::New();
  exporter->AddVolume(first);
  exporter->AddVolume(second);
  ASSERT_EQ(exporter->Write(), 0u);
  const std::vector<std::string> expected = { "IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm",
                                              "IMG_4.dcm", "IMG_5.dcm", "IMG_6.dcm" };
  ASSERT_EQ(FolderEntries("."), expected);

  const char *positions[] = { "-120\\-98.5\\12.25", "-120\\-98.5\\13.75", "-120\\-98.5\\15.25",
                              "0\\0\\0",            "0\\0\\1",            "0\\0\\2" };
  for (int i = 0; i < 6; ++i)
  {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(Attribute(expected[i], 0x0020, 0x0032), positions[i]);
    EXPECT_EQ(Attribute(expected[i], 0x0020, 0x0013), std::to_string(i % 3 + 1));
    EXPECT_EQ(Attribute(expected[i], 0x0018, 0x0050), i < 3 ? "1.5" : "4");
    EXPECT_EQ(Attribute(expected[i], 0x0028, 0x0030), i < 3 ? "0.75\\0.5" : "1\\1");
    EXPECT_EQ(Attribute(expected[i], 0x0020, 0x0037), i < 3 ? "0\\1\\0\\1\\0\\0" : "1\\0\\0\\0\\1\\0");
    EXPECT_EQ(Attribute(expected[i], 0x0020, 0x000E), Attribute(expected[i / 3 * 3], 0x0020, 0x000E));
    EXPECT_EQ(Attribute(expected[i], 0x0020, 0x000D), Attribute(expected[i / 3 * 3], 0x0020, 0x000D));
  }
  EXPECT_NE(Attribute("IMG_1.dcm", 0x0020, 0x000E), Attribute("IMG_4.dcm", 0x0020, 0x000E));

  // gdcmdump shows the position text as written.
  if (dicom_fixture::HaveTool("gdcmdump"))
  {
    int               status = 0;
    const std::string dump = RunTool("gdcmdump IMG_3.dcm", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(dump.find("[-120\\-98.5\\15.25]"), std::string::npos) << dump;
  }
  // One Series Instance UID per volume, as gdcmscanner finds them.
  if (dicom_fixture::HaveTool("gdcmscanner"))
  {
    int               status = 0;
    const std::string scan = RunTool("gdcmscanner -d . -t 0020,000e -p", status);
    EXPECT_EQ(status, 0);
    const std::size_t values = scan.find("Values:\n");
    const std::size_t mapping = scan.find("Mapping:");
    ASSERT_TRUE(values != std::string::npos && mapping != std::string::npos) << scan;
    const std::string found = scan.substr(values + 8, mapping - values - 8);
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 2) << scan;
    EXPECT_NE(found.find(Attribute("IMG_1.dcm", 0x0020, 0x000E)), std::string::npos) << scan;
    EXPECT_NE(found.find(Attribute("IMG_4.dcm", 0x0020, 0x000E)), std::string::npos) << scan;
  }

  using ReaderType = itk::ImageSeriesReader<ImageType>;
  for (int v = 0; v < 2; ++v)
  {
    SCOPED_TRACE(v);
    ReaderType::Pointer reader = ReaderType::New();
    reader->SetImageIO(itk::GDCMImageIO::New());
    reader->SetFileNames({ expected[3 * v], expected[3 * v + 1], expected[3 * v + 2] });
    ASSERT_NO_THROW(reader->Update());
    const ImageType *back = reader->GetOutput();
    const ImageType *original = v == 0 ? first.GetPointer() : second.GetPointer();
    ASSERT_EQ(back->GetLargestPossibleRegion().GetSize(), original->GetLargestPossibleRegion().GetSize());
    for (unsigned int z = 0; z < 3; ++z)
      for (unsigned int y = 0; y < 5; ++y)
        for (unsigned int x = 0; x < 6; ++x)
        {
          const ImageType::IndexType index = { { long(x), long(y), long(z) } };
          ASSERT_EQ(back->GetPixel(index), original->GetPixel(index)) << x << " " << y << " " << z;
        }
  }
}

// Sagittal and coronal volumes, whose slices cannot be cut with the
// volume's own direction: every slice is written, with the position of
// origin and slice spacing, its instance number and its own voxels.
TEST(GDCMExporter, SagittalAndCoronalVolumesWriteEverySlice)
{
  struct Case
  {
    const char *what;
    double      direction[3][3]; // columns: rows' axis, columns' axis, slice axis
    const char *orientation;     // what Image Orientation (Patient) reads
  };
  const Case cases[] = {
    { "sagittal", { { 0, 0, 1 }, { 1, 0, 0 }, { 0, -1, 0 } }, "[0.0, 1.0, 0.0, 0.0, 0.0, -1.0]" },
    { "coronal", { { 1, 0, 0 }, { 0, 0, 1 }, { 0, -1, 0 } }, "[1.0, 0.0, 0.0, 0.0, 0.0, -1.0]" },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string  folder = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/" + c.what);
    ImageType::Pointer volume = MakePlacedVolume(4, c.direction);

    itk::GDCMExporter::Pointer exporter = itk::GDCMExporter::New();
    exporter->SetOutputDirectory(folder);
    exporter->AddVolume(volume);
    CaptureErr err;
    EXPECT_EQ(exporter->Write(), 0u) << err.Text();
    ASSERT_EQ(FolderEntries(folder), (std::vector<std::string>{ "IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm", "IMG_4.dcm" }));
    const char *positions[] = { "-120\\-98.5\\12.25", "-120\\-98.5\\13.75", "-120\\-98.5\\15.25",
                                "-120\\-98.5\\16.75" };
    for (unsigned int z = 0; z < 4; ++z)
    {
      const std::string file = folder + "/IMG_" + std::to_string(z + 1) + ".dcm";
      SCOPED_TRACE(file);
      EXPECT_EQ(Attribute(file, 0x0020, 0x0032), positions[z]);
      EXPECT_EQ(Attribute(file, 0x0020, 0x0013), std::to_string(z + 1));
      gdcm::ImageReader reader;
      reader.SetFileName(file.c_str());
      ASSERT_TRUE(reader.Read());
      const gdcm::Image &slice = reader.GetImage();
      ASSERT_EQ(slice.GetDimension(0), 6u);
      ASSERT_EQ(slice.GetDimension(1), 5u);
      std::vector<int16_t> voxels(6 * 5);
      ASSERT_EQ(slice.GetBufferLength(), voxels.size() * 2);
      ASSERT_TRUE(slice.GetBuffer(reinterpret_cast<char *>(voxels.data())));
      for (unsigned int i = 0; i < voxels.size(); ++i)
        ASSERT_EQ(voxels[i], volume->GetPixel({ { long(i % 6), long(i / 6), long(z) } })) << i;
    }

    // The volume's geometry, for another viewer to measure with: row and
    // column spacing, slice spacing as thickness, and the direction's first
    // two columns, as pydicom reads them.
    if (!dicom_fixture::HavePydicom())
      continue;
    int               status = 0;
    const std::string text = dicom_fixture::RunPython(
      std::string(LUMIVEX_TEST_TMP_DIR) + "/geometry.py",
      "import pydicom, sys\n"
      "d = pydicom.dcmread(sys.argv[1])\n"
      "print([float(v) for v in d.PixelSpacing], float(d.SliceThickness), [float(v) for v in d.ImageOrientationPatient])\n",
      "'" + folder + "/IMG_3.dcm'", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, std::string("[0.75, 0.5] 1.5 ") + c.orientation + "\n");
  }
}

// A volume built from DICOM files: its attributes reach every slice, the
// import's binary marker does not, and every file passes dcmdump, pydicom
// and gdcmconv --raw with pixels equal to the image's, rescale applied.
TEST(GDCMExporter, ImportedSeriesAgainstIndependentReaders)
{
  const std::string source = dicom_fixture::MakeFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/source");
  const std::string output = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/out");
  std::vector<std::string> files;
  lumivex::DicomHeaderList headers;
  for (int s = 0; s < 3; ++s)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = "1.2.3";
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0008, 0x103E }] = "T2 axial";
    slice.text[{ 0x0010, 0x0010 }] = "Doe^Jane";
    slice.text[{ 0x0010, 0x0020 }] = "P042";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(s + 1);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.text[{ 0x0020, 0x0032 }] = "-10\\-20\\" + std::to_string(3 * s);
    slice.text[{ 0x0028, 0x0030 }] = "0.5\\0.5";
    slice.text[{ 0x0028, 0x1052 }] = "-1024";
    slice.text[{ 0x0028, 0x1053 }] = "2";
    slice.rows = 8;
    slice.columns = 12;
    slice.pixelBase = 700 + 100 * s;
    files.push_back(source + "/slice" + std::to_string(s) + ".dcm");
    ASSERT_TRUE(dicom_fixture::WriteSlice(files.back(), slice));
    auto        header = std::make_shared<lumivex::DicomHeader>();
    std::string error;
    ASSERT_TRUE(lumivex::DicomHeader::Read(files.back(), *header, error)) << error;
    headers.push_back(header);
  }
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  volume->SetFileNames(files);
  volume->SetFileList(headers);
  volume->FillTags();
  ImageType::Pointer image = volume->Build();
  ASSERT_NE(image, nullptr);
  // What the import carries for binary elements: the marker, not the data.
  itk::EncapsulateMetaData<std::string>(image->GetMetaDataDictionary(), "6000|3000",
                                        lumivex::DicomHeader::BinaryValue);
  itk::EncapsulateMetaData<std::string>(image->GetMetaDataDictionary(), "0029|1010",
                                        lumivex::DicomHeader::BinaryValue);
  ASSERT_EQ(image->GetPixel({ { 1, 0, 0 } }), (700 + 1) * 2 - 1024);
  // Voxels that the series' own rescale cannot encode: an image edited
  // after the import, odd and out of the stored range.
  image->SetPixel({ { 2, 0, 0 } }, 1);
  image->SetPixel({ { 3, 0, 1 } }, -32768);
  image->SetPixel({ { 4, 0, 2 } }, 32767);

  itk::GDCMExporter::Pointer exporter = itk::GDCMExporter::New();
  exporter->SetOutputDirectory(output);
  exporter->AddVolume(image);
  ASSERT_EQ(exporter->Write(), 0u);
  ASSERT_EQ(FolderEntries(output), (std::vector<std::string>{ "IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm" }));

  const bool haveDcmdump = dicom_fixture::HaveTool("dcmdump");
  const bool haveGdcmconv = dicom_fixture::HaveTool("gdcmconv");
  for (unsigned int z = 0; z < 3; ++z)
  {
    const std::string file = output + "/IMG_" + std::to_string(z + 1) + ".dcm";
    SCOPED_TRACE(file);
    EXPECT_EQ(Attribute(file, 0x0010, 0x0010), "Doe^Jane");
    EXPECT_EQ(Attribute(file, 0x0010, 0x0020), "P042");
    EXPECT_EQ(Attribute(file, 0x0008, 0x103E), "T2 axial");
    EXPECT_EQ(Attribute(file, 0x0020, 0x0013), std::to_string(z + 1));
    EXPECT_EQ(Attribute(file, 0x0020, 0x0032), "-10\\-20\\" + std::to_string(3 * z));
    EXPECT_EQ(Attribute(file, 0x6000, 0x3000), "<absent>");
    EXPECT_EQ(Attribute(file, 0x0029, 0x1010), "<absent>");
    if (haveDcmdump)
    {
      int               status = 0;
      const std::string dump = RunTool("dcmdump -E '" + file + "'", status);
      EXPECT_EQ(status, 0) << dump;
      EXPECT_NE(dump.find("(0010,0010) PN [Doe^Jane]"), std::string::npos) << dump;
      EXPECT_EQ(dump.find("(6000,3000)"), std::string::npos) << dump;
    }
    if (haveGdcmconv)
    {
      const std::string raw = output + "/raw.dcm";
      ASSERT_EQ(std::system(("gdcmconv --raw '" + file + "' '" + raw + "'").c_str()), 0);
      gdcm::ImageReader decoded;
      decoded.SetFileName(raw.c_str());
      ASSERT_TRUE(decoded.Read());
      const gdcm::Image &reference = decoded.GetImage();
      ASSERT_EQ(reference.GetPixelFormat().GetBitsAllocated(), 16u);
      ASSERT_EQ(reference.GetDimension(0), 12u);
      ASSERT_EQ(reference.GetDimension(1), 8u);
      std::vector<char> buffer(reference.GetBufferLength());
      ASSERT_EQ(buffer.size(), 12u * 8u * 2u);
      ASSERT_TRUE(reference.GetBuffer(buffer.data()));
      const bool isSigned = reference.GetPixelFormat().GetPixelRepresentation() == 1;
      for (unsigned int i = 0; i < 12 * 8; ++i)
      {
        uint16_t u = 0;
        std::memcpy(&u, &buffer[2 * i], 2);
        const double stored = isSigned ? double(int16_t(u)) : double(u);
        ASSERT_EQ(stored * reference.GetSlope() + reference.GetIntercept(),
                  image->GetPixel({ { long(i % 12), long(i / 12), long(z) } }))
          << i;
      }
      std::remove(raw.c_str());
    }
  }

  // pydicom reads every file whole and finds the same attributes.
  if (!dicom_fixture::HavePydicom())
    GTEST_SKIP() << "pydicom is not installed";
  const std::string script =
    "import pydicom, sys\n"
    "for n in (1, 2, 3):\n"
    "    d = pydicom.dcmread(sys.argv[1] + '/IMG_%d.dcm' % n)\n"
    "    a = d.pixel_array\n"
    "    print(n, d.PatientName, d.InstanceNumber, d.SeriesInstanceUID, a.shape, (0x6000, 0x3000) in d)\n";
  int               status = 0;
  const std::string text =
    dicom_fixture::RunPython(std::string(LUMIVEX_TEST_TMP_DIR) + "/read.py", script, "'" + output + "'", status);
  EXPECT_EQ(status, 0) << text;
  const std::string series = Attribute(output + "/IMG_1.dcm", 0x0020, 0x000E);
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(text.find(std::to_string(n) + " Doe^Jane " + std::to_string(n) + " " + series + " (8, 12) False"),
              std::string::npos)
      << text;

  // One instance, one UID: every slice has its own SOP Instance UID, the
  // same in its meta group, and none is a source file's.
  std::string arguments;
  for (const std::string &file : files)
    arguments += " '" + file + "'";
  for (int n = 1; n <= 3; ++n)
    arguments += " '" + output + "/IMG_" + std::to_string(n) + ".dcm'";
  const std::string uids = dicom_fixture::RunPython(
    std::string(LUMIVEX_TEST_TMP_DIR) + "/uids.py",
    "import pydicom, sys\n"
    "for f in sys.argv[1:]:\n"
    "    d = pydicom.dcmread(f)\n"
    "    print(d.SOPInstanceUID, d.file_meta.MediaStorageSOPInstanceUID)\n",
    arguments, status);
  ASSERT_EQ(status, 0) << uids;
  std::istringstream    lines(uids);
  std::set<std::string> distinct;
  for (int i = 0; i < 6; ++i)
  {
    std::string instance;
    std::string meta;
    ASSERT_TRUE(lines >> instance >> meta) << uids;
    EXPECT_EQ(instance, meta) << uids;
    distinct.insert(instance);
  }
  EXPECT_EQ(distinct.size(), 6u) << uids;
}

// A folder in the way of the second file: that slice is reported and
// counted, the third is still written under its own number, and nothing is
// left under a temporary name.
TEST(GDCMExporter, SliceThatCannotBeWritten)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/out";
  ::rmdir((folder + "/IMG_2.dcm").c_str());
  dicom_fixture::FreshFolder(folder);
  ASSERT_EQ(::mkdir((folder + "/IMG_2.dcm").c_str(), 0777), 0);
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  itk::GDCMExporter::Pointer exporter = itk::GDCMExporter::New();
  exporter->SetOutputDirectory(folder);
  exporter->AddVolume(MakeVolume(4, 4, 3));
  CaptureErr   err;
  unsigned int failed = 0;
  ASSERT_NO_THROW(failed = exporter->Write());
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(err.Text().rfind("Exception thrown while writing the file \n", 0), 0u) << err.Text();
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{ "IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm" }));
  EXPECT_EQ(Attribute("IMG_3.dcm", 0x0020, 0x0013), "3");
  struct stat info;
  ASSERT_EQ(::stat("IMG_2.dcm", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  // An output folder that does not exist fails every slice, without a throw.
  exporter->SetOutputDirectory(std::string(LUMIVEX_TEST_TMP_DIR) + "/missing");
  CaptureErr quiet;
  EXPECT_EQ(exporter->Write(), 3u);
}

} // namespace
