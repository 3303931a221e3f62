// Position and attribute files of a meta dataset (see vtkMetaDataSet.h).
//
// The two header lines are read as text lines (a CR before the LF dropped),
// the numbers after them as white-space separated tokens in the C locale.
// What the header announces is checked against what the rest of the file
// can hold before anything is reserved: a short file announcing billions of
// tuples costs no memory.  A tuple cut short by the end of the file, or by
// a token that is no number, is dropped and reading stops there.

#include "vtkDataManagement/vtkMetaDataSet.h"

#include <vtkCellData.h>
#include <vtkErrorCode.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxWordLength = 255;
constexpr size_t kMaxKeptLineLength = 4096;

// One attribute or position file, opened, with its two header lines read.
struct AttributeFile {
  std::ifstream in;
  std::string word;
  uint32_t k = 0, n = 0, c = 0;
  bool headerComplete = false;  // K, N and C all present and valid
  uint64_t bytesLeft = 0;       // after the header lines

  explicit AttributeFile(const char* fileName)
  {
    if (fileName) in.open(fileName, std::ios::binary);
    in.imbue(std::locale::classic());
  }
  bool isOpen() const { return in.is_open(); }

  // At most this many numbers can follow the header: each takes one
  // character and all but the last a separator.
  uint64_t maxNumbersLeft() const { return bytesLeft / 2 + 1; }

  void readHeader();
};

// One line without its end-of-line characters; only the first
// kMaxKeptLineLength characters of a longer line are kept.
std::string readLine(std::istream& in)
{
  std::string line;
  for (int ch = in.get(); ch != EOF && ch != '\n'; ch = in.get())
    if (line.size() < kMaxKeptLineLength) line.push_back(static_cast<char>(ch));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  in.clear(in.rdstate() & ~std::ios::failbit);  // a last line without LF is a line
  return line;
}

bool parseUnsigned32(const std::string& token, uint32_t& value)
{
  if (token.empty() || token.size() > 10) return false;
  uint64_t parsed = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (parsed > std::numeric_limits<uint32_t>::max()) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

// The first word of a header line, cut to its first kMaxWordLength characters.
std::string firstWord(const std::string& line)
{
  std::istringstream tokens(line);
  std::string word;
  tokens >> word;
  if (word.size() > kMaxWordLength) word.resize(kMaxWordLength);
  return word;
}

void AttributeFile::readHeader()
{
  std::streamoff size = -1;
  if (in.seekg(0, std::ios::end)) size = in.tellg();
  in.seekg(0, std::ios::beg);

  std::istringstream line1(readLine(in)), line2(readLine(in));
  std::string kToken, nToken, cToken;
  line1 >> word >> kToken;
  line2 >> nToken >> cToken;
  if (word.size() > kMaxWordLength) word.resize(kMaxWordLength);
  headerComplete = parseUnsigned32(kToken, k) && parseUnsigned32(nToken, n) && parseUnsigned32(cToken, c);

  const std::streamoff here = in.tellg();
  bytesLeft = (size >= 0 && here >= 0 && size > here) ? static_cast<uint64_t>(size - here) : 0;
}

bool isPosition(const std::string& word)
{
  static const char kPosition[] = "position";
  if (word.size() != sizeof kPosition - 1) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != kPosition[i]) return false;
  return true;
}

// Whether fileName could be opened for writing, without creating, emptying
// or changing it.
bool canOpenForWriting(const char* fileName)
{
  if (!fileName || !*fileName) return false;
  const int fd = ::open(fileName, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != ENOENT) return false;
  std::string folder(fileName);
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Reports message as a warning of self and throws code.
[[noreturn]] void refuse(vtkObject* self, const std::string& message, vtkErrorCode::ErrorIds code)
{
  vtkWarningWithObjectMacro(self, << message << "\n");
  throw code;
}

// The point set an attribute or position file goes into, with the file's
// header read; refuses a file that does not open and a dataset that is no
// point set.
vtkPointSet* openOnPointSet(vtkObject* self, vtkDataSet* dataset, AttributeFile& file)
{
  if (!file.isOpen()) refuse(self, "File not found", vtkErrorCode::FileNotFoundError);
  auto* pointSet = vtkPointSet::SafeDownCast(dataset);
  if (!pointSet) refuse(self, "this DataSet dows not handle this type of attributes", vtkErrorCode::UserError);
  file.readHeader();
  return pointSet;
}

}  // namespace

