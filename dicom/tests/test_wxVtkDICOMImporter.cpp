// The DICOM import wizard under Xvfb: run modally and driven by its own
// button, tree, key and menu events over generated series and pydicom's
// test files; choosers and dialogs are answered through wx's testing hooks.
#include "dicom/tests/DicomWizardSupport.h"
#include "tests/support/Nibabel.h"

#include "dicom/wxDicomInfoDialog.h"
#include "itkAddOn/DicomFileCheck.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxDialogVtkViewImage2D.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <sstream>

using namespace dicom_wizard_test;
using Page2 = wxVtkDICOMImporterPage2;
using lumivex_test::settle;

namespace
{

std::string
Tmp(const std::string &name)
{
  return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name;
}

bool
Exists(const std::string &path)
{
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Three series: A (3 files of 512 x 512), B and C (2 files of 8 x 8 each).
std::string
ThreeSeries(const std::string &name)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp(name));
  WriteSeries(folder, "a", "1.2.826.0.1.1", "A", 3, 512, 512, 10);
  WriteSeries(folder, "b", "1.2.826.0.1.2", "B", 2, 8, 8, 200);
  WriteSeries(folder, "c", "1.2.826.0.1.3", "C", 2, 8, 8, 300);
  return folder;
}

template <typename T>
class ExpectShown : public wxExpectModalBase<T, ExpectShown<T>>
{
public:
  explicit ExpectShown(std::function<void(T *)> look)
    : m_Look(std::move(look))
  {}

protected:
  int
  OnInvoked(T *dialog) const override
  {
    m_Look(dialog);
    return wxID_OK;
  }

private:
  std::function<void(T *)> m_Look;
};

// Counts any dialog shown (none is expected).
ExpectShown<wxDialog>
NoDialog(int &shown)
{
  return ExpectShown<wxDialog>([&shown](wxDialog *) { ++shown; });
}

// The render window's frame, read back from its back buffer.
vtkSmartPointer<vtkImageData>
Screenshot(vtkRenderWindow *window)
{
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(window);
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->SetInputBufferTypeToRGB();
  grab->Update();
  vtkSmartPointer<vtkImageData> image = grab->GetOutput();
  return image;
}

int
LitPixels(vtkRenderWindow *window)
{
  vtkSmartPointer<vtkImageData> image = Screenshot(window);
  vtkDataArray                 *rgb = image->GetPointData()->GetScalars();
  int           lit = 0;
  for (vtkIdType i = 0; i < rgb->GetNumberOfTuples(); ++i)
    if (rgb->GetComponent(i, 0) + rgb->GetComponent(i, 1) + rgb->GetComponent(i, 2) > 30)
      ++lit;
  return lit;
}

bool
SettleUntil(const std::function<bool()> &done)
{
  for (int i = 0; i < 400 && !done(); ++i)
  {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return done();
}

} // namespace

TEST(DICOMImporterWizard, PagesTitleTextAndStartState)
{
  WizardHolder wizard = MakeWizard();
  EXPECT_EQ(wizard->GetTitle(), "DICOM Importer Wizard");
  const std::string expected =
    "This wizard will guide you through the importation of a DICOM folder.\n\n\nYou will be asked to input the DICOM "
    "root directory.\nThis importer will reconstruct all possible 3D volumes.\nIt is a fully automatic procedure, "
    "although you can manually split a volume if it contains more than one image (interlaced acquisition), and choose "
    "which images you would like to import.\n\n\nPlease click Next to proceed.";
  EXPECT_EQ(std::string(wxVtkDICOMImporterPage1::Text), expected);
  // Wrapping turns blanks into line breaks and nothing else.
  wxString shown = wizard->GetFirstPage()->GetText()->GetLabel();
  wxString plain = expected;
  shown.Replace("\n", " ");
  plain.Replace("\n", " ");
  EXPECT_EQ(shown, plain);
  EXPECT_EQ(wizard->GetFirstPage()->GetText()->GetPosition(), wxPoint(5, 5));
  EXPECT_EQ(wizard->GetFirstPage()->GetNext(), wizard->GetSecondPage());
  EXPECT_EQ(wizard->GetSecondPage()->GetPrev(), wizard->GetFirstPage());
  const int width = wizard->GetSecondPage()->GetBestSize().GetWidth();
  EXPECT_EQ(wizard->GetPageSize().GetWidth(), width);

  Page2 *page = wizard->GetSecondPage();
  struct Row
  {
    int         id;
    const char *label;
    const char *tip;
    bool        enabled;
  };
  const Row rows[] = { { Page2::ID_Open, "", "Open the DICOM root directory here", true },
                       { Page2::ID_Remove, "Remove", "Delete the selected volumes", false },
                       { Page2::ID_Split, "Split", "Split this volume into several volumes", false },
                       { Page2::ID_Reset, "Reset", "Reset All", true },
                       { Page2::ID_SaveAll, "Save All", "Save all DICOM volumes", false },
                       { Page2::ID_Select, "Select", "Select the selected volumes", false } };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.id);
    wxWindow *control = page->FindWindow(row.id);
    ASSERT_NE(control, nullptr);
    if (*row.label)
    {
      EXPECT_EQ(control->GetLabel(), row.label);
    }
    EXPECT_EQ(control->GetToolTipText(), row.tip);
    EXPECT_EQ(control->IsThisEnabled(), row.enabled);
  }
  wxTreeCtrl *tree = page->GetTree();
  EXPECT_TRUE(tree->HasFlag(wxTR_MULTIPLE) && tree->HasFlag(wxTR_HIDE_ROOT) && tree->HasFlag(wxTR_FULL_ROW_HIGHLIGHT));
  EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "DICOM");
  EXPECT_EQ(page->GetPreviewWindow()->GetWindowClientSize(), wxSize(240, 240));

  // Reset before any folder: the scan warns, the list stays empty.
  Click(page, Page2::ID_Reset);
  EXPECT_TRUE(page->GetImporter()->GetDICOMVolumeList().empty());
  EXPECT_EQ(tree->GetChildrenCount(tree->GetRootItem()), 0u);
}

TEST(DICOMImporterWizard, CancelOnEitherPageLeavesNoOutput)
{
  const std::string folder = ThreeSeries("cancel");
  for (int onPage = 1; onPage <= 2; ++onPage)
  {
    SCOPED_TRACE(onPage);
    WizardHolder wizard = MakeWizard();
    const int    code = RunScripted(wizard.get(), [&] {
      if (onPage == 2)
      {
        Forward(wizard.get());
        OpenFolder(wizard->GetSecondPage(), folder);
      }
    });
    EXPECT_NE(code, wxID_OK);
    EXPECT_TRUE(wizard->GetOutputs().empty());
    EXPECT_FALSE(wizard->GetOutput(0));
    EXPECT_EQ(wizard->GetOutputName(0), "");
  }
}

