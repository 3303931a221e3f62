// The folder scan: series grouping, slice order, naming, the multi-frame
// refusal, the attributes of a volume, progress and warnings, and a hostile
// tree that must scan without ending the process.

#include "DicomFixtures.h"

#include "itkAddOn/DicomSeries.h"
#include "itkAddOn/itkDICOMVolume.h"
#include "itkAddOn/itkGDCMImporter.h"

#include <itkCommand.h>
#include <itkOutputWindow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// Keeps ITK's warnings for the test to read.
class RecordingWindow : public itk::OutputWindow
{
public:
  using Pointer = itk::SmartPointer<RecordingWindow>;
  // Supplies the static New() that returns a reference-counted pointer. ITK objects are held
  // through such pointers, so the window lives as long as either the recorder or ITK's global slot
  // refers to it.
  itkNewMacro(RecordingWindow)
  void
  DisplayWarningText(const char *text) override
  {
    warnings.push_back(text);
  }
  // The empty body drops text of other kinds, so only warnings are kept and nothing of the rest
  // reaches the test output.
  void
  DisplayText(const char *) override
  {}
  // One entry per warning, in order of arrival. Nothing clears it, so the counts a test checks run
  // over all the scans made with the same recorder.
  std::vector<std::string> warnings;
};

// Ties an importer to the places where its warnings and progress are collected. The observer set
// up in the constructor holds the plain address of this object, so a recorder must stay where it
// was built and must outlive its scans; copying it would leave the copy's importer reporting to
// the first object.
struct ScanRecorder
{
  itk::GDCMImporter::Pointer importer = itk::GDCMImporter::New();
  RecordingWindow::Pointer   window = RecordingWindow::New();
  std::vector<float>         progress;

  ScanRecorder()
  {
    // The output window is one per process, so a new recorder takes over the warnings from any
    // earlier one. Two recorders in use at once would both feed the window of the later.
    itk::OutputWindow::SetInstance(window);
    // Another process-wide switch: with it off, ITK's warning macro emits nothing and the tests
    // that count warnings would fail.
    itk::Object::GlobalWarningDisplayOn();
    auto observer = itk::SimpleMemberCommand<ScanRecorder>::New();
    observer->SetCallbackFunction(this, &ScanRecorder::OnProgress);
    importer->AddObserver(itk::ProgressEvent(), observer);
  }
  void
  OnProgress()
  {
    // The event carries no value, so the progress is read from the importer while the event is
    // being handled.
    progress.push_back(importer->GetProgress());
  }
  // Scans and returns what the scan wrote on the error stream.
  std::string
  ScanWithErrors()
  {
    // The capture spans the scan, and its text is copied into the return value before err goes out
    // of scope.
    dicom_fixture::CaptureErr err;
    importer->Scan();
    return err.Text();
  }
  std::vector<std::string>
  Names() const
  {
    // Names come in list order, so comparing the result checks the order of the volumes along with
    // their names.
    std::vector<std::string> names;
    for (const auto &volume : importer->GetDICOMVolumeList())
      names.push_back(volume->GetName());
    return names;
  }
};

// Returns void because ASSERT macros need it. A failed size check leaves only this helper, not the
// calling test, which then goes on to its next check.
void
ExpectProgress(const std::vector<float> &seen, const std::vector<float> &expected)
{
  // Checked first, so that the loop below never indexes past the end of the shorter list.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_NEAR(seen[i], expected[i], 1e-6) << "report " << i;
}

// Describes one slice whose series is set by uid and whose place is set by instance. An empty date
// or sequence leaves the element out of the file altogether instead of writing it with no value.
dicom_fixture::Slice
SeriesSlice(const std::string &uid, const std::string &date, const std::string &sequence, int instance)
{
  dicom_fixture::Slice slice;
  slice.text[{ 0x0020, 0x000E }] = uid;
  if (!date.empty())
    slice.text[{ 0x0008, 0x0021 }] = date;
  if (!sequence.empty())
    slice.text[{ 0x0018, 0x0024 }] = sequence;
  slice.text[{ 0x0008, 0x0060 }] = "MR";
  slice.text[{ 0x0020, 0x0013 }] = std::to_string(instance);
  // Rows run along x and columns along y, so the slice normal is z, the one coordinate that the
  // position below varies.
  slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
  // Puts the slices 2 mm apart and starts at 2, not 0: instance 1 lies at z = 2 and instance 3 at
  // z = 6. The spacing and origin expected by later tests rest on this.
  slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(instance * 2);
  return slice;
}

// Makes a header in memory, with no file behind it, for testing the functions that work on headers
// alone. The map hands over its entries in ascending tag order, whatever order the test wrote them
// in.
lumivex::DicomHeader
Record(const std::map<std::pair<uint16_t, uint16_t>, std::string> &values, const std::string &file = "f")
{
  lumivex::DicomHeader header;
  header.SetFileName(file);
  // Marks the record as an image without giving it any pixels; the functions tested with it read
  // only the entries and the file name.
  header.SetHasPixelData(true);
  for (const auto &v : values)
    header.SetEntryValue(v.first.first, v.first.second, v.second);
  return header;
}

} // namespace

