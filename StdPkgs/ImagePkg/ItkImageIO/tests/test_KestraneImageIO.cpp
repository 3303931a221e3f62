// KestraneImageIO on hand-made files, and through ITK's readers and writers.

#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIO.h"
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkImageRegionIterator.h>
#include <itkVectorImage.h>

#include <zlib.h>

#include "tests/support/SmallFileSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using IO = itk::KestraneImageIO;

// The prefix goes before the whole name, so "no-such-dir/refused.kes" becomes a path inside a
// directory "itkio_no-such-dir". Names are fixed and most files stay behind after a run, so a test
// that needs a path to be absent must remove it first.
std::string
TmpPath(const std::string & name)
{
  return std::string(LUMIVEX_TEST_TMP_DIR) + "/itkio_" + name;
}

// A header of the given key lines, padded to 256 bytes.
std::string
Header(const std::string & keys)
{
  // The magic line takes 14 bytes, which leaves 238 for the keys. Longer keys would make the
  // unsigned 252 - text.size() wrap round to a huge count, and the string constructor would throw.
  std::string text = "#KESTRANE-4#{\n" + keys;
  // Newlines fill up to byte 252 and the four bytes of the end line close the block: 252 + 4 =
  // 256.
  text += std::string(252 - text.size(), '\n') + "##}\n";
  return text;
}

// Writes plain or gzip bytes through the one zlib interface. The ASSERT macros need a void
// function, and a failure leaves this helper but not the test that called it.
void
WriteFile(const std::string & path, const std::string & bytes, bool compressed = false)
{
  // The "T" in the mode makes zlib write the bytes through unchanged, with no gzip wrapper, so
  // that a plain file has exactly the size of its bytes.
  gzFile file = gzopen(path.c_str(), compressed ? "wb" : "wbT");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
  // Closing flushes what zlib still holds, so a failed write may show up here and not in gzwrite.
  ASSERT_EQ(gzclose(file), Z_OK);
}

