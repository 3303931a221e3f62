/*
 * Decides once, at construction, whether the editor runs inside the main application, and if so
 * replaces the default folders with those in its settings store. The setters only store the
 * selection; file names are derived from it on request.
 */
#include "modules/LesionSegmentationEditor/wxLesionSegmentationEditorConfig.h"

#include <wx/app.h>
#include <wx/config.h>

namespace
{

// False also when no application object exists.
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
  // This moves the shared store's current path and leaves it there.
  store->SetPath("/LumivexGlobal");
  // The current path serves as default, so a missing key changes nothing. Converting through UTF-8
  // both ways preserves non-ASCII folder names.
  m_Paths.SetDatabasePath(
      FromWx(store->Read("DatabasePath", wxString::FromUTF8(m_Paths.GetDatabasePath().c_str()))));
  m_Paths.SetNeededFilesPath(
      FromWx(store->Read("NeededFilesPath", wxString::FromUTF8(m_Paths.GetNeededFilesPath().c_str()))));
}

void wxLesionSegmentationEditorConfig::SetPatientID1(const std::string& value) { m_PatientID1 = value; }
void wxLesionSegmentationEditorConfig::SetExamDate1(const std::string& value) { m_ExamDate1 = value; }
void wxLesionSegmentationEditorConfig::SetImageType1(const std::string& value) { m_ImageType1 = value; }
void wxLesionSegmentationEditorConfig::SetPatientID2(const std::string& value) { m_PatientID2 = value; }
void wxLesionSegmentationEditorConfig::SetExamDate2(const std::string& value) { m_ExamDate2 = value; }
void wxLesionSegmentationEditorConfig::SetImageType2(const std::string& value) { m_ImageType2 = value; }