TEST(GDCMImporter, VolumeNames)
{
  struct Case
  {
    const char  *what;
    // The number after "#" in the name. It also stands in for a sequence that is absent or empty,
    // as in "#2_nodate_MR_2".
    unsigned int k;
    const char  *date;     // nullptr: absent
    const char  *modality; // nullptr: absent
    const char  *sequence; // nullptr: absent
    const char  *name;
  };
  // The date shows that emptiness is judged before blanks are removed: "" becomes "nodate", while
  // eight blanks count as a date and then shrink to nothing, leaving two underscores in a row in
  // "#0__MR_S". Slash, backslash and colon each turn into one underscore, so "a:b" gives "a_b".
  const Case cases[] = {
    { "all present", 3, "D", "MR", "S", "#3_D_MR_S" },
    { "no date, no sequence", 2, nullptr, "MR", nullptr, "#2_nodate_MR_2" },
    { "empty date and sequence", 1, "", "MR", "", "#1_nodate_MR_1" },
    { "blank date is not empty", 0, "        ", "MR", "S", "#0__MR_S" },
    { "blanks inside the date", 0, "2020 01 02", "MR", "S", "#0_20200102_MR_S" },
    { "missing modality", 0, "D", nullptr, "S", "#0_D_gdcm__Unfound_S" },
    { "slash in the sequence", 4, "D", "MR", "fl3d/t1", "#4_D_MR_fl3d_t1" },
    { "backslash and colon", 5, "D", "M\\R", "a:b", "#5_D_M_R_a_b" },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Only non-null texts are entered, which keeps an absent element apart from one that is
    // present but empty. The table tests both.
    std::map<std::pair<uint16_t, uint16_t>, std::string> values;
    if (c.date)
      values[{ 0x0008, 0x0021 }] = c.date;
    if (c.modality)
      values[{ 0x0008, 0x0060 }] = c.modality;
    if (c.sequence)
      values[{ 0x0018, 0x0024 }] = c.sequence;
    EXPECT_EQ(itk::GDCMImporter::VolumeName(Record(values), c.k), c.name);
  }
}

// The identifier decides which files share a series, so the first check spells out its parts:
// "1.2.3", a dot, "7", then "fl3dt1", "1.5", "256" and "192" with nothing between them. The star,
// the slash and the trailing blank of the sequence name are gone.
TEST(GDCMImporter, SeriesIdentifiersAndSliceOrder)
{
  // Series details refine the UID; characters outside letters, digits and
  // "." are dropped.
  EXPECT_EQ(lumivex::SeriesIdentifier(Record({ { { 0x0020, 0x000E }, "1.2.3" },
                                               { { 0x0020, 0x0011 }, "7" },
                                               { { 0x0018, 0x0024 }, "*fl3d/t1 " },
                                               { { 0x0018, 0x0050 }, "1.5" },
                                               { { 0x0028, 0x0010 }, "256" },
                                               { { 0x0028, 0x0011 }, "192" } })),
            "1.2.3.7fl3dt11.5256192");
  // Absent details add nothing, not even the dot that otherwise follows the UID.
  EXPECT_EQ(lumivex::SeriesIdentifier(Record({ { { 0x0020, 0x000E }, "1.2.3" } })), "1.2.3");

  struct Case
  {
    const char              *what;
    // Entry i of positions and of instances belongs to the file names[i] below, so the columns
    // read in the order c, a, b.
    std::vector<std::string> positions; // empty text: absent
    std::vector<std::string> instances;
    std::vector<std::string> expected;  // file names in order
  };
  // Each row would come out differently under the wrong rule. In the first, instances alone would
  // give c, a, b. In the second, c and a share z = 1, so the whole list goes by instance: c has 1,
  // b has 2, a has 3. In the last, c and a tie on instance 1 and b has none, which leaves the path
  // to decide.
  const Case cases[] = {
    { "by position", { "0\\0\\3", "0\\0\\1", "0\\0\\2" }, { "1", "2", "3" }, { "a", "b", "c" } },
    { "shared position: by instance", { "0\\0\\1", "0\\0\\1", "0\\0\\2" }, { "1", "3", "2" }, { "c", "b", "a" } },
    { "no position: by instance", { "", "", "" }, { "2", "3", "1" }, { "b", "c", "a" } },
    { "neither: by path", { "", "", "" }, { "1", "1", "" }, { "a", "b", "c" } },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    lumivex::DicomHeaderList list;
    const char *names[] = { "c", "a", "b" }; // scan order differs from every expected order
    for (int i = 0; i < 3; ++i)
    {
      // The orientation is set in every row, so a row without positions tests the missing position
      // and nothing else.
      std::map<std::pair<uint16_t, uint16_t>, std::string> values = { { { 0x0020, 0x0037 }, "1\\0\\0\\0\\1\\0" } };
      if (!c.positions[i].empty())
        values[{ 0x0020, 0x0032 }] = c.positions[i];
      if (!c.instances[i].empty())
        values[{ 0x0020, 0x0013 }] = c.instances[i];
      list.push_back(std::make_shared<lumivex::DicomHeader>(Record(values, names[i])));
    }
    // Sorts the list in place, so the names are read from the same list afterwards.
    lumivex::OrderFileList(list);
    std::vector<std::string> order;
    for (const auto &h : list)
      order.push_back(h->GetFileName());
    EXPECT_EQ(order, c.expected);
  }
}

