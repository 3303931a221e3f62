// The DICOM export dialog under Xvfb, driven by its own button and check box
// events inside its modal run; the folder chooser and the error box are
// answered through wx's testing hooks.
#include "app/tests/support/WxTestSupport.h"
#include "dicom/tests/StartupLog.h"

#include "dicom/wxVtkDICOMExporter.h"

#include <gdcmReader.h>
#include <gdcmStringFilter.h>

#include <wx/checkbox.h>
#include <wx/checklst.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using lumivex_test::ExpectDir;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownDirDialog;
using lumivex_test::ShownMessage;
using lumivex_test::StreamCapture;

namespace {

using ImageType = wxVtkDICOMExporter::ImageType;

// A volume of 4 by 3 voxels, all equal to base. Depth is what matters to these tests: it is the
// number of slices, and so of files, an export writes.
ImageType::Pointer makeVolume(unsigned int depth, short base)
{
  ImageType::Pointer image = ImageType::New();
  ImageType::SizeType size = {{4, 3, depth}};
  image->SetRegions(size);
  image->Allocate();
  image->FillBuffer(base);
  return image;
}

// Sorted because readdir promises no order. The sort is by text, so "IMG_10.dcm" comes before
// "IMG_2.dcm". A folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& folder)
{
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, which fails the comparison with "earlier"
// just as changed contents would.
std::string fileText(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A file that is missing or is not DICOM yields "<unreadable>", which equals no number, so the
// comparison fails with a readable message.
std::string instanceNumber(const std::string& path)
{
  gdcm::Reader reader;
  reader.SetFileName(path.c_str());
  if (!reader.Read()) return "<unreadable>";
  gdcm::StringFilter filter;
  filter.SetFile(reader.GetFile());
  // DICOM pads text values to an even length, so the number 2 is stored as "2 ". The loop below
  // strips that padding before the value is compared.
  std::string value = filter.ToString(gdcm::Tag(0x0020, 0x0013));
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// Each test gets its own dialog from this fixture, so volumes and check marks do not pass from one
// test to the next.
class DICOMExporterDialog : public ::testing::Test
{
protected:
  wxVtkDICOMExporter dialog{nullptr, wxID_ANY, "DICOM exporter", wxDefaultPosition, wxSize(400, 400)};

  wxCheckListBox* list() { return wxStaticCast(dialog.FindWindow(wxVtkDICOMExporter::ID_List), wxCheckListBox); }
  wxCheckBox* selectAll()
  {
    return wxStaticCast(dialog.FindWindow(wxVtkDICOMExporter::ID_SelectAll), wxCheckBox);
  }

  // The event is given to the button, not to the dialog. Command events travel up through the
  // parents, so handlers bound at either level are reached, as with a real click.
  void click(int id)
  {
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
  }

  // What the user does to the check box: its mark, then its event.
  void toggleSelectAll(bool checked)
  {
    // SetValue changes the mark without sending an event, which is why the event is built and sent
    // separately.
    selectAll()->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, wxVtkDICOMExporter::ID_SelectAll);
    event.SetEventObject(selectAll());
    event.SetInt(checked ? 1 : 0);
    // A posted event waits in the queue; settle() has to run it before the caller reads the marks.
    wxPostEvent(selectAll(), event);
    lumivex_test::settle();
  }

  std::vector<bool> marks()
  {
    std::vector<bool> result;
    for (unsigned int i = 0; i < list()->GetCount(); ++i) result.push_back(list()->IsChecked(i));
    return result;
  }

  // Runs the dialog modally with the script run inside the modal loop; a
  // dialog the script leaves open is cancelled.
  int runModal(const std::function<void()>& script)
  {
    // The script is captured by value and runs when the modal loop handles pending calls. The
    // closing Cancel is what lets ShowModal return if the script did not end the dialog; without
    // it the test would hang.
    dialog.CallAfter([this, script] {
      script();
      if (dialog.IsModal()) click(wxVtkDICOMExporter::ID_Cancel);
    });
    return dialog.ShowModal();
  }
};

TEST_F(DICOMExporterDialog, ControlsAndWriteWithoutVolume)
{
  EXPECT_EQ(dialog.GetName(), "dialog");
  EXPECT_EQ(dialog.GetSize(), wxSize(400, 300));
  EXPECT_EQ(selectAll()->GetName(), "check");
  EXPECT_EQ(selectAll()->GetLabel(), "Select All");
  EXPECT_EQ(list()->GetName(), "listBox");
  EXPECT_TRUE(list()->HasFlag(wxLB_EXTENDED));
  wxWindow* edit = dialog.FindWindow(wxVtkDICOMExporter::ID_Edit);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetToolTipText(), "Edit the DICOM information");
  EXPECT_EQ(dialog.FindWindow(wxVtkDICOMExporter::ID_Cancel)->GetLabel(), "Cancel");
  EXPECT_EQ(dialog.FindWindow(wxVtkDICOMExporter::ID_Write)->GetLabel(), "Write");

  // No volume: Write shows no chooser (one would be cancelled and counted)
  // and the dialog stays open; the edit button does nothing.
  dialog.AddVolume("nothing", nullptr);
  bool stayedOpen = false;
  ShownDirDialog chooser;
  const int result = runModal([&] {
    // An expected dialog that does not appear normally fails the test. Optional() lifts that, and
    // the chooser's shown counter then proves that none came up.
    wxTEST_DIALOG(
        {
          click(wxVtkDICOMExporter::ID_Write);
          click(wxVtkDICOMExporter::ID_Edit);
        },
        ExpectDir(wxEmptyString, chooser).Optional());
    // Has to be read inside the script: runModal cancels a dialog left open, so afterwards it
    // would be closed in either case.
    stayedOpen = dialog.IsModal();
  });
  EXPECT_EQ(chooser.shown, 0);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(result, wxID_CANCEL);
  // A null image adds no row to the list.
  EXPECT_EQ(list()->GetCount(), 0u);
}

TEST_F(DICOMExporterDialog, CancelledChooserAndSelectAll)
{
  dialog.AddVolume("#0_20240102_MR_T2", makeVolume(2, 1));
  dialog.AddVolume("#1_20240102_MR_FLAIR", makeVolume(2, 2));
  dialog.AddVolume("#2_20240102_MR_T1", makeVolume(2, 3));
  ASSERT_EQ(list()->GetCount(), 3u);
  EXPECT_EQ(list()->GetString(1), "#1_20240102_MR_FLAIR");
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));

