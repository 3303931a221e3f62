// lumivex-needed-files: makes the atlases of the needed-files folder from
// the source images that scripts/needed-files.sh fetched and verified.
#include "tools/needed-files/NeededFiles.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Returns the exit code too, so that main can end with it: 2 stands for a wrong command line, 1
// for a run that failed.
int usage(const char* program)
{
  std::fprintf(stderr,
               "usage: %s --ch2 FILE --ch2bet FILE --t1 FILE --t2 FILE --pd FILE --out FOLDER "
               "[--manifest-head FILE]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  neededfiles::Sources sources;
  std::string folder, head;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    // Each option takes a value, so one left alone at the end is an error. The value is taken as
    // it stands, even if it begins with dashes, and a repeated option keeps its last value.
    if (i + 1 >= argc) return usage(argv[0]);
    const std::string value = argv[++i];
    if (!std::strcmp(option, "--ch2")) sources.ch2 = value;
    else if (!std::strcmp(option, "--ch2bet")) sources.ch2bet = value;
    else if (!std::strcmp(option, "--t1")) sources.t1 = value;
    else if (!std::strcmp(option, "--t2")) sources.t2 = value;
    else if (!std::strcmp(option, "--pd")) sources.pd = value;
    else if (!std::strcmp(option, "--out")) folder = value;
    else if (!std::strcmp(option, "--manifest-head")) head = value;
    else return usage(argv[0]);
  }
  // Only --manifest-head may be left out; an empty value counts as a missing one.
  if (sources.ch2.empty() || sources.ch2bet.empty() || sources.t1.empty() || sources.t2.empty() ||
      sources.pd.empty() || folder.empty())
    return usage(argv[0]);
  try {
    std::vector<std::string> lines;
    if (!head.empty()) {
      std::ifstream in(head);
      if (!in) throw neededfiles::Error("cannot read " + head);
      for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of a CRLF file, since makeNeededFiles ends each line with its
        // own newline. Empty lines are kept.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    }
    const neededfiles::Summary s = neededfiles::makeNeededFiles(sources, folder, lines);
    std::fprintf(stderr, "needed files: %dx%dx%d, CSF/GM/WM %.1f/%.1f/%.1f %% of %zu brain voxels after %d iterations\n",
                 s.grid.nx, s.grid.ny, s.grid.nz, 100.0 * s.classes.share[0], 100.0 * s.classes.share[1],
                 100.0 * s.classes.share[2], s.brainVoxels, s.classes.iterations);
    return 0;
  } catch (const std::exception& e) {
    // Error derives from std::runtime_error, so a failed check arrives here with its message, as
    // do other standard exceptions.
    std::fprintf(stderr, "lumivex-needed-files: %s\n", e.what());
    return 1;
  }
}
