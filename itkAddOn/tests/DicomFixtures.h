// Small DICOM files written by GDCM's own writer for the tests: a few
// attributes, 16-bit pixels, one or more frames.
#ifndef LUMIVEX_ITKADDON_TESTS_DICOMFIXTURES_H
#define LUMIVEX_ITKADDON_TESTS_DICOMFIXTURES_H

#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmFileMetaInformation.h>
#include <gdcmTransferSyntax.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dicom_fixture
{

struct Slice
{
  // Attribute texts by (group, element); the value representation comes
  // from the small table below.
  std::map<std::pair<uint16_t, uint16_t>, std::string> text;
  int  rows = 8;
  int  columns = 8;
  int  frames = 1; // above 1: Number of Frames is written
  bool pixelData = true;
  int  pixelBase = 0; // voxel (i) = pixelBase + i
};

inline gdcm::VR
VRFor(uint16_t group, uint16_t element)
{
  static const std::map<std::pair<uint16_t, uint16_t>, gdcm::VR::VRType> vrs = {
    { { 0x0008, 0x0008 }, gdcm::VR::CS }, { { 0x0008, 0x0016 }, gdcm::VR::UI }, { { 0x0008, 0x0018 }, gdcm::VR::UI },
    { { 0x0008, 0x0020 }, gdcm::VR::DA }, { { 0x0008, 0x0021 }, gdcm::VR::DA }, { { 0x0008, 0x0060 }, gdcm::VR::CS },
    { { 0x0008, 0x103E }, gdcm::VR::LO }, { { 0x0010, 0x0010 }, gdcm::VR::PN }, { { 0x0010, 0x0020 }, gdcm::VR::LO },
    { { 0x0018, 0x0024 }, gdcm::VR::SH }, { { 0x0018, 0x0050 }, gdcm::VR::DS }, { { 0x0018, 0x0088 }, gdcm::VR::DS },
    { { 0x0018, 0x1030 }, gdcm::VR::LO },
    { { 0x0020, 0x000D }, gdcm::VR::UI }, { { 0x0020, 0x000E }, gdcm::VR::UI }, { { 0x0020, 0x0011 }, gdcm::VR::IS },
    { { 0x0020, 0x0013 }, gdcm::VR::IS }, { { 0x0020, 0x0030 }, gdcm::VR::DS }, { { 0x0020, 0x0032 }, gdcm::VR::DS },
    { { 0x0020, 0x0037 }, gdcm::VR::DS }, { { 0x0028, 0x0030 }, gdcm::VR::DS },
    { { 0x0028, 0x1052 }, gdcm::VR::DS }, { { 0x0028, 0x1053 }, gdcm::VR::DS },
  };
  auto found = vrs.find({ group, element });
  return found == vrs.end() ? gdcm::VR(gdcm::VR::LO) : gdcm::VR(found->second);
}

inline void
Put(gdcm::DataSet &ds, uint16_t group, uint16_t element, gdcm::VR vr, std::string value)
{
  if (value.size() % 2 == 1)
    value += vr == gdcm::VR::UI ? '\0' : ' ';
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(vr);
  de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
  ds.Replace(de);
}

inline void
PutUS(gdcm::DataSet &ds, uint16_t group, uint16_t element, uint16_t v)
{
  gdcm::DataElement de(gdcm::Tag(group, element));
  de.SetVR(gdcm::VR::US);
  const char bytes[2] = { static_cast<char>(v & 0xFF), static_cast<char>(v >> 8) };
  de.SetByteValue(bytes, 2);
  ds.Replace(de);
}

// Writes one file; false when GDCM cannot.
inline bool
WriteSlice(const std::string &path, const Slice &slice,
           const gdcm::TransferSyntax::TSType syntax = gdcm::TransferSyntax::ExplicitVRLittleEndian)
{
  gdcm::Writer   writer;
  gdcm::File    &file = writer.GetFile();
  gdcm::DataSet &ds = file.GetDataSet();
  gdcm::UIDGenerator uid;
  Put(ds, 0x0008, 0x0016, gdcm::VR::UI, "1.2.840.10008.5.1.4.1.1.4");
  Put(ds, 0x0008, 0x0018, gdcm::VR::UI, uid.Generate());
  for (const auto &entry : slice.text)
    Put(ds, entry.first.first, entry.first.second, VRFor(entry.first.first, entry.first.second), entry.second);
  PutUS(ds, 0x0028, 0x0002, 1);
  Put(ds, 0x0028, 0x0004, gdcm::VR::CS, "MONOCHROME2");
  if (slice.frames > 1)
    Put(ds, 0x0028, 0x0008, gdcm::VR::IS, std::to_string(slice.frames));
  PutUS(ds, 0x0028, 0x0010, static_cast<uint16_t>(slice.rows));
  PutUS(ds, 0x0028, 0x0011, static_cast<uint16_t>(slice.columns));
  PutUS(ds, 0x0028, 0x0100, 16);
  PutUS(ds, 0x0028, 0x0101, 16);
  PutUS(ds, 0x0028, 0x0102, 15);
  PutUS(ds, 0x0028, 0x0103, 1);
  if (slice.pixelData)
  {
    const std::size_t    count = std::size_t(slice.rows) * slice.columns * slice.frames;
    std::vector<int16_t> pixels(count);
    for (std::size_t i = 0; i < count; ++i)
      pixels[i] = static_cast<int16_t>(slice.pixelBase + static_cast<int>(i));
    gdcm::DataElement de(gdcm::Tag(0x7FE0, 0x0010));
    de.SetVR(gdcm::VR::OW);
    de.SetByteValue(reinterpret_cast<const char *>(pixels.data()), static_cast<uint32_t>(count * 2));
    ds.Replace(de);
  }
  file.GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax(syntax));
  writer.SetFileName(path.c_str());
  return writer.Write();
}

