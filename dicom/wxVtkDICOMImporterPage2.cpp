/*
 * Scans a DICOM folder into volumes and lets the user remove, split, save and preview them in a
 * tree. The importer's volume list is the master copy: handlers change it and RefreshTree then
 * rebuilds the whole tree, which drops the items and the selection. Branches carry a volume and
 * leaves a file path as item data, and handlers tell rows apart by that. Event handlers run
 * through Handle, which ignores them while m_Busy is set, and long steps run through
 * RunWithProgress, which sets it. Clicking a file shows its slice in the page; previewing a volume
 * opens a dialog.
 */
#include "dicom/wxVtkDICOMImporterPage2.h"

#include "app/DatabaseAxes.h"
#include "app/SharedDialogs.h"

#include "dicom/DicomText.h"
#include "dicom/wxDicomInfoDialog.h"
#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/OutsideImageFile.h"
#include "vtkDataManagement/ItkVtkImageBridge.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxDialogVtkViewImage2D.h"
#include "wxVtk/wxItkProgressDialog.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"

#include <vtkNew.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

namespace
{

const char *const IntroText = "Click on the 'Open directory' button and choose the DICOM root\n"
                              "folder to be scanned. The sorting modes will help you creating\n"
                              "the volumes for specific acquisitions (DTI, etc.).";

// What the page does with a handler's failure, for RunGuarded: whatever
// the ITK, VTK or standard library code below throws is printed and the
// page carries on.
void
PrintFailure(const std::exception_ptr &error)
{
  // An exception_ptr shows its type only when rethrown. The ITK handler has to come before the
  // std::exception one, its base class, or that one would take ITK errors too and print less about
  // them.
  try
  {
    std::rethrow_exception(error);
  }
  catch (const itk::ExceptionObject &e)
  {
    std::cerr << e << std::endl;
  }
  catch (const std::exception &e)
  {
    std::cerr << e.what() << std::endl;
  }
  catch (...)
  {
    std::cerr << "Unknown error in the DICOM importer" << std::endl;
  }
}

// Transfer syntaxes whose pixel data is stored as plain samples.
bool
IsNativeTransferSyntax(const std::string &uid)
{
  // These are Implicit VR Little Endian, Explicit VR Little Endian and Explicit VR Big Endian; a
  // missing identifier counts as native too. They are compared whole, not by prefix, because the
  // deflated syntax 1.2.840.10008.1.2.1.99 begins like the second.
  return uid.empty() || uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2";
}

// Files the preview reads: whole, with plain samples.
bool
IsPreviewable(const lumivex::DicomFileCheck &check)
{
  // The flags and the transfer syntax must agree: one sign of compression is enough to refuse the
  // file.
  return check.accepted && check.hasPixelData && !check.encapsulated && !check.deflated &&
         IsNativeTransferSyntax(check.transferSyntax);
}

bool
UsesUtf8(itk::DICOMVolume *volume)
{
  // A volume without a tag manager counts as not UTF-8.
  return volume->GetTagManager() && lumivex::IsUtf8CharacterSet(volume->GetTagManager()->GetTagList());
}

} // namespace