// Open shows the volumes as branches with their files; nothing can change
// the list or start another step while the scan runs.
TEST(DICOMImporterWizard, OpenBuildsTheTreeWithEverythingElseDisabled)
{
  const std::string folder = ThreeSeries("open");
  wxFrame          *mainWindow = new wxFrame(nullptr, wxID_ANY, "main");
  mainWindow->Show();
  WizardHolder wizard = MakeWizard(mainWindow);
  Page2       *page = wizard->GetSecondPage();
  wxTreeCtrl  *tree = page->GetTree();

  int  reports = 0;
  bool othersEnabled = false, wizardEnabled = false;
  std::vector<std::string> stderrDuringScan;
  RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    Probing(page->GetImporter(), [&] {
      ++reports;
      othersEnabled = othersEnabled || mainWindow->IsEnabled();
      wizardEnabled = wizardEnabled || wizard->IsEnabled();
      // What a user's click or key would send meanwhile: all ignored.
      tree->SelectItem(tree->GetRootItem());
      Click(page, Page2::ID_Remove);
      Click(page, Page2::ID_Select);
      Click(page, Page2::ID_Reset);
      wxTreeEvent key(wxEVT_TREE_KEY_DOWN, tree);
      wxKeyEvent  del(wxEVT_KEY_DOWN);
      del.m_keyCode = WXK_DELETE;
      key.SetKeyEvent(del);
      tree->ProcessWindowEvent(key);
    });
    OpenFolder(page, folder);
  });
  EXPECT_GT(reports, 0);
  EXPECT_FALSE(othersEnabled);
  EXPECT_FALSE(wizardEnabled);
  EXPECT_TRUE(mainWindow->IsEnabled());
  EXPECT_FALSE(page->IsBusy());
  EXPECT_FALSE(page->GetImporter()->HasObserver(itk::ProgressEvent()));

  // The tree: one branch per volume in list order, one leaf per file.
  const std::vector<std::string> names = VolumeNames(page->GetImporter());
  ASSERT_EQ(names.size(), 3u);
  const std::vector<wxTreeItemId> branches = Branches(tree);
  ASSERT_EQ(branches.size(), 3u);
  for (unsigned int i = 0; i < branches.size(); ++i)
  {
    SCOPED_TRACE(names[i]);
    const wxString label = tree->GetItemText(branches[i]);
    EXPECT_TRUE(label.StartsWith(names[i] + "      "));
    const wxColour colour = i % 2 ? wxColour(204, 204, 242) : wxColour(255, 255, 255);
    EXPECT_EQ(tree->GetItemBackgroundColour(branches[i]), colour);
    for (const wxTreeItemId &leaf : Leaves(tree, branches[i]))
      EXPECT_EQ(tree->GetItemBackgroundColour(leaf), colour);
    EXPECT_FALSE(tree->IsExpanded(branches[i]));
  }
  const wxTreeItemId a = BranchOf(tree, "_A");
  ASSERT_TRUE(a.IsOk());
  EXPECT_TRUE(tree->GetItemText(a).EndsWith("3 slices.  (512x512)")) << tree->GetItemText(a);
  std::vector<std::string> leafLabels;
  for (const wxTreeItemId &leaf : Leaves(tree, a))
    leafLabels.push_back(tree->GetItemText(leaf).utf8_string());
  EXPECT_EQ(leafLabels, (std::vector<std::string>{ "a0.dcm", "a1.dcm", "a2.dcm" }));
  wxArrayTreeItemIds selected;
  EXPECT_EQ(tree->GetSelections(selected), 0u);
  EXPECT_TRUE(Enabled(page, Page2::ID_SaveAll));
  wizard.reset();
  mainWindow->Destroy();
  settle();
}

// Selection: the lower selected item decides the buttons; a file leaf is
// previewed; the Delete key removes the selected volumes; Show DICOM flags
// acts on exactly one selected volume.
TEST(DICOMImporterWizard, SelectionPreviewDeleteKeyAndFlags)
{
  const std::string pydicom = dicom_fixture::PydicomTestFiles();
  const std::string folder = ThreeSeries("select");
  if (!pydicom.empty())
    for (const char *name : { "MR_small.dcm", "MR_small_RLE.dcm" })
    {
      // The two files are one instance in two transfer syntaxes, which the
      // scan would keep once: the RLE copy gets an instance UID of its own.
      std::vector<uint8_t> bytes = dicom_fixture::ReadBytes(pydicom + "/" + name);
      const std::string    uid = "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457";
      if (std::string(name) == "MR_small_RLE.dcm")
        for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), uid.begin(), uid.end())) != bytes.end();)
        {
          at += uid.size();
          at[-1] = '8';
        }
      dicom_fixture::WriteBytes(folder + "/" + name, bytes);
    }
  WizardHolder wizard = MakeWizard();
  Page2       *page = wizard->GetSecondPage();
  wxTreeCtrl  *tree = page->GetTree();

  std::vector<bool>        volumeButtons;
  std::string              errors;
  int                      lit = -1;
  std::vector<std::string> flagRows;
  std::size_t              afterDelete = 0;
  int                      unexpected = 0;
  RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    const wxTreeItemId a = BranchOf(tree, "_A"), b = BranchOf(tree, "_B");
    ASSERT_TRUE(a.IsOk() && b.IsOk());
    const wxTreeItemId leafOfB = Leaves(tree, b)[0];
    tree->Expand(a);
    tree->Expand(b);
    auto buttons = [&] {
      return Enabled(page, Page2::ID_Remove) && Enabled(page, Page2::ID_Select) && Enabled(page, Page2::ID_Split);
    };
    auto anyButton = [&] {
      return Enabled(page, Page2::ID_Remove) || Enabled(page, Page2::ID_Select) || Enabled(page, Page2::ID_Split);
    };
    tree->SelectItem(a);
    volumeButtons.push_back(buttons());
    tree->SelectItem(a, false);
    tree->SelectItem(leafOfB);
    volumeButtons.push_back(anyButton());
    tree->SelectItem(a); // leaf below: the leaf decides
    volumeButtons.push_back(anyButton());
    tree->UnselectAll();
    volumeButtons.push_back(anyButton()); // empty selection keeps the state
    tree->SelectItem(Leaves(tree, a)[0]);
    tree->SelectItem(b); // branch below: the branch decides
    volumeButtons.push_back(buttons());

    // Two items selected: Show DICOM flags shows nothing (an unexpected
    // dialog would fail here).
    wxTEST_DIALOG(Menu(page, Page2::ID_ShowFlags), NoDialog(unexpected).Optional());
    // One volume: its attributes in dictionary order.
    tree->UnselectAll();
    tree->SelectItem(b);
    wxTEST_DIALOG(Menu(page, Page2::ID_ShowFlags), ExpectShown<wxDicomInfoDialog>([&](wxDicomInfoDialog *dialog) {
                    EXPECT_EQ(dialog->GetTitle(), tree->GetItemText(b).BeforeFirst(' '));
                    wxListCtrl *list = dialog->GetListCtrl();
                    for (long row = 0; row < list->GetItemCount(); ++row)
                      flagRows.push_back((list->GetItemText(row, 0) + "|" + list->GetItemText(row, 2)).utf8_string());
                  }));

    // Files: an uncompressed MR leaf is drawn, compressed or damaged ones
    // are refused with a line on the error stream.
    if (!pydicom.empty())
    {
      ASSERT_TRUE(SettleUntil([&] { return page->GetPreviewWindow()->GetBoundHandle() != nullptr; }));
      page->GetPreviewWindow()->SetBeforeSwapHook(
        [&] { lit = LitPixels(page->GetPreviewWindow()->GetRenderWindow()); });
      dicom_fixture::CaptureErr capture;
      for (const wxTreeItemId &branch : Branches(tree))
        for (const wxTreeItemId &leaf : Leaves(tree, branch))
        {
          const wxString label = tree->GetItemText(leaf);
          if (label == "MR_small_RLE.dcm" || label == "MR_small.dcm")
          {
            tree->UnselectAll();
            tree->SelectItem(leaf);
          }
        }
      errors = capture.Text();
      page->GetPreviewWindow()->SetBeforeSwapHook({});
    }

    // The Delete key on the tree, as the keyboard sends it.
    tree->UnselectAll();
    tree->SelectItem(a);
    tree->SetFocus();
    settle();
    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_DELETE);
    SettleUntil([&] { return page->GetImporter()->GetDICOMVolumeList().size() != Branches(tree).size() + 0 ||
                             !BranchOf(tree, "_A").IsOk(); });
    afterDelete = page->GetImporter()->GetDICOMVolumeList().size();
  });
  EXPECT_EQ(volumeButtons, (std::vector<bool>{ true, false, false, false, true }));
  EXPECT_EQ(unexpected, 0);
  EXPECT_FALSE(flagRows.empty());
  EXPECT_NE(std::find(flagRows.begin(), flagRows.end(), "Patient's Name|DOE^JOHN 1"), flagRows.end());
  EXPECT_NE(std::find(flagRows.begin(), flagRows.end(), "Series Description|T2 B"), flagRows.end());
  EXPECT_LT(std::find(flagRows.begin(), flagRows.end(), "Series Description|T2 B"),
            std::find(flagRows.begin(), flagRows.end(), "Patient's Name|DOE^JOHN 1"));
  if (!pydicom.empty())
  {
    EXPECT_NE(errors.find("Cannot preview file : " + folder + "/MR_small_RLE.dcm\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Cannot preview file : " + folder + "/MR_small.dcm\n"), std::string::npos) << errors;
    EXPECT_GT(lit, 100);
  }
  const std::size_t volumes = pydicom.empty() ? 3u : 4u;
  EXPECT_EQ(afterDelete, volumes - 1);
}

