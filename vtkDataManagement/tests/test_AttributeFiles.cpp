// Position and attribute files read into a meta dataset's point set.

#include "vtkDataManagement/vtkMetaDataSet.h"
#include "vtkDataManagement/vtkMetaImageData.h"

#include "MetaTestSupport.h"

#include <gtest/gtest.h>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <locale>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

using metatest::fourPoints;
using metatest::MessageLog;
using metatest::raisedBy;

namespace {

// The temporary stream is destroyed at the end of its statement, so the file is flushed and closed
// before the name is returned and the result can go straight into ReadData. Binary mode keeps the
// CR LF pairs of the cases as written. An existing file is truncated, which lets the loops reuse
// one name.
std::string writeText(const std::string& name, const std::string& text)
{
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file, so a comparison with "" would not prove that the file exists.
std::string readText(const std::string& name)
{
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AttributeFiles : public ::testing::Test {
protected:
  // Also called by hand inside the loops and between the parts of a test, because gtest runs it
  // just once per test.
  void SetUp() override { meta->SetDataSet(fourPoints()); }
  // Null when the held dataset is not a vtkPolyData. The tests dereference the result unchecked,
  // so it is meant for use while the four points are held.
  vtkPolyData* poly() { return vtkPolyData::SafeDownCast(meta->GetDataSet()); }
  // GetPoint returns a pointer into storage that VTK may reuse at the next call, so one number is
  // copied out at once.
  double coordinate(vtkIdType point, int axis) { return poly()->GetPoint(point)[axis]; }

  vtkNew<vtkMetaDataSet> meta;
};

}  // namespace

// The first word selects the position path whatever its case, and the number after it has no
// effect here: 0, 7 and 1 lead to the same result. Tuples may break across lines, since numbers
// are taken one after another.
TEST_F(AttributeFiles, PositionFilesMovePointsWhatEverTheCaseOfTheirWord)
{
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> x;  // x of the four points afterwards (y and z untouched checks below)
  };
  // Tuples are applied as far as they can be read. With "12 0" at the end of the file, points 0
  // and 1 move to 10 and 11, while point 2 lacks its third number and keeps x = 2, as does point 3
  // with x = 3. A fifth tuple for four points is left unused.
  const Case cases[] = {
      {"five tuples for four points", "position 0\n5 3\n10 0 0\n11 0 0\n12 0 0\n13 0 0\n14 0 0\n", {10, 11, 12, 13}},
      {"capitals, CR LF, free line breaks", "POSITION 7\r\n4 3\r\n10 0 0 11\n0 0\n12 0 0 13 0 0\r\n", {10, 11, 12, 13}},
      {"capital first letter", "Position\t1 trailing words\n4 3 ignored\n10 0 0 11 0 0 12 0 0 13 0 0", {10, 11, 12, 13}},
      {"file ends inside the third tuple", "position 1\n4 3\n10 0 0\n11 0 0\n12 0\n", {10, 11, 2, 3}},
      {"a token that is no number", "position 1\n4 3\n10 0 0\nx 0 0\n", {10, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back x = 0, 1, 2, 3. The cases that stop early need these values to tell an untouched
    // point from a moved one.
    SetUp();
    meta->ReadData(writeText("points.txt", c.text).c_str());
    for (vtkIdType i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c.x[i], coordinate(i, 0)) << "point " << i;
    EXPECT_EQ(0, poly()->GetPointData()->GetNumberOfArrays()) << "no attribute array";
  }
}

// The header gives a name and K, then the tuple and component counts. K = 1 puts the array on the
// points; the other values tried, 0 and 2, put it on the cells. Three components also make it the
// active vectors and six the active tensors.
TEST_F(AttributeFiles, AttributeFilesAddANamedFloatArrayToPointsOrCells)
{
  struct Case {
    const char* name;
    std::string text;
    bool onPoints;
    int components;
    // Flat, tuple after tuple: with three components the first three numbers are tuple 0. The list
    // is compared whole, so it also fixes the number of tuples read.
    std::vector<float> values;
    bool vectors, tensors;
  };
  // Seven numbers at two components make three tuples, and the 7 is dropped. The file is still
  // accepted for four points because its header announces 4; a header that announces 3 is refused
  // in a later test.
  const Case cases[] = {
      {"K = 1: point data", "temperature 1\n4 1\n36.5 37 38.25 -1\n", true, 1, {36.5f, 37, 38.25f, -1}, false, false},
      {"K = 2: cell data", "temperature 2\n4 1\n1 2 3 4\n", false, 1, {1, 2, 3, 4}, false, false},
      {"three components: vectors", "Flow 1\r\n4 3\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n1 1 1\r\n", true, 3,
          {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, true, false},
      {"two components: only added", "uv 1\n4 2\n1 2 3 4 5 6 7 8\n", true, 2, {1, 2, 3, 4, 5, 6, 7, 8}, false, false},
      {"six components: tensors", "stress 0\n4 6\n1 2 3 4 5 6 1 2 3 4 5 6 1 2 3 4 5 6 1 2 3 4 5 6\n",
          false, 6, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}, false, true},
      {"more tuples than points: all read", "t 1\n6 1\n1 2 3 4 5 6\n", true, 1, {1, 2, 3, 4, 5, 6}, false, false},
      {"incomplete last tuple dropped", "uv 1\n4 2\n1 2 3 4 5 6 7\n", true, 2, {1, 2, 3, 4, 5, 6}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    meta->ReadData(writeText("attribute.txt", c.text).c_str());
    // The getters return pointers to two different classes, and a conditional expression needs one
    // common type, hence the casts to the base class.
    vtkDataSetAttributes* data = c.onPoints ? static_cast<vtkDataSetAttributes*>(poly()->GetPointData())
                                            : static_cast<vtkDataSetAttributes*>(poly()->GetCellData());
    vtkDataSetAttributes* other = c.onPoints ? static_cast<vtkDataSetAttributes*>(poly()->GetCellData())
                                             : static_cast<vtkDataSetAttributes*>(poly()->GetPointData());
    // Has to stop the test on failure, as GetArray(0) is dereferenced below.
    ASSERT_EQ(1, data->GetNumberOfArrays());
    EXPECT_EQ(0, other->GetNumberOfArrays());
    vtkDataArray* array = data->GetArray(0);
    EXPECT_EQ(VTK_FLOAT, array->GetDataType());
    EXPECT_EQ(c.components, array->GetNumberOfComponents());
    std::vector<float> values;
    for (vtkIdType i = 0; i < array->GetNumberOfValues(); ++i) values.push_back(static_cast<float>(array->GetVariantValue(i).ToFloat()));
    EXPECT_EQ(c.values, values);
    // GetVectors and GetTensors return null when no array is active in that role, so an array that
    // was merely added compares as false.
    EXPECT_EQ(c.vectors, data->GetVectors() == array);
    EXPECT_EQ(c.tensors, data->GetTensors() == array);
    // Adding an array makes the dataset take its own reference. A count of 2 would mean that the
    // reader kept the one from creating the array, which would then outlive the dataset.
    EXPECT_EQ(1, array->GetReferenceCount()) << "the data holds the only reference";
  }
}

// Both files name their array "depth", so the second read must leave one array with the later
// values: tuple 3 is 8, no longer 4.
TEST_F(AttributeFiles, AnArrayOfTheSameNameIsReplaced)
{
  meta->ReadData(writeText("a.txt", "depth 1\n4 1\n1 2 3 4\n").c_str());
  meta->ReadData(writeText("b.txt", "depth 1\n4 1\n5 6 7 8\n").c_str());
  ASSERT_EQ(1, poly()->GetPointData()->GetNumberOfArrays());
  EXPECT_DOUBLE_EQ(8, poly()->GetPointData()->GetArray("depth")->GetTuple1(3));
}

// The checks have to come before the first change to the dataset. The position file with three
// tuples would otherwise move point 0 from x = 0 to x = 1 before its count was found too small.
TEST_F(AttributeFiles, FilesThatDoNotFitAreRefusedAndChangeNothing)
{
  struct Case {
    const char* name;
    std::string text;
    int code;
    std::string message;
  };
  // 3000000000 exceeds the int maximum of 2147483647, and 4294967296 is 2^32, which would become 0
  // if it were cut to 32 bits. K = 5 is compared with the number of cells, so it counts as cell
  // data too.
  const Case cases[] = {
      {"position, three tuples for four points", "position 1\n3 3\n1 1 1 2 2 2 3 3 3\n", vtkErrorCode::UserError,
          "Cannot assign these data : does not match the number of points in dataset"},
      {"position, two components", "position 1\n4 2\n1 1 2 2 3 3 4 4\n", vtkErrorCode::UserError,
          "Wrong dimension for this type of data"},
      {"attribute, no tuples", "depth 1\n0 1\n", vtkErrorCode::UserError, "Wrong dimension for this type of data"},
      {"attribute, no components", "depth 1\n4 0\n1 2 3 4\n", vtkErrorCode::UserError,
          "Wrong dimension for this type of data"},
      {"attribute, components beyond INT_MAX", "depth 1\n4 3000000000\n1 2 3 4\n", vtkErrorCode::UserError,
          "Wrong dimension for this type of data"},
      {"attribute, counts beyond 32 bits", "depth 1\n4 4294967296\n1 2 3 4\n", vtkErrorCode::UserError,
          "Wrong dimension for this type of data"},
      {"attribute, no K", "depth\n4 1\n1 2 3 4\n", vtkErrorCode::UserError, "Wrong dimension for this type of data"},
      {"attribute, negative count", "depth 1\n-4 1\n1 2 3 4\n", vtkErrorCode::UserError,
          "Wrong dimension for this type of data"},
      {"empty file", "", vtkErrorCode::UserError, "Wrong dimension for this type of data"},
      {"attribute, fewer tuples than points", "depth 1\n3 1\n1 2 3\n", vtkErrorCode::UserError,
          "Number of points (4) don't match the data (3)"},
      {"attribute, fewer tuples than cells", "depth 5\n2 1\n1 2\n", vtkErrorCode::UserError,
          "Number of cells (4) don't match the data (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Made anew for each case, so the count of 1 below covers this case alone.
    MessageLog log(meta);
    EXPECT_EQ(c.code, raisedBy([&] { meta->ReadData(writeText("bad.txt", c.text).c_str()); }));
    EXPECT_EQ(1, MessageLog::count(log.warnings, c.message));
    EXPECT_EQ(0, poly()->GetPointData()->GetNumberOfArrays() + poly()->GetCellData()->GetNumberOfArrays());
    for (vtkIdType i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(static_cast<double>(i), coordinate(i, 0));
  }
}

TEST_F(AttributeFiles, AnnouncedSizesReserveOnlyWhatTheFileHolds)
{
  // Four billion tuples announced, four present: the four are read.
  meta->ReadData(writeText("huge.txt", "depth 1\n4294967295 1\n1 2 3 4\n").c_str());
  vtkDataArray* depth = poly()->GetPointData()->GetArray("depth");
  ASSERT_NE(nullptr, depth);
  EXPECT_EQ(4, depth->GetNumberOfTuples());
  // GetSize is the allocated capacity, not the number of values in use, so it reveals a
  // reservation made from the announced count that GetNumberOfTuples would hide.
  EXPECT_LT(depth->GetSize(), 1000) << "reserved " << depth->GetSize() << " values";

  // More components than the whole file could hold: refused before VTK
  // sizes anything by them.
  SetUp();
  MessageLog log(meta);
  // 2147483647 is the int maximum itself, so unlike 3000000000 in the test above it is a valid
  // int. The refusal has to come from comparing it with what the file holds.
  EXPECT_EQ(vtkErrorCode::UserError,
      raisedBy([&] { meta->ReadData(writeText("wide.txt", "wide 1\n4 2147483647\n1 2 3 4\n").c_str()); }));
  EXPECT_EQ(1, MessageLog::count(log.warnings, "Wrong dimension for this type of data"));
  EXPECT_EQ(nullptr, poly()->GetPointData()->GetArray("wide"));
}

TEST_F(AttributeFiles, WordsAreCutTo255CharactersAndNumbersReadInTheCLocale)
{
  // The 45 characters beyond 255 must be skipped as part of the name. Were they taken as the next
  // word, K would not be read as 1 and the array would not reach the point data.
  const std::string longName(300, 'n');
  // A decimal comma in the C and C++ global locales, where installed.
  std::setlocale(LC_NUMERIC, "de_DE.utf8");
  // Holds the current global C++ locale. If de_DE.utf8 is not installed, the constructor below
  // throws, nothing changes, and restoring this value is harmless.
  std::locale before;
  try {
    before = std::locale::global(std::locale("de_DE.utf8"));
  } catch (const std::runtime_error&) {
  }
  meta->ReadData(writeText("long.txt", longName + " 1\n4 1\n0.5 1.25 2 3\n").c_str());
  // Both locales go back before the first assertion, because a failed ASSERT leaves the function
  // and later tests in the process would run with a decimal comma.
  std::locale::global(before);
  std::setlocale(LC_NUMERIC, "C");
  vtkDataArray* array = poly()->GetPointData()->GetArray(0);
  ASSERT_NE(nullptr, array);
  EXPECT_EQ(std::string(255, 'n'), array->GetName());
  // With a decimal comma in force, parsing "1.25" would stop at the point and give 1.
  EXPECT_DOUBLE_EQ(1.25, array->GetTuple1(1));
}

TEST_F(AttributeFiles, ImagesAndEmptyDataSetsTakeNoAttributes)
{
  const std::string file = writeText("depth.txt", "depth 1\n4 1\n1 2 3 4\n");
  vtkNew<vtkMetaImageData> image;
  // 2 x 2 x 1 voxels are four points, so the file's count would fit. The refusal is due to the
  // kind of dataset.
  image->SetDataSet(metatest::makeImage(VTK_SHORT, 2, 2, 1, [](int i) { return i; }));
  MessageLog log(image);
  EXPECT_EQ(vtkErrorCode::UserError, raisedBy([&] { image->ReadData(file.c_str()); }));
  EXPECT_EQ(vtkErrorCode::UserError,
      raisedBy([&] { image->ReadData(writeText("p.txt", "position 1\n4 3\n").c_str()); }));
  EXPECT_EQ(2, MessageLog::count(log.warnings, "this DataSet dows not handle this type of attributes"));

  vtkNew<vtkMetaDataSet> empty;
  // Without a dataset both calls return before they look at the file or the array name. The same
  // missing file raises FileNotFoundError below, once a dataset is held.
  EXPECT_EQ(0, raisedBy([&] { empty->ReadData("missing.txt"); }));
  EXPECT_EQ(0, raisedBy([&] { empty->WriteData("out.txt", "depth"); }));

  MessageLog missing(meta);
  EXPECT_EQ(vtkErrorCode::FileNotFoundError, raisedBy([&] { meta->ReadData("missing.txt"); }));
  EXPECT_EQ(vtkErrorCode::FileNotFoundError, raisedBy([&] { meta->ReadPosition("missing.txt"); }));
  EXPECT_EQ(vtkErrorCode::FileNotFoundError, raisedBy([&] { meta->ReadDataInternal("missing.txt"); }));
  EXPECT_EQ(3, MessageLog::count(missing.warnings, "File not found"));
}

TEST_F(AttributeFiles, WriteDataAlwaysRaisesAndLeavesFilesAlone)
{
  // Gives the dataset an array named "depth", so that the calls below which ask for it get past
  // the array lookup.
  meta->ReadData(writeText("depth.txt", "depth 1\n4 1\n1 2 3 4\n").c_str());
  const std::string kept = writeText("kept.txt", "stored content\n");
  MessageLog log(meta);

  EXPECT_EQ(vtkErrorCode::UserError, raisedBy([&] { meta->WriteData(kept.c_str(), "depth"); }));
  EXPECT_EQ(1, MessageLog::count(log.warnings, "Not available yet..."));
  EXPECT_EQ("stored content\n", readText(kept));

  EXPECT_EQ(vtkErrorCode::FileNotFoundError, raisedBy([&] { meta->WriteData("new.txt", "absent"); }));
  EXPECT_EQ(1, MessageLog::count(log.warnings, "Data not found"));
  // The keyword struct is needed, as stat is also the name of the function called next. That
  // function returns nonzero when the path does not exist.
  struct stat info;
  EXPECT_NE(0, ::stat("new.txt", &info)) << "no file is created";

  // The array exists here, so the path is what fails: a missing folder, then a directory. The code
  // equals that of an absent array, and the message tells the two apart.
  EXPECT_EQ(vtkErrorCode::FileNotFoundError, raisedBy([&] { meta->WriteData("no/such/folder/out.txt", "depth"); }));
  EXPECT_EQ(vtkErrorCode::FileNotFoundError, raisedBy([&] { meta->WriteData(".", "depth"); }));
  EXPECT_EQ(2, MessageLog::count(log.warnings, "File not found"));
}
