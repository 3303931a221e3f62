#include "vtkVisuManagement/vtkLandmarkFile.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace landmarkfile
{
namespace
{
// Reads a number as the C library's stream extraction does, in the C locale.
bool readNumber(std::istream& in, double& value)
{
  double v = 0;
  if (!(in >> v)) return false;
  value = v;
  return true;
}

bool readCount(std::istream& in, unsigned long long& count)
{
  // A count is read as a number so that "-1" or "1e99" is refused rather
  // than wrapped.
  double v = 0;
  if (!(in >> v) || !(v >= 0) || v != std::floor(v) || v > 1e15) return false;
  count = static_cast<unsigned long long>(v);
  return true;
}

// Reads one value or, when it cannot, clears the stream's failure so that
// parsing continues with the next text, and gives the default.
double readOrDefault(std::istream& in, double fallback)
{
  double v = 0;
  if (in >> v) return v;
  if (!in.eof()) in.clear();
  return fallback;
}
}

Contents ParseOlder(std::istream& in)
{
  in.imbue(std::locale::classic());
  Contents out;
  out.FileLayout = Layout::Older;
  double n = 0, f = 0;
  if (!readNumber(in, n)) n = 0;
  if (!readNumber(in, f)) f = 0;
  // Counts below one (or not numbers) read no landmark and no flag.
  for (double i = 0; i < n; ++i)
  {
    Record r;
    for (double& coordinate : r.Position)
    {
      // A failed stream before any coordinate, or a last coordinate that
      // could not be read, ends the reading with an error; the landmarks
      // read before are kept.
      if (!in || !(in >> coordinate))
      {
        out.Result = Outcome::ReadError;
        return out;
      }
    }
    // Values that cannot be read count as 0; once the text is used up no
    // more flags are made, so a huge count allocates nothing.
    for (double k = 0; k < f && in; ++k)
    {
      double value = 0;
      if (!(in >> value)) value = 0;
      r.Flags.emplace_back("flag-" + std::to_string(static_cast<long long>(k)), value);
    }
    out.Records.push_back(std::move(r));
  }
  return out;
}

Contents Parse(std::istream& in)
{
  in.imbue(std::locale::classic());
  std::string first;
  std::getline(in, first);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first.size() > 1023) first.resize(1023);
  if (first != Header)
  {
    in.clear();
    in.seekg(0);
    return ParseOlder(in);
  }

  Contents out;
  unsigned long long n = 0;
  if (!readCount(in, n))
  {
    out.Result = Outcome::ReadError;
    return out;
  }
  for (unsigned long long i = 0; i < n; ++i)
  {
    Record r;
    bool ok = static_cast<bool>(in >> r.Name);
    for (double& v : r.Position) ok = ok && readNumber(in, v);
    for (double& v : r.Color) ok = ok && readNumber(in, v);
    if (!ok)
    {
      out.Result = Outcome::ReadError;
      return out;
    }
    r.Scale = readOrDefault(in, 2);
    double flagCount = readOrDefault(in, 0);
    for (double k = 0; k < flagCount && in; ++k)
    {
      std::string name;
      if (!(in >> name)) break;
      r.Flags.emplace_back(name, readOrDefault(in, 0));
    }
    out.Records.push_back(std::move(r));
  }
  return out;
}

std::string FormatNumber(double value)
{
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os.precision(6);
  os << value;
  return os.str();
}

std::string Format(const std::vector<Record>& records)
{
  std::string text = std::string(Header) + "\n" + std::to_string(records.size()) + "\n";
  for (const Record& r : records)
  {
    text += r.Name + "\n";
    for (double v : r.Position) text += FormatNumber(v) + " ";
    text += "\n";
    for (double v : r.Color) text += FormatNumber(v) + " ";
    text += "\n" + FormatNumber(r.Scale) + "\n" + std::to_string(r.Flags.size()) + "\n";
    for (const auto& flag : r.Flags) text += flag.first + " " + FormatNumber(flag.second) + "\n";
    text += "\n";
  }
  return text;
}
}