// Where a series' slices lie on the grid of its step, and when one volume
// cannot hold each at its position.  Spacing Between Slices plays no part:
// some makers write the gap between slabs there.
TEST(GDCMImporter, SlicesArePlacedOnTheGridOfTheirStep)
{
  using Placement = lumivex::SlicePlacement;
  struct Case
  {
    const char              *what;
    std::vector<double>      z;       // positions along the normal, in list order
    Placement::Kind          kind;
    double                   step;    // Regular and Uneven
    // The grid slot of each slice, in list order and not sorted. A slot number that is skipped
    // marks a missing slice.
    std::vector<std::size_t> index;   // Regular
    std::vector<double>      gap;     // from, to, missing of the first gap; empty for none
    // Applies to the last slice only; the others keep the standard axial orientation. One odd
    // slice is thus enough to change the verdict for the whole series.
    const char              *orientation = "1\\0\\0\\0\\1\\0"; // of the last slice; null: none
  };
  // With 0, 7, 14, 28, 35 the step is 7, so 28 falls in slot 4 and slot 3 is empty: one missing
  // between 14 and 28. In 0, 2, 4, 7 the last jump is one and a half steps and fits no slot; the
  // reported 1.75 is 7 mm over four steps. In 0, 1, 10 a step of 1 would need eleven slots for
  // three slices, which is Sparse, with a gap that spans the whole range.
  const Case cases[] = {
    { "even", { 0, 2, 4, 6 }, Placement::Regular, 2, { 0, 1, 2, 3 }, {} },
    { "the middle slice of 7 mm missing", { 0, 7, 14, 28, 35 }, Placement::Regular, 7, { 0, 1, 2, 4, 5 }, { 14, 28, 1 } },
    { "two missing together", { 0, 7, 28, 35 }, Placement::Regular, 7, { 0, 1, 4, 5 }, { 7, 28, 2 } },
    { "two slices 7 mm apart", { 0, 7 }, Placement::Regular, 7, { 0, 1 }, {} },
    { "drift within a twentieth of the step", { 0, 2.03, 3.98, 6.02, 8 }, Placement::Regular, 2, { 0, 1, 2, 3, 4 }, {} },
    { "listed against the normal", { 6, 4, 2, 0 }, Placement::Regular, 2, { 3, 2, 1, 0 }, {} },
    { "a step of one and a half", { 0, 2, 4, 7 }, Placement::Uneven, 1.75, {}, { 4, 7, 0 } },
    { "shared positions", { 0, 0, 2, 2 }, Placement::SharedPositions, 0, {}, {} },
    { "one position", { 3, 3 }, Placement::SharedPositions, 0, {}, {} },
    { "more missing than present", { 0, 1, 10 }, Placement::Sparse, 1, {}, { 0, 10, 0 } },
    { "no orientation", { 0, 2, 4 }, Placement::Unknown, 0, {}, {}, nullptr },
    { "a slice of another plane", { 0, 2, 4 }, Placement::OtherPlanes, 0, {}, {}, "0\\1\\0\\0\\0\\-1" },
    { "a single slice", { 0 }, Placement::Unknown, 0, {}, {} },
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    lumivex::DicomHeaderList list;
    for (double z : c.z)
    {
      std::ostringstream position;
      // x and y are constant and not zero, so a result that matches z shows that positions are
      // measured along the normal and not as distances from the origin.
      position << "1\\2\\" << z;
      // Spacing Between Slices says 2 in every row, including those 7 mm apart, so a step taken
      // from it would fail there.
      std::map<std::pair<uint16_t, uint16_t>, std::string> values = { { { 0x0020, 0x0032 }, position.str() },
                                                                      { { 0x0018, 0x0088 }, "2" } };
      // Worked out before the slice is added, hence the + 1. In a list of one, the first slice is
      // also the last.
      const bool last = list.size() + 1 == c.z.size();
      // A null orientation leaves the element out of the last slice alone. The condition also
      // keeps the null pointer from ever reaching the string assignment.
      if (c.orientation || !last)
        values[{ 0x0020, 0x0037 }] = last ? c.orientation : "1\\0\\0\\0\\1\\0";
      list.push_back(std::make_shared<lumivex::DicomHeader>(Record(values)));
    }
    const Placement placement = lumivex::PlaceSlices(list);
    EXPECT_EQ(placement.kind, c.kind);
    // For the remaining kinds the table's step of 0 is only a filler and is not compared.
    if (c.kind == Placement::Regular || c.kind == Placement::Uneven || c.kind == Placement::Sparse)
    {
      EXPECT_NEAR(placement.step, c.step, 0.01);
    }
    if (c.kind == Placement::Regular)
    {
      EXPECT_EQ(placement.index, c.index);
      // The depth counts empty slots too: indices 0, 1, 2, 4, 5 give 6. The maximum is searched
      // for because a list that runs against the normal has its highest slot first.
      EXPECT_EQ(placement.depth, *std::max_element(c.index.begin(), c.index.end()) + 1);
    }
    if (c.gap.empty())
      EXPECT_TRUE(placement.gaps.empty());
    else
    {
      // Stops the test before the first gap is read from an empty list. Later gaps are not
      // compared.
      ASSERT_FALSE(placement.gaps.empty());
      EXPECT_DOUBLE_EQ(placement.gaps[0].from, c.gap[0]);
      EXPECT_DOUBLE_EQ(placement.gaps[0].to, c.gap[1]);
      EXPECT_EQ(placement.gaps[0].missing, static_cast<std::size_t>(c.gap[2]));
    }
  }
}

