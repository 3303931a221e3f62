/*
 * Builds a page of three fold panels for choosing the database and needed-files folders, importing
 * exams, and browsing, rotating or exporting stored images. The patient, exam and image lists form
 * a chain read from disk: refilling one refills those below it, and the three selections together
 * name one image file through GetSelectionPath. An empty list shows a placeholder item, so a
 * selection is checked against the placeholder texts before a path is used. Rotation shows a copy
 * of the image in a flip dialog, then replaces the image and its manual ROI in one commit. A
 * folder change updates the shared DatabasePaths first and then notifies the parent windows.
 */
#include "app/wxLumivexDatabasePanel.h"

#include "app/DatabasePaths.h"
#include "app/DisplayCopy.h"
#include "app/FolderEntries.h"
#include "app/FoldPanelBar.h"
#include "app/SharedDialogs.h"
#include "app/SortedChoice.h"
#include "app/wxLumivexDatabasePanelSupport.h"
#include "vox/Exception.h"
#include "vox/Kestrane.h"
#include "vox/StagedWrite.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/SetCommit.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "wxVtk/wxVtkImageFlip.h"

#include <vtkImageData.h>
#include <vtkSmartPointer.h>


#include <wx/app.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

using lumivex::databasepanel::ReportFailureIn;
using lumivex::databasepanel::OneUse;

wxDEFINE_EVENT(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED, wxCommandEvent);

namespace {

// These texts are ordinary items of the lists, so FillExams, FillImages and ExistingSelection
// recognise "nothing there" by comparing the selection with these same constants. Showing a
// different text in a list would make its placeholder pass for a real name.
const char* const NoPatient = "No patient in the database";
const char* const NoExam = "No date of exam in the database";
const char* const NoImage = "No image in the database";

// Called from the constructor's initializer list, so that a null parent is stopped before the
// wxPanel base is built with it.
wxWindow* requireParent(wxWindow* parent)
{
  if (!parent) {
    std::cerr << "wxLumivexDatabasePanel: a database panel needs a parent window" << std::endl;
    std::abort();
  }
  return parent;
}

// Fills the choice and selects `wanted` when it is among the items, else
// the first item.
void fill(SortedChoice* choice, const std::vector<wxString>& items, const char* placeholder,
          const wxString& wanted = wxString())
{
  choice->Clear();
  // The placeholder becomes the only item, so the selection made at the end falls on it and the
  // list is never left blank.
  if (items.empty()) {
    choice->Append(placeholder);
  } else {
    wxArrayString all;
    all.reserve(items.size());
    for (const wxString& item : items) all.push_back(item);
    choice->Append(all);
  }
  choice->SelectKeptOrFirst(wanted);
}

void addWithBorder(wxSizer* sizer, wxWindow* window, int proportion = 0, int flags = 0)
{
  sizer->Add(window, proportion, flags | wxALL, 5);
}

}  // namespace

