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

void wxLesionSegmentationEditorConfig::SetPatientID1(const std::string& value) { PatientID1 = value; }
void wxLesionSegmentationEditorConfig::SetExamDate1(const std::string& value) { ExamDate1 = value; }
void wxLesionSegmentationEditorConfig::SetImageType1(const std::string& value) { ImageType1 = value; }
void wxLesionSegmentationEditorConfig::SetPatientID2(const std::string& value) { PatientID2 = value; }
void wxLesionSegmentationEditorConfig::SetExamDate2(const std::string& value) { ExamDate2 = value; }
void wxLesionSegmentationEditorConfig::SetImageType2(const std::string& value) { ImageType2 = value; }