TEST(DICOMImporterWizard, CanPreviewOnlyPlainPixelData)
{
  const std::string pydicom = dicom_fixture::PydicomTestFiles();
  if (pydicom.empty())
    GTEST_SKIP() << "python3-pydicom's test files are not installed";
  const std::pair<const char *, bool> rows[] = {
    { "MR_small.dcm", true },         { "MR_small_implicit.dcm", true },  { "MR_small_bigendian.dcm", true },
    { "MR_small_RLE.dcm", false },    { "JPEG2000.dcm", false },          { "MR_small_jpeg_ls_lossless.dcm", false },
    { "JPEG-lossy.dcm", false },      { "image_dfl.dcm", false },         { "MR_truncated.dcm", false },
  };
  for (const auto &row : rows)
  {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(Page2::CanPreviewFile(pydicom + "/" + row.first), row.second);
  }
  EXPECT_FALSE(Page2::CanPreviewFile(Tmp("missing.dcm")));
}

// A header whose rows and columns do not make the pixel data element's
// length is refused before the VTK reader copies past the element.
TEST(DICOMImporterWizard, PreviewRefusesRowsThatDisagreeWithThePixelData)
{
  const std::string pydicom = dicom_fixture::PydicomTestFiles();
  if (pydicom.empty())
    GTEST_SKIP() << "python3-pydicom's test files are not installed";
  std::string bytes;
  {
    std::ifstream in(pydicom + "/MR_small.dcm", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string rowsTag("\x28\x00\x10\x00US\x02\x00", 8);
  const std::size_t at = bytes.find(rowsTag);
  ASSERT_NE(at, std::string::npos);
  const std::pair<uint16_t, bool> rows[] = { { 64, true }, { 239, false }, { 4096, false }, { 32, false } };
  for (const auto &row : rows)
  {
    SCOPED_TRACE(row.first);
    std::string patched = bytes;
    patched[at + 8] = char(row.first & 0xff);
    patched[at + 9] = char(row.first >> 8);
    const std::string path = Tmp("rows-" + std::to_string(row.first) + ".dcm");
    std::ofstream(path, std::ios::binary) << patched;
    vtkSmartPointer<vtkImageData> image = Page2::ReadPreviewImage(path);
    ASSERT_EQ(image != nullptr, row.second);
    if (image)
    {
      EXPECT_EQ(image->GetDimensions()[1], 64);
    }
  }
}

// Remove, Select, Split and Reset change the list and the tree; the menu's
// volume preview and saving act on the selection.
TEST(DICOMImporterWizard, RemoveSelectSplitResetPreviewAndSave)
{
  const std::string folder = ThreeSeries("edit");
  WriteSeries(folder, "d", "1.2.826.0.1.4", "D", 4, 8, 8, 400, { 0, 2, 0, 2 });
  WriteSeries(folder, "e", "1.2.826.0.1.5", "E", 1, 8, 8, 500);
  const std::string out = dicom_fixture::FreshFolder(Tmp("edit-out"));
  WizardHolder      wizard = MakeWizard();
  Page2            *page = wizard->GetSecondPage();
  wxTreeCtrl       *tree = page->GetTree();
  auto              names = [&] { return VolumeNames(page->GetImporter()); };
  auto              count = [&] { return names().size(); };
  int               unexpected = 0;

  RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    ASSERT_EQ(count(), 5u);

    // Remove with only file leaves selected removes nothing, then selects
    // the first branch.
    tree->SelectItem(Leaves(tree, BranchOf(tree, "_B"))[0]);
    Click(page, Page2::ID_Remove);
    EXPECT_EQ(count(), 5u);
    wxArrayTreeItemIds selected;
    ASSERT_EQ(tree->GetSelections(selected), 1u);
    EXPECT_EQ(selected[0], Branches(tree)[0]);
    tree->UnselectAll();
    tree->SelectItem(BranchOf(tree, "_B"));
    Click(page, Page2::ID_Remove);
    EXPECT_FALSE(BranchOf(tree, "_B").IsOk());
    EXPECT_EQ(count(), 4u);

    // Split the interlaced volume into its repetitions.
    tree->UnselectAll();
    tree->SelectItem(BranchOf(tree, "_D"));
    Click(page, Page2::ID_Split);
    EXPECT_EQ(count(), 5u);
    EXPECT_TRUE(BranchOf(tree, "_item_0").IsOk() || BranchOf(tree, "_item_1").IsOk());

    // Preview of a volume: built afresh into the dialog's view; a volume of
    // one file cannot be built and is reported.
    tree->UnselectAll();
    tree->SelectItem(BranchOf(tree, "_C"));
    int dims[3] = { 0, 0, 0 };
    wxTEST_DIALOG(Menu(page, Page2::ID_PreviewVolume),
                  ExpectShown<wxDialogVtkViewImage2D>([&](wxDialogVtkViewImage2D *dialog) {
                    dialog->View->GetImage()->GetDimensions(dims);
                  }));
    EXPECT_EQ(dims[2], 2);
    EXPECT_EQ(dims[0], 8);
    EXPECT_FALSE(page->GetImporter()->GetDICOMVolumeList()[0]->GetImage());
    tree->UnselectAll();
    tree->SelectItem(BranchOf(tree, "_E"));
    {
      dicom_fixture::CaptureErr capture;
      wxTEST_DIALOG(Menu(page, Page2::ID_PreviewVolume), NoDialog(unexpected).Optional());
      EXPECT_NE(capture.Text().find("Cannot preview volume : "), std::string::npos) << capture.Text();
    }
    EXPECT_EQ(unexpected, 0);
    // The item menu shows only for volumes: nothing pops up for a leaf.
    page->ShowItemMenu(Leaves(tree, BranchOf(tree, "_C"))[0]);

    // Save selected: name + ".hdr" in the chosen folder, readable by ITK.
    tree->UnselectAll();
    tree->SelectItem(BranchOf(tree, "_C"));
    lumivex_test::ShownDirDialog chooser;
    wxTEST_DIALOG(Menu(page, Page2::ID_SaveSelected), lumivex_test::ExpectDir(out, chooser));
    EXPECT_EQ(chooser.message, "Choose the output directory");
    const std::string cName = tree->GetItemText(BranchOf(tree, "_C")).BeforeFirst(' ').utf8_string();
    EXPECT_TRUE(Exists(out + "/" + cName + ".hdr"));
    using Reader = itk::ImageFileReader<itk::Image<short, 3>>;
    Reader::Pointer reader = Reader::New();
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(out + "/" + cName + ".hdr");
    EXPECT_NO_THROW(reader->Update());
    EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[2], 2u);

    // Select with nothing selected keeps nothing.
    tree->UnselectAll();
    Click(page, Page2::ID_Select);
    EXPECT_EQ(count(), 0u);

    // Reset restores the last scan, removed and split volumes included;
    // nothing can change the list while it scans.
    bool wizardEnabled = false;
    Probing(page->GetImporter(), [&] {
      wizardEnabled = wizardEnabled || wizard->IsEnabled();
      Click(page, Page2::ID_Select);
    });
    Click(page, Page2::ID_Reset);
    EXPECT_FALSE(wizardEnabled);
    EXPECT_EQ(count(), 5u);
    EXPECT_TRUE(BranchOf(tree, "_B").IsOk());
    EXPECT_TRUE(BranchOf(tree, "_D").IsOk());

    // Keep only C.
    tree->SelectItem(BranchOf(tree, "_C"));
    Click(page, Page2::ID_Select);
    EXPECT_EQ(count(), 1u);

    // Save All writes every volume.
    const std::string all = dicom_fixture::FreshFolder(Tmp("edit-all"));
    wxTEST_DIALOG(Click(page, Page2::ID_SaveAll), lumivex_test::ExpectDir(all, chooser));
    EXPECT_TRUE(Exists(all + "/" + cName + ".hdr"));
    // A cancelled chooser saves nothing.
    wxTEST_DIALOG(Click(page, Page2::ID_SaveAll), lumivex_test::ExpectDir(wxEmptyString, chooser));
  });
}

