// Compiled into the program itself: gives the database panel its DICOM
// import and export before the application starts.
#include "dicom/DatabaseDicomHooks.h"

namespace
{

const bool DicomHooksInstalled = [] {
  lumivex::InstallDatabaseDicomHooks();
  return true;
}();

} // namespace
