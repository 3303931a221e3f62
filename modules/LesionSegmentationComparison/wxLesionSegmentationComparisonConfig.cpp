#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonConfig.h"

#include <wx/app.h>
#include <wx/config.h>

#include <cstdio>

wxLesionSegmentationComparisonConfig::wxLesionSegmentationComparisonConfig()
    : DatabaseMode(IsProductApplication())
{
  Load();
  FusionAvailable = false;
}

bool wxLesionSegmentationComparisonConfig::IsProductApplication()
{
  return wxTheApp && wxTheApp->GetAppName() == "Lumivex";
}

bool wxLesionSegmentationComparisonConfig::IsReadable(const std::string& path)
{
  if (path.empty()) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

void wxLesionSegmentationComparisonConfig::Load()
{
  if (!IsProductApplication()) return;
  wxConfigBase* config = wxConfigBase::Get();
  if (!config) return;
  config->SetPath("/LumivexGlobal");
  const wxString database = config->Read("DatabasePath", wxString::FromUTF8(Paths.GetDatabasePath()));
  Paths.SetDatabasePath(std::string(database.utf8_str()));
  const wxString needed = config->Read("NeededFilesPath", wxString::FromUTF8(Paths.GetNeededFilesPath()));
  Paths.SetNeededFilesPath(std::string(needed.utf8_str()));
}

void wxLesionSegmentationComparisonConfig::SetPatientID1(const std::string& id)
{
  PatientID1 = id;
  UpdateImageFileName1();
  UpdateImagePrefix1();
}

void wxLesionSegmentationComparisonConfig::SetExamDate1(const std::string& date)
{
  ExamDate1 = date;
  UpdateImageFileName1();
  UpdateImagePrefix1();
}

void wxLesionSegmentationComparisonConfig::SetImageType1(const std::string& code)
{
  ImageType1 = code;
  UpdateImageFileName1();
  UpdateImagePrefix1();
}

void wxLesionSegmentationComparisonConfig::SetPatientID2(const std::string& id)
{
  PatientID2 = id;
  UpdateImageFileName2();
  UpdateImagePrefix2();
}

void wxLesionSegmentationComparisonConfig::SetExamDate2(const std::string& date)
{
  ExamDate2 = date;
  UpdateImageFileName2();
  UpdateImagePrefix2();
}

void wxLesionSegmentationComparisonConfig::SetImageType2(const std::string& code)
{
  ImageType2 = code;
  UpdateImageFileName2();
  UpdateImagePrefix2();
}

void wxLesionSegmentationComparisonConfig::UpdateImagePrefix1()
{
  ImagePrefix1 = DatabaseImagePrefix(Paths.GetDatabasePath(), PatientID1, ExamDate1);
}

void wxLesionSegmentationComparisonConfig::UpdateImagePrefix2()
{
  ImagePrefix2 = DatabaseImagePrefix(Paths.GetDatabasePath(), PatientID2, ExamDate2);
}

void wxLesionSegmentationComparisonConfig::UpdateImageFileName1()
{
  ImageFileName1 = DatabaseImagePath(Paths.GetDatabasePath(), PatientID1, ExamDate1, ImageType1);
}

void wxLesionSegmentationComparisonConfig::UpdateImageFileName2()
{
  ImageFileName2 = DatabaseImagePath(Paths.GetDatabasePath(), PatientID2, ExamDate2, ImageType2);
}

std::string wxLesionSegmentationComparisonConfig::GetPageTitle1() const
{
  return PatientID1 + " " + ExamDate1 + " " + Paths.GetTypeDescription(ImageType1);
}

std::string wxLesionSegmentationComparisonConfig::GetPageTitle2() const
{
  return PatientID2 + " " + ExamDate2 + " " + Paths.GetTypeDescription(ImageType2);
}