// A slice padded with zero bytes after its pixel data (five here: a length
// on which the DICOM library once stopped the process, then 2.4 MB) stays in
// its series everywhere the wizard reads it: the file preview shows the
// slice as without the padding, and the volume preview and Save take it.
TEST(DICOMImporterWizard, PaddedSliceIsPreviewedAndSavedWithItsSeries)
{
  for (const std::size_t zeros : { std::size_t(5), std::size_t(2400004) })
  {
    SCOPED_TRACE(std::to_string(zeros) + " zero bytes");
    const std::string folder = dicom_fixture::FreshFolder(Tmp("padded"));
    WriteSeries(folder, "p", "1.2.826.0.1.11", "P", 3, 8, 8, 100);
    const std::string plain = Tmp("plain.dcm");
    dicom_fixture::WriteBytes(plain, dicom_fixture::ReadBytes(folder + "/p1.dcm"));
    ASSERT_TRUE(dicom_fixture::PadDataSet(folder + "/p1.dcm", zeros));
    const std::string out = dicom_fixture::FreshFolder(Tmp("padded-out"));
    WizardHolder      wizard = MakeWizard();
    Page2            *page = wizard->GetSecondPage();
    wxTreeCtrl       *tree = page->GetTree();
    int               dims[3] = { 0, 0, 0 };
    std::string       name;
    RunScripted(wizard.get(), [&] {
      Forward(wizard.get());
      OpenFolder(page, folder);
      ASSERT_EQ(page->GetImporter()->GetDICOMVolumeList().size(), 1u);
      name = page->GetImporter()->GetDICOMVolumeList()[0]->GetName();
      EXPECT_EQ(page->GetImporter()->GetDICOMVolumeList()[0]->GetFileNames().size(), 3u);
      tree->SelectItem(Branches(tree).at(0));
      wxTEST_DIALOG(Menu(page, Page2::ID_PreviewVolume),
                    ExpectShown<wxDialogVtkViewImage2D>([&](wxDialogVtkViewImage2D *dialog) {
                      dialog->View->GetImage()->GetDimensions(dims);
                    }));
      lumivex_test::ShownDirDialog chooser;
      wxTEST_DIALOG(Menu(page, Page2::ID_SaveSelected), lumivex_test::ExpectDir(out, chooser));
    });
    EXPECT_EQ(std::vector<int>(dims, dims + 3), (std::vector<int>{ 8, 8, 3 }));

    vtkSmartPointer<vtkImageData> padded = Page2::ReadPreviewImage(folder + "/p1.dcm");
    vtkSmartPointer<vtkImageData> unpadded = Page2::ReadPreviewImage(plain);
    ASSERT_NE(padded, nullptr);
    ASSERT_NE(unpadded, nullptr);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(padded->GetScalarComponentAsDouble(i % 8, i / 8, 0, 0),
                unpadded->GetScalarComponentAsDouble(i % 8, i / 8, 0, 0))
        << i;

    // Every voxel of the three slices is in the saved volume.
    using Reader = itk::ImageFileReader<itk::Image<short, 3>>;
    Reader::Pointer reader = Reader::New();
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(out + "/" + name + ".hdr");
    ASSERT_NO_THROW(reader->Update());
    const itk::Image<short, 3> *saved = reader->GetOutput();
    ASSERT_EQ(saved->GetLargestPossibleRegion().GetSize()[2], 3u);
    // Voxel by voxel in order: slice k's pixel i (row i / 8, column i % 8)
    // holds 100 + k + i, so a mirrored or reordered volume fails.
    for (long k = 0; k < 3; ++k)
      for (long i = 0; i < 64; ++i)
        ASSERT_EQ(saved->GetPixel({ { i % 8, i / 8, k } }), 100 + k + i) << "voxel " << i << " of slice " << k;
  }
}

namespace
{

// Answers a message box with a given button and keeps its text.
class AnswerMessage : public wxExpectModalBase<wxMessageDialog, AnswerMessage>
{
public:
  AnswerMessage(int answer, wxString &text)
    : m_Answer(answer)
    , m_Text(text)
  {}

protected:
  int
  OnInvoked(wxMessageDialog *dialog) const override
  {
    m_Text = dialog->GetMessage();
    return m_Answer;
  }

private:
  int       m_Answer;
  wxString &m_Text;
};

} // namespace

