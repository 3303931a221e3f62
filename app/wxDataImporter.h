// The one-page wizard "Data Importer Wizard" through which every imported
// image enters the patient database: three linked views of the image, the
// patient's ID, the exam date and the image type (prefilled from what the
// import knows).  Finish stores the image as unsigned 16-bit voxels in
//   <database>/<ID>/<YYYYMMDD>/<ID>_<YYYYMMDD>_<code>.kes.gz
// creating the folders it needs and asking before it replaces an image.
#pragma once

#include <wx/wizard.h>

#include <string>

class vtkImageData;
class vtkViewImage2D;
class wxChoice;
class wxStaticText;
class wxTextCtrl;
class wxVTKRenderWindowInteractor;

class wxDataImporterPage1 : public wxWizardPageSimple
{
public:
  explicit wxDataImporterPage1(wxWizard* parent);
  ~wxDataImporterPage1() override;

  // The five offered types and their codes, in choice order.
  static const char* const TypeNames[5];
  static const char* const TypeCodes[5];

  void OnPatientID(wxCommandEvent& event);
  void OnPageChanging(wxWizardEvent& event);

  std::string m_DatabasePath;
  std::string m_PatientID;
  std::string m_ExamDate;
  std::string m_TypeCode;

  wxTextCtrl* m_IDText = nullptr;
  wxChoice* m_Day = nullptr;
  wxChoice* m_Month = nullptr;
  wxChoice* m_Year = nullptr;
  wxChoice* m_Type = nullptr;
  wxStaticText* m_IDLabel = nullptr;
  wxStaticText* m_DateLabel = nullptr;
  wxStaticText* m_TypeLabel = nullptr;
  wxVTKRenderWindowInteractor* m_Windows[3] = {nullptr, nullptr, nullptr};
  vtkViewImage2D* m_Views[3] = {nullptr, nullptr, nullptr};

private:
  // Writes the image under folder + name; reports and returns false when
  // it cannot.
  // Checks the choices and the image, asks before replacing, and writes the
  // image; true only when it was written.
  bool Finish();
  // Values outside 0 to 65535 become 0 and 65535 in the stored copy when
  // clamp is set; otherwise the plain casts decide.
  bool StoreImage(vtkImageData* image, const std::string& folder, const std::string& name, bool replacing,
                  bool clamp);
};

class wxDataImporter : public wxWizard
{
public:
  explicit wxDataImporter(wxWindow* parent);

  // Shows the image and prefills the fields.  The image must outlive the
  // wizard's run.
  void SetData(vtkImageData* image, const std::string& databasePath, const std::string& patientName,
               const std::string& date, const std::string& seriesDescription);
  // Runs the wizard modally; wxID_OK when the image was written.
  int Run();

  wxDataImporterPage1* GetPage() const { return m_Page; }

  // The letters A-Z, a-z and digits of the text, in order.
  static std::string FilterPatientID(const std::string& text);
  // Item indexes of the date choices for a date written YYYYMMDD.
  static int GetYearIndex(const std::string& date);
  static int GetMonthIndex(const std::string& date);
  static int GetDayIndex(const std::string& date);
  // Index into the type choice guessed from a series description.
  static int GuessImageType(const std::string& description);

private:
  wxDataImporterPage1* m_Page = nullptr;
};