wxVtkDICOMImporterPage2::wxVtkDICOMImporterPage2(wxWizard *parent)
  : wxWizardPageSimple(parent)
{
  m_Text = new wxStaticText(this, wxID_ANY, IntroText);
  m_OpenButton = new wxBitmapButton(this, ID_Open, wxArtProvider::GetBitmap(wxART_FOLDER_OPEN, wxART_BUTTON, wxSize(32, 32)));
  m_OpenButton->SetToolTip("Open the DICOM root directory here");
  m_RemoveButton = new wxButton(this, ID_Remove, "Remove");
  m_RemoveButton->SetToolTip("Delete the selected volumes");
  m_SplitButton = new wxButton(this, ID_Split, "Split");
  m_SplitButton->SetToolTip("Split this volume into several volumes");
  m_ResetButton = new wxButton(this, ID_Reset, "Reset");
  m_ResetButton->SetToolTip("Reset All");
  m_SaveAllButton = new wxButton(this, ID_SaveAll, "Save All");
  m_SaveAllButton->SetToolTip("Save all DICOM volumes");
  m_SelectButton = new wxButton(this, ID_Select, "Select");
  m_SelectButton->SetToolTip("Select the selected volumes");
  m_Tree = new wxTreeCtrl(this, ID_Tree, wxDefaultPosition, wxDefaultSize,
                          wxTR_MULTIPLE | wxTR_HIDE_ROOT | wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_LINES_AT_ROOT |
                            wxTR_FULL_ROW_HIGHLIGHT);
  // The root is hidden by wxTR_HIDE_ROOT, so its children, the volumes, look like the top level.
  m_Tree->AddRoot("DICOM");

  m_PreviewWindow = new wxVTKRenderWindowInteractor(this, wxID_ANY, wxDefaultPosition, wxSize(240, 240), wxWANTS_CHARS);
  m_PreviewWindow->SetMinSize(wxSize(240, 240));
  // The page owns the reference that New returns and gives it back with Delete in the destructor.
  m_PreviewView = vtkViewImage2D::New();
  vtkRenderer *renderer = vtkRenderer::New();
  m_PreviewWindow->GetRenderWindow()->AddRenderer(renderer);
  m_PreviewView->SetRenderWindow(m_PreviewWindow->GetRenderWindow());
  m_PreviewView->SetRenderer(renderer);
  // The render window holds its own reference since AddRenderer, so the local one can go at once.
  renderer->Delete();
  m_PreviewView->SetBackground(0, 0, 0);
  m_PreviewView->SetInteractionStyle(vtkViewImage2D::NO_INTERACTION);
  m_PreviewView->SetShowAnnotations(false);
  m_PreviewView->SetShowDirections(false);
  m_PreviewView->SetShowSliceNumber(false);
  m_PreviewView->SetShowCurrentPoint(false);

  m_Importer = itk::GDCMImporter::New();
  m_Importer->RecursiveOn();

  // Remove, Select and Split wait until a volume row is selected, and Save All waits until a
  // directory has been opened.
  m_RemoveButton->Disable();
  m_SelectButton->Disable();
  m_SplitButton->Disable();
  m_SaveAllButton->Disable();

  auto *rowA = new wxBoxSizer(wxHORIZONTAL);
  rowA->Add(m_OpenButton, 0, wxALL, 5);
  rowA->Add(m_Text, 0, wxALL, 5);
  auto *rowB = new wxBoxSizer(wxHORIZONTAL);
  rowB->Add(m_ResetButton, 0, wxALL, 5);
  rowB->Add(m_SelectButton, 0, wxALL, 5);
  rowB->Add(m_RemoveButton, 0, wxALL, 5);
  rowB->Add(m_SplitButton, 0, wxALL, 5);
  rowB->AddStretchSpacer();
  rowB->Add(m_SaveAllButton, 0, wxALL, 5);
  auto *columnC = new wxBoxSizer(wxVERTICAL);
  columnC->Add(rowA, 1, wxEXPAND);
  columnC->AddStretchSpacer();
  columnC->Add(rowB);
  auto *rowD = new wxBoxSizer(wxHORIZONTAL);
  rowD->Add(columnC, 0, wxEXPAND);
  rowD->AddStretchSpacer();
  rowD->Add(m_PreviewWindow, 0, wxALL, 5);
  auto *page = new wxBoxSizer(wxVERTICAL);
  page->Add(rowD, 0, wxEXPAND);
  page->Add(m_Tree, 1, wxEXPAND | wxALL, 5);
  SetSizerAndFit(page);

  Bind(wxEVT_BUTTON, &wxVtkDICOMImporterPage2::OnOpenDirectory, this, ID_Open);
  Bind(wxEVT_BUTTON, &wxVtkDICOMImporterPage2::OnRemoveVolumes, this, ID_Remove);
  Bind(wxEVT_BUTTON, &wxVtkDICOMImporterPage2::OnSplitVolumes, this, ID_Split);
  Bind(wxEVT_BUTTON, &wxVtkDICOMImporterPage2::OnResetVolumes, this, ID_Reset);
  Bind(wxEVT_BUTTON, &wxVtkDICOMImporterPage2::OnSaveAllVolumes, this, ID_SaveAll);
  Bind(wxEVT_BUTTON, &wxVtkDICOMImporterPage2::OnKeepSelectedVolumes, this, ID_Select);
  Bind(wxEVT_TREE_SEL_CHANGED, &wxVtkDICOMImporterPage2::OnTreeSelectionChanged, this, ID_Tree);
  Bind(wxEVT_TREE_KEY_DOWN, &wxVtkDICOMImporterPage2::OnTreeKeyDown, this, ID_Tree);
  Bind(wxEVT_TREE_ITEM_MENU, &wxVtkDICOMImporterPage2::OnTreeItemMenu, this, ID_Tree);
  // These three commands come from the popup menu that ShowItemMenu opens on this page, not from
  // buttons.
  Bind(wxEVT_MENU, &wxVtkDICOMImporterPage2::OnSaveSelectedVolumes, this, ID_SaveSelected);
  Bind(wxEVT_MENU, &wxVtkDICOMImporterPage2::OnPreviewVolume, this, ID_PreviewVolume);
  Bind(wxEVT_MENU, &wxVtkDICOMImporterPage2::OnShowDicomFlags, this, ID_ShowFlags);
}