// Finish tells the user, before anything is built, of every series that is
// a single slice or a mosaic (neither is imported), every slice left out of
// its series and why, and every gap in a series' slice positions.  Cancel
// goes back to the list with nothing stored; OK stores the volumes that can
// be built.
TEST(DICOMImporterWizard, FinishTellsWhatSeriesLoseBeforeStoring)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp("losses"));
  WriteSeries(folder, "one", "1.2.826.0.1.21", "ONE", 1);
  WriteSeries(folder, "cut", "1.2.826.0.1.22", "CUT", 3);
  std::vector<uint8_t> cut = dicom_fixture::ReadBytes(folder + "/cut1.dcm");
  cut.resize(cut.size() - 7);
  dicom_fixture::WriteBytes(folder + "/cut1.dcm", cut);
  WriteSeries(folder, "gap", "1.2.826.0.1.23", "GAP", 4, 8, 8, 100, { 0, 2, 4, 10 });
  for (int i = 0; i < 2; ++i)
  {
    // The scanner's mosaic: the same position, tiled slices.
    const std::string    path = folder + "/mos" + std::to_string(i) + ".dcm";
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = "1.2.826.0.1.24";
    slice.text[{ 0x0008, 0x0021 }] = "20240102";
    slice.text[{ 0x0018, 0x0024 }] = "MOS";
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0008, 0x0008 }] = "ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
    slice.text[{ 0x0020, 0x0037 }] = "1\\0\\0\\0\\1\\0";
    slice.text[{ 0x0020, 0x0032 }] = "0\\0\\0";
    ASSERT_TRUE(dicom_fixture::WriteSlice(path, slice));
  }
  WriteSeries(folder, "fine", "1.2.826.0.1.25", "FINE", 2);
  WriteSeries(folder, "lost", "1.2.826.0.1.26", "LOST", 1); // its only slice is cut short
  std::vector<uint8_t> lost = dicom_fixture::ReadBytes(folder + "/lost0.dcm");
  lost.resize(lost.size() - 7);
  dicom_fixture::WriteBytes(folder + "/lost0.dcm", lost);
  WizardHolder wizard = MakeWizard();
  Page2       *page = wizard->GetSecondPage();
  wxString     cancelled, accepted;
  bool         stayed = false;
  std::size_t  outputsAfterCancel = 99;
  const int    code = RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    ASSERT_EQ(page->GetImporter()->GetDICOMVolumeList().size(), 5u);
    wxTEST_DIALOG(Forward(wizard.get()), AnswerMessage(wxID_CANCEL, cancelled));
    stayed = wizard->IsModal() && wizard->GetCurrentPage() == page;
    outputsAfterCancel = wizard->GetOutputs().size();
    wxTEST_DIALOG(Forward(wizard.get()), AnswerMessage(wxID_OK, accepted));
  });
  EXPECT_TRUE(stayed);
  EXPECT_EQ(outputsAfterCancel, 0u);
  EXPECT_EQ(accepted, cancelled);
  const std::string text = cancelled.utf8_string();
  for (const std::string &expected :
       { std::string("#0_20240102_MR_ONE: a single slice"),
         "#1_20240102_MR_CUT: " + folder + "/cut1.dcm was left out: not readable DICOM: ",
         std::string("#2_20240102_MR_GAP: the slice positions jump from 4 mm to 10 mm, where the slices are 2 mm apart"),
         std::string("#3_20240102_MR_MOS: a mosaic"), folder + "/lost0.dcm was left out: not readable DICOM: " })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  EXPECT_EQ(text.find("FINE"), std::string::npos) << text;
  // OK stores what can be built: the series built across the gaps and the
  // sound one; the single slice and the mosaic are not stored.
  EXPECT_EQ(code, wxID_OK);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < wizard->GetOutputs().size(); ++i)
    names.push_back(wizard->GetOutputName(i));
  EXPECT_EQ(names, (std::vector<std::string>{ "#1_20240102_MR_CUT", "#2_20240102_MR_GAP", "#4_20240102_MR_FINE" }));
}

namespace
{

// Writes one series of a 7 mm step: slice k of 19 at origin + k * 7 mm
// along the normal of the orientation, unless k is missing; its pixel j
// holds 1000 * (k + 1) + j, so each stored slice tells where it came from.
void
WriteSevenMillimetreSeries(const std::string &folder, const std::string &prefix, const std::string &uid,
                           const std::string &sequence, const std::string &orientation, const double origin[3],
                           const double normal[3], const std::vector<int> &missing)
{
  for (int k = 0; k < 19; ++k)
  {
    if (std::find(missing.begin(), missing.end(), k) != missing.end())
      continue;
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = uid;
    slice.text[{ 0x0008, 0x0021 }] = "20240102";
    slice.text[{ 0x0018, 0x0024 }] = sequence;
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0018, 0x0050 }] = "5";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(k + 1);
    slice.text[{ 0x0020, 0x0037 }] = orientation;
    std::ostringstream position;
    position.imbue(std::locale::classic());
    position << origin[0] + 7 * k * normal[0] << "\\" << origin[1] + 7 * k * normal[1] << "\\"
             << origin[2] + 7 * k * normal[2];
    slice.text[{ 0x0020, 0x0032 }] = position.str();
    slice.text[{ 0x0028, 0x0030 }] = "0.9\\1.1";
    slice.rows = 6;
    slice.columns = 5;
    slice.pixelBase = 1000 * (k + 1);
    ASSERT_TRUE(dicom_fixture::WriteSlice(folder + "/" + prefix + std::to_string(k) + ".dcm", slice));
  }
}

// How nibabel and pydicom see a stored volume against its DICOM files: for
// each file, the voxel index its Image Position (Patient) falls on and
// whether that slice holds the file's pixels; then the slices no file
// fills, and whether they are empty.
std::string
PlacementSeenByPydicom(const std::string &scratch, const std::string &stored, const std::string &folder,
                       const std::string &prefix)
{
  int status = 0;
  return dicom_fixture::RunPython(
    scratch + "/placement.py",
    "import sys, glob, numpy as np, nibabel as nib, pydicom\n"
    "img = nib.load(sys.argv[1])\n"
    "data = np.asanyarray(img.dataobj)\n"
    "inverse = np.linalg.inv(img.affine)\n"
    "filled = set()\n"
    "files = [pydicom.dcmread(name) for name in glob.glob(sys.argv[2] + '/' + sys.argv[3] + '*.dcm')]\n"
    "for d in sorted(files, key=lambda d: int(d.InstanceNumber)):\n"
    "    lps = [float(v) for v in d.ImagePositionPatient]\n"
    "    ijk = inverse.dot([-lps[0], -lps[1], lps[2], 1.0])[:3]\n"
    "    k = int(round(ijk[2]))\n"
    "    on = bool(np.allclose(ijk, [0, 0, k], atol=1e-3))\n"
    "    same = on and 0 <= k < data.shape[2] and np.array_equal(data[:, :, k].T, d.pixel_array)\n"
    "    print(d.InstanceNumber, k, on, same)\n"
    "    filled.add(k)\n"
    "empty = [k for k in range(data.shape[2]) if k not in filled]\n"
    "print('empty', empty, all(not data[:, :, k].any() for k in empty), 'depth', data.shape[2])\n",
    "'" + stored + "' '" + folder + "' '" + prefix + "'", status);
}

// What pydicom and nibabel must say of a 19-slice series stored with the
// missing slices given: slice k of the files on voxel slice k (18 - k when
// the volume runs against the order the files were written in), holding
// its pixels, and the missing ones empty.
std::string
EveryFileAtItsPosition(const std::vector<int> &missing, bool reversed)
{
  const auto         place = [reversed](int k) { return reversed ? 18 - k : k; };
  std::ostringstream text;
  std::vector<int>   empty;
  for (int k = 0; k < 19; ++k)
    if (std::find(missing.begin(), missing.end(), k) == missing.end())
      text << k + 1 << " " << place(k) << " True True\n";
    else
      empty.push_back(place(k));
  std::sort(empty.begin(), empty.end());
  text << "empty [";
  for (std::size_t i = 0; i < empty.size(); ++i)
    text << (i ? ", " : "") << empty[i];
  text << "] True depth 19\n";
  return text.str();
}

// Runs the wizard over folder: Open, which must find the volumes named,
// then Finish, with the box answered OK; gives the return code and the
// box's text.
int
FinishAnsweringOk(wxVtkDICOMImporter *wizard, const std::string &folder, const std::vector<std::string> &volumes,
                  std::string &told)
{
  Page2   *page = wizard->GetSecondPage();
  wxString text;
  const int code = RunScripted(wizard, [&] {
    Forward(wizard);
    OpenFolder(page, folder);
    ASSERT_EQ(VolumeNames(page->GetImporter()), volumes);
    wxTEST_DIALOG(Forward(wizard), AnswerMessage(wxID_OK, text));
  });
  told = text.utf8_string();
  return code;
}

} // namespace

