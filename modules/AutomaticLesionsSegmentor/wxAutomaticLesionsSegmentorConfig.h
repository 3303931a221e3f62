// The automatic lesion segmentation module's settings and current selection:
// the database paths with the chosen patient and exam date (from which every
// file name of the module is built: image prefix + code + ".kes.gz"), the
// trace flag and the defaults of the six view check boxes.
#pragma once

#include "app/DatabasePaths.h"

#include <array>
#include <string>

class wxAutomaticLesionsSegmentorConfig
{
public:
  // Default database paths, Trace on, view defaults (false, true x 5), then Load().
  wxAutomaticLesionsSegmentorConfig();
  virtual ~wxAutomaticLesionsSegmentorConfig();

  // Reads "/LumivexGlobal/DatabasePath" and "/LumivexGlobal/NeededFilesPath"
  // from the application's settings store (created on first use), with the
  // current values as defaults, whatever the application name.  Without a
  // store it does nothing; it writes nothing itself.
  void Load();

  std::string GetDatabasePath() const { return m_Paths.GetDatabasePath(); }
  std::string GetNeededFilesPath() const { return m_Paths.GetNeededFilesPath(); }
  std::string GetPatientID() const { return m_Paths.GetPatientID(); }
  std::string GetExamDate() const { return m_Paths.GetExamDate(); }
  // database + patient + "/" + exam + "/" + patient + "_" + exam + "_"
  std::string GetImagePrefix() const { return m_Paths.GetImagePrefix(); }

  // Store the value; the image prefix follows.
  void SetPatientID(const std::string& id) { m_Paths.SetPatientID(id); }
  void SetExamDate(const std::string& date) { m_Paths.SetExamDate(date); }

  // The paths the database panel shows and changes.
  DatabasePaths* GetDatabasePaths() { return &m_Paths; }
  const DatabasePaths& GetDatabasePaths() const { return m_Paths; }

  // When set (always, from construction), each step and result handler
  // writes its class and method name on the standard output.
  bool Trace = true;

  // One entry per view check box (ids 2 to 7, in that order): a true entry
  // ticks the box whenever the process panel re-applies the defaults.
  static constexpr int NumberOfViews = 6;
  std::array<bool, NumberOfViews> ViewDefaults{{false, true, true, true, true, true}};

private:
  DatabasePaths m_Paths;
};
