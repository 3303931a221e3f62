// Whether stored results of the atrophy steps may be used again: each must
// read whole, and must have been made from the files it is made from as they
// are now.  A result cut short or changed is named and made again by its
// step, instead of stopping every later step that reads it; a result made
// from an image rewritten since (Rotate, an import that replaced it) is made
// again with the steps after it.
#pragma once

#include "vox/imagefile/ResultSources.h"

#include <string>
#include <vector>

namespace baesteps {

// True when the file reads whole as what its name says: a transformation
// (".trsf"), a table of classification parameters (".txt") or an image;
// otherwise false with the reason.  A file found to read is not read again
// while it stays unchanged.
bool ResultReads(const std::string& name, std::string& why);

// Every result exists and reads.  One that exists but does not read is
// named on the standard output as made again.
bool ResultsRead(const std::vector<std::string>& names);

// The files a step writes together, the record kept beside them and the
// files they are made from: the exam dates' images, and the earlier results
// read, so that a result made again makes the ones after it stale too.
struct ResultUnit {
  std::vector<std::string> Files;
  std::string Record;
  std::vector<std::string> Sources;
};

// Every file of the unit reads and its sources are the files it was made
// from (SourcesCurrent).
bool Reusable(const ResultUnit& unit);

// The unit's record names these sources, each unchanged since.  Results
// stored before records were kept have none: they count as made from their
// sources when none of the sources that exist was written after them, and
// get their record then.
bool SourcesCurrent(const ResultUnit& unit);

// The unit's sources as a step finds them before it reads them: the record
// is written from these, so that a source replaced while the step ran
// leaves the unit stale.
std::vector<imagefile::SourceState> TakeSources(const ResultUnit& unit);

// Records the unit's sources as taken before the step read them, once its
// files are in place (last, so that a step stopped half-way leaves nothing
// trusted); a failure is traced, and the unit is then made again next time.
void RecordSources(const ResultUnit& unit, const std::vector<imagefile::SourceState>& taken);

// While one lives, the units found stale whose files are all there (results
// that their step will make again) are noted with the reason, once each:
// the process panel shows them.
class StaleResults
{
public:
  StaleResults();
  ~StaleResults();
  StaleResults(const StaleResults&) = delete;
  StaleResults& operator=(const StaleResults&) = delete;
  // One line per result: "<file> will be made again (<why>)."
  const std::vector<std::string>& Lines() const { return m_Lines; }
  void Note(const std::string& line);

private:
  std::vector<std::string> m_Lines;
  StaleResults* m_Outer;
};

// The sources of several units in one list, each file once, in order.
void AddSources(std::vector<std::string>& sources, const std::vector<std::string>& more);

}  // namespace baesteps