// A series that lacks slices is stored with every slice at its acquired
// position: the missing positions are empty slices, the step stays 7 mm,
// and the box says so before anything is stored.  Checked against what
// pydicom reads of the files and nibabel of the stored volumes, for an
// axial series without its middle slice and a sagittal one without two,
// whose normal runs against the order of its files.  A series whose steps
// no grid holds is left out, and the box says why.
TEST(DICOMImporterWizard, FinishStoresEverySliceOfASeriesWithMissingSlicesAtItsPosition)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp("missing"));
  const double      axialOrigin[3] = { -12, 30, -40 }, axialNormal[3] = { 0, 0, 1 };
  const double      sagittalOrigin[3] = { -60, 8, 20 }, sagittalNormal[3] = { 1, 0, 0 };
  WriteSevenMillimetreSeries(folder, "ax", "1.2.826.0.1.31", "AX", "1\\0\\0\\0\\1\\0", axialOrigin, axialNormal, { 9 });
  WriteSevenMillimetreSeries(folder, "sag", "1.2.826.0.1.32", "SAG", "0\\1\\0\\0\\0\\-1", sagittalOrigin,
                             sagittalNormal, { 4, 5 });
  // No grid holds a step of one and a half: that series is left out.
  WriteSeries(folder, "uneven", "1.2.826.0.1.33", "UNEVEN", 4, 8, 8, 100, { 0, 2, 4, 7 });
  WizardHolder wizard = MakeWizard();
  std::string  text;
  EXPECT_EQ(FinishAnsweringOk(wizard.get(), folder,
                              { "#0_20240102_MR_AX", "#1_20240102_MR_SAG", "#2_20240102_MR_UNEVEN" }, text),
            wxID_OK);
  for (const std::string &expected :
       { std::string("#0_20240102_MR_AX: the slice positions jump from 16 mm to 30 mm, where the slices are 7 mm "
                     "apart; 1 slice is missing there, and will be stored as an empty (black) slice so that every "
                     "other slice keeps its acquired position."),
         std::string("#1_20240102_MR_SAG: the slice positions jump from 18 mm to 39 mm, where the slices are 7 mm "
                     "apart; 2 slices are missing there"),
         std::string("#2_20240102_MR_UNEVEN: the slice positions step from 4 mm to 7 mm, which is no whole number of "
                     "the 1.75 mm between its other slices, so one volume cannot hold each slice at its position; it "
                     "will be left out.") })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  ASSERT_EQ(wizard->GetOutputs().size(), 2u);
  EXPECT_EQ(wizard->GetOutputName(1), "#1_20240102_MR_SAG");
  const std::string names[2] = { "ax", "sag" };
  const std::vector<int> missing[2] = { { 9 }, { 4, 5 } };
  for (unsigned int i = 0; i < 2; ++i)
  {
    SCOPED_TRACE(wizard->GetOutputName(i));
    wxVtkDICOMImporter::ImagePointer image = wizard->GetOutput(i);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetLargestPossibleRegion().GetSize()[2], 19u);
    EXPECT_NEAR(image->GetSpacing()[2], 7.0, 1e-9);
    if (!dicom_fixture::HavePydicom() || !lumivex_test::HaveNibabel())
      continue;
    const std::string stored = Tmp("missing-" + names[i] + ".nii");
    using Writer = itk::ImageFileWriter<itk::Image<short, 3>>;
    Writer::Pointer writer = Writer::New();
    writer->SetFileName(stored);
    writer->SetInput(image);
    ASSERT_NO_THROW(writer->Update());
    EXPECT_EQ(PlacementSeenByPydicom(std::string(LUMIVEX_TEST_TMP_DIR), stored, folder, names[i]),
              EveryFileAtItsPosition(missing[i], i == 1));
  }
}

// The box names every loss and no false one: a complete series of two
// slices 7 mm apart, whose Spacing Between Slices holds the 2 mm gap
// between its 5 mm slabs as its maker writes it, is not told; a slice
// damaged before its Pixel Data (an invalid value representation), the
// last of its series, is told with its series and its reason, and the
// series is stored without it.
TEST(DICOMImporterWizard, FinishNamesEveryLostSliceAndNoCompleteSeries)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp("told"));
  WriteSeries(folder, "pair", "1.2.826.0.1.41", "PAIR", 2, 8, 8, 100, { 0, 7 },
              { { { 0x0018, 0x0050 }, "5" }, { { 0x0018, 0x0088 }, "2" } });
  WriteSeries(folder, "last", "1.2.826.0.1.42", "LAST", 19);
  // The last slice's Modality (0008,0060) loses its value representation.
  const std::string    damaged = folder + "/last18.dcm";
  std::vector<uint8_t> bytes = dicom_fixture::ReadBytes(damaged);
  const uint8_t        modality[6] = { 0x08, 0x00, 0x60, 0x00, 'C', 'S' };
  const auto           at = std::search(bytes.begin(), bytes.end(), modality, modality + 6);
  ASSERT_NE(at, bytes.end());
  at[4] = 'Z';
  at[5] = 'Z';
  dicom_fixture::WriteBytes(damaged, bytes);
  const std::string offset = std::to_string(at - bytes.begin());

  WizardHolder wizard = MakeWizard();
  std::string  text;
  EXPECT_EQ(FinishAnsweringOk(wizard.get(), folder, { "#0_20240102_MR_PAIR", "#1_20240102_MR_LAST" }, text), wxID_OK);
  const std::string expected =
    "#1_20240102_MR_LAST: " + damaged + " was left out: not readable DICOM: invalid value representation at offset " +
    offset + "\n";
  EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  EXPECT_EQ(text.find("PAIR"), std::string::npos) << text;
  ASSERT_EQ(wizard->GetOutputs().size(), 2u);
  EXPECT_EQ(wizard->GetOutputName(0), "#0_20240102_MR_PAIR");
  EXPECT_EQ(wizard->GetOutput(0)->GetLargestPossibleRegion().GetSize()[2], 2u);
  EXPECT_NEAR(wizard->GetOutput(0)->GetSpacing()[2], 7.0, 1e-9);
  EXPECT_EQ(wizard->GetOutput(1)->GetLargestPossibleRegion().GetSize()[2], 18u);
}

