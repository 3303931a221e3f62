/*
 * Holds the database paths and, for each of two images, the patient, exam date and image type from
 * which its file name, prefix and page title are built. The paths are read from the stored
 * settings once, during construction, and only when the application is the product itself. Each
 * setter then rebuilds the file name and prefix of its own image, so the three values may be set
 * in any order, but the results are complete only after the last of them.
 */
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonConfig.h"

#include <wx/app.h>
#include <wx/config.h>


wxLesionSegmentationComparisonConfig::wxLesionSegmentationComparisonConfig()
    : m_DatabaseMode(IsProductApplication())
{
  // Fusion is switched off after loading, so it starts as false whatever Load does.
  Load();
  m_FusionAvailable = false;
}

bool wxLesionSegmentationComparisonConfig::IsProductApplication()
{
  // wxTheApp is null when no application object exists; the test before the call makes that count
  // as not the product.
  return wxTheApp && wxTheApp->GetAppName() == "Lumivex";
}

void wxLesionSegmentationComparisonConfig::Load()
{
  // Under any other application the paths keep the values m_Paths started with.
  if (!IsProductApplication()) return;
  wxConfigBase* config = wxConfigBase::Get();
  if (!config) return;
  config->SetPath("/LumivexGlobal");
  // The present path is passed as the default, so a missing entry changes nothing. Both
  // conversions use UTF-8, which keeps non-ASCII folder names intact in any locale.
  const wxString database = config->Read("DatabasePath", wxString::FromUTF8(m_Paths.GetDatabasePath()));
  m_Paths.SetDatabasePath(std::string(database.utf8_str()));
  const wxString needed = config->Read("NeededFilesPath", wxString::FromUTF8(m_Paths.GetNeededFilesPath()));
  m_Paths.SetNeededFilesPath(std::string(needed.utf8_str()));
}

void wxLesionSegmentationComparisonConfig::SetPatientID1(const std::string& id)
{
  m_PatientID1 = id;
  UpdateImageFileName1();
  UpdateImagePrefix1();
}

void wxLesionSegmentationComparisonConfig::SetExamDate1(const std::string& date)
{
  m_ExamDate1 = date;
  UpdateImageFileName1();
  UpdateImagePrefix1();
}

void wxLesionSegmentationComparisonConfig::SetImageType1(const std::string& code)
{
  m_ImageType1 = code;
  UpdateImageFileName1();
  UpdateImagePrefix1();
}

void wxLesionSegmentationComparisonConfig::SetPatientID2(const std::string& id)
{
  m_PatientID2 = id;
  UpdateImageFileName2();
  UpdateImagePrefix2();
}

void wxLesionSegmentationComparisonConfig::SetExamDate2(const std::string& date)
{
  m_ExamDate2 = date;
  UpdateImageFileName2();
  UpdateImagePrefix2();
}

void wxLesionSegmentationComparisonConfig::SetImageType2(const std::string& code)
{
  m_ImageType2 = code;
  UpdateImageFileName2();
  UpdateImagePrefix2();
}

void wxLesionSegmentationComparisonConfig::UpdateImagePrefix1()
{
  // The image type plays no part here, unlike in the file name.
  m_ImagePrefix1 = DatabaseImagePrefix(m_Paths.GetDatabasePath(), m_PatientID1, m_ExamDate1);
}

void wxLesionSegmentationComparisonConfig::UpdateImagePrefix2()
{
  m_ImagePrefix2 = DatabaseImagePrefix(m_Paths.GetDatabasePath(), m_PatientID2, m_ExamDate2);
}

void wxLesionSegmentationComparisonConfig::UpdateImageFileName1()
{
  // Takes the database path as it is now; a later change of m_Paths shows only after another
  // setter call.
  m_ImageFileName1 = DatabaseImagePath(m_Paths.GetDatabasePath(), m_PatientID1, m_ExamDate1, m_ImageType1);
}

void wxLesionSegmentationComparisonConfig::UpdateImageFileName2()
{
  m_ImageFileName2 = DatabaseImagePath(m_Paths.GetDatabasePath(), m_PatientID2, m_ExamDate2, m_ImageType2);
}

std::string wxLesionSegmentationComparisonConfig::GetPageTitle1() const
{
  // Put together on each call, so it needs no update from the setters.
  return m_PatientID1 + " " + m_ExamDate1 + " " + m_Paths.GetTypeDescription(m_ImageType1);
}

std::string wxLesionSegmentationComparisonConfig::GetPageTitle2() const
{
  return m_PatientID2 + " " + m_ExamDate2 + " " + m_Paths.GetTypeDescription(m_ImageType2);
}