TEST(GDCMImporter, TwoSeriesNamedInOrderWithTheirProgress)
{
  const std::string root = dicom_fixture::MakeFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/two");
  const std::string sub = dicom_fixture::MakeFolder(root + "/deeper");
  for (int i = 0; i < 3; ++i)
  {
    // Instances run against the file names: a0 gets 3 and lies at z = 6, a2 gets 1 and lies at z =
    // 2. The expected order a2, a1, a0 can therefore come only from the headers.
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/a" + std::to_string(i) + ".dcm",
                                          SeriesSlice("1.2.3.1", "20200102", "fl3d/t1", 3 - i)));
    ASSERT_TRUE(dicom_fixture::WriteSlice(sub + "/b" + std::to_string(i) + ".dcm",
                                          SeriesSlice("1.2.3.2", "", "", i + 1)));
  }
  // A series without pixel data makes no volume, takes no number and causes no warning. The junk
  // file below it is passed over in the same way.
  dicom_fixture::Slice noPixels = SeriesSlice("1.2.3.3", "D", "S", 1);
  noPixels.pixelData = false;
  ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/nopixels.dcm", noPixels));
  dicom_fixture::WriteBytes(root + "/junk.txt", std::vector<uint8_t>(300, 'j'));

  ScanRecorder scan;
  scan.importer->SetInputDirectory(root);
  scan.importer->Scan();
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{ "#0_20200102_MR_fl3d_t1", "#1_nodate_MR_1" }));
  // The four fixed steps are followed by a fall back to 0, then by one report of k/n per series:
  // 0/2 and 1/2 here. The progress is thus neither rising throughout nor 1 at the end.
  ExpectProgress(scan.progress, { 0.05f, 0.1f, 0.2f, 0.3f, 0.f, 0.f, 0.5f });
  const auto volumes = scan.importer->GetDICOMVolumeList();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]->GetFileNames(),
            (std::vector<std::string>{ root + "/a2.dcm", root + "/a1.dcm", root + "/a0.dcm" }));
  // Columns, rows and number of slices; the fixture's slices are 8 by 8.
  EXPECT_EQ(volumes[0]->GetSize(), (std::vector<int>{ 8, 8, 3 }));
  EXPECT_TRUE(scan.window->warnings.empty());

  // Without recursion only the top folder's series remains.
  scan.importer->RecursiveOff();
  EXPECT_FALSE(scan.importer->GetRecursive());
  scan.importer->Scan();
  // A new scan replaces the list and numbers from 0 again; nothing of the earlier result is added
  // to.
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{ "#0_20200102_MR_fl3d_t1" }));

  // A path that is not a folder: a warning and an empty list, never the
  // series of the folder scanned before.
  scan.importer->SetInputDirectory(root + "/junk.txt");
  scan.importer->Scan();
  EXPECT_TRUE(scan.importer->GetDICOMVolumeList().empty());
  // One warning over all three scans of this recorder, so the two good scans gave none.
  ASSERT_EQ(scan.window->warnings.size(), 1u);
  EXPECT_NE(scan.window->warnings[0].find("Input directory is not a directory: " + root + "/junk.txt"),
            std::string::npos);
}

TEST(GDCMImporter, NoDirectoryAndEmptyFolder)
{
  ScanRecorder scan;
  // A marker volume, put in so that the test can tell a list left alone from one that was cleared.
  scan.importer->AddVolume("kept", {}, {}, nullptr);
  scan.importer->Scan();
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{ "kept" })); // list left as it was
  ASSERT_EQ(scan.window->warnings.size(), 1u);
  EXPECT_NE(scan.window->warnings[0].find("Input directory not set !\nNo scan performed.\n"), std::string::npos);
  // The scan stops after its first report when no directory is set.
  ExpectProgress(scan.progress, { 0.05f });

  // The recorder gathers reports across scans, so the first scan's value has to go before the
  // second is compared.
  scan.progress.clear();
  scan.importer->SetInputDirectory(dicom_fixture::MakeFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/empty"));
  scan.importer->Scan();
  // A folder that was scanned and found empty does clear the list, marker included, unlike a
  // directory that was never set.
  EXPECT_TRUE(scan.importer->GetDICOMVolumeList().empty());
  ExpectProgress(scan.progress, { 0.05f, 0.1f, 0.2f, 0.3f, 0.f });
}

TEST(GDCMImporter, MultiFrameSeriesIsRefusedAndNumberingSkipsIt)
{
  const std::string root = dicom_fixture::MakeFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/frames");
  for (int i = 0; i < 2; ++i)
  {
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/s0_" + std::to_string(i) + ".dcm", SeriesSlice("1.1", "D", "A", i + 1)));
    dicom_fixture::Slice second = SeriesSlice("1.2", "D", "B", i + 1);
    if (i == 1)
      second.frames = 3; // one multi-frame file refuses its whole series
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/s1_" + std::to_string(i) + ".dcm", second));
    dicom_fixture::Slice third = SeriesSlice("1.3", "D", "C", i + 1);
    third.rows = 1; // several frames of one row pass: one size is 1
    third.frames = 4;
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/s2_" + std::to_string(i) + ".dcm", third));
  }
  ScanRecorder scan;
  scan.importer->SetInputDirectory(root);
  scan.importer->Scan();
  // The refused series keeps its number 1, so the third volume is still called #2.
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{ "#0_D_MR_A", "#2_D_MR_C" }));
  ASSERT_EQ(scan.window->warnings.size(), 1u);
  // The warning names the first file of the series, s1_0.dcm, although s1_1.dcm is the one with
  // several frames.
  EXPECT_NE(scan.window->warnings[0].find("\nfile : " + root + "/s1_0.dcm\ncannot import 3D (or 2D+t) DICOM files !\n"
                                          "volume #1_D_MR_B will not be imported\n"),
            std::string::npos)
    << scan.window->warnings[0];
  // No progress for the refused series: 0 after the first, 2/3 after the third.
  ExpectProgress(scan.progress, { 0.05f, 0.1f, 0.2f, 0.3f, 0.f, 0.f, 2.f / 3.f });
}