// The first parameter is unnamed because only the last one serves as parent. The order matters:
// m_Paths is set before FillPatientChoice reads the database folder, the controls exist before the
// sizers take them, and the handlers are bound last. The child windows belong to their wxWidgets
// parents, which is why the raw pointers are never deleted here.
wxLumivexDatabasePanel::wxLumivexDatabasePanel(wxWindow*, wxWindowID id, DatabasePaths* paths,
                                               const wxPoint& position, const wxSize& size, long style,
                                               const wxString& name, wxWindow* parent)
    : wxPanel(requireParent(parent), id, position, size, style, name), m_Parent(parent), m_Paths(paths)
{
  m_FoldBar = new FoldPanelBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
  // Each fold panel holds one inner panel, added collapsed.
  auto addFold = [this](const wxString& caption) {
    FoldPanel* fold = m_FoldBar->AddFoldPanel(caption, true);
    auto* inner = new wxPanel(fold, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    m_FoldBar->AddFoldPanelWindow(fold, inner);
    return inner;
  };
  m_GeneralPanel = addFold("General Settings");
  m_ImportPanel = addFold("New exam importation");
  m_ImagePanel = addFold("Image management");

  m_ChangeDatabase = new wxButton(m_GeneralPanel, ChangeDatabaseId, "Change");
  m_ChangeNeededFiles = new wxButton(m_GeneralPanel, ChangeNeededFilesId, "Change");
  // A path is usually wider than the panel: the labels keep their caption and
  // the path's end (the folder's own name) in view, with the whole path as a
  // tool tip.
  const long pathStyle = wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE;
  m_DatabaseLabel = new wxStaticText(m_GeneralPanel, wxID_ANY, "Database Path: ", wxDefaultPosition,
                                     wxDefaultSize, pathStyle);
  m_NeededFilesLabel = new wxStaticText(m_GeneralPanel, wxID_ANY, "Needed Files Path: ", wxDefaultPosition,
                                        wxDefaultSize, pathStyle);

  // wxRB_GROUP opens a group that the next radio button joins, so the two import sources exclude
  // each other. The export pair below opens a group of its own in the same way.
  m_ImportDicom = new wxRadioButton(m_ImportPanel, ImportDicomId, "From DICOM folder", wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
  m_ImportOther = new wxRadioButton(m_ImportPanel, ImportOtherId, "From other format files");
  m_Import = new wxButton(m_ImportPanel, ImportId, "Import");

  m_PatientLabel = new wxStaticText(m_ImagePanel, wxID_ANY, " Patient ID: ");
  m_ExamLabel = new wxStaticText(m_ImagePanel, wxID_ANY, " Date of Exam: ");
  m_TypeLabel = new wxStaticText(m_ImagePanel, wxID_ANY, " Type of Image: ");
  m_PatientChoice = new SortedChoice(m_ImagePanel, PatientId);
  m_ExamChoice = new SortedChoice(m_ImagePanel, ExamDateId);
  m_ImageChoice = new SortedChoice(m_ImagePanel, ImageTypeId);
  // All three lists get an item before FillPatientChoice runs, because it reads their current
  // selections as the names to keep. The placeholders are then either replaced by real entries or
  // chosen again.
  fill(m_PatientChoice, {}, NoPatient);
  fill(m_ExamChoice, {}, NoExam);
  fill(m_ImageChoice, {}, NoImage);
  m_Rotate = new wxButton(m_ImagePanel, RotateId, "Rotate");
  m_ExportLabel = new wxStaticText(m_ImagePanel, wxID_ANY, "Image Exportation:");
  m_ExportDicom = new wxRadioButton(m_ImagePanel, ExportDicomId, "To DICOM folder", wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
  m_ExportOther = new wxRadioButton(m_ImagePanel, ExportOtherId, "To other format files");
  m_Export = new wxButton(m_ImagePanel, ExportId, "Export");

  FillPatientChoice();
  UpdatePathLabels();

  auto* generalSizer = new wxBoxSizer(wxVERTICAL);
  addWithBorder(generalSizer, m_DatabaseLabel, 0, wxEXPAND);
  generalSizer->Add(m_ChangeDatabase, 0, wxRIGHT, 1);
  addWithBorder(generalSizer, m_NeededFilesLabel, 0, wxEXPAND);
  generalSizer->Add(m_ChangeNeededFiles, 0, wxRIGHT, 1);
  m_GeneralPanel->SetSizer(generalSizer);

  auto* importSizer = new wxBoxSizer(wxVERTICAL);
  addWithBorder(importSizer, m_ImportDicom);
  addWithBorder(importSizer, m_ImportOther);
  addWithBorder(importSizer, m_Import);
  m_ImportPanel->SetSizer(importSizer);

  auto* imageSizer = new wxBoxSizer(wxVERTICAL);
  // Spelling out the pair type on the first element fixes the element type of the whole list, so
  // the other two can be plain braces. Label and choice both have proportion 1 and share the spare
  // height equally.
  for (auto [label, choice] : {std::pair<wxWindow*, wxWindow*>{m_PatientLabel, m_PatientChoice},
                               {m_ExamLabel, m_ExamChoice},
                               {m_TypeLabel, m_ImageChoice}}) {
    addWithBorder(imageSizer, label, 1);
    addWithBorder(imageSizer, choice, 1, wxEXPAND);
  }
  // The casts give every element the same type, without which the braced list has no deducible
  // element type.
  for (wxWindow* window : {static_cast<wxWindow*>(m_Rotate), static_cast<wxWindow*>(m_ExportLabel),
                           static_cast<wxWindow*>(m_ExportDicom), static_cast<wxWindow*>(m_ExportOther),
                           static_cast<wxWindow*>(m_Export)})
    addWithBorder(imageSizer, window);
  m_ImagePanel->SetSizer(imageSizer);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_FoldBar, 1, wxEXPAND, 0);
  SetSizer(sizer);
  // The folds were added collapsed; they are opened here, once their inner panels hold their
  // controls and sizers.
  for (size_t i = 0; i < m_FoldBar->GetCount(); ++i) m_FoldBar->Expand(i);

  // Command events climb from the inner panels to this window, so the handlers can be bound here.
  // The ids tell the senders apart, notably the two buttons that are both labelled "Change".
  Bind(wxEVT_BUTTON, &wxLumivexDatabasePanel::OnChangeDatabasePath, this, ChangeDatabaseId);
  Bind(wxEVT_BUTTON, &wxLumivexDatabasePanel::OnChangeNeededFilesPath, this, ChangeNeededFilesId);
  // Import reads the two radio buttons when pressed.
  auto inert = [](wxCommandEvent&) {};
  // The two ids are the ends of a range, so one binding covers both buttons as long as the enum
  // keeps them adjacent. The handler does not call Skip, so the event goes no further up the
  // window chain.
  Bind(wxEVT_RADIOBUTTON, inert, ImportDicomId, ImportOtherId);
  Bind(wxEVT_BUTTON, &wxLumivexDatabasePanel::OnImport, this, ImportId);
  Bind(wxEVT_BUTTON, &wxLumivexDatabasePanel::OnRotate, this, RotateId);
  Bind(wxEVT_BUTTON, &wxLumivexDatabasePanel::OnExport, this, ExportId);
  // The patient and exam handlers read folders again, so they run inside RunGuarded like the
  // button handlers. A new patient refills exams and image types; a new exam refills the image
  // types only.
  Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { RunGuarded(m_Parent, [this] { FillExamChoice(); }); }, PatientId);
  Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { RunGuarded(m_Parent, [this] { FillImageChoice(); }); }, ExamDateId);
  Bind(wxEVT_CHOICE, &wxLumivexDatabasePanel::OnImageType, this, ImageTypeId);
  Bind(wxEVT_RADIOBUTTON, &wxLumivexDatabasePanel::OnRadioExportDicom, this, ExportDicomId);
  Bind(wxEVT_RADIOBUTTON, &wxLumivexDatabasePanel::OnRadioExport, this, ExportOtherId);
}