  bool stayedOpen = false;
  ShownDirDialog chooser;
  std::vector<bool> afterCancel, afterCheck, afterUncheck;
  const int result = runModal([&] {
    // One mark is set by hand first, to show that a cancelled chooser leaves the selection as it
    // was.
    list()->Check(1);
    wxTEST_DIALOG(click(wxVtkDICOMExporter::ID_Write), ExpectDir(wxEmptyString, chooser));
    stayedOpen = dialog.IsModal();
    // The marks are kept at each stage and compared after the run, since the later toggles
    // overwrite them: {no, yes, no}, then all set, then all clear, including the row marked by
    // hand.
    afterCancel = marks();
    toggleSelectAll(true);
    afterCheck = marks();
    toggleSelectAll(false);
    afterUncheck = marks();
  });
  EXPECT_EQ(chooser.shown, 1);
  EXPECT_EQ(chooser.message, "Choose the output DICOM directory");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_EQ(afterCancel, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(afterCheck, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(afterUncheck, (std::vector<bool>{false, false, false}));
}

// Write writes every added volume, checked or not, numbering the files on
// through both, and ends the dialog with OK without a box.
TEST_F(DICOMExporterDialog, WriteWritesEveryVolume)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/out";
  ::mkdir(folder.c_str(), 0777);
  // The folder may be left over from another test or run. The listing below is compared exactly,
  // so it has to start empty.
  for (const std::string& name : folderEntries(folder)) ::unlink((folder + "/" + name).c_str());
  // Two and three slices make five files, IMG_1 to IMG_5. No row is checked, so the marks cannot
  // be what selects the volumes.
  dialog.AddVolume("first", makeVolume(2, 10));
  dialog.AddVolume("second", makeVolume(3, 20));
  ShownDirDialog chooser;
  const int result = runModal([&] {
    // Only the chooser is expected here; an error box or a question would be an unexpected dialog
    // and fail the test.
    wxTEST_DIALOG(click(wxVtkDICOMExporter::ID_Write), ExpectDir(folder, chooser));
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(folderEntries(folder),
            (std::vector<std::string>{"IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm", "IMG_4.dcm", "IMG_5.dcm"}));
  EXPECT_EQ(instanceNumber(folder + "/IMG_2.dcm"), "2");
  // File numbers run on across volumes, but instance numbers start again in each: IMG_5 is slice 5
  // - 2 = 3 of the second volume.
  EXPECT_EQ(instanceNumber(folder + "/IMG_5.dcm"), "3");
}

// A slice that cannot be written: the others are written, the error goes to
// the standard error stream and the user sees how many failed.
TEST_F(DICOMExporterDialog, FailedSlicesShowTheErrorBox)
{
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/out";
  ::mkdir(folder.c_str(), 0777);
  ::rmdir((folder + "/IMG_2.dcm").c_str());
  // unlink does not remove a directory, so the one an earlier run left as IMG_2.dcm has to go
  // through rmdir before this loop.
  for (const std::string& name : folderEntries(folder)) ::unlink((folder + "/" + name).c_str());
  // A directory bearing the second slice's file name makes that one write fail while its
  // neighbours succeed.
  ASSERT_EQ(::mkdir((folder + "/IMG_2.dcm").c_str(), 0777), 0);
  dialog.AddVolume("volume", makeVolume(3, 5));
  ShownDirDialog chooser;
  ShownMessage box;
  StreamCapture err(std::cerr);
  const int result = runModal([&] {
    // The single box expected after the chooser is the error box: a directory with an export name
    // does not raise the question about earlier slices.
    wxTEST_DIALOG(click(wxVtkDICOMExporter::ID_Write), ExpectDir(folder, chooser),
                  ExpectMessage(wxID_OK, box));
  });
  // Failed slices do not keep the dialog open; it still ends with OK once the box is answered.
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_EQ(box.message, "1 slice(s) could not be written.\n(check the log window for more details)");
  EXPECT_NE(err.text().find("Exception thrown while writing the file \n"), std::string::npos) << err.text();
  // The third slice keeps its file name and number; the failure before it does not shift them.
  EXPECT_EQ(instanceNumber(folder + "/IMG_3.dcm"), "3");
  struct stat info;
  // The failed write must also leave what stood in its way untouched.
  ASSERT_EQ(::stat((folder + "/IMG_2.dcm").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace

// A folder holding slices of an earlier export: Write asks before renaming
// over them; No writes nothing and keeps the dialog open, Yes writes as
// always.  Files beyond the numbers this export writes, other names and
// folders are not asked about.
TEST(DICOMExporterEarlierExport, AsksBeforeWritingOverEarlierSlices)
{
  struct Case {
    const char* name;
    std::vector<std::string> earlier;  // entries in the folder before the write
    int answer;                        // wxID_NONE: no question expected
    const char* count;                 // of the three names the export writes
  };
  // The export writes 1 + 2 = 3 slices, IMG_1 to IMG_3. Six earlier files therefore count as 3,
  // and one as 1. The last row holds near misses: a number past the range, a longer number that
  // starts with 1, and another extension.
  const Case cases[] = {
      {"six earlier slices, No", {"IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm", "IMG_4.dcm", "IMG_5.dcm", "IMG_6.dcm"},
       wxID_NO, "3"},
      {"one earlier slice, Yes", {"IMG_2.dcm"}, wxID_YES, "1"},
      {"other names only", {"IMG_4.dcm", "IMG_10.dcm", "IMG_1.txt", "notes"}, wxID_NONE, ""},
  };
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/earlier";
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ::mkdir(folder.c_str(), 0777);
    for (const std::string& name : folderEntries(folder)) ::unlink((folder + "/" + name).c_str());
    // The word written serves as a marker: a file still reading "earlier" was not replaced. The
    // temporary stream closes at the end of the statement, before the export starts.
    for (const std::string& name : row.earlier) std::ofstream(folder + "/" + name) << "earlier";
    wxVtkDICOMExporter dialog(nullptr, wxID_ANY, "DICOM exporter", wxDefaultPosition, wxSize(400, 400));
    dialog.AddVolume("first", makeVolume(1, 10));
    dialog.AddVolume("second", makeVolume(2, 20));
    ShownDirDialog chooser;
    ShownMessage question;
    bool stayedOpen = false;
    dialog.CallAfter([&] {
      wxWindow* button = dialog.FindWindow(wxVtkDICOMExporter::ID_Write);
      wxCommandEvent event(wxEVT_BUTTON, wxVtkDICOMExporter::ID_Write);
      event.SetEventObject(button);
      // The expectations are arguments of the macro, hence two calls. They are met in order: the
      // folder chooser first, then the question.
      if (row.answer == wxID_NONE) {
        wxTEST_DIALOG(button->ProcessWindowEvent(event), ExpectDir(folder, chooser));
      } else {
        wxTEST_DIALOG(button->ProcessWindowEvent(event), ExpectDir(folder, chooser),
                      ExpectMessage(row.answer, question));
      }
      stayedOpen = dialog.IsModal();
      // After No the dialog is still running, and ShowModal returns only when it is ended here.
      if (stayedOpen) dialog.EndModal(wxID_CANCEL);
    });
    const int result = dialog.ShowModal();

    std::vector<std::string> expected = row.earlier;
    if (row.answer == wxID_NO) {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(result, wxID_CANCEL);
    } else {
      EXPECT_FALSE(stayedOpen);
      EXPECT_EQ(result, wxID_OK);
      // After a write the folder holds the union of the earlier names and the three written ones;
      // after No it holds just the earlier ones.
      for (const char* name : {"IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm"}) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    // std::unique drops only neighbouring duplicates, so the sort must come first. With IMG_2.dcm
    // as the earlier file, the four collected names shrink to three.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(folderEntries(folder), expected);
    if (row.answer == wxID_NONE) {
      EXPECT_EQ(question.shown, 0);
    } else {
      EXPECT_EQ(question.shown, 1);
      EXPECT_EQ(question.message, std::string("This folder already holds ") + row.count +
                                      " of the files IMG_1.dcm to IMG_3.dcm that this export writes. They will be "
                                      "replaced, and the other files of an earlier export will stay beside "
                                      "them.\nDo you want to write into this folder ?");
      EXPECT_TRUE(question.style & wxYES_NO);
    }
    // What No leaves, and what this export does not write, is the earlier file.
    const std::vector<std::string> written = {"IMG_1.dcm", "IMG_2.dcm", "IMG_3.dcm"};
    // After Yes, the names that were written are left out, since their contents are now DICOM.
    for (const std::string& name : row.earlier)
      if (row.answer == wxID_NO || std::find(written.begin(), written.end(), name) == written.end()) {
        EXPECT_EQ(fileText(folder + "/" + name), "earlier") << name;
      }
    if (row.answer != wxID_NO) {
      // The first volume has a single slice, so IMG_2 and IMG_3 are slices 1 and 2 of the second.
      EXPECT_EQ(instanceNumber(folder + "/IMG_2.dcm"), "1");
      EXPECT_EQ(instanceNumber(folder + "/IMG_3.dcm"), "2");
    }
  }
}
