#include "modules/BrainAtrophyEvaluator/StepsFiles.h"

#include "vox/Exception.h"
#include "vox/TclString.h"
#include "vox/imagefile/FileSystem.h"

#include <cstdio>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace baesteps {

std::unique_ptr<vox::Kestrane> ReadKestrane(const std::string& name, bool headerOnly)
{
  return std::make_unique<vox::Kestrane>(TclString(name.c_str()), headerOnly);
}

std::unique_ptr<vox::Kestrane> ReadImage(const std::string& name)
{
  if (!imagefile::IsReadableFile(name)) throw vox::Exception("baesteps::ReadImage", "missing file " + name);
  try {
    return ReadKestrane(name);
  } catch (const std::exception& error) {
    throw vox::Exception("baesteps::ReadImage", "cannot read " + name + " (" + Describe(error) + ")");
  }
}

void ReadMatrix(const std::string& name, tarn::Matrix4& matrix)
{
  if (!matrix.Read(name))
    throw vox::Exception("baesteps::ReadMatrix", "cannot read the transformation file " + name);
}

std::string Describe(const std::exception& error)
{
  if (const auto* voxError = dynamic_cast<const vox::Exception*>(&error)) {
    std::ostringstream text;
    voxError->print(text);
    std::string line = text.str();
    for (char& c : line)
      if (c == '\n') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  return error.what();
}

OutputBatch::~OutputBatch()
{
  for (const auto& file : files_) std::remove(file.first.c_str());
}

std::string OutputBatch::TemporaryName(const std::string& finalName)
{
  static unsigned counter = 0;
  const std::string::size_type slash = finalName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : finalName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
  return folder + ".part" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "-" + base;
}

std::string OutputBatch::Stage(const std::string& finalName)
{
  const std::string temporary = TemporaryName(finalName);
  Add(temporary, finalName);
  return temporary;
}

void OutputBatch::Add(const std::string& temporaryName, const std::string& finalName)
{
  files_.emplace_back(temporaryName, finalName);
}

std::string OutputBatch::StagedName(const std::string& finalName) const
{
  for (const auto& file : files_)
    if (file.second == finalName) return file.first;
  throw vox::Exception("baesteps::OutputBatch::StagedName", "nothing staged for " + finalName);
}

void OutputBatch::Commit()
{
  std::vector<vox::Replacement> replacements;
  for (const auto& [staged, finalName] : files_)
    replacements.push_back({staged, finalName, TemporaryName(finalName)});
  std::string error;
  bool oldFileKept = false;
  if (!vox::ReplaceEach(replacements, rename_, error, oldFileKept))
    throw vox::Exception("baesteps::OutputBatch::Commit", error);
  files_.clear();
}

}  // namespace baesteps