// Finish builds every remaining volume; a volume that fails is missing from
// the outputs, so output i is not volume i.  The build runs with every
// other window disabled.
TEST(DICOMImporterWizard, FinishKeepsTheBuiltImagesWithTheirNames)
{
  const std::string folder = ThreeSeries("finish");
  wxFrame          *mainWindow = new wxFrame(nullptr, wxID_ANY, "main");
  mainWindow->Show();
  WizardHolder wizard = MakeWizard(mainWindow);
  Page2       *page = wizard->GetSecondPage();
  std::string  bName, cName;
  bool         othersEnabled = false;
  int          reports = 0;
  std::string  errors;
  wxString     failed;
  const int    code = RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    const std::vector<std::string> names = VolumeNames(page->GetImporter());
    ASSERT_EQ(names.size(), 3u);
    ASSERT_NE(names[1].find("_B"), std::string::npos);
    bName = names[1];
    cName = names[2];
    // B's files change under the wizard: its build fails.
    std::remove((folder + "/b1.dcm").c_str());
    Probing(page->GetImporter(), [&] {
      ++reports;
      othersEnabled = othersEnabled || mainWindow->IsEnabled();
    });
    dicom_fixture::CaptureErr capture;
    // Finish, and the box that names the volume not built.
    wxTEST_DIALOG(Forward(wizard.get()), AnswerMessage(wxID_OK, failed));
    errors = capture.Text();
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_NE(failed.ToStdString().find(bName), std::string::npos) << failed;
  EXPECT_NE(failed.ToStdString().find("b1.dcm"), std::string::npos) << failed;
  EXPECT_GT(reports, 0);
  EXPECT_FALSE(othersEnabled);
  EXPECT_TRUE(mainWindow->IsEnabled());
  EXPECT_FALSE(errors.empty());
  ASSERT_EQ(wizard->GetOutputs().size(), 2u);
  EXPECT_EQ(wizard->GetOutputName(1), cName);
  EXPECT_EQ(wizard->GetOutputName(2), "");
  EXPECT_FALSE(wizard->GetOutput(2));
  wxVtkDICOMImporter::ImagePointer c = wizard->GetOutput(1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetLargestPossibleRegion().GetSize()[2], 2u);
  // Voxel 0 of C's first and second files (bases 300 and 301).
  itk::Image<short, 3>::IndexType first = { { 0, 0, 0 } }, second = { { 0, 0, 1 } };
  EXPECT_EQ(c->GetPixel(first) + c->GetPixel(second), 300 + 301);
  for (const auto &volume : wizard->GetImporter()->GetDICOMVolumeList())
    EXPECT_FALSE(volume->GetImage()) << volume->GetName();
  // The images outlive the wizard.
  wizard.reset();
  EXPECT_EQ(c->GetLargestPossibleRegion().GetSize()[0], 8u);
  mainWindow->Destroy();
  settle();
}

// Finish on a folder whose RLE series holds one damaged slice, which the
// DICOM library's decoder cannot decode: the other series is imported, the
// damaged one is named with its slice, and the program goes on.
TEST(DICOMImporterWizard, FinishImportsTheOtherSeriesAndNamesTheDamagedSlice)
{
  if (!dicom_fixture::HaveTool("gdcmconv"))
    GTEST_SKIP() << "gdcmconv is not installed";
  const std::string folder = dicom_fixture::FreshFolder(Tmp("damaged_rle"));
  WriteSeries(folder, "a", "1.2.826.0.1.1", "A", 3, 16, 16, 10);
  WriteSeries(folder, "b", "1.2.826.0.1.2", "B", 3, 16, 16, 200);
  for (int i = 0; i < 3; ++i)
  {
    const std::string slice = folder + "/b" + std::to_string(i) + ".dcm";
    int               status = 0;
    dicom_fixture::RunTool("gdcmconv --rle '" + slice + "' '" + slice + ".rle' && mv '" + slice + ".rle' '" + slice +
                             "'",
                           status);
    ASSERT_EQ(status, 0);
  }
  // The second slice's segment count: 0, by which the DICOM library's RLE
  // decoder divides.
  const std::string          damaged = folder + "/b1.dcm";
  std::vector<uint8_t>       bytes = dicom_fixture::ReadBytes(damaged);
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(damaged);
  ASSERT_GE(check.fragments.size(), 2u);
  bytes[check.fragments[1].first] = 0;
  dicom_fixture::WriteBytes(damaged, bytes);

  wxFrame     *mainWindow = new wxFrame(nullptr, wxID_ANY, "main");
  mainWindow->Show();
  WizardHolder wizard = MakeWizard(mainWindow);
  Page2       *page = wizard->GetSecondPage();
  std::string  aName, bName;
  wxString     failed;
  const int    code = RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    const std::vector<std::string> names = VolumeNames(page->GetImporter());
    ASSERT_EQ(names.size(), 2u);
    aName = names[0];
    bName = names[1];
    wxTEST_DIALOG(Forward(wizard.get()), AnswerMessage(wxID_OK, failed));
  });
  EXPECT_EQ(code, wxID_OK);
  ASSERT_EQ(wizard->GetOutputs().size(), 1u);
  EXPECT_EQ(wizard->GetOutputName(0), aName);
  EXPECT_EQ(wizard->GetOutput(0)->GetLargestPossibleRegion().GetSize()[2], 3u);
  EXPECT_NE(failed.ToStdString().find(bName), std::string::npos) << failed;
  EXPECT_NE(failed.ToStdString().find(damaged), std::string::npos) << failed;
  EXPECT_TRUE(mainWindow->IsEnabled());
  wizard.reset();
  mainWindow->Destroy();
  settle();
}

TEST(DICOMImporterWizard, FinishWithNoVolumeGivesNoOutput)
{
  const std::string empty = dicom_fixture::FreshFolder(Tmp("nothing"));
  WizardHolder      wizard = MakeWizard();
  const int         code = RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(wizard->GetSecondPage(), empty);
    Forward(wizard.get());
  });
  EXPECT_EQ(code, wxID_OK);
  EXPECT_TRUE(wizard->GetOutputs().empty());
}

namespace
{

// What the preview draws: the box of its lit pixels and the mean grey of
// the box's upper and lower halves (rows counted from the top).
struct Drawn
{
  int    lit = 0, coloured = 0, left = 0, right = -1, top = 0, bottom = -1;
  double upper = 0, lower = 0;
};

Drawn
DrawnPixels(vtkRenderWindow *window)
{
  vtkSmartPointer<vtkImageData> image = Screenshot(window);
  int                           dimensions[3];
  image->GetDimensions(dimensions);
  vtkDataArray *rgb = image->GetPointData()->GetScalars();
  auto grey = [&](int x, int row) { // row 0 is the top of the window
    return rgb->GetComponent(x + dimensions[0] * (dimensions[1] - 1 - row), 0);
  };
  Drawn drawn;
  drawn.left = dimensions[0];
  drawn.top = dimensions[1];
  for (vtkIdType i = 0; i < rgb->GetNumberOfTuples(); ++i)
    if (rgb->GetComponent(i, 0) != rgb->GetComponent(i, 1) || rgb->GetComponent(i, 1) != rgb->GetComponent(i, 2))
      ++drawn.coloured;
  for (int row = 0; row < dimensions[1]; ++row)
    for (int x = 0; x < dimensions[0]; ++x)
      if (grey(x, row) > 10)
      {
        ++drawn.lit;
        drawn.left = std::min(drawn.left, x);
        drawn.right = std::max(drawn.right, x);
        drawn.top = std::min(drawn.top, row);
        drawn.bottom = std::max(drawn.bottom, row);
      }
  const int middle = (drawn.top + drawn.bottom) / 2;
  int       upperCount = 0, lowerCount = 0;
  for (int row = drawn.top; row <= drawn.bottom; ++row)
    for (int x = drawn.left; x <= drawn.right; ++x)
      if (row < middle)
        drawn.upper += grey(x, row), ++upperCount;
      else if (row > middle)
        drawn.lower += grey(x, row), ++lowerCount;
  drawn.upper /= std::max(upperCount, 1);
  drawn.lower /= std::max(lowerCount, 1);
  return drawn;
}

// Writes a series of count slices of rows x columns pixels under one
// orientation: slice i at position(i), its pixel j holding base(i) + j.
void
WriteOrientedSeries(const std::string &folder, const std::string &uid, int count, const std::string &orientation,
                    const std::function<std::string(int)> &position, int rows, int columns,
                    const std::function<int(int)> &base, const std::string &pixelSpacing = "")
{
  for (int i = 0; i < count; ++i)
  {
    dicom_fixture::Slice slice;
    slice.text[{ 0x0020, 0x000E }] = uid;
    slice.text[{ 0x0008, 0x0060 }] = "MR";
    slice.text[{ 0x0020, 0x0013 }] = std::to_string(i + 1);
    slice.text[{ 0x0020, 0x0037 }] = orientation;
    slice.text[{ 0x0020, 0x0032 }] = position(i);
    if (!pixelSpacing.empty())
      slice.text[{ 0x0028, 0x0030 }] = pixelSpacing;
    slice.rows = rows;
    slice.columns = columns;
    slice.pixelBase = base(i);
    ASSERT_TRUE(dicom_fixture::WriteSlice(folder + "/s" + std::to_string(i) + ".dcm", slice));
  }
}

} // namespace

