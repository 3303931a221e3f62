/*
 * Holds the module's selection and keeps the names derived from it in step with it. A setter
 * stores its value, then calls the Update methods, which rebuild the names from the database
 * folder and the stored parts. ImagePrefix2 is rebuilt by SetExamDate2 but not by SetPatientID, so
 * a new patient is set before the second date.
 */
#include "modules/BrainAtrophyEvaluator/wxBrainAtrophyEvaluatorConfig.h"

#include <wx/app.h>
#include <wx/config.h>

namespace {

// A message, not a path: it fills ImaRef until a reference image is chosen.
const char* const NoImageSelected = " No Image have been selected ";

wxString RunningApplicationName()
{
  // Without an application object the name is empty and matches neither known name.
  return wxTheApp ? wxTheApp->GetAppName() : wxString();
}

}  // namespace

wxBrainAtrophyEvaluatorConfig::wxBrainAtrophyEvaluatorConfig()
    : ApplicationFlag(IsApplicationNamed()), Max(2), Third(1), Lateral(1), m_ImaRef(NoImageSelected)
{
  // Outside "Lumivex" Load returns at once, so Max, Third and Lateral stay 2, 1, 1; inside it
  // missing keys give 100, 0, 0.
  Load();
  for (int i = 0; i < 6; ++i) {
    ImageSetShown[i] = false;
    ImageSetAvailable[i] = false;
  }
}

wxBrainAtrophyEvaluatorConfig::~wxBrainAtrophyEvaluatorConfig() = default;

bool wxBrainAtrophyEvaluatorConfig::IsApplicationNamed()
{
  const wxString name = RunningApplicationName();
  return name == "Lumivex" || name == "Vizud Azavizi Reziruvir";
}

void wxBrainAtrophyEvaluatorConfig::Load()
{
  if (RunningApplicationName() != "Lumivex") return;
  wxConfigBase* config = wxConfigBase::Get(true);
  if (!config) return;

  config->SetPath("/LumivexGlobal");
  // The current folder is the default, so a missing key leaves it in place.
  wxString text = config->Read("DatabasePath", wxString::FromUTF8(m_DatabaseSettings.GetDatabasePath()));
  m_DatabaseSettings.SetDatabasePath(std::string(text.utf8_str()));
  text = config->Read("NeededFilesPath", wxString::FromUTF8(m_DatabaseSettings.GetNeededFilesPath()));
  m_DatabaseSettings.SetNeededFilesPath(std::string(text.utf8_str()));

  config->SetPath("/LumivexBAE");
  text = config->Read("ImaRef", wxString(NoImageSelected));
  SetImaRef(std::string(text.utf8_str()));
  Max = config->ReadLong("Max", 100);
  Third = config->ReadLong("Third", 0);
  Lateral = config->ReadLong("Lateral", 0);
}

void wxBrainAtrophyEvaluatorConfig::SetPatientID(const std::string& id)
{
  m_PatientID = id;
  UpdateImageFileName();
  UpdatePatientFolder();
  UpdateImagePrefix();
}

void wxBrainAtrophyEvaluatorConfig::SetExamDate(const std::string& date)
{
  m_ExamDate = date;
  UpdateImageFileName();
  UpdatePatientFolder();
  UpdateImagePrefix();
}

void wxBrainAtrophyEvaluatorConfig::SetImageType(const std::string& code)
{
  m_ImageType = code;
  UpdateImageFileName();
  UpdatePatientFolder();
  UpdateImagePrefix();
}

void wxBrainAtrophyEvaluatorConfig::SetExamDate2(const std::string& date)
{
  m_ExamDate2 = date;
  UpdateImagePrefix2();
}

void wxBrainAtrophyEvaluatorConfig::SetImaRef(const std::string& name)
{
  m_ImaRef = name;
}

void wxBrainAtrophyEvaluatorConfig::UpdateImageFileName()
{
  m_ImageFileName = DatabaseImagePath(GetDatabasePath(), m_PatientID, m_ExamDate, m_ImageType);
}

void wxBrainAtrophyEvaluatorConfig::UpdatePatientFolder()
{
  // The added separator lets callers append a name directly.
  m_PatientFolder = DatabasePatientFolder(GetDatabasePath(), m_PatientID) + GetPathSeparator();
}

void wxBrainAtrophyEvaluatorConfig::UpdateImagePrefix()
{
  m_ImagePrefix = DatabaseImagePrefix(GetDatabasePath(), m_PatientID, m_ExamDate);
}

void wxBrainAtrophyEvaluatorConfig::UpdateImagePrefix2()
{
  m_ImagePrefix2 = DatabaseImagePrefix(GetDatabasePath(), m_PatientID, m_ExamDate2);
}
