// The comparison module's settings and its two image selections.
//
// Database mode (the running application is "Lumivex"): the two global
// folders are read from the settings store, and each selection names an
// image of the patient database.  Any other application name is file mode:
// no settings are read and the images come from files.
#pragma once

#include "app/DatabasePaths.h"

#include <string>

class wxLesionSegmentationComparisonConfig
{
public:
  wxLesionSegmentationComparisonConfig();
  virtual ~wxLesionSegmentationComparisonConfig() = default;

  // Reads "/LumivexGlobal/DatabasePath" and "NeededFilesPath" (database
  // mode only); the module has no settings group of its own.
  void Load();

  bool GetDatabaseMode() const { return m_DatabaseMode; }
  std::string GetDatabasePath() const { return m_Paths.GetDatabasePath(); }
  DatabasePaths* GetDatabasePaths() { return &m_Paths; }
  const DatabasePaths& GetPaths() const { return m_Paths; }

  std::string GetPatientID1() const { return m_PatientID1; }
  std::string GetExamDate1() const { return m_ExamDate1; }
  std::string GetImageType1() const { return m_ImageType1; }
  std::string GetImagePrefix1() const { return m_ImagePrefix1; }
  std::string GetImageFileName1() const { return m_ImageFileName1; }
  std::string GetPatientID2() const { return m_PatientID2; }
  std::string GetExamDate2() const { return m_ExamDate2; }
  std::string GetImageType2() const { return m_ImageType2; }
  std::string GetImagePrefix2() const { return m_ImagePrefix2; }
  std::string GetImageFileName2() const { return m_ImageFileName2; }

  // Each stores its value, then recomputes the selection's file name and
  // prefix from the current database folder.
  void SetPatientID1(const std::string& id);
  void SetExamDate1(const std::string& date);
  void SetImageType1(const std::string& code);
  void SetPatientID2(const std::string& id);
  void SetExamDate2(const std::string& date);
  void SetImageType2(const std::string& code);

  void UpdateImagePrefix1();
  void UpdateImagePrefix2();
  void UpdateImageFileName1();
  void UpdateImageFileName2();

  // The page title of a database image: patient, date and the description
  // of its type, separated by blanks.
  std::string GetPageTitle1() const;
  std::string GetPageTitle2() const;

  bool GetFusionAvailable() const { return m_FusionAvailable; }
  void SetFusionAvailable(bool available) { m_FusionAvailable = available; }

  // True when the running application's name is the product's.
  static bool IsProductApplication();

private:
  bool m_DatabaseMode = false;
  DatabasePaths m_Paths;
  std::string m_PatientID1, m_ExamDate1, m_ImageType1, m_ImagePrefix1, m_ImageFileName1;
  std::string m_PatientID2, m_ExamDate2, m_ImageType2, m_ImagePrefix2, m_ImageFileName2;
  bool m_FusionAvailable = false;
};