// A file's preview shows the slice as the stored volume shows it, its first
// row at the top, whole and at the slice's aspect (16 rows 1 mm apart, 32
// columns 4 mm apart: eight times as wide as high), without cursor lines; a
// new scan clears it.
TEST(DICOMImporterWizard, FilePreviewIsUprightAtTheSlicesAspectAndClearedByANewScan)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp("preview-aspect"));
  WriteOrientedSeries(
    folder, "1.2.826.0.1.7", 2, "1\\0\\0\\0\\1\\0", [](int i) { return "0\\0\\" + std::to_string(i); }, 16, 32,
    [](int) { return 1000; }, "1\\4");
  {
    vtkSmartPointer<vtkImageData> read = Page2::ReadPreviewImage(folder + "/s0.dcm");
    ASSERT_NE(read, nullptr);
    EXPECT_DOUBLE_EQ(read->GetSpacing()[0], 4.0);
    EXPECT_DOUBLE_EQ(read->GetSpacing()[1], 1.0);
  }
  const std::string other = dicom_fixture::FreshFolder(Tmp("preview-other"));
  WriteSeries(other, "o", "1.2.826.0.1.8", "O", 2, 8, 8, 0);
  WizardHolder wizard = MakeWizard();
  Page2       *page = wizard->GetSecondPage();
  wxTreeCtrl  *tree = page->GetTree();
  Drawn        preview, afterScan;
  RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    ASSERT_TRUE(SettleUntil([&] { return page->GetPreviewWindow()->GetBoundHandle() != nullptr; }));
    vtkRenderWindow *window = page->GetPreviewWindow()->GetRenderWindow();
    page->GetPreviewWindow()->SetBeforeSwapHook([&] { preview = DrawnPixels(window); });
    const wxTreeItemId branch = Branches(tree).at(0);
    tree->Expand(branch);
    tree->SelectItem(Leaves(tree, branch).at(0));
    settle();
    page->GetPreviewWindow()->SetBeforeSwapHook([&] { afterScan = DrawnPixels(window); });
    OpenFolder(page, other);
    page->GetPreviewWindow()->Refresh();
    settle();
    page->GetPreviewWindow()->SetBeforeSwapHook({});
  });
  ASSERT_GT(preview.lit, 0);
  const double width = preview.right - preview.left + 1, height = preview.bottom - preview.top + 1;
  // The first row is the darkest, drawn black: one row of the height is
  // not seen.
  EXPECT_NEAR(width / (height * 16 / 15), 8.0, 0.5) << width << " x " << height;
  // Pixel values grow row by row from the file's first row.
  EXPECT_LT(preview.upper, preview.lower);
  EXPECT_EQ(preview.coloured, 0); // no cursor lines
  EXPECT_EQ(afterScan.lit, 0);
}

// The volume preview shows a sagittal series as the database will store it:
// slices along x, the rows' columns along y, the rows upwards along z.
TEST(DICOMImporterWizard, VolumePreviewShowsTheDatabaseAxes)
{
  const std::string folder = dicom_fixture::FreshFolder(Tmp("preview-sagittal"));
  WriteOrientedSeries(
    folder, "1.2.826.0.1.9", 3, "0\\1\\0\\0\\0\\-1", [](int i) { return std::to_string(2 * i) + "\\0\\0"; }, 4, 6,
    [](int i) { return 100 * i; });
  WizardHolder wizard = MakeWizard();
  Page2       *page = wizard->GetSecondPage();
  int          dims[3] = { 0, 0, 0 };
  double       top = -1, bottom = -1;
  RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    OpenFolder(page, folder);
    page->GetTree()->SelectItem(Branches(page->GetTree()).at(0));
    wxTEST_DIALOG(Menu(page, Page2::ID_PreviewVolume),
                  ExpectShown<wxDialogVtkViewImage2D>([&](wxDialogVtkViewImage2D *dialog) {
                    vtkImageData *image = dialog->View->GetImage();
                    image->GetDimensions(dims);
                    // Voxel (0, 0, z): the first column of slice 0, row 3 - z.
                    top = image->GetScalarComponentAsDouble(0, 0, dims[2] - 1, 0);
                    bottom = image->GetScalarComponentAsDouble(0, 0, 0, 0);
                  }));
  });
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(dims[1], 6);
  EXPECT_EQ(dims[2], 4);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 18);
}

// The volume preview shows series at 45 degrees in plane, at 44.9 degrees,
// double oblique and tilted by 15 degrees, each in the axis order nearest to
// it: the in-plane ones as they were acquired, the double-oblique one with
// its slices along x, its rows along y and its columns downwards along z.
TEST(DICOMImporterWizard, VolumePreviewShowsObliqueSeries)
{
  const auto along = [](double x, double y, double z) {
    return [x, y, z](int i) {
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text << 2 * i * x << "\\" << 2 * i * y << "\\" << 2 * i * z;
      return text.str();
    };
  };
  const struct
  {
    const char                     *name;
    std::string                     orientation;
    std::function<std::string(int)> position;
    int                             dims[3];
    double                          first; // voxel (0, 0, 0)
  } cases[] = {
    { "deg45", "0.707107\\0.707107\\0\\-0.707107\\0.707107\\0", along(0, 0, 1), { 6, 4, 3 }, 0 },
    { "deg449", "0.708340\\0.705872\\0\\-0.705872\\0.708340\\0", along(0, 0, 1), { 6, 4, 3 }, 0 },
    { "oblique", "0.663414\\0.383022\\-0.642788\\0.105040\\0.802872\\0.586824",
      along(0.740843, -0.456826, 0.492404), { 3, 4, 6 }, 5 },
    { "tilt15", "1\\0\\0\\0\\0.965926\\0.258819", along(0, -0.258819, 0.965926), { 6, 4, 3 }, 0 },
  };
  WizardHolder wizard = MakeWizard();
  Page2       *page = wizard->GetSecondPage();
  RunScripted(wizard.get(), [&] {
    Forward(wizard.get());
    for (const auto &row : cases)
    {
      SCOPED_TRACE(row.name);
      const std::string folder = dicom_fixture::FreshFolder(Tmp(std::string("preview-") + row.name));
      WriteOrientedSeries(folder, "1.2.826.0.1.10", 3, row.orientation, row.position, 4, 6,
                          [](int i) { return 100 * i; });
      OpenFolder(page, folder);
      page->GetTree()->SelectItem(Branches(page->GetTree()).at(0));
      int    dims[3] = { 0, 0, 0 };
      double first = -1;
      wxTEST_DIALOG(Menu(page, Page2::ID_PreviewVolume),
                    ExpectShown<wxDialogVtkViewImage2D>([&](wxDialogVtkViewImage2D *dialog) {
                      vtkImageData *image = dialog->View->GetImage();
                      image->GetDimensions(dims);
                      first = image->GetScalarComponentAsDouble(0, 0, 0, 0);
                    }));
      for (int d = 0; d < 3; ++d)
        EXPECT_EQ(dims[d], row.dims[d]) << d;
      EXPECT_EQ(first, row.first);
    }
  });
}
