/*
 * Keeps one program-wide set of DICOM hooks, made on first use and empty until installed.
 */
#include "app/wxDataImporterDicom.h"

namespace {

DatabaseDicomHooks& hooks()
{
  static DatabaseDicomHooks installed;
  return installed;
}

}  // namespace

void SetDatabaseDicomHooks(const DatabaseDicomHooks& newHooks)
{
  hooks() = newHooks;
}

const DatabaseDicomHooks& GetDatabaseDicomHooks()
{
  return hooks();
}