TEST(GDCMImporter, FillTagsFromTheFirstHeader)
{
  itk::DICOMVolume::Pointer volume = itk::DICOMVolume::New();
  EXPECT_STREQ(volume->GetNameOfClass(), "DICOMVolume");
  volume->FillTags(); // no headers: nothing
  EXPECT_TRUE(volume->GetTagManager()->GetTagList().empty());
  EXPECT_EQ(volume->GetSize(), (std::vector<int>{ 0, 0, 0 }));

  lumivex::DicomHeaderList headers;
  // The texts are chosen for their edge cases: a group length, an empty value, and a value with a
  // null byte inside. That one needs its explicit length of 7, or the string would end at the null
  // before the header saw it.
  headers.push_back(std::make_shared<lumivex::DicomHeader>(Record({ { { 0x0008, 0x0000 }, "122" },
                                                                    { { 0x0008, 0x0060 }, "MR" },
                                                                    { { 0x0008, 0x2128 }, "4" },
                                                                    { { 0x0008, 0x2129 }, "5" },
                                                                    { { 0x0010, 0x0020 }, "" },
                                                                    { { 0x0008, 0x103E }, std::string("ABC\0DEF", 7) },
                                                                    { { 0x0028, 0x0010 }, "192" },
                                                                    { { 0x0028, 0x0011 }, "256" } })));
  for (int i = 1; i < 40; ++i) // later headers are never read for attributes
    headers.push_back(std::make_shared<lumivex::DicomHeader>(Record({ { { 0x0010, 0x0010 }, "Other^Name" } })));
  volume->SetFileList(headers);
  volume->FillTags();
  // Width comes first, so the 256 of Columns (0028,0011) stands before the 192 of Rows
  // (0028,0010). The depth is the number of headers, 1 + 39.
  EXPECT_EQ(volume->GetSize(), (std::vector<int>{ 256, 192, 40 }));
  std::vector<std::string> keys;
  for (const DicomTag &tag : volume->GetTagManager()->GetTagList())
    keys.push_back(tag.key + "=" + tag.value);
  // The empty (0010,0020) has no row and the text with a null is cut to "ABC". The rows follow the
  // tag order with one exception: 2129 stands before 2128, and the test holds that order fixed.
  EXPECT_EQ(keys, (std::vector<std::string>{ "0008|0000=122", "0008|0060=MR", "0008|103E=ABC", "0008|2129=5", "0008|2128=4",
                                             "0028|0010=192", "0028|0011=256" }));
  EXPECT_EQ(volume->GetTagManager()->GetTag(0).name, "Group 0008 Length"); // an ordinary row
  unsigned int index = 0;
  // The patient's name occurs only in the later headers, so finding it would mean that more than
  // the first one had been read.
  EXPECT_FALSE(volume->GetTagManager()->FindTag(0x0010, 0x0010, index));
}