// Reads the bytes as they lie on disk, without inflating them, so a test can tell gzip from plain
// text. A file that can't be opened gives an empty string.
std::string
ReadPlain(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of the ITK exception that f raises ("" if none).
template <typename F>
std::string
ErrorOf(F && f)
{
  try
  {
    f();
  }
  catch (const itk::ExceptionObject & e)
  {
    // The description is the bare message, without the source position that what() adds, so tests
    // can compare it for equality. Exceptions of other types pass through and fail the test.
    return e.GetDescription();
  }
  return std::string();
}

// CanReadFile has to come first: it also sets the file name that ReadImageInformation opens, which
// is why no SetFileName is needed here. The check is an EXPECT because ASSERT can't be used in a
// function that returns a value.
IO::Pointer
ReadInformation(const std::string & path)
{
  IO::Pointer io = IO::New();
  EXPECT_TRUE(io->CanReadFile(path.c_str()));
  io->ReadImageInformation();
  return io;
}

TEST(KestraneImageIO, ExtensionOfNames)
{
  // For a name ending in ".gz" the expected result is its last seven characters, the length of
  // ".kes.gz", or the whole name if it is shorter. Thus "a.gradient.gz" gives "ient.gz" and "a.gz"
  // gives itself. Other names give the part from the last dot, and "kes", having no dot, gives an
  // empty string.
  const struct
  {
    const char * name;
    const char * extension;
  } rows[] = { { "a.kes", ".kes" },   { "a.kes.gz", ".kes.gz" }, { "kes", "" },           { ".kes", ".kes" },
               { "x.nii", ".nii" },   { "ab.KES", ".KES" },      { "b.nii.gz", ".nii.gz" }, { "a.gz", "a.gz" },
               { "a.gradient.gz", "ient.gz" } };
  for (const auto & row : rows)
    EXPECT_EQ(IO::Extension(row.name), row.extension) << row.name;
}

TEST(KestraneImageIO, CanWriteOnlyKestraneNames)
{
  IO::Pointer io = IO::New();
  for (const char * name : { "a.kes", "dir/b.kes.gz" })
    EXPECT_TRUE(io->CanWriteFile(name)) << name;
  // The match is case-sensitive, so "a.KES" is refused, and ".gz" counts only after ".kes".
  for (const char * name : { "", "a.nii", "a.KES", "a.kes.bz2", "a.gz" })
    EXPECT_FALSE(io->CanWriteFile(name)) << name;
}

TEST(KestraneImageIO, ReadsHeaderFields)
{
  // Keys left out of a row show the defaults: sizes and components 1, spacing 1, origin 0. An
  // image without ZDIM, or with ZDIM=1, has two dimensions, so {7, 1} is expected where only
  // XDIM=7 is given.
  const struct
  {
    const char *                 keys;
    std::vector<size_t>          dims;
    unsigned                     components;
    itk::IOComponentEnum         component;
    itk::IOByteOrderEnum         order;
    std::vector<double>          spacing;
    std::vector<double>          origin;
  } rows[] = {
    // ZDIM 1: two dimensions, TZ and VZ do not apply.
    { "XDIM=4\nYDIM=3\nZDIM=1\nVDIM=1\nTYPE=unsigned fixed\nPIXSIZE=8 bits\nCPU=decm\nVX=0.5\nVY=2\nVZ=7\nTX=1\nTY=-2\n"
      "TZ=9\n",
      { 4, 3 }, 1, itk::IOComponentEnum::UCHAR, itk::IOByteOrderEnum::LittleEndian, { 0.5, 2 }, { 1, -2 } },
    { "XDIM=2\nYDIM=2\nZDIM=5\nTYPE=signed fixed\nPIXSIZE=16 bits\nSCALE=2**0\nCPU=sun\nVX=0.9\nVY=0.9\nVZ=3\nTZ=4.5\n",
      { 2, 2, 5 }, 1, itk::IOComponentEnum::SHORT, itk::IOByteOrderEnum::BigEndian, { 0.9, 0.9, 3 }, { 0, 0, 4.5 } },
    // Keys after comments, blanks around values, repeated keys (the last counts).
    { "#GEOMETRY=CARTESIAN\nXDIM=  6 \nXDIM=7\nVDIM=3\nTYPE=float\nPIXSIZE=64 bits\nCPU=pc\n",
      { 7, 1 }, 3, itk::IOComponentEnum::DOUBLE, itk::IOByteOrderEnum::LittleEndian, { 1, 1 }, { 0, 0 } },
    // TYPE is matched before TY.
    { "TYPE=unsigned fixed\nPIXSIZE=64 bits\nCPU=linuxdecm\nTY=3\n", { 1, 1 }, 1, itk::IOComponentEnum::ULONG,
      itk::IOByteOrderEnum::LittleEndian, { 1, 1 }, { 0, 3 } },
    { "TYPE=signed fixed\nPIXSIZE=32 bits\nCPU=sgi\n", { 1, 1 }, 1, itk::IOComponentEnum::INT,
      itk::IOByteOrderEnum::BigEndian, { 1, 1 }, { 0, 0 } },
    { "TYPE=unsigned fixed\nPIXSIZE=16 bits\nCPU=alpha\n", { 1, 1 }, 1, itk::IOComponentEnum::USHORT,
      itk::IOByteOrderEnum::LittleEndian, { 1, 1 }, { 0, 0 } },
    { "TYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", { 1, 1 }, 1, itk::IOComponentEnum::FLOAT,
      itk::IOByteOrderEnum::LittleEndian, { 1, 1 }, { 0, 0 } },
    // A TYPE word of none of the three leaves the component type alone.
    { "TYPE=complex\nPIXSIZE=8 bits\nCPU=decm\n", { 1, 1 }, 1, itk::IOComponentEnum::DOUBLE,
      itk::IOByteOrderEnum::LittleEndian, { 1, 1 }, { 0, 0 } },
  };
  // Compressed: the size of a plain file would have to hold the voxels.
  const std::string path = TmpPath("fields.kes.gz");
  for (const auto & row : rows)
  {
    WriteFile(path, Header(row.keys), true);
    // A new object for each row keeps values of the row before from standing in for keys that this
    // row leaves out.
    IO::Pointer io = ReadInformation(path);
    SCOPED_TRACE(row.keys);
    // The loop below indexes the row's spacing and origin by dimension, so a wrong count must end
    // the test here.
    ASSERT_EQ(io->GetNumberOfDimensions(), row.dims.size());
    for (unsigned i = 0; i < row.dims.size(); ++i)
    {
      EXPECT_EQ(io->GetDimensions(i), row.dims[i]);
      EXPECT_DOUBLE_EQ(io->GetSpacing(i), row.spacing[i]);
      EXPECT_DOUBLE_EQ(io->GetOrigin(i), row.origin[i]);
    }
    EXPECT_EQ(io->GetNumberOfComponents(), row.components);
    EXPECT_EQ(io->GetComponentType(), row.component);
    EXPECT_EQ(io->GetByteOrder(), row.order);
    // The pixel type stays SCALAR even for the row with VDIM=3; the components are told by their
    // number alone.
    EXPECT_EQ(io->GetPixelType(), itk::IOPixelEnum::SCALAR);
  }
}

TEST(KestraneImageIO, RefusesBadHeaders)
{
  // No row has voxel data after its header, so the faults in the keys must be found before the
  // file's size is checked. A PIXSIZE of 12 bits is unknown as such, while 16 bits is a known size
  // that doesn't fit TYPE=float, hence the two different messages. 3000000000 is refused because
  // it is above 2147483647, the largest 32-bit int.
  const struct
  {
    const char * keys;
    const char * message;
  } rows[] = {
    { "TYPE=float\nPIXSIZE=32 bits\nCPU=vax\n", "Endianess (CPU) Unknown" },
    { "TYPE=float\nPIXSIZE=12 bits\nCPU=decm\n", "Pixel Size (PIXSIZE) Unknown" },
    { "TYPE=float\nPIXSIZE=0 bits\nCPU=decm\n", "Pixel Size (PIXSIZE) Unknown" },
    { "TYPE=float\nPIXSIZE=32 bytes\nCPU=decm\n", "Pixel Size (PIXSIZE) Unknown" },
    { "TYPE=float\nPIXSIZE=16 bits\nCPU=decm\n", "Pixel Size Not Recognized" },
    { "TYPE=signed fixed\nCPU=decm\n", "Pixel Size Not Recognized" },
    { "XDIM=0\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", "Image Size (XDIM) Invalid" },
    { "XDIM=-4\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", "Image Size (XDIM) Invalid" },
    { "YDIM=many\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", "Image Size (YDIM) Invalid" },
    { "ZDIM=0\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", "Image Size (ZDIM) Invalid" },
    { "XDIM=3000000000\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", "Image Size (XDIM) Invalid" },
    { "XDIM=2147483647\nYDIM=2147483647\nZDIM=2147483647\nVDIM=2147483647\nTYPE=float\nPIXSIZE=64 bits\nCPU=decm\n",
      "Image Size Too Large" },
    // A plain file must hold the voxels its header announces.
    { "XDIM=2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", "Image Size Exceeds The File" },
  };
  const std::string path = TmpPath("bad.kes");
  for (const auto & row : rows)
  {
    WriteFile(path, Header(row.keys));
    IO::Pointer io = IO::New();
    // CanReadFile looks at the magic and the end line, not at the keys, so it accepts these files
    // and the refusal comes from ReadImageInformation.
    ASSERT_TRUE(io->CanReadFile(path.c_str()));
    const std::string message = ErrorOf([&] { io->ReadImageInformation(); });
    // The byte order message is looked for within the description, as other text may surround it;
    // the remaining messages must match in full.
    if (std::strncmp(row.message, "Endianess", 9) == 0)
      EXPECT_THAT(message, HasSubstr(row.message)) << row.keys;
    else
      EXPECT_EQ(message, row.message) << row.keys;
  }
}

TEST(KestraneImageIO, CanReadOnlyWholeHeaderBlocks)
{
  const std::string good = Header("TYPE=float\nPIXSIZE=32 bits\nCPU=decm\n");
  std::string       twoBlocks = "#KESTRANE-4#{\n#" + std::string(300, 'c') + "\n";
  // The text so far is 15 + 300 + 1 = 316 bytes. Padding to 508 and the four-byte end line make
  // 512, so the end line closes the second block and the first block ends inside the long comment.
  twoBlocks += std::string(512 - 4 - twoBlocks.size(), '\n') + "##}\n";
  std::string misplacedEnd = "#KESTRANE-4#{\n##}\n";
  // The end line sits at bytes 14 to 17 here and the file is still 256 bytes long, so the refusal
  // can't be due to its size.
  misplacedEnd += std::string(256 - misplacedEnd.size(), '\n');
  // The row with the other magic swaps the first 13 bytes for 13 others, which keeps the size and
  // the end line right and leaves the magic as the one fault.
  const struct
  {
    const char * what;
    std::string  bytes;
    bool         compressed;
    bool         readable;
    unsigned     blocks;
  } rows[] = {
    { "one block", good, false, true, 1 },
    { "compressed", good, true, true, 1 },
    { "two blocks", twoBlocks, false, true, 2 },
    { "shorter than a block", good.substr(0, 200), false, false, 0 },
    { "end line inside a block", misplacedEnd, false, false, 0 },
    { "magic of another version", "#KESTRANE-3#{" + good.substr(13), false, false, 0 },
  };
  const std::string path = TmpPath("blocks.kes");
  for (const auto & row : rows)
  {
    // The compressed row is stored under a ".kes" name too, so reading has to go by the content
    // and not by the extension.
    WriteFile(path, row.bytes, row.compressed);
    IO::Pointer io = IO::New();
    EXPECT_EQ(io->CanReadFile(path.c_str()), row.readable) << row.what;
    if (row.readable)
    {
      // The number of header blocks is seen here through the object's printed form, as "hdr=1" or
      // "hdr=2".
      std::ostringstream printed;
      io->Print(printed);
      EXPECT_THAT(printed.str(), HasSubstr("hdr=" + std::to_string(row.blocks))) << row.what;
    }
  }
  EXPECT_FALSE(IO::New()->CanReadFile(TmpPath("does-not-exist.kes").c_str()));
}

// A file found under the other name: ".gz" added, or ".kes.gz" removed.
TEST(KestraneImageIO, OpensUnderTheOtherName)
{
  const std::string data("\x01\x02\x03\x04", 4);
  const std::string bytes = Header("XDIM=2\nYDIM=2\nTYPE=unsigned fixed\nPIXSIZE=8 bits\nCPU=decm\n") + data;
  const struct
  {
    std::string stored;
    std::string asked;
  } rows[] = { { TmpPath("other.kes.gz"), TmpPath("other.kes") }, { TmpPath("bare"), TmpPath("bare.kes.gz") } };
  for (const auto & row : rows)
  {
    // A file left under the asked name would be opened directly and the fallback would go
    // untested.
    std::remove(row.asked.c_str());
    WriteFile(row.stored, bytes, true);
    IO::Pointer io = IO::New();
    ASSERT_TRUE(io->CanReadFile(row.asked.c_str()));
    // CanReadFile replaces the asked name with the one it found.
    EXPECT_EQ(io->GetFileName(), row.stored);
    // A reader sets the name it was given again before each step.
    io->SetFileName(row.asked);
    // The asked name has just been set again, so this step and Read below must each find the
    // stored file anew; the name found by CanReadFile is gone.
    io->ReadImageInformation();
    io->SetFileName(row.asked);
    char buffer[4];
    io->Read(buffer);
    EXPECT_EQ(std::string(buffer, 4), data);
  }
}

// Data in the order the CPU key names come back in the machine's order, for
// every word size (8-byte longs included).
TEST(KestraneImageIO, ReadsBothByteOrders)
{
  // Sixteen different values, so that any misplaced byte shows. The same bytes are stored under
  // both CPU names, and only the header tells the reader whether to swap.
  const std::vector<unsigned char> bytes = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
  const struct
  {
    const char * type;
    int          bits;
  } rows[] = { { "unsigned fixed", 8 },  { "signed fixed", 16 }, { "unsigned fixed", 32 },
               { "signed fixed", 64 },   { "float", 32 },        { "float", 64 } };
  const std::string path = TmpPath("order.kes");
  for (const auto & row : rows)
  {
    // The 16 bytes are split by word size: 16 * 8 / 32 gives 4 words, 16 * 8 / 64 gives 2. XDIM
    // must match this, or the plain file's size would be wrong.
    const size_t words = bytes.size() * 8 / row.bits;
    const std::string keys = "XDIM=" + std::to_string(words) + "\nTYPE=" + row.type +
                             "\nPIXSIZE=" + std::to_string(row.bits) + " bits\nCPU=";
    std::vector<unsigned char> little(16), big(16);
    for (const char * cpu : { "decm", "sun" })
    {
      WriteFile(path, Header(keys + cpu + "\n") + std::string(bytes.begin(), bytes.end()));
      IO::Pointer io = ReadInformation(path);
      // The first letter picks the buffer: "decm" fills little, "sun" fills big.
      io->Read((cpu[0] == 'd' ? little : big).data());
    }
    const size_t size = row.bits / 8;
    // The expected values hold for a little-endian machine. For 16-bit words, word 1 is stored as
    // 3, 4: little keeps 3, 4, while big[2] must equal bytes[2 + 2 - 1 - 0] = 4 and big[3] equal
    // 3. With 8-bit words both buffers equal the file.
    for (size_t w = 0; w < words; ++w)
      for (size_t b = 0; b < size; ++b)
      {
        EXPECT_EQ(little[w * size + b], bytes[w * size + b]) << row.type << row.bits;
        EXPECT_EQ(big[w * size + b], bytes[w * size + size - 1 - b]) << row.type << row.bits;
      }
  }
}

TEST(KestraneImageIO, ReadRefusesDataOfAnotherSize)
{
  // Three 16-bit voxels need 6 bytes, so the rows with 5 and 7 bytes miss by one on either side.
  const std::string header = Header("XDIM=3\nTYPE=signed fixed\nPIXSIZE=16 bits\nCPU=decm\n");
  const std::string path = TmpPath("size.kes");
  // Too few bytes are seen only on reading a compressed file (a plain one is
  // refused by its size), extra bytes in both.
  const struct
  {
    size_t bytes;
    bool   compressed;
  } rows[] = { { 5, true }, { 7, true }, { 7, false } };
  for (const auto & row : rows)
  {
    const std::string data(row.bytes, 'd');
    WriteFile(path, header + data, row.compressed);
    // The header must still be accepted in these rows; the wrong size is reported by Read.
    IO::Pointer io = ReadInformation(path);
    short       buffer[3];
    EXPECT_EQ(ErrorOf([&] { io->Read(buffer); }), "Unable to read buffer") << data.size();
  }
  // With the file gone, Read has to fail on opening, before it touches the buffer, which is why a
  // null pointer can be passed.
  std::remove(path.c_str());
  IO::Pointer io = IO::New();
  io->SetFileName(path);
  EXPECT_EQ(ErrorOf([&] { io->Read(nullptr); }), "Unable to open file");
}

TEST(KestraneImageIO, TracesTheComponentType)
{
  const std::string path = TmpPath("trace.kes");
  // The two bytes "vv" are the one 16-bit voxel of this image; without them the plain file would
  // be refused as too short before the trace is complete.
  WriteFile(path, Header("TYPE=signed fixed\nPIXSIZE=16 bits\nCPU=decm\n") + "vv");
  // The capture takes in both CanReadFile and ReadImageInformation, so an extra line printed by
  // either breaks the comparison.
  testing::internal::CaptureStdout();
  ReadInformation(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "type signed\npixsize 16\nComponentType 4\nPixelType SHORT\n");
}

TEST(KestraneImageIO, ComponentElementTypeInfo)
{
  const struct
  {
    itk::IOComponentEnum   type;
    const std::type_info * info;
  } rows[] = { { itk::IOComponentEnum::UCHAR, &typeid(unsigned char) },
               { itk::IOComponentEnum::CHAR, &typeid(char) },
               { itk::IOComponentEnum::USHORT, &typeid(unsigned short) },
               { itk::IOComponentEnum::SHORT, &typeid(short) },
               { itk::IOComponentEnum::UINT, &typeid(unsigned int) },
               { itk::IOComponentEnum::INT, &typeid(int) },
               { itk::IOComponentEnum::ULONG, &typeid(unsigned long) },
               { itk::IOComponentEnum::LONG, &typeid(long) },
               { itk::IOComponentEnum::FLOAT, &typeid(float) },
               { itk::IOComponentEnum::DOUBLE, &typeid(double) } };
  IO::Pointer io = IO::New();
  for (const auto & row : rows)
  {
    io->SetComponentType(row.type);
    EXPECT_EQ(io->GetComponentElementTypeInfo(), *row.info);
  }
  // Two kinds of refusal: the unknown type has the value 0 and a message of its own, while LDOUBLE
  // is a real ITK component type, value 13, that this class doesn't handle.
  io->SetComponentType(itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE);
  EXPECT_THAT(ErrorOf([&] { io->GetComponentElementTypeInfo(); }), HasSubstr("Unknown pixel type: 0"));
  io->SetComponentType(itk::IOComponentEnum::LDOUBLE);
  EXPECT_THAT(ErrorOf([&] { io->GetComponentElementTypeInfo(); }), HasSubstr("Invalid type: 13"));
}

// ---- through ITK's readers and writers ----

class KestraneThroughItk : public ::testing::Test
{
protected:
  // ITK's reader and writer find an ImageIO for a file through the registered factories, so this
  // must run before the tests of this suite use them.
  static void SetUpTestSuite() { itk::KestraneImageIOFactory::RegisterOneFactory(); }

  template <typename TImage>
  static typename TImage::Pointer
  ReadImage(const std::string & path)
  {
    auto reader = itk::ImageFileReader<TImage>::New();
    reader->SetFileName(path);
    reader->Update();
    // The returned smart pointer holds its own reference, so the image outlives the reader.
    return reader->GetOutput();
  }

  template <typename TImage>
  static void
  WriteImage(const TImage * image, const std::string & path)
  {
    auto writer = itk::ImageFileWriter<TImage>::New();
    writer->SetFileName(path);
    writer->SetInput(image);
    // The writer is a pipeline object: setting the name and the input writes nothing until Update
    // runs.
    writer->Update();
  }

  // Makes an image whose voxels start at -3 and grow by step in buffer order. The 60 voxels of a 5
  // x 4 x 3 image with step 7 run from -3 to 410, so both signs occur and the values fit a short.
  template <typename TImage>
  static typename TImage::Pointer
  Ramp(const typename TImage::SizeType & size, double step)
  {
    auto image = TImage::New();
    image->SetRegions(size);
    typename TImage::SpacingType spacing;
    typename TImage::PointType   origin;
    for (unsigned i = 0; i < TImage::ImageDimension; ++i)
    {
      // Each axis gets its own values, spacing 0.25, 0.5, 0.75 and origin -1.5, -3, -4.5, so that
      // mixed-up axes are noticed.
      spacing[i] = 0.25 * (i + 1);
      origin[i] = -1.5 * (i + 1);
    }
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->Allocate();
    double                                   value = -3;
    itk::ImageRegionIterator<TImage>         it(image, image->GetLargestPossibleRegion());
    for (; !it.IsAtEnd(); ++it, value += step)
      it.Set(static_cast<typename TImage::PixelType>(value));
    return image;
  }

  // Voxels must match bit for bit, while spacing and origin may differ by 1e-6 because the header
  // stores them as text with six decimals. The byte count uses sizeof(PixelType), which doesn't
  // describe the buffer of an itk::VectorImage; that test compares its buffer itself.
  template <typename TImage>
  static void
  ExpectSame(const TImage * a, const TImage * b)
  {
    // Equal regions are what keeps the memcmp below within both buffers, so a difference has to
    // stop here.
    ASSERT_EQ(a->GetLargestPossibleRegion(), b->GetLargestPossibleRegion());
    for (unsigned i = 0; i < TImage::ImageDimension; ++i)
    {
      EXPECT_NEAR(a->GetSpacing()[i], b->GetSpacing()[i], 1e-6);
      EXPECT_NEAR(a->GetOrigin()[i], b->GetOrigin()[i], 1e-6);
    }
    const size_t n = a->GetLargestPossibleRegion().GetNumberOfPixels();
    EXPECT_EQ(std::memcmp(a->GetBufferPointer(), b->GetBufferPointer(), n * sizeof(typename TImage::PixelType)), 0);
  }
};

TEST_F(KestraneThroughItk, FactoryIsRegisteredOnce)
{
  // Together with the suite's set-up this makes at least four calls, and the count below must
  // still be 1.
  for (int i = 0; i < 3; ++i)
    itk::KestraneImageIOFactory::RegisterOneFactory();
  int count = 0;
  for (itk::ObjectFactoryBase * factory : itk::ObjectFactoryBase::GetRegisteredFactories())
    if (dynamic_cast<itk::KestraneImageIOFactory *>(factory) != nullptr)
    {
      ++count;
      EXPECT_STREQ(factory->GetDescription(),
                   "Kestrane ImageIO Factory, allows the loading of Kestrane images into insight");
    }
  EXPECT_EQ(count, 1);
  // In write mode the choice rests on the name, so the file needn't exist.
  const itk::ImageIOBase::Pointer io =
    itk::ImageIOFactory::CreateImageIO(TmpPath("any.kes.gz").c_str(), itk::IOFileModeEnum::WriteMode);
  ASSERT_TRUE(io);
  EXPECT_STREQ(io->GetNameOfClass(), "KestraneImageIO");
}

TEST_F(KestraneThroughItk, ThreeDimensionalImagesRoundTrip)
{
  using Image = itk::Image<short, 3>;
  const Image::Pointer image = Ramp<Image>({ { 5, 4, 3 } }, 7);
  for (const char * name : { "ramp3.kes", "ramp3.kes.gz" })
  {
    WriteImage(image.GetPointer(), TmpPath(name));
    ExpectSame(image.GetPointer(), ReadImage<Image>(TmpPath(name)).GetPointer());
  }
  // Compression follows the name.
  EXPECT_EQ(ReadPlain(TmpPath("ramp3.kes")).compare(0, 13, "#KESTRANE-4#{"), 0);
  // 1f 8b are the two bytes that open a gzip stream.
  EXPECT_EQ(ReadPlain(TmpPath("ramp3.kes.gz")).compare(0, 2, "\x1f\x8b"), 0);
}

TEST_F(KestraneThroughItk, TwoDimensionalImagesRoundTrip)
{
  using Image = itk::Image<double, 2>;
  const Image::Pointer image = Ramp<Image>({ { 3, 2 } }, 0.125);
  WriteImage(image.GetPointer(), TmpPath("ramp2.kes.gz"));
  // The file carries ZDIM=1, which must come back as two dimensions and not as a volume of one
  // slice.
  const Image::Pointer back = ReadImage<Image>(TmpPath("ramp2.kes.gz"));
  ExpectSame(image.GetPointer(), back.GetPointer());
}

TEST_F(KestraneThroughItk, VectorImagesRoundTrip)
{
  using Image = itk::VectorImage<float, 3>;
  auto image = Image::New();
  image->SetRegions(Image::SizeType{ { 2, 3, 2 } });
  // The number of components has to be set before Allocate, which sizes the buffer from it.
  image->SetNumberOfComponentsPerPixel(3);
  image->Allocate();
  float * p = image->GetBufferPointer();
  // 12 voxels of 3 components give 36 floats, from -4 to 13.5 in steps of 0.5, which a float holds
  // exactly.
  for (int i = 0; i < 2 * 3 * 2 * 3; ++i)
    p[i] = 0.5f * i - 4;
  WriteImage(image.GetPointer(), TmpPath("vector.kes"));
  const Image::Pointer back = ReadImage<Image>(TmpPath("vector.kes"));
  ASSERT_EQ(back->GetNumberOfComponentsPerPixel(), 3u);
  EXPECT_EQ(std::memcmp(back->GetBufferPointer(), p, 36 * sizeof(float)), 0);
}

// The header the writer makes, byte for byte.
TEST_F(KestraneThroughItk, WritesTheHeaderText)
{
  using Image = itk::Image<float, 3>;
  WriteImage(Ramp<Image>({ { 2, 2, 2 } }, 1).GetPointer(), TmpPath("header.kes"));
  const std::string file = ReadPlain(TmpPath("header.kes"));
  const std::string text = "#KESTRANE-4#{\nXDIM=2\nYDIM=2\nZDIM=2\nVDIM=1\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n"
                           "VX=0.250000\nVY=0.500000\nVZ=0.750000\nTX=-1.500000\nTY=-3.000000\nTZ=-4.500000\n"
                           "#GEOMETRY=CARTESIAN\n";
  // One block of header and eight 4-byte voxels: 256 + 32 = 288 bytes.
  ASSERT_EQ(file.size(), 256u + 8 * sizeof(float));
  EXPECT_EQ(file.substr(0, text.size()), text);
  EXPECT_EQ(file.substr(text.size(), 256 - text.size()), std::string(252 - text.size(), '\n') + "##}\n");

  // A two-dimensional image has one slice of size 1 at 0.
  using Slice = itk::Image<unsigned char, 2>;
  // Unlike the float header above, the header of a fixed type has a SCALE line between PIXSIZE and
  // CPU.
  WriteImage(Ramp<Slice>({ { 2, 1 } }, 1).GetPointer(), TmpPath("slice.kes"));
  EXPECT_THAT(ReadPlain(TmpPath("slice.kes")),
              HasSubstr("ZDIM=1\nVDIM=1\nTYPE=unsigned fixed\nPIXSIZE=8 bits\nSCALE=2**0\nCPU=decm\n"
                        "VX=0.250000\nVY=0.500000\nVZ=1.000000\nTX=-1.500000\nTY=-3.000000\nTZ=0.000000\n"));
}

// Padding: the main text of this image is 189 bytes with TX at 0; an origin
// of -1e62 makes it 252 bytes (one block), -1e63 makes it 253, which leaves
// no room for the end line in the first block.
TEST_F(KestraneThroughItk, PadsToWholeBlocks)
{
  auto io = IO::New();
  io->SetNumberOfDimensions(1);
  io->SetDimensions(0, 1);
  io->SetComponentType(itk::IOComponentEnum::UCHAR);
  // With six decimals, 0 is written in 8 characters, -1e62 in 1 + 63 + 7 = 71 and -1e63 in 72. The
  // text thus grows from 189 by 63 to 252, or by 64 to 253.
  const struct
  {
    double origin;
    size_t headerSize;
  } rows[] = { { 0, 256 }, { -1e62, 256 }, { -1e63, 512 } };
  for (const auto & row : rows)
  {
    // The same object writes all three files, so the header must be built afresh on each Write.
    io->SetOrigin(0, row.origin);
    io->SetFileName(TmpPath("pad.kes"));
    const unsigned char voxel = 7;
    io->Write(&voxel);
    const std::string file = ReadPlain(TmpPath("pad.kes"));
    ASSERT_EQ(file.size(), row.headerSize + 1) << row.origin;
    // Takes the last four bytes of the header and the voxel after them, which shows that the data
    // starts right at the block's end.
    EXPECT_EQ(file.substr(row.headerSize - 4), "##}\n\x07") << row.origin;
    EXPECT_TRUE(IO::New()->CanReadFile(TmpPath("pad.kes").c_str()));
  }
}

TEST_F(KestraneThroughItk, RefusedWritesLeaveNoFile)
{
  auto io = IO::New();
  io->SetDimensions(0, 1);
  io->SetDimensions(1, 1);
  const double      voxel = 0;
  const struct
  {
    const char *         name;
    itk::IOComponentEnum type;
    std::string          message;
  } rows[] = { { "refused.nii", itk::IOComponentEnum::DOUBLE, "Unrecognized extension." },
               { "refused.kes", itk::IOComponentEnum::LONGLONG, "Error: pixel type not recognized." },
               { "no-such-dir/refused.kes",
                 itk::IOComponentEnum::DOUBLE,
                 "Error in opening file for writing '" + TmpPath("no-such-dir/refused.kes") +
                   "': No such file or directory" } };
  for (const auto & row : rows)
  {
    const std::string path = TmpPath(row.name);
    // A file left by an earlier run would make the check after the write fail although nothing was
    // written.
    std::remove(path.c_str());
    io->SetFileName(path);
    io->SetComponentType(row.type);
    EXPECT_EQ(ErrorOf([&] { io->Write(&voxel); }), row.message);
    // The unsupported type has a valid name and directory, so this holds only if the type is
    // checked before the file is created.
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr) << row.name;
  }
}