wxVtkDICOMImporterPage2::~wxVtkDICOMImporterPage2()
{
  // The tree's item data hold volume references: drop them with the items
  // while the importer still lives.
  m_Tree->DeleteAllItems();
  // The view lets go and is released first, while the window it draws in still exists.
  m_PreviewView->Detach();
  m_PreviewView->Delete();
  m_PreviewWindow->Delete();
  m_Importer = nullptr;
}

// Volumes alternate between white and pale violet; RefreshTree gives the files the colour of their
// volume, so that each volume reads as one block.
wxColour
wxVtkDICOMImporterPage2::RowColour(unsigned int i)
{
  return i % 2 == 0 ? wxColour(255, 255, 255) : wxColour(204, 204, 242);
}

wxString
wxVtkDICOMImporterPage2::VolumeLabel(itk::DICOMVolume *volume)
{
  // The size may have fewer than three entries, and a missing one is shown as 0. A volume T1 with
  // the size 256, 192, 20 gets the label "T1      20 slices.  (256x192)".
  const itk::DICOMVolume::SizeType size = volume->GetSize();
  const int columns = size.size() > 0 ? size[0] : 0;
  const int rows = size.size() > 1 ? size[1] : 0;
  const int files = size.size() > 2 ? size[2] : 0;
  return lumivex::DicomTextToWx(volume->GetName(), UsesUtf8(volume)) +
         wxString::Format("      %d slices.  (%dx%d)", files, columns, rows);
}

bool
wxVtkDICOMImporterPage2::CanPreviewFile(const std::string &path)
{
  return IsPreviewable(lumivex::CheckDicomFile(path));
}

void
wxVtkDICOMImporterPage2::RefreshTree()
{
  // Thousands of leaves: build them frozen and hidden, draw once.
  m_Tree->Freeze();
  m_Tree->Hide();
  // This deletes the root as well, so a new one is added before any volume. Item ids and volume
  // pointers taken from the old items must not be used after this.
  m_Tree->DeleteAllItems();
  const wxTreeItemId root = m_Tree->AddRoot("DICOM");
  const itk::GDCMImporter::VolumeList volumes = m_Importer->GetDICOMVolumeList();
  for (unsigned int i = 0; i < volumes.size(); ++i)
  {
    itk::DICOMVolume *volume = volumes[i];
    const wxColour    colour = RowColour(i);
    auto             *data = new DICOMVolumeItemData;
    data->SetVolume(volume);
    const wxTreeItemId branch = m_Tree->AppendItem(root, VolumeLabel(volume), -1, -1, data);
    m_Tree->SetItemBackgroundColour(branch, colour);
    for (const std::string &file : volume->GetFileNames())
    {
      // Only the part after the last slash or backslash is shown: /data/a/IM0001 becomes IM0001.
      // The leaf's item data keeps the whole path, which PreviewFile needs.
      const std::size_t  slash = file.find_last_of("/\\");
      const std::string  label = slash == std::string::npos ? file : file.substr(slash + 1);
      const wxTreeItemId leaf = m_Tree->AppendItem(branch, lumivex::DicomTextToWx(label, true), -1, -1,
                                                   new DICOMFileItemData(file));
      m_Tree->SetItemBackgroundColour(leaf, colour);
    }
  }
  m_Tree->Show();
  m_Tree->Thaw();
}