// A tree with a damaged directory file, truncated and junk files, a link back
// to its parent and one good series: one volume, and the process lives.
TEST(GDCMImporter, HostileTreeScansToTheGoodSeries)
{
  const std::string root = dicom_fixture::MakeFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/hostile");
  const std::string sub = dicom_fixture::MakeFolder(root + "/sub");
  ::unlink((sub + "/loop").c_str()); // left by an earlier run
  ::unlink((sub + "/dangling").c_str());
  // The link leads from sub back to root, so a walk that followed it would go round without end.
  // The one below points at nothing.
  ASSERT_EQ(::symlink("..", (sub + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink("missing-target", (sub + "/dangling").c_str()), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(dicom_fixture::WriteSlice(sub + "/good" + std::to_string(i) + ".dcm", SeriesSlice("9.9", "D", "S", i + 1)));
  std::vector<uint8_t> cut = dicom_fixture::ReadBytes(sub + "/good0.dcm");
  // Seven bytes off the end leave the pixel data shorter than its declared length, while the
  // header in front of it stays whole.
  cut.resize(cut.size() - 7);
  dicom_fixture::WriteBytes(root + "/truncated.dcm", cut);
  std::vector<uint8_t> lie = dicom_fixture::ReadBytes(sub + "/good1.dcm");
  // Offset 140 is the lowest byte of the group length value: 128 bytes of preamble, 4 of "DICM"
  // and 8 for the tag, type and length of the first element.
  lie[140] += 4; // meta group length disagrees with its elements
  dicom_fixture::WriteBytes(root + "/metalie.dcm", lie);
  dicom_fixture::WriteBytes(root + "/empty.dcm", {});
  const std::string pydicom = dicom_fixture::PydicomTestFiles();
  // These two samples come with pydicom, so without it the tree, the refusals and the file count
  // are each smaller by two.
  if (!pydicom.empty())
  {
    dicom_fixture::WriteBytes(root + "/DICOMDIR", dicom_fixture::ReadBytes(pydicom + "/dicomdirtests/DICOMDIR-nooffset"));
    dicom_fixture::WriteBytes(root + "/MR_truncated.dcm", dicom_fixture::ReadBytes(pydicom + "/MR_truncated.dcm"));
  }

  ScanRecorder scan;
  scan.importer->SetInputDirectory(root);
  const std::string skipped = scan.ScanWithErrors();
  // Each refused file is named once, with the reason it was refused.
  std::vector<std::string> refused = { root + "/empty.dcm", root + "/metalie.dcm", root + "/truncated.dcm" };
  // Put at the front because the messages are expected in path order, where capitals sort before
  // small letters.
  if (!pydicom.empty())
    refused.insert(refused.begin(), { root + "/DICOMDIR", root + "/MR_truncated.dcm" });
  std::istringstream lines(skipped);
  std::string        line;
  std::size_t        count = 0;
  for (; std::getline(lines, line); ++count)
  {
    SCOPED_TRACE(line);
    // Guards the index below when the scan writes more messages than expected; the check after the
    // loop catches too few.
    ASSERT_LT(count, refused.size()) << skipped;
    const std::string prefix = "Skipped " + refused[count] + ": not readable DICOM: ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u);
    // Something must follow the prefix. The wording of the reason itself is left open.
    EXPECT_GT(line.size(), prefix.size());
  }
  EXPECT_EQ(count, refused.size()) << skipped;
  const auto volumes = scan.importer->GetDICOMVolumeList();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0]->GetName(), "#0_D_MR_S");
  EXPECT_EQ(volumes[0]->GetFileNames(),
            (std::vector<std::string>{ sub + "/good0.dcm", sub + "/good1.dcm", sub + "/good2.dcm" }));
  // Six files are three good slices and three damaged ones; the samples make it eight. Neither
  // link is listed.
  EXPECT_EQ(lumivex::ListFolderFiles(root, true).size(), pydicom.empty() ? 6u : 8u);
}

// A slice padded with zero bytes after its pixel data, as scanners and
// archives write them, stays in its series, whatever the padding's length
// and the encoding: the volume holds every slice, and the padded slice's
// voxels are pydicom's.
TEST(GDCMImporter, ZeroPaddedSliceImportsWithItsSeries)
{
  struct Encoding
  {
    const char                  *name;
    gdcm::TransferSyntax::TSType syntax;
  };
  const Encoding encodings[] = {
    { "explicit little endian", gdcm::TransferSyntax::ExplicitVRLittleEndian },
    { "implicit little endian", gdcm::TransferSyntax::ImplicitVRLittleEndian },
    { "explicit big endian", gdcm::TransferSyntax::ExplicitVRBigEndian },
    { "deflated", gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian },
  };
  std::vector<std::size_t> tails;
  // Lengths 1 to 16 cover tails shorter than, equal to and longer than the 8 bytes of a short
  // element header, at odd and even sizes.
  for (std::size_t zeros = 1; zeros <= 16; ++zeros)
    tails.push_back(zeros);
  tails.insert(tails.end(), { 100, 300, 4096, 2400004 });

  // Entry k of paddedFiles and of images comes from the same round. Both are filled at the end of
  // the round, and a failed ASSERT leaves the test, so they cannot get out of step.
  std::vector<std::string>                          paddedFiles;
  std::vector<itk::DICOMVolume::ImageType::Pointer> images;
  for (const Encoding &encoding : encodings)
    for (const std::size_t zeros : tails)
    {
      SCOPED_TRACE(std::string(encoding.name) + ", " + std::to_string(zeros) + " zero bytes");
      // The number of images so far serves as a folder number. It grows by one a round, so every
      // combination gets a folder of its own.
      const std::string root = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/padded-" +
                                                          std::to_string(images.size()));
      for (int i = 0; i < 3; ++i)
      {
        dicom_fixture::Slice slice = SeriesSlice("7.7", "D", "S", i + 1);
        // Gives the slices different pixel values, so a slice put in the wrong place would show in
        // the voxel comparison.
        slice.pixelBase = 100 * i;
        ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/s" + std::to_string(i) + ".dcm", slice, encoding.syntax));
      }
      // Only the middle slice is padded, so losing it would change both the count and the spacing
      // of the volume.
      ASSERT_TRUE(dicom_fixture::PadDataSet(root + "/s1.dcm", zeros));

      ScanRecorder scan;
      scan.importer->SetInputDirectory(root);
      scan.importer->Scan();
      const auto volumes = scan.importer->GetDICOMVolumeList();
      ASSERT_EQ(volumes.size(), 1u);
      EXPECT_EQ(volumes[0]->GetFileNames(),
                (std::vector<std::string>{ root + "/s0.dcm", root + "/s1.dcm", root + "/s2.dcm" }));
      // Declared outside the assertion because the macro runs its statement in a scope of its own.
      itk::DICOMVolume::ImageType::Pointer image;
      ASSERT_NO_THROW(image = volumes[0]->Build());
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->GetLargestPossibleRegion().GetSize()[2], 3u);
      EXPECT_DOUBLE_EQ(image->GetSpacing()[2], 2.0);
      // The first slice is instance 1, which lies at z = 2.
      EXPECT_DOUBLE_EQ(image->GetOrigin()[2], 2.0);
      images.push_back(image);
      paddedFiles.push_back(root + "/s1.dcm");
    }

  // Skips only the voxel comparison; the import checks above have already run for every
  // combination.
  if (!dicom_fixture::HavePydicom())
    GTEST_SKIP() << "pydicom is not installed";
  std::string                         text;
  const std::vector<std::vector<int>> pixels = dicom_fixture::PydicomPixels(LUMIVEX_TEST_TMP_DIR, paddedFiles, text);
  ASSERT_EQ(pixels.size(), images.size()) << text;
  for (std::size_t k = 0; k < images.size(); ++k)
  {
    ASSERT_EQ(pixels[k].size(), 64u);
    // Turns the flat index into column and row, with 1 for the padded middle slice: i = 10 is
    // column 2 of row 1.
    for (long i = 0; i < 64; ++i)
      ASSERT_EQ(images[k]->GetPixel({ { i % 8, i / 8, 1 } }), pixels[k][i])
        << encodings[k / tails.size()].name << ", " << tails[k % tails.size()] << " zero bytes, voxel " << i;
  }
}

