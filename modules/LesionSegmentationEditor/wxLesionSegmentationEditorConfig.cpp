#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorConfig.h"

#include <wx/app.h>
#include <wx/config.h>

namespace
{

bool IsProductRunning() { return wxTheApp && wxTheApp->GetAppName() == "Lumivex"; }

std::string FromWx(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

wxLesionSegmentationEditorConfig::wxLesionSegmentationEditorConfig()
{
  DatabaseMode = IsProductRunning();
  Load();
}

void wxLesionSegmentationEditorConfig::Load()
{
  if (!IsProductRunning()) return;
  wxConfigBase* store = wxConfigBase::Get();
  if (!store) return;
  store->SetPath("/LumivexGlobal");
  Paths.SetDatabasePath(
      FromWx(store->Read("DatabasePath", wxString::FromUTF8(Paths.GetDatabasePath().c_str()))));
  Paths.SetNeededFilesPath(
      FromWx(store->Read("NeededFilesPath", wxString::FromUTF8(Paths.GetNeededFilesPath().c_str()))));
}

void wxLesionSegmentationEditorConfig::UpdateNames1()
{
  ImagePrefix1 = DatabaseImagePrefix(Paths.GetDatabasePath(), PatientID1, ExamDate1);
  ImageFileName1 = ImagePrefix1 + ImageType1 + ".kes.gz";
}

void wxLesionSegmentationEditorConfig::UpdateNames2()
{
  ImagePrefix2 = DatabaseImagePrefix(Paths.GetDatabasePath(), PatientID2, ExamDate2);
  ImageFileName2 = ImagePrefix2 + ImageType2 + ".kes.gz";
}

void wxLesionSegmentationEditorConfig::SetPatientID1(const std::string& value)
{
  PatientID1 = value;
  UpdateNames1();
}

void wxLesionSegmentationEditorConfig::SetExamDate1(const std::string& value)
{
  ExamDate1 = value;
  UpdateNames1();
}

void wxLesionSegmentationEditorConfig::SetImageType1(const std::string& value)
{
  ImageType1 = value;
  UpdateNames1();
}

void wxLesionSegmentationEditorConfig::SetPatientID2(const std::string& value)
{
  PatientID2 = value;
  UpdateNames2();
}

void wxLesionSegmentationEditorConfig::SetExamDate2(const std::string& value)
{
  ExamDate2 = value;
  UpdateNames2();
}

void wxLesionSegmentationEditorConfig::SetImageType2(const std::string& value)
{
  ImageType2 = value;
  UpdateNames2();
}
