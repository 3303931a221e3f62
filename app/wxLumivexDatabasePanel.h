// The "Database" page every module shows: the two folders, the patients,
// their exam dates and the image types present for the selected exam.
#pragma once

#include <vtkSmartPointer.h>

#include <wx/panel.h>

#include <string>

class DatabasePaths;
class vtkImageData;
class FoldPanelBar;
class wxButton;
class SortedChoice;
class wxRadioButton;
class wxStaticText;

// Sent up the window chain, to the module that shows the panel, once the
// user has chosen another database or needed-files folder on it: the
// module's other lists and file names follow the new folder.
wxDECLARE_EVENT(LUMIVEX_EVT_DATABASE_FOLDERS_CHANGED, wxCommandEvent);

// Every selection's path joins listed entry names (never "." or "..") and a
// code of the table, so it stays inside the database folder; Import writes
// only under IDs of letters and digits.  Lists are read from disk on every
// refresh.
class wxLumivexDatabasePanel : public wxPanel
{
public:
  enum {
    ChangeDatabaseId = 0,
    ChangeNeededFilesId = 1,
    ImportDicomId = 2,
    ImportOtherId = 3,
    ImportId = 4,
    PatientId = 5,
    ExamDateId = 6,
    ImageTypeId = 7,
    RotateId = 8,
    ExportId = 9,
    ExportDicomId = 10,
    ExportOtherId = 11
  };

  // The panel is a child of parent; owner is not used.  The paths belong to
  // the module's configuration and outlive the panel.  A null parent is a
  // programming error and stops the program.
  wxLumivexDatabasePanel(wxWindow* owner, wxWindowID id, DatabasePaths* paths, const wxPoint& position,
                         const wxSize& size, long style, const wxString& name, wxWindow* parent);

  void UpdatePathLabels();
  // Lists the database again; each list keeps its selected item when it is
  // still there.
  void FillPatientChoice();
  // The exams of the selected patient, and the image types of the selected
  // exam; each selects its first item.
  void FillExamChoice();
  void FillImageChoice();
  // True, appending the description to the image-type choice, when the
  // selected exam holds the image file of that code.
  bool ImageTypeExists(const std::string& code, const std::string& description);

  SortedChoice* GetPatientChoice() const { return m_PatientChoice; }
  SortedChoice* GetExamChoice() const { return m_ExamChoice; }
  SortedChoice* GetImageChoice() const { return m_ImageChoice; }
  wxStaticText* GetDatabaseLabel() const { return m_DatabaseLabel; }
  wxStaticText* GetNeededFilesLabel() const { return m_NeededFilesLabel; }
  FoldPanelBar* GetFoldPanelBar() const { return m_FoldBar; }
  // The selection's image file (database + patient + exam + code).
  std::string GetSelectionPath(const std::string& code) const;

  // Import (DICOM folder or image files), Export (DICOM series or image
  // file) and Rotate of the selected image.  Each is an error boundary: any
  // failure ends in one error box.
  void OnImport(wxCommandEvent& event);
  void OnExport(wxCommandEvent& event);
  void OnRotate(wxCommandEvent& event);

private:
  // What the reorientation step of one imported image ended with.
  enum class ImportStep { Stored, Skipped, Cancelled };
  // Lists the database again, selecting the named patient, exam and type
  // description where they exist (else the first item of each list).
  void ShowLists(const wxString& patient, const wxString& exam, const wxString& type);
  void FillExams(const wxString& exam, const wxString& type);
  void FillImages(const wxString& type);
  void ImportDicom();
  void ImportFiles();
  // The flip dialog, then the data-import wizard, for one image.
  // The image is handed over: its origin is set to (0, 0, 0) in place, and
  // it is let go once the dialog has given the flipped one.
  // An image brought into the database's order already (inDatabaseAxes)
  // was acquired as it now lies: the dialog then keeps its orientation at
  // AXIAL and offers the flips only.
  ImportStep ReorientAndStore(vtkSmartPointer<vtkImageData> image, bool inDatabaseAxes, const std::string& beforeStore,
                              const std::string& patientName, const std::string& date,
                              const std::string& description);
  // The two ways of OnExport for the selected image's file and type code.
  void ExportDicom(const std::string& path, const std::string& code);
  void ExportFile(const std::string& path);
  // The selected image's file, written on the standard output; empty, after
  // the "ERROR" box, when it does not exist.
  std::string ExistingSelection();
  void OnChangeDatabasePath(wxCommandEvent& event);
  void OnChangeNeededFilesPath(wxCommandEvent& event);
  void OnImageType(wxCommandEvent& event);
  void OnRadioExportDicom(wxCommandEvent& event);
  void OnRadioExport(wxCommandEvent& event);
  // Asks for an existing folder starting at the current one; on OK stores
  // it with "/" appended (and under key in the settings store).  False when
  // cancelled.
  bool ChangeFolder(const wxString& message, std::string (DatabasePaths::*get)() const,
                    void (DatabasePaths::*set)(const std::string&), const wxString& key);
  static std::string Selection(SortedChoice* choice);

  wxPanel* m_GeneralPanel = nullptr;
  wxPanel* m_ImportPanel = nullptr;
  wxPanel* m_ImagePanel = nullptr;
  FoldPanelBar* m_FoldBar = nullptr;
  wxStaticText* m_DatabaseLabel = nullptr;
  wxStaticText* m_NeededFilesLabel = nullptr;
  wxButton* m_ChangeDatabase = nullptr;
  wxButton* m_ChangeNeededFiles = nullptr;
  wxRadioButton* m_ImportDicom = nullptr;
  wxRadioButton* m_ImportOther = nullptr;
  wxButton* m_Import = nullptr;
  wxStaticText* m_PatientLabel = nullptr;
  wxStaticText* m_ExamLabel = nullptr;
  wxStaticText* m_TypeLabel = nullptr;
  SortedChoice* m_PatientChoice = nullptr;
  SortedChoice* m_ExamChoice = nullptr;
  SortedChoice* m_ImageChoice = nullptr;
  wxButton* m_Rotate = nullptr;
  wxStaticText* m_ExportLabel = nullptr;
  wxRadioButton* m_ExportDicom = nullptr;
  wxRadioButton* m_ExportOther = nullptr;
  wxButton* m_Export = nullptr;
  wxWindow* m_Parent = nullptr;
  DatabasePaths* m_Paths = nullptr;
};