// A write that meets a full disk (a small tmpfs: root only, skipped with
// the reason otherwise) names the file and the system's reason, plain or
// compressed.
TEST_F(KestraneThroughItk, AFullDiskNamesTheFileAndTheReason)
{
  lumivex_test::TmpfsMount full(std::string(LUMIVEX_TEST_TMP_DIR) + "/full", "size=64k");
  if (!full.mounted())
    GTEST_SKIP() << full.reason();
  // 512 * 512 bytes are 256 KiB, four times the size of the mount. The content must be noise,
  // since an even image would shrink under gzip until it fitted.
  std::vector<unsigned char> noise(512 * 512);
  unsigned state = 1;
  // The generator has a fixed seed, so the bytes are the same in every run; its unsigned overflow
  // is well defined. Bits 16 to 23 are taken because the low bits repeat after short periods,
  // which gzip could exploit. The first state is 1103527590, which gives the byte 198.
  for (unsigned char & b : noise)
    b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
  for (const char * name : { "exam.kes", "exam.kes.gz" })
  {
    SCOPED_TRACE(name);
    auto io = IO::New();
    io->SetNumberOfDimensions(2);
    io->SetDimensions(0, 512);
    io->SetDimensions(1, 512);
    io->SetComponentType(itk::IOComponentEnum::UCHAR);
    const std::string path = full.path() + "/" + name;
    io->SetFileName(path);
    EXPECT_EQ(ErrorOf([&] { io->Write(noise.data()); }),
              "Error: bad number of bytes written. '" + path + "': No space left on device");
    // Frees the space that a partly written file takes, so that the next name starts on an empty
    // mount.
    std::remove(path.c_str());
  }
}