// Returns the shown text as UTF-8, which may be a placeholder; callers have to test for that
// themselves.
std::string wxLumivexDatabasePanel::Selection(SortedChoice* choice)
{
  return std::string(choice->GetStringSelection().utf8_str());
}

// Uses whatever patient and exam are selected at the moment of the call and does not screen out
// placeholders. FillImages and ExistingSelection do so before they call it. A placeholder patient
// needs no test in FillImages, since FillExams then leaves the exam list with its own placeholder.
std::string wxLumivexDatabasePanel::GetSelectionPath(const std::string& code) const
{
  return DatabaseImagePath(m_Paths->GetDatabasePath(), Selection(m_PatientChoice), Selection(m_ExamChoice), code);
}

void wxLumivexDatabasePanel::UpdatePathLabels()
{
  const wxString database = wxString::FromUTF8(m_Paths->GetDatabasePath());
  const wxString neededFiles = wxString::FromUTF8(m_Paths->GetNeededFilesPath());
  m_DatabaseLabel->SetLabel("Database Path: " + database);
  m_DatabaseLabel->SetToolTip(database);
  m_NeededFilesLabel->SetLabel("Needed Files Path: " + neededFiles);
  m_NeededFilesLabel->SetToolTip(neededFiles);
}

// The three selections are copied out before any list is cleared, so they can still be looked for
// in the new contents.
void wxLumivexDatabasePanel::FillPatientChoice()
{
  ShowLists(m_PatientChoice->GetStringSelection(), m_ExamChoice->GetStringSelection(),
            m_ImageChoice->GetStringSelection());
}