// The same slice twice, in two transfer syntaxes with one SOP Instance UID,
// is one instance: the first file in the scan's order stays, the other is
// left out and named on the error stream.
TEST(GDCMImporter, DuplicateInstanceIsLeftOut)
{
  const std::string root = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/duplicate");
  for (int i = 0; i < 3; ++i)
  {
    dicom_fixture::Slice slice = SeriesSlice("8.8", "D", "S", i + 1);
    // Slices of one series need distinct instance UIDs here; the copy made below reuses the slice
    // unchanged and so shares the UID of s1.dcm.
    slice.text[{ 0x0008, 0x0018 }] = "8.8.1." + std::to_string(i);
    ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/s" + std::to_string(i) + ".dcm", slice));
    if (i == 1) { // listed before s1.dcm
      ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/copy.dcm", slice, gdcm::TransferSyntax::ImplicitVRLittleEndian));
    }
  }

  ScanRecorder scan;
  scan.importer->SetInputDirectory(root);
  const std::string skipped = scan.ScanWithErrors();
  const auto volumes = scan.importer->GetDICOMVolumeList();
  ASSERT_EQ(volumes.size(), 1u);
  // The copy takes the middle place because the order goes by position, though its name sorts
  // before s0.dcm.
  EXPECT_EQ(volumes[0]->GetFileNames(),
            (std::vector<std::string>{ root + "/s0.dcm", root + "/copy.dcm", root + "/s2.dcm" }));
  // The whole stream is compared, so one message and no other is expected.
  EXPECT_EQ(skipped, "Skipped " + root + "/s1.dcm: the same instance (SOP Instance UID 8.8.1.1) as " + root +
                       "/copy.dcm\n");
  itk::DICOMVolume::ImageType::Pointer image = volumes[0]->Build();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetLargestPossibleRegion().GetSize()[2], 3u);
  // Had both copies stayed, two slices would lie at z = 4 and the even 2 mm grid would be lost.
  EXPECT_DOUBLE_EQ(image->GetSpacing()[2], 2.0);
}

