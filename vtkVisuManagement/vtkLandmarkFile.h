// The landmark file of a landmark manager, as plain records: parsing and
// formatting without any view or VTK object, so that a hostile file can be
// checked in full before the manager is touched.
//
// Current layout: the line "LANDMARK MANAGER FILE 1.4", the number of
// landmarks, then per landmark its name, position, colour, scale, number of
// flags, one "name value" line per flag and an empty line.  Older layout:
// whitespace-separated numbers N, F, then per landmark x y z and F flag
// values.  Numbers are read and written in the C locale whatever the
// process locale; CR LF line ends are accepted.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARKFILE_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARKFILE_H

#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace landmarkfile
{
constexpr const char* Header = "LANDMARK MANAGER FILE 1.4";

struct Record
{
  std::string Name;
  double Position[3] = { 0, 0, 0 };
  double Color[3] = { 0, 0, 0 };
  double Scale = 2;
  std::vector<std::pair<std::string, double>> Flags;
};

enum class Layout
{
  Current,
  Older
};

enum class Outcome
{
  Complete,
  // Current layout: a count, name, position or colour could not be read;
  // older layout: the stream failed before a coordinate.  The records
  // before the failure are kept.
  ReadError
};

struct Contents
{
  Layout FileLayout = Layout::Current;
  Outcome Result = Outcome::Complete;
  std::vector<Record> Records;
};

// Parses a whole file.  Older-layout flags are named flag-0, flag-1 ...
Contents Parse(std::istream& in);

// Parses the older layout alone.
Contents ParseOlder(std::istream& in);

// A real number with six significant digits, as printf's %g in the C locale.
std::string FormatNumber(double value);

// The whole text of a file holding these records in the current layout.
std::string Format(const std::vector<Record>& records);
}

#endif