// Works from the top down, since each list depends on the selection above it. If the wanted
// patient is gone, the first one is shown, and the wanted exam and type are still looked for by
// name under that patient.
void wxLumivexDatabasePanel::ShowLists(const wxString& patient, const wxString& exam, const wxString& type)
{
  fill(m_PatientChoice, ShownFolderEntries(m_Paths->GetDatabasePath()), NoPatient, patient);
  // The lists below follow the patient shown, placeholder included: an empty
  // database offers no exam of the patient it no longer holds.
  FillExams(exam, type);
}

// Passes no names to keep, so a newly chosen patient does not inherit the previous patient's exam
// or image type.
void wxLumivexDatabasePanel::FillExamChoice() { FillExams(wxString(), wxString()); }

void wxLumivexDatabasePanel::FillExams(const wxString& exam, const wxString& type)
{
  const std::string patient = Selection(m_PatientChoice);
  std::vector<wxString> exams;
  // With no real patient the exam vector stays empty, so fill shows NoExam, which in turn makes
  // FillImages show NoImage.
  if (!patient.empty() && patient != NoPatient)
    exams = ShownFolderEntries(DatabasePatientFolder(m_Paths->GetDatabasePath(), patient));
  fill(m_ExamChoice, exams, NoExam, exam);
  FillImages(type);
}

void wxLumivexDatabasePanel::FillImageChoice() { FillImages(wxString()); }

void wxLumivexDatabasePanel::FillImages(const wxString& type)
{
  // Cleared before the loop because ImageTypeExists appends to this list as a side effect of its
  // test.
  m_ImageChoice->Clear();
  const std::string exam = Selection(m_ExamChoice);
  bool any = false;
  // The types come from the table in DatabasePaths, not from a folder listing: each code is tried
  // as a file of the selected exam. With three types in the table and files for two, the list gets
  // those two descriptions; with none, it gets NoImage.
  if (!exam.empty() && exam != NoExam)
    for (int i = 0; i < m_Paths->GetNumberOfImageTypes(); ++i) {
      const ImageTypeEntry& entry = m_Paths->GetImageType(i);
      if (ImageTypeExists(entry.Code, entry.Description)) any = true;
    }
  if (!any) m_ImageChoice->Append(NoImage);
  m_ImageChoice->SelectKeptOrFirst(type);
}

// Tests the file for the patient and exam selected now, so the lists above must be settled first.
// Each successful call appends the description again, so the list has to be cleared before a new
// round.
bool wxLumivexDatabasePanel::ImageTypeExists(const std::string& code, const std::string& description)
{
  const std::string path = GetSelectionPath(code);
  if (!imagefile::IsReadableFile(path, imagefile::Folders::DoNotCount)) return false;
  m_ImageChoice->Append(wxString::FromUTF8(description));
  return true;
}

void wxLumivexDatabasePanel::OnChangeDatabasePath(wxCommandEvent&)
{
  RunGuarded(m_Parent, [this] {
    if (!ChangeFolder("Choose the database directory", &DatabasePaths::GetDatabasePath,
                      &DatabasePaths::SetDatabasePath, "/LumivexGlobal/DatabasePath"))
      return;
    // The chosen database is settled before anything of it is listed or
    // read, as at the program's start.
    ShowUnsettledFiles(m_Parent, imagefile::SettleDatabase(m_Paths->GetDatabasePath()));
    // Selections are carried over by name: a patient and exam that also exist in the new database
    // stay selected.
    FillPatientChoice();
  });
}