void vtkMetaDataSet::ReadData(const char* fileName)
{
  if (!DataSet) return;
  std::string word;
  {
    AttributeFile file(fileName);
    if (!file.isOpen()) refuse(this, "File not found", vtkErrorCode::FileNotFoundError);
    word = firstWord(readLine(file.in));
  }
  if (isPosition(word))
    ReadPosition(fileName);
  else
    ReadDataInternal(fileName);
}

void vtkMetaDataSet::ReadPosition(const char* fileName)
{
  AttributeFile file(fileName);
  vtkPointSet* pointSet = openOnPointSet(this, DataSet, file);
  if (!file.headerComplete || file.c != 3)
    refuse(this, "Wrong dimension for this type of data", vtkErrorCode::UserError);
  const vtkIdType points = pointSet->GetNumberOfPoints();
  if (static_cast<vtkIdType>(file.n) < points)
    refuse(this, "Cannot assign these data : does not match the number of points in dataset", vtkErrorCode::UserError);
  vtkPoints* coordinates = pointSet->GetPoints();
  if (!coordinates) return;
  double xyz[3];
  for (vtkIdType i = 0; i < points; ++i) {
    if (!(file.in >> xyz[0] >> xyz[1] >> xyz[2])) break;
    coordinates->SetPoint(i, xyz);
  }
  coordinates->Modified();
  pointSet->Modified();
}

void vtkMetaDataSet::ReadDataInternal(const char* fileName)
{
  AttributeFile file(fileName);
  vtkPointSet* pointSet = openOnPointSet(this, DataSet, file);
  // C becomes a VTK component count (an int), N x C a VTK value count.
  // VTK keeps one double per component for every array, so C is also held
  // to what the rest of the file can hold: a file that cannot hold one
  // tuple has no shape to give.
  vtkIdType values = 0;
  if (!file.headerComplete || file.n == 0 || file.c == 0 || file.c > static_cast<uint32_t>(INT_MAX) ||
      file.c > file.maxNumbersLeft() ||
      __builtin_mul_overflow(static_cast<vtkIdType>(file.n), static_cast<vtkIdType>(file.c), &values))
    refuse(this, "Wrong dimension for this type of data", vtkErrorCode::UserError);
  const bool onPoints = file.k == 1;
  const vtkIdType needed = onPoints ? pointSet->GetNumberOfPoints() : pointSet->GetNumberOfCells();
  if (static_cast<vtkIdType>(file.n) < needed)
    refuse(this,
        std::string(onPoints ? "Number of points (" : "Number of cells (") + std::to_string(needed) +
            ") don't match the data (" + std::to_string(file.n) + ")",
        vtkErrorCode::UserError);

  auto array = vtkSmartPointer<vtkFloatArray>::New();
  array->SetName(file.word.c_str());
  array->SetNumberOfComponents(static_cast<int>(file.c));
  // Reserve what the file can hold at most, not what it announces.
  const uint64_t tuples = std::min<uint64_t>(file.n, file.maxNumbersLeft() / file.c);
  array->Allocate(static_cast<vtkIdType>(tuples * file.c), 1000);
  std::vector<float> tuple(file.c);
  for (uint32_t t = 0; t < file.n; ++t) {
    uint32_t read = 0;
    while (read < file.c && file.in >> tuple[read]) ++read;
    if (read < file.c) break;
    array->InsertNextTypedTuple(tuple.data());
  }

  vtkDataSetAttributes* data = onPoints ? static_cast<vtkDataSetAttributes*>(pointSet->GetPointData())
                                        : static_cast<vtkDataSetAttributes*>(pointSet->GetCellData());
  data->AddArray(array);
  if (file.c == 3) data->SetVectors(array);
  if (file.c == 6) data->SetTensors(array);
  pointSet->Modified();
}

void vtkMetaDataSet::WriteData(const char* fileName, const char* arrayName)
{
  if (!DataSet) return;
  if (!canOpenForWriting(fileName)) refuse(this, "File not found", vtkErrorCode::FileNotFoundError);
  if (GetArray(arrayName)) refuse(this, "Not available yet...", vtkErrorCode::UserError);
  refuse(this, "Data not found", vtkErrorCode::FileNotFoundError);
}
