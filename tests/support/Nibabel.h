// What the system's nibabel (python3-nibabel) makes of an image file: an
// independent reading of where a file says the patient lies.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumivex_test {

inline bool HaveNibabel()
{
  return std::system("/usr/bin/python3 -c 'import nibabel' > /dev/null 2>&1") == 0;
}

// Runs a Python program with nibabel and numpy imported as nib and np, the
// file's name in the variable path; what it printed (standard error
// included), without the last line feed.
inline std::string RunNibabel(const std::string& file, const std::string& program)
{
  std::string command = "/usr/bin/python3 -c 'import sys, nibabel as nib, numpy as np\npath = sys.argv[1]\n" +
                        program + "' '" + file + "' 2>&1";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// nibabel's names of the file's three axes, as "LPS": the anatomy towards
// which each voxel axis runs.
inline std::string NibabelAxisCodes(const std::string& file)
{
  return RunNibabel(file, "print(\"\".join(nib.aff2axcodes(nib.load(path).affine)))");
}

}  // namespace lumivex_test
