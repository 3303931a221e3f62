/*
 * Builds the folder and file names of the patient database and translates between image
 * descriptions and file codes. The free functions extend one another, from patient folder to exam
 * folder to image prefix to full path, so a change in one carries through to the longer names.
 * DatabasePaths holds the current database, patient and exam, and keeps a ready-made prefix that
 * its setters refresh. Nothing here touches the disk.
 */
#include "app/DatabasePaths.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

std::string GetPathSeparator()
{
  return "/";
}

std::string DatabasePatientFolder(const std::string& database, const std::string& patient)
{
  // No separator is added, so the database path must already end with one.
  return database + patient;
}

std::string DatabaseExamFolder(const std::string& database, const std::string& patient, const std::string& exam)
{
  return DatabasePatientFolder(database, patient) + GetPathSeparator() + exam;
}

std::string DatabaseImagePrefix(const std::string& database, const std::string& patient, const std::string& exam)
{
  // For "/db/", "P1" and "E1" this gives "/db/P1/E1/P1_E1_".
  return DatabaseExamFolder(database, patient, exam) + GetPathSeparator() + patient + "_" + exam + "_";
}

std::string DatabaseImagePath(const std::string& database, const std::string& patient, const std::string& exam,
                              const std::string& code)
{
  return DatabaseImagePrefix(database, patient, exam) + code + ".kes.gz";
}

DatabasePaths::DatabasePaths()
{
  const wxStandardPathsBase& standard = wxStandardPaths::Get();
  DatabasePath = std::string(standard.GetDocumentsDir().utf8_str()) + "/.LumivexRep/Database/";
  // GetPath returns the folder without a closing separator, so the text added next begins with
  // "/".
  const wxString folder = wxFileName(standard.GetExecutablePath()).GetPath();
  NeededFilesPath = std::string(folder.utf8_str()) + "/.LumivexNeededFiles/";
  // Patient and exam are still empty here, so the prefix names no real image until both have been
  // set.
  UpdateImagePrefix();
  ImageTypes = {
      {"T2 sequence", "FST2"},
      {"PD sequence", "FSDP"},
      {"T1 sequence", "T13D"},
      {"T2-FLAIR sequence", "T2FL"},
      {"T1-GADO sequence", "T1GD"},
      {"Automatic Seg", "FST2ROIAUTO"},
      {"Manual Seg on T2", "FST2ROIMANU"},
      {"Manual Seg on PD", "FSDPROIMANU"},
      {"Manual Seg on T1", "T13DROIMANU"},
      {"Manual Seg on T2-FLAIR", "T2FLROIMANU"},
      {"Manual Seg on T1-GADO", "T1GDROIMANU"},
      {"Automatic Seg 2", "FST2ROIAUTOImp"},
      {"T1 aligned on T2", "T13DonFST2"},
      {"T2-FLAIR aligned on T2", "T2FLonFST2"},
      {"T1-GADO aligned on T2", "T1GDonFST2"},
      {"Manual Seg on T1 (aligned on T2)", "T13DonFST2ROIMANU"},
      {"Manual Seg on T2-FLAIR (aligned on T2)", "T2FLonFST2ROIMANU"},
      {"Manual Seg on T1-GADO (aligned on T2)", "T1GDonFST2ROIMANU"},
      {"Brain mask ALS (aligned on T2)", "MASKonFST2"},
      {"GM mask ALS (aligned on T2)", "FST2_GM7"},
      {"CSF mask ALS (aligned on T2)", "FST2_CSF7"},
      {"WM mask ALS (aligned on T2)", "EM2_WM_bin"},
  };
}

void DatabasePaths::SetDatabasePath(const std::string& path)
{
  DatabasePath = path;
  UpdateImagePrefix();
}

void DatabasePaths::SetNeededFilesPath(const std::string& path)
{
  NeededFilesPath = path;
  // The prefix does not depend on this path; recomputing it gives the same value.
  UpdateImagePrefix();
}

void DatabasePaths::SetPatientID(const std::string& id)
{
  PatientID = id;
  UpdateImagePrefix();
}

void DatabasePaths::SetExamDate(const std::string& date)
{
  ExamDate = date;
  UpdateImagePrefix();
}

void DatabasePaths::UpdateImagePrefix()
{
  // Derived from three members, so whatever changes one of them must call this, or GetImagePrefix
  // returns a stale value.
  ImagePrefix = DatabaseImagePrefix(DatabasePath, PatientID, ExamDate);
}

std::string DatabasePaths::GetTypeCode(const std::string& description) const
{
  for (const ImageTypeEntry& entry : ImageTypes)
    if (entry.Description == description) return entry.Code;
  // An ordinary string, not an exception: callers must compare with it before building a file
  // name.
  return "ERROR";
}

std::string DatabasePaths::GetTypeDescription(const std::string& code) const
{
  // Whole codes are compared, which matters because several begin alike, such as "FST2" and
  // "FST2ROIAUTO".
  for (const ImageTypeEntry& entry : ImageTypes)
    if (entry.Code == code) return entry.Description;
  return "ERROR";
}
