#include "modules/BrainAtrophyEvaluator/StepsResults.h"

#include "modules/BrainAtrophyEvaluator/StepsFiles.h"

#include "tarn/EmMatrix.h"
#include "tarn/Matrix4.h"
#include "vox/imagefile/FileIdentity.h"
#include "vox/imagefile/FileSystem.h"
#include "vox/imagefile/ResultSources.h"

#include <algorithm>

#include <iostream>
#include <map>

namespace baesteps {

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The files found to read, as they were then: a result is read whole once
// per content, not at every check of the steps and the panel.
std::map<std::string, imagefile::FileIdentity>& filesThatRead()
{
  static std::map<std::string, imagefile::FileIdentity> files;
  return files;
}

}  // namespace

bool ResultReads(const std::string& name, std::string& why)
{
  const imagefile::FileIdentity identity = imagefile::IdentifyFile(name);
  if (!identity.exists) {
    why = "missing file " + name;
    return false;
  }
  const auto known = filesThatRead().find(name);
  if (known != filesThatRead().end() && imagefile::SameFile(known->second, identity)) return true;
  try {
    if (endsWith(name, ".trsf")) {
      tarn::Matrix4 matrix;
      if (!matrix.Read(name)) {
        why = "not a transformation";
        return false;
      }
    } else if (endsWith(name, "covariancesPure.txt") || endsWith(name, "covariancesPVE.txt")) {
      tarn::EmCovarianceMatrix::load(name);
    } else if (endsWith(name, ".txt")) {
      tarn::EmMatrix table;
      table.load(name);
    } else {
      ReadKestrane(name);
    }
  } catch (const std::exception& error) {
    why = Describe(error);
    return false;
  }
  filesThatRead()[name] = identity;
  return true;
}

bool ResultsRead(const std::vector<std::string>& names)
{
  for (const std::string& name : names) {
    if (!imagefile::IsReadableFile(name)) return false;
    std::string why;
    if (!ResultReads(name, why)) {
      std::cout << "The result " << name << " does not read (" << why << "): it is made again" << std::endl;
      return false;
    }
  }
  return true;
}

bool Reusable(const ResultUnit& unit)
{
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
      if (written.seconds > made.seconds || (written.seconds == made.seconds && written.nanoseconds > made.nanoseconds))
        return false;
    }
  }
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
  for (const std::string& name : more)
    if (std::find(sources.begin(), sources.end(), name) == sources.end()) sources.push_back(name);
}

}  // namespace baesteps
