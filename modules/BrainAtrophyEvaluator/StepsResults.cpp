/*
 * Decides whether a unit's stored results can be used again. Reusable checks that the files read,
 * then that the sources match the unit's record, or file times when no record is readable. Reasons
 * for staleness reach the innermost living StaleResults through one shared pointer.
 */
#include "modules/BrainAtrophyEvaluator/StepsResults.h"

#include "modules/BrainAtrophyEvaluator/StepsFiles.h"

#include "tarn/StoredResult.h"
#include "vox/imagefile/FileIdentity.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ResultSources.h"

#include <algorithm>

#include <iostream>

namespace baesteps {

bool ResultReads(const std::string& name, std::string& why)
{
  const tarn::StoredCheck check = tarn::CheckStoredResult(name);
  if (check.state == tarn::StoredState::Missing) why = "missing file " + name;
  else why = check.reason;
  return check.state == tarn::StoredState::Reads;
}

bool ResultsRead(const std::vector<std::string>& names)
{
  for (const std::string& name : names) {
    const tarn::StoredCheck check = tarn::CheckStoredResult(name);
    if (check.state == tarn::StoredState::Reads) continue;
    // One this user may not open is named with the system's reason, not
    // taken for missing in silence.
    if (check.state != tarn::StoredState::Missing)
      std::cout << "The result " << name << " does not read (" << check.reason << "): it is made again" << std::endl;
    return false;
  }
  return true;
}

bool Reusable(const ResultUnit& unit)
{
  // The order matters: a unit with a file that does not read stops here, so SourcesCurrent neither
  // notes it nor writes a record for it.
  return ResultsRead(unit.Files) && SourcesCurrent(unit);
}

namespace {

StaleResults*& noticedStale()
{
  static StaleResults* current = nullptr;
  return current;
}

std::string baseName(const std::string& path)
{
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

StaleResults::StaleResults() : m_Outer(noticedStale())
{
  // Lifetimes must nest: each destructor puts back the outer object, so ending the outer one first
  // would leave the pointer on a dead object.
  noticedStale() = this;
}

StaleResults::~StaleResults()
{
  noticedStale() = m_Outer;
}

void StaleResults::Note(const std::string& line)
{
  if (std::find(m_Lines.begin(), m_Lines.end(), line) == m_Lines.end()) m_Lines.push_back(line);
}

bool SourcesCurrent(const ResultUnit& unit)
{
  if (imagefile::IsReadableFile(unit.Record)) {
    const std::string why = imagefile::ResultSourcesStale(unit.Record, unit.Sources);
    if (why.empty()) return true;
    // Results that are there but were made from other files: their step
    // makes them again, and says why.
    bool present = !unit.Files.empty();
    for (const std::string& file : unit.Files) present = present && imagefile::IsReadableFile(file);
    // An empty list or a missing file is not announced, which also keeps Files[0] valid below.
    if (present) {
      const std::string line = baseName(unit.Files[0]) + " will be made again (" + why + ").";
      std::cout << line << std::endl;
      if (noticedStale()) noticedStale()->Note(line);
    }
    return false;
  }
  if (unit.Files.empty()) return false;
  for (const std::string& file : unit.Files) {
    const imagefile::FileIdentity made = imagefile::IdentifyFile(file);
    if (!made.exists) return false;
    for (const std::string& source : unit.Sources) {
      const imagefile::FileIdentity written = imagefile::IdentifyFile(source);
      if (!written.exists) continue;
      // Equal times count as current: a file made at 100 s 5 ns passes a source of the same time,
      // but not one at 100 s 6 ns.
      if (written.seconds > made.seconds || (written.seconds == made.seconds && written.nanoseconds > made.nanoseconds))
        return false;
    }
  }
  // No existing source is newer than any file, so the record is written now and later checks can
  // use it instead of times.
  RecordSources(unit, TakeSources(unit));
  return true;
}

std::vector<imagefile::SourceState> TakeSources(const ResultUnit& unit)
{
  return imagefile::TakeSources(unit.Sources);
}

void RecordSources(const ResultUnit& unit, const std::vector<imagefile::SourceState>& taken)
{
  std::string error;
  if (!imagefile::WriteResultSources(unit.Record, taken, error)) std::cout << error << std::endl;
}

void AddSources(std::vector<std::string>& sources, const std::vector<std::string>& more)
{
  // The search covers names just added, so repeats within more are dropped too; names are compared
  // as text, so two spellings of one path both stay.
  for (const std::string& name : more)
    if (std::find(sources.begin(), sources.end(), name) == sources.end()) sources.push_back(name);
}

}  // namespace baesteps
