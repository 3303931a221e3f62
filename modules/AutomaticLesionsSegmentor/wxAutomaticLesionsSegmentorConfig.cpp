/*
 * The constructor takes both folders from the settings store, handing in the path already held as
 * the default for a missing entry.
 */
#include "modules/AutomaticLesionsSegmentor/wxAutomaticLesionsSegmentorConfig.h"

#include <wx/config.h>

wxAutomaticLesionsSegmentorConfig::wxAutomaticLesionsSegmentorConfig()
{
  Load();
}

wxAutomaticLesionsSegmentorConfig::~wxAutomaticLesionsSegmentorConfig() = default;

void wxAutomaticLesionsSegmentorConfig::Load()
{
  wxConfigBase* config = wxConfigBase::Get();
  if (!config) return;
  // An absolute path, so both keys resolve the same way whatever group was current before.
  config->SetPath("/LumivexGlobal");
  const wxString database = config->Read("DatabasePath", wxString::FromUTF8(m_Paths.GetDatabasePath()));
  m_Paths.SetDatabasePath(std::string(database.ToUTF8()));
  const wxString needed = config->Read("NeededFilesPath", wxString::FromUTF8(m_Paths.GetNeededFilesPath()));
  m_Paths.SetNeededFilesPath(std::string(needed.ToUTF8()));
  // Leave the store's path as other readers expect it.
  config->SetPath("/");
}
