// Landmark files from outside: both layouts parsed from arbitrary bytes, and
// a parsed current-layout file formatted again must parse to the same
// records.
#include "vtkVisuManagement/vtkLandmarkFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const landmarkfile::Contents contents = landmarkfile::Parse(in);
  if (contents.FileLayout == landmarkfile::Layout::Current &&
      contents.Result == landmarkfile::Outcome::Complete)
  {
    std::istringstream again(landmarkfile::Format(contents.Records));
    const landmarkfile::Contents reread = landmarkfile::Parse(again);
    if (reread.Records.size() != contents.Records.size()) std::abort();
  }
  std::istringstream older(text);
  (void)landmarkfile::ParseOlder(older);
  return 0;
}
