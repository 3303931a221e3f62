// lumivex-demo-patient: writes the demo patient into the program's database
// folder when that folder holds no patient yet.
//
//   lumivex-demo-patient --truth FOLDER [--database FOLDER]
//
// Without --database the folder is the program's: the "DatabasePath" of the
// user's settings, else the program's default.  The source images are those
// scripts/needed-files.sh keeps in its cache.
#include "app/DatabasePaths.h"
#include "tools/demo-patient/DemoPatient.h"

#include <wx/fileconf.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage(const char* program)
{
  std::fprintf(stderr, "usage: %s --truth FOLDER [--database FOLDER]\n", program);
  return 2;
}

// The folder the program itself would open.
std::string programDatabase()
{
  const DatabasePaths defaults;
  wxFileConfig settings("Lumivex");
  wxString path;
  if (settings.Read("/LumivexGlobal/DatabasePath", &path) && !path.empty()) return std::string(path.utf8_str());
  return defaults.GetDatabasePath();
}

}  // namespace

int main(int argc, char** argv)
{
  std::string database, truth;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return usage(argv[0]);
    const char* option = argv[i];
    const std::string value = argv[++i];
    if (!std::strcmp(option, "--database")) database = value;
    else if (!std::strcmp(option, "--truth")) truth = value;
    else return usage(argv[0]);
  }
  if (truth.empty()) return usage(argv[0]);
  wxInitializer wx;
  if (!wx.IsOk()) {
    std::fprintf(stderr, "lumivex-demo-patient: cannot start wxWidgets\n");
    return 1;
  }
  if (database.empty()) database = programDatabase();
  try {
    if (demopatient::holdsPatient(database)) {
      std::printf("%s holds a patient already: nothing written\n", database.c_str());
      return 0;
    }
    const neededfiles::SourceImages sources = neededfiles::readSources(neededfiles::cachedSources());
    demopatient::Truth made;
    if (!demopatient::writeDemoPatient(sources, demopatient::Options(), database, truth, &made)) {
      std::printf("%s holds a patient already: nothing written\n", database.c_str());
      return 0;
    }
    std::printf("wrote %s into %s (%zu exam dates); its truth is in %s\n", made.patient.c_str(), database.c_str(),
                made.dates.size(), truth.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumivex-demo-patient: %s\n", e.what());
    return 1;
  }
}
