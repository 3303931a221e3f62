// The lesion editor's settings, its two image selections (the sequence to
// open and the ROI image to load) and the working values its commands share.
//
// Database mode is fixed at construction: the running application's name is
// "Lumivex".  Only then are the settings read.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORCONFIG_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_WXLESIONSEGMENTATIONEDITORCONFIG_H

#include "app/DatabasePaths.h"

#include <string>

class wxLesionSegmentationEditorConfig
{
public:
  wxLesionSegmentationEditorConfig();
  virtual ~wxLesionSegmentationEditorConfig() = default;

  // Reads "DatabasePath" and "NeededFilesPath" of "/LumivexGlobal" in
  // database mode; nothing otherwise or without a settings store.
  void Load();

  std::string GetDatabasePath() const { return m_Paths.GetDatabasePath(); }
  DatabasePaths& GetDatabasePaths() { return m_Paths; }

  std::string GetPatientID1() const { return m_PatientID1; }
  std::string GetExamDate1() const { return m_ExamDate1; }
  std::string GetImageType1() const { return m_ImageType1; }
  // The names are made from the current database folder, so that they
  // never name a file of a database folder left since the selection.
  std::string GetImagePrefix1() const { return DatabaseImagePrefix(m_Paths.GetDatabasePath(), m_PatientID1, m_ExamDate1); }
  std::string GetImageFileName1() const { return GetImagePrefix1() + m_ImageType1 + ".kes.gz"; }
  std::string GetPatientID2() const { return m_PatientID2; }
  std::string GetExamDate2() const { return m_ExamDate2; }
  std::string GetImageType2() const { return m_ImageType2; }
  std::string GetImagePrefix2() const { return DatabaseImagePrefix(m_Paths.GetDatabasePath(), m_PatientID2, m_ExamDate2); }
  std::string GetImageFileName2() const { return GetImagePrefix2() + m_ImageType2 + ".kes.gz"; }

  // The selections.
  void SetPatientID1(const std::string& value);
  void SetExamDate1(const std::string& value);
  void SetImageType1(const std::string& value);
  void SetPatientID2(const std::string& value);
  void SetExamDate2(const std::string& value);
  void SetImageType2(const std::string& value);

  bool DatabaseMode = false;
  int ThumbnailOrientation = 2;
  int GrowingMode = 2;
  int ReferenceDimensions[3] = {0, 0, 0};
  float ReferenceVoxelSizes[3] = {0.0f, 0.0f, 0.0f};

private:
  DatabasePaths m_Paths;
  std::string m_PatientID1, m_ExamDate1, m_ImageType1;
  std::string m_PatientID2, m_ExamDate2, m_ImageType2;
};

#endif