wxArrayTreeItemIds
wxVtkDICOMImporterPage2::Selections() const
{
  wxArrayTreeItemIds items;
  m_Tree->GetSelections(items);
  return items;
}

itk::DICOMVolume *
wxVtkDICOMImporterPage2::VolumeOf(const wxTreeItemId &item) const
{
  if (!item.IsOk())
    return nullptr;
  // The cast gives null for a file row and for the root, which carries no data, so a null result
  // means "not a volume". The pointer returned is borrowed from the tree item: a caller that goes
  // on to change the list or the tree must take a smart pointer first.
  auto *data = dynamic_cast<DICOMVolumeItemData *>(m_Tree->GetItemData(item));
  return data ? data->GetVolume().GetPointer() : nullptr;
}

void
wxVtkDICOMImporterPage2::SelectFirstItem()
{
  // A rebuilt tree has no selection. Selecting a row also raises the selection event, whose
  // handler then brings the volume buttons into line; in an empty tree nothing is selected.
  const wxTreeItemId first = m_Tree->GetFirstVisibleItem();
  if (first.IsOk())
    m_Tree->SelectItem(first);
}

void
wxVtkDICOMImporterPage2::SetVolumeButtons(bool enable)
{
  m_SplitButton->Enable(enable);
  m_RemoveButton->Enable(enable);
  m_SelectButton->Enable(enable);
}

// The flag is tested only on entry. A handler that calls RunWithProgress has already passed the
// test when the flag goes up, so its own step is not blocked, while events that arrive during the
// step are dropped.
template <typename F>
void
wxVtkDICOMImporterPage2::Handle(F &&work)
{
  // While a long step runs, clicks and keys that its progress dialog lets
  // through do nothing: the list must not change under the step.
  if (!m_Busy)
    RunGuarded(work, PrintFailure);
}