inline std::vector<uint8_t>
ReadBytes(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void
WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A raw deflate stream of bytes or back, as a deflated data set holds it;
// empty when zlib fails.
inline std::vector<uint8_t>
Zlib(const std::vector<uint8_t> &in, bool deflating)
{
  z_stream zs{};
  if ((deflating ? deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
                 : inflateInit2(&zs, -MAX_WBITS)) != Z_OK)
    return {};
  std::vector<uint8_t> out(deflating ? deflateBound(&zs, uLong(in.size())) : in.size() * 64 + (1 << 20));
  zs.next_in = const_cast<uint8_t *>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  const int status = deflating ? deflate(&zs, Z_FINISH) : inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflating ? deflateEnd(&zs) : inflateEnd(&zs);
  return status == Z_STREAM_END ? out : std::vector<uint8_t>();
}

// Appends zero bytes to the data set of a file GDCM wrote (its last element
// is the Pixel Data): after the file's bytes, or, when the data set is
// deflated, inside its deflate stream.  False when that cannot be done.
inline bool
PadDataSet(const std::string &path, std::size_t zeros)
{
  std::vector<uint8_t> bytes = ReadBytes(path);
  // GDCM's writer opens the meta group with its group length.
  if (bytes.size() < 144 || std::string(bytes.begin() + 128, bytes.begin() + 132) != "DICM")
    return false;
  const std::size_t metaEnd = 144 + (std::size_t(bytes[140]) | std::size_t(bytes[141]) << 8 |
                                     std::size_t(bytes[142]) << 16 | std::size_t(bytes[143]) << 24);
  const std::string meta(bytes.begin(), bytes.begin() + std::min(metaEnd, bytes.size()));
  if (meta.find("1.2.840.10008.1.2.1.99") == std::string::npos)
    bytes.insert(bytes.end(), zeros, 0);
  else
  {
    std::vector<uint8_t> dataSet = Zlib(std::vector<uint8_t>(bytes.begin() + metaEnd, bytes.end()), false);
    if (dataSet.empty())
      return false;
    dataSet.insert(dataSet.end(), zeros, 0);
    const std::vector<uint8_t> deflated = Zlib(dataSet, true);
    bytes.resize(metaEnd);
    bytes.insert(bytes.end(), deflated.begin(), deflated.end());
  }
  WriteBytes(path, bytes);
  return true;
}

inline std::string
MakeFolder(const std::string &path)
{
  ::mkdir(path.c_str(), 0777);
  return path;
}

// An empty folder: made, or emptied of the files an earlier run left.
inline std::string
FreshFolder(const std::string &path)
{
  ::mkdir(path.c_str(), 0777);
  if (DIR *dir = ::opendir(path.c_str()))
  {
    while (const dirent *entry = ::readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        ::unlink((path + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  return path;
}

// Whether a command-line tool is on the path.
inline bool
HaveTool(const std::string &tool)
{
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs a command and returns what it printed on both streams; status is
// the command's exit status as pclose gives it.
inline std::string
RunTool(const std::string &command, int &status)
{
  std::string text;
  if (FILE *pipe = ::popen((command + " 2>&1").c_str(), "r"))
  {
    char        buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      text.append(buffer, n);
    status = ::pclose(pipe);
  }
  else
    status = -1;
  return text;
}

// Whether the system's Python has pydicom.
inline bool
HavePydicom()
{
  return std::system("/usr/bin/python3 -c 'import pydicom' > /dev/null 2>&1") == 0;
}

// Runs a Python script (written to scriptFile) with the system's Python and
// the given quoted arguments; what it printed, status as RunTool's.
inline std::string
RunPython(const std::string &scriptFile, const std::string &script, const std::string &arguments, int &status)
{
  {
    std::ofstream out(scriptFile);
    out << script;
  }
  return RunTool("/usr/bin/python3 '" + scriptFile + "' " + arguments, status);
}

// The voxels pydicom decodes from each file, in its order (flattened);
// empty, with what Python printed in text, when it cannot.
inline std::vector<std::vector<int>>
PydicomPixels(const std::string &scratchFolder, const std::vector<std::string> &files, std::string &text)
{
  std::string arguments;
  for (const std::string &file : files)
    arguments += " '" + file + "'";
  int status = 0;
  text = RunPython(scratchFolder + "/pixels.py",
                   "import pydicom, sys\n"
                   "for name in sys.argv[1:]:\n"
                   "    print(' '.join(str(v) for v in pydicom.dcmread(name).pixel_array.flatten()))\n",
                   arguments, status);
  std::vector<std::vector<int>> pixels;
  std::istringstream            lines(text);
  std::string                   line;
  while (status == 0 && std::getline(lines, line))
  {
    std::istringstream values(line);
    pixels.emplace_back(std::istream_iterator<int>(values), std::istream_iterator<int>());
  }
  if (pixels.size() != files.size())
    pixels.clear();
  return pixels;
}

// The folder of pydicom's test files, or empty when it is not installed.
inline std::string
PydicomTestFiles()
{
  const std::string folder = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
  struct stat       info;
  return ::stat((folder + "/MR_small.dcm").c_str(), &info) == 0 ? folder : std::string();
}

// Captures the standard error stream while alive.
class CaptureErr
{
public:
  CaptureErr()
    : m_Old(std::cerr.rdbuf(m_Text.rdbuf()))
  {}
  ~CaptureErr() { std::cerr.rdbuf(m_Old); }
  std::string
  Text() const
  {
    return m_Text.str();
  }

private:
  std::ostringstream m_Text;
  std::streambuf    *m_Old;
};

// The names in a folder but "." and "..", sorted.
inline std::vector<std::string>
FolderEntries(const std::string &folder)
{
  std::vector<std::string> names;
  if (DIR *dir = ::opendir(folder.c_str()))
  {
    while (const dirent *e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace dicom_fixture

#endif