void wxLumivexDatabasePanel::OnChangeNeededFilesPath(wxCommandEvent&)
{
  RunGuarded(m_Parent, [this] {
    // The result is not needed, as no list on this panel is read from the needed-files folder.
    ChangeFolder("Choose the needed files directory", &DatabasePaths::GetNeededFilesPath,
                 &DatabasePaths::SetNeededFilesPath, "/LumivexGlobal/NeededFilesPath");
  });
}

// The two member pointers let one routine serve both folders; get and set must belong to the same
// folder, and key must be its entry in the settings store. Choosing /data/db sets the path to
// /data/db/. On the early returns the paths, the labels and the store are left as they were.
bool wxLumivexDatabasePanel::ChangeFolder(const wxString& message, std::string (DatabasePaths::*get)() const,
                                          void (DatabasePaths::*set)(const std::string&), const wxString& key)
{
  wxDirDialog dialog(m_Parent, message, wxString::FromUTF8((m_Paths->*get)()),
                     wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  const wxString folder = dialog.GetPath();
  if (folder.empty()) return false;
  // The toolkit's dialog takes a typed name of a folder that is not there:
  // such a folder is neither used nor stored.
  if (!wxDirExists(folder)) {
    ShowErrorMessage(m_Parent, "The folder " + folder + " does not exist. Please choose an existing folder.");
    return false;
  }
  std::cout << folder.utf8_str() << std::endl;
  (m_Paths->*set)(std::string(folder.utf8_str()) + "/");
  UpdatePathLabels();
  // The settings store keeps the folders of the program itself only.
  if (wxTheApp->GetAppName() == "Lumivex") {
    wxConfigBase* config = wxConfigBase::Get();
    // Written from the getter rather than from the dialog's text, so the store holds the path as
    // DatabasePaths reports it after the change.
    config->Write(key, wxString::FromUTF8((m_Paths->*get)()));
    config->Flush();
  }
  // Sent after the paths, labels and store have changed, because ProcessWindowEvent runs the
  // handlers before it returns and they look up the new folder.
  wxCommandEvent changed(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED, GetId());
  changed.SetEventObject(this);
  ProcessWindowEvent(changed);
  return true;
}

// Nothing is refilled here, since no other list depends on the image type; the three selections
// are only logged.
void wxLumivexDatabasePanel::OnImageType(wxCommandEvent&)
{
  std::cout << "Selected Pat1 :" << Selection(m_PatientChoice) << std::endl;
  std::cout << "Selected Ex1 :" << Selection(m_ExamChoice) << std::endl;
  std::cout << "Selected Ima1 :" << Selection(m_ImageChoice) << std::endl;
}

void wxLumivexDatabasePanel::OnRadioExportDicom(wxCommandEvent&)
{
  std::cout << "wxLumivexDatabasePanel::OnRadioExportDicom() Not implemented yet" << std::endl;
}

void wxLumivexDatabasePanel::OnRadioExport(wxCommandEvent&)
{
  std::cout << "wxLumivexDatabasePanel::OnRadioExport() Not implemented yet" << std::endl;
}

std::string wxLumivexDatabasePanel::ExistingSelection()
{
  // A placeholder names no image: no path is built from it.
  const std::string patient = Selection(m_PatientChoice), exam = Selection(m_ExamChoice),
                    type = Selection(m_ImageChoice);
  if (patient != NoPatient && exam != NoExam && type != NoImage) {
    // The list shows descriptions while file names are built from codes, so the selected
    // description is translated first.
    const std::string path = GetSelectionPath(m_Paths->GetTypeCode(type));
    std::cout << path << std::endl;
    if (imagefile::IsReadableFile(path, imagefile::Folders::DoNotCount)) return path;
  }
  wxMessageDialog box(this,
                      "The selected image does not exist in the database. Please select an existing image first.",
                      "ERROR", wxOK);
  box.ShowModal();
  // The user has already seen the error box, so a caller that gets an empty path simply returns.
  return std::string();
}

namespace {

// A stored image as a VTK image of its own: the dialogs that show it outlive
// the Kestrane image, whose buffer a bridge's output only borrows.
vtkSmartPointer<vtkImageData> readVtkCopy(const std::string& path)
{
  return DisplayCopy(vox::Kestrane{TclString(path.c_str())});
}

// A Kestrane image over a VTK image's voxels, which it borrows: the VTK image
// must outlive it.
std::unique_ptr<vox::Kestrane> toKestrane(vtkImageData* image)
{
  tarn::VTKImageDataToKestrane converter;
  converter.SetInput(image);
  converter.Update();
  // The unique_ptr takes over the converter's result, which has to outlast the local converter.
  return std::unique_ptr<vox::Kestrane>(converter.GetOutput());
}

}  // namespace

// Settles the exam folder, lets the user flip a copy, stages the new files and commits them.
// Exceptions thrown on the way end in the report made by ReportFailureIn. The lists are not
// refilled, because file names do not change.
void wxLumivexDatabasePanel::OnRotate(wxCommandEvent&)
{
  RunGuarded([this] {
    const std::string path = ExistingSelection();
    if (path.empty()) return;
    // A commit another process left cut short in the exam folder is settled
    // before the image and its ROI are read, so that they turn together; a
    // folder that does not settle may hold a mixed set, which is not turned.
    std::string unsettled;
    // The folder is the path up to and including its last slash: /db/p/e/x.kes gives /db/p/e/.
    if (!imagefile::SettleFolder(path.substr(0, path.find_last_of('/') + 1), unsettled))
      throw vox::Exception("wxLumivexDatabasePanel::OnRotate",
                           "the exam folder holds files a write cut short left behind that could not be set right, "
                           "so " + path + " is not turned:\n" + unsettled);
    OneUse<wxVtkImageFlip> dialog(new wxVtkImageFlip(this, wxID_ANY, "Radiologic conventions", wxDefaultPosition,
                                                     wxSize(400, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER));
    dialog->SetImage(readVtkCopy(path));
    // Cancelling ends here, before any new file has been staged.
    if (dialog->ShowModal() != wxID_OK) return;
    // The copy detaches the voxels from the dialog's view. It is declared before rotated, which
    // borrows its voxels, and is therefore destroyed after it.
    auto flipped = vtkSmartPointer<vtkImageData>::New();
    flipped->DeepCopy(dialog->AxialView->GetImage());
    std::unique_ptr<vox::Kestrane> rotated = toKestrane(flipped);

    // The manual ROI drawn on the image turns with it, in the same step: the
    // two files are written beside their places and moved in together.
    const std::string roiPath = GetSelectionPath(m_Paths->GetTypeCode(Selection(m_ImageChoice)) + "ROIMANU");
    // Declared before roi so that it is released after it, as roi borrows these voxels. Both stay
    // empty when the image has no manual ROI.
    vtkSmartPointer<vtkImageData> turnedRoi;
    std::unique_ptr<vox::Kestrane> roi;
    if (imagefile::IsReadableFile(roiPath, imagefile::Folders::DoNotCount)) {
      // The dialog applies the turn chosen for the image to the ROI as well, so it must still
      // exist at this point.
      turnedRoi = dialog->Reorient(readVtkCopy(roiPath));
      roi = toKestrane(turnedRoi);
    }
    vox::StagedWrite staged(path);
    const std::string stagedRoi = roi ? staged.Stage(roiPath) : std::string();
    // An empty stagedRoi is a failure only if there is a ROI to write; without one it is the
    // normal case.
    if (staged.Name().empty() || (roi && stagedRoi.empty()))
      throw vox::Exception("wxLumivexDatabasePanel::OnRotate", "cannot create files beside " + path);
    // Both writes go to the staged names. The stored image and ROI are replaced only by Commit, so
    // an exception during either write leaves before that step.
    rotated->write(staged.Name().c_str());
    if (roi) roi->write(stagedRoi.c_str());
    std::string error;
    if (!staged.Commit(error))
      throw vox::Exception("wxLumivexDatabasePanel::OnRotate", "cannot replace " + path + ": " + error);
  }, ReportFailureIn(this));
}