// Big-endian writing names "sun" and swaps the words, so that the file reads
// back to the same values.
TEST_F(KestraneThroughItk, WritesTheByteOrderItNames)
{
  auto io = IO::New();
  io->SetNumberOfDimensions(1);
  io->SetDimensions(0, 2);
  io->SetComponentType(itk::IOComponentEnum::USHORT);
  io->SetByteOrderToBigEndian();
  io->SetFileName(TmpPath("big.kes"));
  const unsigned short words[2] = { 0x0102, 0x0304 };
  io->Write(words);
  // Write has to swap a copy: the caller's words must stay as they were.
  EXPECT_EQ(words[0], 0x0102);
  const std::string file = ReadPlain(TmpPath("big.kes"));
  EXPECT_THAT(file, HasSubstr("CPU=sun\n"));
  // The high byte comes first in the file, right after the 256-byte header; a little-endian
  // machine holds the same words as 02 01 04 03.
  EXPECT_EQ(file.substr(256), std::string("\x01\x02\x03\x04", 4));
  using Image = itk::Image<unsigned short, 2>;
  // The one-dimensional image is read as a two-dimensional one, since a header always gives at
  // least two dimensions, here 2 x 1.
  const Image::Pointer back = ReadImage<Image>(TmpPath("big.kes"));
  EXPECT_EQ(back->GetBufferPointer()[1], 0x0304);
}

} // namespace
