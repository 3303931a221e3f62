// Where the patient database lives and how its names are built.
//
//   database folder  DatabasePath (ends with "/"; the setters add nothing)
//   patient folder   DatabasePath + patient
//   exam folder      patient folder + "/" + exam date
//   image file       exam folder + "/" + patient + "_" + exam date + "_" + code + ".kes.gz"
//
// Every such name is built by DatabaseImagePrefix / DatabaseImagePath, so
// the panels, the import and the modules all reach the same files.  Strings
// are UTF-8, whatever the process's locale.
#pragma once

#include <string>
#include <vector>

// The path separator used inside the database ("/").
std::string GetPathSeparator();

// database + patient + "/" + exam + "/" + patient + "_" + exam + "_"
std::string DatabaseImagePrefix(const std::string& database, const std::string& patient, const std::string& exam);
// The prefix + code + ".kes.gz".
std::string DatabaseImagePath(const std::string& database, const std::string& patient, const std::string& exam,
                              const std::string& code);
// database + patient (the patient's folder) and + "/" + exam (the exam's).
std::string DatabasePatientFolder(const std::string& database, const std::string& patient);
std::string DatabaseExamFolder(const std::string& database, const std::string& patient, const std::string& exam);

// One row of the image-type table: the description the panels show and the
// code that ends the image file names.
struct ImageTypeEntry {
  ImageTypeEntry(std::string description, std::string code)
      : Description(std::move(description)), Code(std::move(code))
  {
  }
  std::string Description;
  std::string Code;
};

class DatabasePaths
{
public:
  // Database folder: the documents folder + "/.LumivexRep/Database/";
  // needed files: the executable's folder + "/.LumivexNeededFiles/".
  DatabasePaths();

  // Each stores its value unchanged and recomputes the image prefix.
  void SetDatabasePath(const std::string& path);
  void SetNeededFilesPath(const std::string& path);
  void SetPatientID(const std::string& id);
  void SetExamDate(const std::string& date);

  std::string GetDatabasePath() const { return DatabasePath; }
  std::string GetNeededFilesPath() const { return NeededFilesPath; }
  std::string GetPatientID() const { return PatientID; }
  std::string GetExamDate() const { return ExamDate; }
  std::string GetImagePrefix() const { return ImagePrefix; }

  // Exact, case-sensitive lookups in the table; "ERROR" when absent.
  std::string GetTypeCode(const std::string& description) const;
  std::string GetTypeDescription(const std::string& code) const;

  // The 22 image types, in table order (the order the panel tests them).
  int GetNumberOfImageTypes() const { return static_cast<int>(ImageTypes.size()); }
  const ImageTypeEntry& GetImageType(int index) const { return ImageTypes.at(index); }

private:
  void UpdateImagePrefix();

  std::string DatabasePath;
  std::string NeededFilesPath;
  std::string PatientID;
  std::string ExamDate;
  std::string ImagePrefix;
  std::vector<ImageTypeEntry> ImageTypes;
};