// What a series loses or cannot be is described, so that the wizard can
// tell the user before anything is stored: a single slice, a mosaic (which
// is never built), a slice the check refuses (cut short, stray bytes after
// its padding) named with its series and why, and a gap in the slice
// positions.  A series that lost nothing has nothing to say.
TEST(GDCMImporter, WhatASeriesLosesOrCannotBeIsDescribed)
{
  const std::string root = dicom_fixture::FreshFolder(std::string(LUMIVEX_TEST_TMP_DIR) + "/losses");
  // Writes count slices named after the sequence and their index. The optional change runs after
  // the defaults are set, so it can override any of them. An ASSERT that fails in here ends only
  // the lambda, not the test.
  const auto write = [&](const std::string &uid, const std::string &sequence, int count,
                         const std::function<void(int, dicom_fixture::Slice &)> &change = {}) {
    for (int i = 0; i < count; ++i)
    {
      dicom_fixture::Slice slice = SeriesSlice(uid, "D", sequence, i + 1);
      if (change)
        change(i, slice);
      ASSERT_TRUE(dicom_fixture::WriteSlice(root + "/" + sequence + std::to_string(i) + ".dcm", slice));
    }
  };
  write("5.1", "ONE", 1);
  write("5.2", "MOS", 2, [](int, dicom_fixture::Slice &slice) {
    // The fifth value of Image Type is what marks the slices as a mosaic; both are also put at one
    // position.
    slice.text[{ 0x0008, 0x0008 }] = "ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC";
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\0";
  });
  write("5.3", "CUT", 3);
  std::vector<uint8_t> cut = dicom_fixture::ReadBytes(root + "/CUT1.dcm");
  cut.resize(cut.size() - 7);
  dicom_fixture::WriteBytes(root + "/CUT1.dcm", cut);
  write("5.4", "STRAY", 3);
  std::vector<uint8_t> stray = dicom_fixture::ReadBytes(root + "/STRAY1.dcm");
  // Twelve zeros followed by other bytes: the tail starts like harmless padding but is not zero
  // throughout, so the slice is refused.
  stray.insert(stray.end(), { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4 });
  dicom_fixture::WriteBytes(root + "/STRAY1.dcm", stray);
  write("5.5", "GAP", 4, [](int i, dicom_fixture::Slice &slice) {
    // Gives z = 0, 2, 4 and 10.
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\" + std::to_string(i < 3 ? 2 * i : 10);
  });
  write("5.6", "FINE", 3);
  // A series whose only slice is refused, and a multi-frame one: no volume,
  // but a note of the scan.
  write("5.7", "LOST", 1);
  std::vector<uint8_t> lost = dicom_fixture::ReadBytes(root + "/LOST0.dcm");
  lost.resize(lost.size() - 7);
  dicom_fixture::WriteBytes(root + "/LOST0.dcm", lost);
  write("5.8", "FRAMES", 2, [](int, dicom_fixture::Slice &slice) { slice.frames = 3; });
  // A DICOM file damaged past naming its series is a loss the scan tells;
  // a file of another kind is none.
  std::vector<uint8_t> broken(128, 0);
  // The file has a preamble and the "DICM" mark, so it counts as DICOM, but no element follows
  // from which a series could be read.
  for (char c : std::string("DICMjunk that is no element"))
    broken.push_back(static_cast<uint8_t>(c));
  dicom_fixture::WriteBytes(root + "/broken.dcm", broken);
  {
    // The inner scope closes the stream, so the text is on disk before the scan starts.
    std::ofstream readme(root + "/readme.txt");
    readme << "Exported series\n";
  }

  ScanRecorder scan;
  scan.importer->SetInputDirectory(root);
  scan.ScanWithErrors();
  // Asserted, because the checks below pick volumes by index. LOST has no readable slice and takes
  // no number, which is why FRAMES is #6 in the notes.
  ASSERT_EQ(scan.Names(), (std::vector<std::string>{ "#0_D_MR_ONE", "#1_D_MR_MOS", "#2_D_MR_CUT", "#3_D_MR_STRAY",
                                                      "#4_D_MR_GAP", "#5_D_MR_FINE" }));
  const auto volumes = scan.importer->GetDICOMVolumeList();
  std::vector<std::vector<std::string>> problems;
  for (const auto &volume : volumes)
    problems.push_back(volume->DescribeProblems());
  ASSERT_EQ(problems[0].size(), 1u);
  EXPECT_EQ(problems[0][0], "#0_D_MR_ONE: a single slice; a volume needs at least two, so it will be left out.");
  ASSERT_EQ(problems[1].size(), 1u);
  EXPECT_EQ(problems[1][0].rfind("#1_D_MR_MOS: a mosaic", 0), 0u) << problems[1][0];
  for (const std::size_t k : { std::size_t(2), std::size_t(3) })
  {
    SCOPED_TRACE(volumes[k]->GetName());
    EXPECT_EQ(volumes[k]->GetFileNames().size(), 2u);
    ASSERT_EQ(volumes[k]->GetLeftOutFiles().size(), 1u);
    const std::string file = root + (k == 2 ? "/CUT1.dcm" : "/STRAY1.dcm");
    EXPECT_EQ(volumes[k]->GetLeftOutFiles()[0].path, file);
    // One problem only, with no gap beside it: the two slices left lie at z = 2 and 6, and two
    // slices alone define their own step of 4 mm.
    ASSERT_EQ(problems[k].size(), 1u);
    const std::string start = volumes[k]->GetName() + ": " + file + " was left out: not readable DICOM: ";
    EXPECT_EQ(problems[k][0].rfind(start, 0), 0u) << problems[k][0];
    EXPECT_GT(problems[k][0].size(), start.size());
  }
  ASSERT_EQ(problems[4].size(), 1u);
  // From 4 to 10 is 6 mm, three steps of 2 mm, so two slices are missing between them.
  EXPECT_EQ(problems[4][0], "#4_D_MR_GAP: the slice positions jump from 4 mm to 10 mm, where the slices are 2 mm "
                            "apart; 2 slices are missing there, and will be stored as empty (black) slices so that "
                            "every other slice keeps its acquired position.");
  EXPECT_TRUE(problems[5].empty());
  const std::vector<std::string> &notes = scan.importer->GetScanNotes();
  // The refused series, the lost slice and the damaged file give one note each; readme.txt gives
  // none.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "#6_D_MR_FRAMES: its files hold several frames each (3-D or 2-D+t), which cannot be imported; "
                      "it is left out.");
  EXPECT_EQ(notes[1].rfind(root + "/LOST0.dcm was left out: not readable DICOM: ", 0), 0u) << notes[1];
  EXPECT_EQ(notes[2], root + "/broken.dcm was left out: not readable DICOM: no meta group and no recognisable data "
                             "set after the preamble; which series it belongs to cannot be read from it.");

  // A mosaic is never built; the parts of a split keep what the series lost.
  {
    dicom_fixture::CaptureErr err;
    // The refusal is both thrown and written on the error stream, which is captured here to check
    // that it says why.
    EXPECT_THROW(volumes[1]->Build(), itk::ExceptionObject);
    EXPECT_NE(err.Text().find("mosaic"), std::string::npos) << err.Text();
  }
  // The split changes the importer's list, so that list is fetched again. The earlier volumes are
  // a copy and stay valid; the first part takes the place of the volume it came from.
  scan.importer->SplitVolume(volumes[2]);
  const auto parts = scan.importer->GetDICOMVolumeList();
  ASSERT_EQ(parts[2]->GetName(), "#2_D_MR_CUT_item_0");
  ASSERT_EQ(parts[2]->GetLeftOutFiles().size(), 1u);
  EXPECT_EQ(parts[2]->GetLeftOutFiles()[0].path, root + "/CUT1.dcm");
}
