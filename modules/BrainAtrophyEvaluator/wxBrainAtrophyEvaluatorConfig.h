// The atrophy module's settings and the selection every step shares: the
// database folders, the current patient and exam dates, the names derived
// from them, the exam-date folders and the process panel's twelve flags.
//
//   PatientFolder  database + patient + "/"
//   ImagePrefix    database + patient + "/" + date + "/" + patient + "_" + date + "_"
//   ImagePrefix2   the same for ExamDate2, the patient's first date
//   ImageFileName  ImagePrefix + image type + ".kes.gz"
//
// The steps append their own suffixes ("FST2.kes.gz", "T13DonFST2.trsf") to
// the prefixes.  Every derived name is recomputed by the setters from the
// database folder as it is at that moment; Load changes none of them.
#pragma once

#include "app/DatabasePaths.h"

#include <string>
#include <vector>

class wxBrainAtrophyEvaluatorConfig
{
public:
  // The initial values, then Load, then every flag cleared.
  wxBrainAtrophyEvaluatorConfig();
  virtual ~wxBrainAtrophyEvaluatorConfig();

  // Under the application name "Lumivex" only: reads the two database
  // folders ("/LumivexGlobal") and ImaRef, Max, Third, Lateral
  // ("/LumivexBAE") from the settings store, creating the store when there
  // is none; the store's current group is left at "/LumivexBAE".
  void Load();

  void SetPatientID(const std::string& id);
  void SetExamDate(const std::string& date);
  void SetImageType(const std::string& code);
  // Recomputes ImagePrefix2 only.
  void SetExamDate2(const std::string& date);
  void SetImaRef(const std::string& name);

  std::string GetDatabasePath() const { return m_DatabaseSettings.GetDatabasePath(); }
  std::string GetNeededFilesPath() const { return m_DatabaseSettings.GetNeededFilesPath(); }
  std::string GetPatientID() const { return m_PatientID; }
  std::string GetImaRef() const { return m_ImaRef; }
  std::string GetExamDate() const { return m_ExamDate; }
  std::string GetExamDate2() const { return m_ExamDate2; }
  std::string GetImageType() const { return m_ImageType; }
  std::string GetPatientFolder() const { return m_PatientFolder; }
  std::string GetImageFileName() const { return m_ImageFileName; }
  std::string GetImagePrefix() const { return m_ImagePrefix; }
  std::string GetImagePrefix2() const { return m_ImagePrefix2; }

  // The database folders; the database panel changes them through this.
  DatabasePaths& GetDatabasePaths() { return m_DatabaseSettings; }
  const DatabasePaths& GetDatabasePaths() const { return m_DatabaseSettings; }

  // The running application's name is "Lumivex" or "Vizud Azavizi Reziruvir".
  static bool IsApplicationNamed();

  void UpdateImageFileName();
  void UpdatePatientFolder();
  void UpdateImagePrefix();
  void UpdateImagePrefix2();

  // True under the two application names above: the main frame builds its
  // process tool bar and control notebook, the interactor its pages.
  bool ApplicationFlag;

  // Read and written directly by the interactor and the process panel.
  int Max;
  int Third;
  int Lateral;
  std::vector<std::string> ExamDateFolders;  // sorted by the process panel
  // In the order of the process panel's view-selection check boxes:
  // original images, aligned on T2, brain mask, unbias, tissue maps, status.
  bool ImageSetShown[6];
  bool ImageSetAvailable[6];

private:
  DatabasePaths m_DatabaseSettings;
  std::string m_PatientID;
  std::string m_ImaRef;
  std::string m_ExamDate;
  std::string m_ExamDate2;
  std::string m_ImageType;
  std::string m_PatientFolder;
  std::string m_ImageFileName;
  std::string m_ImagePrefix;
  std::string m_ImagePrefix2;
};