// Runs the step on the calling thread and comes back only when it is over. The page's handlers
// call it from within Handle; the wizard calls it directly to build the volumes.
void
wxVtkDICOMImporterPage2::RunWithProgress(wxWindow *parent, const wxString &message, const std::function<void()> &step)
{
  // Releases, whatever happens inside the step: the observers, then the
  // other windows, then the dialog.
  struct StepScope
  {
    itk::Object                       *observed;
    wxItkProgressDialog               *dialog;
    // A reference to m_Busy, so that the destructor clears the page's own flag and not a copy.
    bool                              &busy;
    std::unique_ptr<wxWindowDisabler> disabler;
    ~StepScope()
    {
      // This takes every observer off the importer, including one that other code may have added
      // before the step.
      observed->RemoveAllObservers();
      // The other windows have to be enabled before the dialog goes: otherwise the system finds no
      // window of this application to activate and may bring another program to the front.
      disabler.reset();
      // wxWidgets top-level windows are ended with Destroy, which puts off the deletion until
      // events still waiting for them are handled.
      dialog->Destroy();
      busy = false;
    }
  };
  // Application-modal: the dialog itself then never re-enables its parent
  // when it hides at 100 (a scan reaches 100 before it ends); the disabler
  // below keeps every other window disabled until the step is over.
  auto *dialog = new wxItkProgressDialog("Please wait", message, 100, parent, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
  m_Busy = true;
  // The scope is made before the observer and the disabler are, so that a failure in setting up
  // either one still clears the flag and destroys the dialog.
  StepScope scope{ m_Importer.GetPointer(), dialog, m_Busy, nullptr };
  m_Importer->AddObserver(itk::ProgressEvent(), dialog->GetCallback());
  // The dialog is passed as the one window that stays enabled, so that it can still be used and
  // redrawn.
  scope.disabler = std::make_unique<wxWindowDisabler>(dialog);
  // A failure in the step is printed here and goes no further, so the caller continues with its
  // next statement, such as RefreshTree, as after a success.
  RunGuarded(step, PrintFailure);
}

void
wxVtkDICOMImporterPage2::OnOpenDirectory(wxCommandEvent &)
{
  Handle([&] {
    wxDirDialog chooser(this, "Choose the DICOM directory", wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
      return;
    // The path travels as UTF-8 bytes, which keeps folder names with accents or other scripts
    // intact.
    m_Importer->SetInputDirectory(std::string(chooser.GetPath().utf8_str()));
    RunWithProgress(this, "Adding files...", [this] { m_Importer->Scan(); });
    // The tree is rebuilt even after a scan that failed, so that it shows the volumes the importer
    // holds now and not those of the last scan.
    RefreshTree();
    ClearPreview();
    m_SaveAllButton->Enable();
  });
}

void
wxVtkDICOMImporterPage2::OnResetVolumes(wxCommandEvent &)
{
  Handle([&] {
    // Reset scans again with the input directory already set; no copy of the first result is kept
    // on the page.
    RunWithProgress(this, "Restoring files...", [this] { m_Importer->Scan(); });
    RefreshTree();
    ClearPreview();
  });
}

// Removes the volumes whose selection state equals the argument, which serves two buttons. With
// volumes A, B and C and only B selected, true removes B, and false removes A and C and so keeps
// the selection.
void
wxVtkDICOMImporterPage2::RemoveVolumes(bool selected)
{
  // Collected first: removing changes the list the tree shows.
  std::vector<itk::DICOMVolume::Pointer> chosen;
  wxTreeItemIdValue                      cookie;
  // Only the root's children are visited, so a selected file row does not make its volume count as
  // selected.
  for (wxTreeItemId item = m_Tree->GetFirstChild(m_Tree->GetRootItem(), cookie); item.IsOk();
       item = m_Tree->GetNextChild(m_Tree->GetRootItem(), cookie))
    if (m_Tree->IsSelected(item) == selected)
      if (itk::DICOMVolume *volume = VolumeOf(item))
        chosen.emplace_back(volume);
  // The smart pointers in chosen keep each volume alive while the importer drops it.
  for (const auto &volume : chosen)
    m_Importer->RemoveVolume(volume);
  RefreshTree();
}

void
wxVtkDICOMImporterPage2::RemoveSelectedVolumes()
{
  RemoveVolumes(true);
}

void
wxVtkDICOMImporterPage2::OnRemoveVolumes(wxCommandEvent &)
{
  Handle([&] {
    RemoveVolumes(true);
    SelectFirstItem();
  });
}

void
wxVtkDICOMImporterPage2::OnKeepSelectedVolumes(wxCommandEvent &)
{
  Handle([&] {
    RemoveVolumes(false);
    SelectFirstItem();
  });
}

void
wxVtkDICOMImporterPage2::OnSplitVolumes(wxCommandEvent &)
{
  Handle([&] {
    // The volumes are collected as references before the first split, because splitting changes
    // the importer's list and the refresh below deletes the tree items that also hold them.
    std::vector<itk::DICOMVolume::Pointer> chosen;
    for (const wxTreeItemId item : Selections())
      if (itk::DICOMVolume *volume = VolumeOf(item))
        chosen.emplace_back(volume);
    for (const auto &volume : chosen)
      m_Importer->SplitVolume(volume);
    RefreshTree();
  });
}

// Returns an empty string when the user cancels; both callers take that as the sign to stop before
// anything is written.
std::string
wxVtkDICOMImporterPage2::ChooseOutputFolder()
{
  wxDirDialog chooser(this, "Choose the output directory", wxEmptyString, wxDD_DEFAULT_STYLE);
  if (chooser.ShowModal() != wxID_OK)
    return std::string();
  return std::string(chooser.GetPath().utf8_str());
}

void
wxVtkDICOMImporterPage2::OnSaveAllVolumes(wxCommandEvent &)
{
  Handle([&] {
    const std::string folder = ChooseOutputFolder();
    if (folder.empty())
      return;
    // The lambda can capture folder by reference because the step has ended when RunWithProgress
    // returns.
    RunWithProgress(this, "Saving files...", [&] { m_Importer->SaveAll(folder); });
  });
}

void
wxVtkDICOMImporterPage2::OnSaveSelectedVolumes(wxCommandEvent &)
{
  Handle([&] {
    const std::string folder = ChooseOutputFolder();
    if (folder.empty())
      return;
    // Each volume is saved under its own guard, so one that fails is printed and the next are
    // still tried. The folder /out and the name T1 give /out/T1.hdr; selected file rows are passed
    // over.
    for (const wxTreeItemId item : Selections())
      if (itk::DICOMVolume::Pointer volume = VolumeOf(item))
        RunGuarded([&] { volume->Save(folder + "/" + volume->GetName() + ".hdr"); }, PrintFailure);
  });
}

void
wxVtkDICOMImporterPage2::OnTreeSelectionChanged(wxTreeEvent &)
{
  Handle([&] {
    const wxArrayTreeItemIds items = Selections();
    if (items.empty())
      return;
    // With several rows selected, the last one in the list decides both the buttons and the
    // preview.
    const wxTreeItemId last = items.back();
    if (VolumeOf(last))
    {
      SetVolumeButtons(true);
      return;
    }
    if (auto *file = dynamic_cast<DICOMFileItemData *>(m_Tree->GetItemData(last)))
    {
      // The three buttons act on whole volumes, so they are disabled on a file row, which shows
      // its slice instead.
      SetVolumeButtons(false);
      PreviewFile(file->GetFileName());
    }
  });
}

// Returns the slice as a VTK image, or null when the file is not one plain slice or ITK reports an
// error. Other exceptions pass on to the guard in Handle.
vtkSmartPointer<vtkImageData>
wxVtkDICOMImporterPage2::ReadPreviewImage(const std::string &path)
{
  // The preview shows plain samples only: compressed pixel data is left to
  // the volumes.  The slice is decoded in the image reader process (which
  // checks it first, and reads a padded slice without its padding): a
  // damaged file never reaches a decoder here.
  const lumivex::DicomFileCheck check = lumivex::CheckDicomFile(path);
  if (!IsPreviewable(check))
    return nullptr;
  try
  {
    lumivex::OutsideImageFile file(path);
    itk::ImageIOBase         *io = file.GetImageIO();
    int                       type = 0;
    // The reader writes straight into the VTK buffer below, so the scalar type must have the same
    // size and sign as the component type. VTK_SIGNED_CHAR is used because the sign of VTK_CHAR
    // depends on the platform. Types not listed, such as 64-bit integers, are not previewed.
    switch (io->GetComponentType())
    {
      case itk::IOComponentEnum::UCHAR: type = VTK_UNSIGNED_CHAR; break;
      case itk::IOComponentEnum::CHAR: type = VTK_SIGNED_CHAR; break;
      case itk::IOComponentEnum::USHORT: type = VTK_UNSIGNED_SHORT; break;
      case itk::IOComponentEnum::SHORT: type = VTK_SHORT; break;
      case itk::IOComponentEnum::UINT: type = VTK_UNSIGNED_INT; break;
      case itk::IOComponentEnum::INT: type = VTK_INT; break;
      case itk::IOComponentEnum::FLOAT: type = VTK_FLOAT; break;
      case itk::IOComponentEnum::DOUBLE: type = VTK_DOUBLE; break;
      default: return nullptr;
    }
    const unsigned dimensions = io->GetNumberOfDimensions();
    const int      columns = static_cast<int>(io->GetDimensions(0));
    // A missing second dimension counts as one row, and a third is accepted only with the size 1,
    // since the preview holds a single slice.
    const int      rows = dimensions > 1 ? static_cast<int>(io->GetDimensions(1)) : 1;
    if (columns < 1 || rows < 1 || (dimensions > 2 && io->GetDimensions(2) != 1))
      return nullptr;
    // A header whose rows, columns and samples make another length than
    // the pixel data holds is no slice to show.
    lumivex::DicomHeader header;
    std::string          reason;
    if (!lumivex::DicomHeader::Read(path, check, header, reason))
      return nullptr;
    // Reads an entry of group 0028 as an integer, or gives the fallback when the header lacks it.
    // Text that is not a number gives 0, which the std::max calls below raise to 1.
    const auto number = [&](uint16_t element, int absent) {
      return header.HasEntry(0x0028, element) ? std::atoi(header.GetEntryValue(0x0028, element).c_str()) : absent;
    };
    // Columns x rows x samples per pixel x bytes per sample, with the bits allocated rounded up to
    // whole bytes: 12 bits give (12 + 7) / 8 = 2. A 512x512 slice with one sample of 16 bits needs
    // 524288 bytes. Each factor is widened first, so that the product is not computed in 32 bits.
    const uint64_t expected = uint64_t(columns) * uint64_t(rows) * uint64_t(std::max(1, number(0x0002, 1))) *
                              uint64_t((std::max(1, number(0x0100, 16)) + 7) / 8);
    // One extra byte is allowed because DICOM pads values to an even length: a 3x3 slice of 8 bits
    // has 9 bytes and is stored as 10.
    if (check.pixelDataLength < expected || check.pixelDataLength > expected + 1)
      return nullptr;
    // The first row at the top, as the stored volumes hold it, each axis at
    // its own spacing.
    auto image = vtkSmartPointer<vtkImageData>::New();
    // The dimensions have to be set before AllocateScalars, which takes the size of the buffer
    // from them.
    image->SetDimensions(columns, rows, 1);
    image->SetSpacing(io->GetSpacing(0), dimensions > 1 ? io->GetSpacing(1) : 1.0, 1.0);
    image->AllocateScalars(type, static_cast<int>(std::max(1u, io->GetNumberOfComponents())));
    // Read is given only a bare pointer, so nothing here checks the length: the type, the
    // component count and the dimensions set above must match what the reader delivers.
    io->Read(image->GetScalarPointer());
    return image;
  }
  catch (const itk::ExceptionObject &error)
  {
    std::cerr << error.GetDescription() << std::endl;
    return nullptr;
  }
}

void
wxVtkDICOMImporterPage2::PreviewFile(const std::string &path)
{
  vtkSmartPointer<vtkImageData> image = ReadPreviewImage(path);
  if (!image)
  {
    std::cerr << "Cannot preview file : " << path << std::endl;
    return;
  }
  m_PreviewView->SetImage(image);
  // ClearPreview may have hidden the image after a scan, so it is made visible again for each
  // file.
  m_PreviewView->SetVisibility(true);
  // The grey range is set anew for each file, since the last one may have had quite different
  // values.
  m_PreviewView->ResetWindowLevel();
  // Centred on this slice, whole: the last file may have had another size.
  m_PreviewView->ResetCurrentPoint();
  m_PreviewView->ResetZoom();
  m_PreviewView->Render();
}

void
wxVtkDICOMImporterPage2::ClearPreview()
{
  // The files of the last scan are gone from the tree: so is their preview.
  m_PreviewView->SetVisibility(false);
  // Changing the visibility does not draw by itself; without this call the old slice would stay on
  // the screen.
  m_PreviewView->Render();
}

void
wxVtkDICOMImporterPage2::OnTreeKeyDown(wxTreeEvent &event)
{
  Handle([&] {
    // The key takes the same path as the Remove button but selects no row afterwards. With only
    // file rows selected no volume is removed, because RemoveVolumes looks at volume rows.
    if (event.GetKeyCode() == WXK_DELETE && !Selections().empty())
      RemoveSelectedVolumes();
  });
}

void
wxVtkDICOMImporterPage2::OnTreeItemMenu(wxTreeEvent &event)
{
  Handle([&] { ShowItemMenu(event.GetItem()); });
  // The event is passed on after the menu has closed, so that the tree's own handling still takes
  // place.
  event.Skip();
}

void
wxVtkDICOMImporterPage2::ShowItemMenu(const wxTreeItemId &item)
{
  // File rows have no menu, since its commands act on volumes.
  if (!VolumeOf(item))
    return;
  wxMenu menu;
  menu.Append(ID_PreviewVolume, "Preview volume");
  menu.Append(ID_SaveSelected, "Save selected volumes as...");
  menu.Append(ID_ShowFlags, "Show DICOM flags...");
  // PopupMenu returns when the menu has been dismissed, so a menu on the stack lives long enough.
  // m_Busy is not set meanwhile, so the Handle call of the chosen command is not turned away.
  PopupMenu(&menu);
}

void
wxVtkDICOMImporterPage2::OnPreviewVolume(wxCommandEvent &)
{
  Handle([&] {
    const wxArrayTreeItemIds items = Selections();
    if (items.empty())
      return;
    // A menu command event carries no tree item, so the volume is taken from the selection. The
    // smart pointer keeps it alive while it is built and shown.
    itk::DICOMVolume::Pointer volume = VolumeOf(items.back());
    if (!volume)
      return;
    // Built afresh and not kept: the preview must not hold the image.
    itk::DICOMVolume::ImageType::Pointer image;
    // A local handler, so that after an exception the volume is still named by the message below,
    // the same one that a null image leads to.
    try
    {
      image = volume->Build();
    }
    catch (const itk::ExceptionObject &e)
    {
      std::cerr << e << std::endl;
    }
    if (!image)
    {
      std::cerr << "Cannot preview volume : " << volume->GetName() << std::endl;
      return;
    }
    // Shown the way the database will store it.
    vtkSmartPointer<vtkImageData> copy =
      lumivex::ToVTKImage<itk::DICOMVolume::ImageType>(lumivex::ToDatabaseAxes<itk::DICOMVolume::ImageType>(image));
    wxString title = lumivex::DicomTextToWx(volume->GetName(), UsesUtf8(volume));
    // The deleter calls Destroy, as a wxWidgets window requires, and the unique_ptr makes sure of
    // it on every way out, also when one of the calls below throws.
    std::unique_ptr<wxDialogVtkViewImage2D, void (*)(wxDialogVtkViewImage2D *)> dialog(
      new wxDialogVtkViewImage2D(this, wxID_ANY, title, wxDefaultPosition, wxSize(200, 200)),
      [](wxDialogVtkViewImage2D *d) { d->Destroy(); });
    // The image comes first: the window level, the current point and the zoom are then reset for
    // this image.
    dialog->View->SetImage(copy);
    dialog->View->ResetWindowLevel();
    dialog->View->ResetCurrentPoint();
    dialog->View->ResetZoom();
    dialog->ShowModal();
  });
}

void
wxVtkDICOMImporterPage2::OnShowDicomFlags(wxCommandEvent &)
{
  Handle([&] {
    const wxArrayTreeItemIds items = Selections();
    // The table holds the attributes of one volume, so the command does nothing when several rows
    // are selected.
    if (items.size() != 1)
      return;
    itk::DICOMVolume::Pointer volume = VolumeOf(items[0]);
    if (!volume)
      return;
    std::unique_ptr<wxDicomInfoDialog, void (*)(wxDicomInfoDialog *)> dialog(
      new wxDicomInfoDialog(this, wxID_ANY, lumivex::DicomTextToWx(volume->GetName(), UsesUtf8(volume)),
                            wxDefaultPosition, wxSize(400, 400)),
      [](wxDicomInfoDialog *d) { d->Destroy(); });
    dialog->SetTags(volume->GetTagManager()->GetTagList());
    dialog->ShowModal();
  });
}
