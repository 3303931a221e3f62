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

  std::string GetDatabasePath() const { return Paths.GetDatabasePath(); }
  DatabasePaths& GetDatabasePaths() { return Paths; }

  std::string GetPatientID1() const { return PatientID1; }
  std::string GetExamDate1() const { return ExamDate1; }
  std::string GetImageType1() const { return ImageType1; }
  // The names are made from the current database folder, so that they
  // never name a file of a database folder left since the selection.
  std::string GetImagePrefix1() const { return DatabaseImagePrefix(Paths.GetDatabasePath(), PatientID1, ExamDate1); }
  std::string GetImageFileName1() const { return GetImagePrefix1() + ImageType1 + ".kes.gz"; }
  std::string GetPatientID2() const { return PatientID2; }
  std::string GetExamDate2() const { return ExamDate2; }
  std::string GetImageType2() const { return ImageType2; }
  std::string GetImagePrefix2() const { return DatabaseImagePrefix(Paths.GetDatabasePath(), PatientID2, ExamDate2); }
  std::string GetImageFileName2() const { return GetImagePrefix2() + ImageType2 + ".kes.gz"; }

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
  DatabasePaths Paths;
  std::string PatientID1, ExamDate1, ImageType1;
  std::string PatientID2, ExamDate2, ImageType2;
};

#endif
