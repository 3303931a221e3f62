/*
 * Holds an image in memory and moves it to and from files through a C image library. Reading fills
 * a library record, from which the object copies the header and takes over the voxel buffer;
 * writing lends buffer and comments to a record and takes them back before the record is freed.
 * Voxels are therefore allocated and released through one matching pair of functions. Vectorial
 * images are kept either interlaced or plane by plane, and header keys live in an array of comment
 * strings that the object owns.
 */
#include "vox/BaseKestrane.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace vox {

namespace {

const char* const kFileLocation = "BaseKestrane::BaseKestrane(const char *, bool, VECTORIAL_MODE)";
const char* const kDimensionLocation =
    "BaseKestrane::BaseKestrane(unsigned int, unsigned int, unsigned int, void *, unsigned int, "
    "unsigned int, WORD_KIND, SIGN";
const char* const kCopyLocation = "BaseKestrane::BaseKestrane(const BaseKestrane&)";

// Before anything is read, buffers filled by the image-file library must be
// ones this class can release.
struct AllocatorsAtStartUp {
  // Runs during static initialization through the object defined right after the struct. Buffers
  // made by the library then come from new[] and can be released with delete[].
  AllocatorsAtStartUp()
  {
    setImageAllocators(&BaseKestrane::allocateBytes, &BaseKestrane::releaseBytes);
    initSupportedFileFormat();
  }
} allocatorsAtStartUp;

// Frees a library record on every path.
struct RecordHolder {
  _image* record;
  // Runs when the holder leaves scope, also after an exception. Whoever keeps the voxel buffer
  // must set record->data to null first.
  ~RecordHolder() { _freeImage(record); }
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// After leading blanks, the string begins with key followed by the end, a
// blank or '='.  Returns the position after the key, or null.
const char* matchKey(const char* text, const char* key)
{
  while (isBlank(*text)) ++text;
  const size_t length = std::strlen(key);
  if (std::strncmp(text, key, length) != 0) return nullptr;
  // Looks at the character after the key, so that a key does not match a longer one: "AB" matches
  // "AB=1", "AB 1" and "AB", but not "ABC=1".
  const char next = text[length];
  if (next != '\0' && !isBlank(next) && next != '=') return nullptr;
  return text + length;
}

// Returns null when memory runs out, and the callers turn that into NotEnoughMemory with their own
// location. The copy comes from new[], so it is released with delete[].
char* duplicate(const char* text)
{
  const size_t length = std::strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// Moves the components of `voxels` voxels between the interlaced layout
// (component c of voxel i at i * v + c) and one plane per component (at
// c * voxels + i).
template <class Word>
void scatterWords(const unsigned char* source, unsigned char* target, size_t voxels, unsigned v,
                  bool toPlanes)
{
  const Word* in = reinterpret_cast<const Word*>(source);
  Word* out = reinterpret_cast<Word*>(target);
  for (unsigned c = 0; c < v; ++c)
    for (size_t i = 0; i < voxels; ++i) {
      // With 4 voxels of 3 components, component 1 of voxel 2 sits at 2 * 3 + 1 = 7 interlaced and
      // at 1 * 4 + 2 = 6 in planes.
      if (toPlanes) out[c * voxels + i] = in[i * v + c];
      else out[i * v + c] = in[c * voxels + i];
    }
}

// Source and target must be separate buffers of equal size: words are written to places that have
// not been read yet, so reordering in place would destroy data.
void reorder(const void* source, void* target, size_t voxels, unsigned v, unsigned wordBytes,
             bool toPlanes)
{
  auto in = static_cast<const unsigned char*>(source);
  auto out = static_cast<unsigned char*>(target);
  // Only the width matters, as words are copied and never computed with. A float travels as
  // uint32_t with its bits unchanged. Widths without a matching integer type fall to the byte
  // copy, which gives the same layout more slowly.
  switch (wordBytes) {
    case 1: scatterWords<uint8_t>(in, out, voxels, v, toPlanes); return;
    case 2: scatterWords<uint16_t>(in, out, voxels, v, toPlanes); return;
    case 4: scatterWords<uint32_t>(in, out, voxels, v, toPlanes); return;
    case 8: scatterWords<uint64_t>(in, out, voxels, v, toPlanes); return;
    default:
      for (unsigned c = 0; c < v; ++c)
        for (size_t i = 0; i < voxels; ++i) {
          const size_t planar = (c * voxels + i) * wordBytes, interlaced = (i * v + c) * wordBytes;
          std::memcpy(out + (toPlanes ? planar : interlaced), in + (toPlanes ? interlaced : planar),
                      wordBytes);
        }
  }
}

// A null or empty name, "-" and ">" all stand for standard output.
bool isStandardStream(const char* name)
{
  return !name || !*name || std::strcmp(name, "-") == 0 || std::strcmp(name, ">") == 0;
}

// Whether the library can create `name` for writing: the same open it uses,
// abandoned at once so that nothing is left on disk.
bool canCreate(const char* name)
{
  _image* probe = _initImage();
  // Running out of memory says nothing about the file, so the answer is yes and the caller goes on
  // to report a different error.
  if (!probe) return true;
  _openImageForWriting(probe, name);
  const bool opened = probe->stream != nullptr;
  _finishImageWrites(probe, 0);
  _freeImage(probe);
  return opened;
}

}  // namespace

// Defines both constructors of an exception. The first takes the fixed message. The second appends
// the detail to the told text, as in "unable to write image data: reason", and falls back to the
// fixed message when the detail is empty.
#define VOX_DEFINE_BASEKESTRANE_EXCEPTION_TOLD(Name, message, told)                       \
  BaseKestrane::Name::Name(const std::string& location) : Exception(location, message) {} \
  BaseKestrane::Name::Name(const std::string& location, const std::string& detail)        \
      : Exception(location, detail.empty() ? std::string(message) : std::string(told) + ": " + detail) {}
// For the exceptions whose message reads the same with and without a detail.
#define VOX_DEFINE_BASEKESTRANE_EXCEPTION(Name, message) VOX_DEFINE_BASEKESTRANE_EXCEPTION_TOLD(Name, message, message)
VOX_DEFINE_BASEKESTRANE_EXCEPTION(ImageNotFound, "unable to open kestrane file")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(UnknownImageType,
                                  "unknown image type (known types are KESTRANE4, GIF, IRIS ans ANALYZE)")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(InvalidHeader, "invalid kestrane header")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(InvalidData, "truncated image data")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(InvalidSize, "an image size cannot be null in one dimension")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(NotEnoughMemory, "unable to allocate memory")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(
    InvalidVectorialMode,
    "attempt to set a scalar mode to a vectorial image or a vectorial mode to a scalar image")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(InvalidVoxelSize, "voxel size cannot be null or negative")
VOX_DEFINE_BASEKESTRANE_EXCEPTION(UnableToCreateFile, "unable to open image file for writting")
// With the system's reason told after it, the guess at a full disk goes.
VOX_DEFINE_BASEKESTRANE_EXCEPTION_TOLD(UnableToWriteHeader, "unable to write image header (no space left on device?)",
                                       "unable to write image header")
VOX_DEFINE_BASEKESTRANE_EXCEPTION_TOLD(UnableToWriteData, "unable to write image data (no space left on device?)",
                                       "unable to write image data")
#undef VOX_DEFINE_BASEKESTRANE_EXCEPTION
#undef VOX_DEFINE_BASEKESTRANE_EXCEPTION_TOLD

void* BaseKestrane::allocateBytes(size_t size)
{
  // Reports failure as null instead of throwing, because the function is also called from C code
  // that cannot pass an exception on.
  return new (std::nothrow) unsigned char[size];
}

void BaseKestrane::releaseBytes(void* pointer)
{
  // The cast restores the type used in allocateBytes, as delete[] needs it. A null pointer is
  // allowed and does nothing.
  delete[] static_cast<unsigned char*>(pointer);
}

// ---- Construction -----------------------------------------------------------

BaseKestrane::BaseKestrane(const char* name, bool headerOnly, VECTORIAL_MODE wanted,
                           VECTORIAL_MODE inFile)
{
  // Set again before reading, since the buffer read here ends up in data and is later released by
  // releaseBytes.
  setImageAllocators(&allocateBytes, &releaseBytes);
  // From here on the record is freed on leaving the constructor, by return or by exception. If
  // readHeader throws, there is no record yet.
  RecordHolder holder{readHeader(name)};
  _image* record = holder.record;

  xdim = record->xdim; ydim = record->ydim; zdim = record->zdim;
  vdim = record->vdim;
  wordBytes = record->wordSize;
  vx = static_cast<float>(record->vx);
  vy = static_cast<float>(record->vy);
  vz = static_cast<float>(record->vz);
  translation[0] = record->tx; translation[1] = record->ty; translation[2] = record->tz;
  // The header stores the rotation as a vector, the object as a matrix.
  const double rotationVector[3] = {record->rx, record->ry, record->rz};
  RotVec3DToRotMat3D(rotationVector, rotation);
  transformed = record->tx != 0 || record->ty != 0 || record->tz != 0 || record->rx != 0 ||
                record->ry != 0 || record->rz != 0;
  // Needs voxel sizes, translation and rotation, so it comes after all three. It can set
  // transformed but does not clear it.
  computeTransformMatrix();
  wordKind = record->wordKind;
  vectorialMode = record->vectorialMode;
  sign = record->sign;
  format = record->format;
  // Takes copies, because the record keeps its own strings and frees them.
  copyComments(record->comments, record->commentCount, kFileLocation);

  // A constructor that throws does not run the destructor, so the comments copied above have to be
  // released by hand. The voxels still belong to the record at this point and go with the holder.
  try {
    if (headerOnly) {
      imageStreamClose(record);
    } else if (record->stream) {
      int result;
      // Compares the layout in the file with the one wanted. When they differ, the components are
      // rearranged while reading; when they agree, or with a single component, the buffer is read
      // as it stands.
      if (vdim > 1 && inFile == VM_NON_INTERLACED && wanted != VM_NON_INTERLACED) {
        result = _readPlanesAsInterlaced(record);
      } else if (vdim > 1 && inFile != VM_NON_INTERLACED && wanted == VM_NON_INTERLACED) {
        vectorialMode = VM_NON_INTERLACED;
        result = _readImageAsPlanes(record);
      } else {
        if (vdim > 1 && inFile == VM_NON_INTERLACED && wanted == VM_NON_INTERLACED)
          vectorialMode = VM_NON_INTERLACED;
        result = _readImageBuffer(record);
      }
      if (result < 0) throw InvalidData(kFileLocation);
      imageStreamClose(record);
    }
  } catch (...) {
    releaseComments();
    throw;
  }
  // Ownership passes here, once nothing can fail any more. Clearing record->data keeps the holder
  // from freeing the buffer just taken.
  data = record->data;
  record->data = nullptr;
}

BaseKestrane::BaseKestrane(unsigned x, unsigned y, unsigned z, void* buffer, unsigned v,
                           unsigned wordSize, WORD_KIND kind, SIGN sgn, float sx, float sy,
                           float sz)
{
  // Checked before taking the buffer, so that a refused image leaves the
  // caller its buffer.
  if (!(sx > 0) || !(sy > 0) || !(sz > 0)) throw InvalidVoxelSize(kDimensionLocation);
  if (x == 0 || y == 0 || z == 0 || v == 0 || wordSize == 0) throw InvalidSize(kDimensionLocation);
  xdim = x; ydim = y; zdim = z; vdim = v;
  wordBytes = wordSize;
  wordKind = kind;
  sign = sgn;
  // One component means scalar, more mean interlaced; planes can be chosen afterwards with
  // setVectorialMode.
  vectorialMode = v == 1 ? VM_SCALAR : VM_INTERLACED;
  vx = sx; vy = sy; vz = sz;
  scaledIdentity(rotation, 1.0);
  computeTransformMatrix();
  // From now on the destructor releases the buffer with delete[] on unsigned char, so it must have
  // been allocated to match, for instance by allocateBytes.
  data = buffer;
}

// Makes a deep copy: comments and voxels get their own memory, so neither object depends on the
// other's lifetime. A source without voxels gives a copy without voxels.
BaseKestrane::BaseKestrane(const BaseKestrane& source)
    : rotation(source.rotation),
      transformed(source.transformed),
      xdim(source.xdim), ydim(source.ydim), zdim(source.zdim), vdim(source.vdim),
      vx(source.vx), vy(source.vy), vz(source.vz),
      wordBytes(source.wordBytes),
      wordKind(source.wordKind),
      sign(source.sign),
      vectorialMode(source.vectorialMode),
      format(source.format)
{
  for (int i = 0; i < 3; ++i) translation[i] = source.translation[i];
  computeTransformMatrix();
  copyComments(source.comments_, source.commentCount_, kCopyLocation);
  if (source.data) {
    // Both the size computation and the allocation may throw. The destructor does not run then, so
    // the comments are released here.
    try {
      const size_t bytes = bufferBytes();
      data = new unsigned char[bytes];
      std::memcpy(data, source.data, bytes);
    } catch (...) {
      releaseComments();
      throw;
    }
  }
}

BaseKestrane::~BaseKestrane()
{
  releaseBytes(data);
  releaseComments();
}

void BaseKestrane::copyComments(char* const* comments, uint32_t count, const char* location)
{
  if (!comments || count == 0) return;
  // The trailing parentheses set the pointers to null. If a later copy fails, releaseComments can
  // then walk the whole array, as delete[] ignores the entries not yet filled.
  comments_ = new (std::nothrow) char*[count]();
  if (!comments_) throw NotEnoughMemory(location);
  commentCount_ = count;
  for (uint32_t i = 0; i < count; ++i) {
    // Null entries stay null and keep their place, so the indices match those of the source.
    if (!comments[i]) continue;
    comments_[i] = duplicate(comments[i]);
    if (!comments_[i]) {
      releaseComments();
      throw NotEnoughMemory(location);
    }
  }
}

// Leaves null and zero behind, so a second call does nothing and new comments can be added
// afterwards.
void BaseKestrane::releaseComments()
{
  if (comments_)
    for (uint32_t i = 0; i < commentCount_; ++i) delete[] comments_[i];
  delete[] comments_;
  comments_ = nullptr;
  commentCount_ = 0;
}

// ---- Buffer -----------------------------------------------------------------

size_t BaseKestrane::bufferBytes() const
{
  size_t bytes = 1;
  for (size_t factor : {size_t(xdim), size_t(ydim), size_t(zdim), size_t(vdim), size_t(wordBytes)}) {
    // Divides before multiplying, so the product cannot wrap round to a small number and yield a
    // buffer shorter than the image. The test for zero guards the division; a zero dimension
    // simply gives zero bytes.
    if (factor != 0 && bytes > SIZE_MAX / factor) throw std::bad_alloc();
    bytes *= factor;
  }
  return bytes;
}

void BaseKestrane::allocate()
{
  // Computed before the old buffer goes, so dimensions too large to address throw while the image
  // is still intact.
  const size_t bytes = bufferBytes();
  releaseBytes(data);
  // If the allocation below throws, data must not keep pointing at released memory, or the
  // destructor would release it twice.
  data = nullptr;
  data = new unsigned char[bytes]();
}

void BaseKestrane::deallocate()
{
  releaseBytes(data);
  data = nullptr;
}

// Swaps the pointer and releases nothing: the old buffer now belongs to the caller, the new one to
// the image.
void* BaseKestrane::setData(void* buffer)
{
  void* previous = data;
  data = buffer;
  return previous;
}

void BaseKestrane::setVectorialMode(VECTORIAL_MODE mode)
{
  // Scalar goes with one component and the two vectorial modes with several. Only the label
  // changes; interlace and deinterlace also move the voxels.
  const bool accepted = vdim == 1 ? mode == VM_SCALAR
                                  : (mode == VM_INTERLACED || mode == VM_NON_INTERLACED);
  if (!accepted) throw InvalidVectorialMode("BaseKestrane::setVectorialMode");
  vectorialMode = mode;
}

void BaseKestrane::interlace()
{
  // Nothing to do for scalar images, for a layout that is already interlaced, or without voxels.
  if (vdim < 2 || vectorialMode != VM_NON_INTERLACED || !data) return;
  // The rearranged copy is owned by target until it is complete, so a failed allocation leaves the
  // image unchanged.
  std::unique_ptr<unsigned char[]> target(new unsigned char[bufferBytes()]);
  reorder(data, target.get(), voxelCount(), vdim, wordBytes, false);
  // setData installs the new buffer and returns the old one, which is released at once.
  releaseBytes(setData(target.release()));
  setVectorialMode(VM_INTERLACED);
}

// The reverse of interlace, with the same conditions and the same order of steps; one followed by
// the other restores the original layout.
void BaseKestrane::deinterlace()
{
  if (vdim < 2 || vectorialMode != VM_INTERLACED || !data) return;
  std::unique_ptr<unsigned char[]> target(new unsigned char[bufferBytes()]);
  reorder(data, target.get(), voxelCount(), vdim, wordBytes, true);
  releaseBytes(setData(target.release()));
  setVectorialMode(VM_NON_INTERLACED);
}

// Changes the shape and word type. If the dimensions and word size are unchanged, the buffer and
// its contents stay and only kind and sign are replaced. Otherwise existing voxels are dropped for
// a zeroed buffer of the new size; an image without a buffer stays without one.
void BaseKestrane::resize(unsigned x, unsigned y, unsigned z, unsigned v, unsigned wordSize,
                          WORD_KIND kind, SIGN sgn)
{
  if (x == 0 || y == 0 || z == 0 || v == 0 || wordSize == 0) throw InvalidSize("BaseKestrane::resize");
  wordKind = kind;
  sign = sgn;
  if (x == xdim && y == ydim && z == zdim && v == vdim && wordSize == wordBytes) return;
  xdim = x; ydim = y; zdim = z; vdim = v;
  wordBytes = wordSize;
  if (data) allocate();
}

void BaseKestrane::setWords(WORD_KIND kind, SIGN sgn)
{
  wordKind = kind;
  sign = sgn;
  // The stored words would mean something else under the new type, so the buffer is replaced by a
  // zeroed one of the same size.
  if (data) allocate();
}

void BaseKestrane::setVoxelSize(float sx, float sy, float sz)
{
  // Written as !(s > 0) rather than s <= 0 so that NaN is refused too.
  if (!(sx > 0) || !(sy > 0) || !(sz > 0)) throw InvalidVoxelSize("BaseKestrane::setVoxelSize");
  vx = sx; vy = sy; vz = sz;
}

// ---- Transformation ---------------------------------------------------------

void BaseKestrane::computeTransformMatrix()
{
  const double sizes[3] = {vx, vy, vz};
  for (int i = 0; i < 3; ++i) {
    // Scales column j by the voxel size of axis j, so the matrix takes voxel indices to mm.
    // Without rotation, with sizes 1, 1, 2 and a translation of 5 in x, voxel (3, 0, 4) goes to
    // (8, 0, 8).
    for (int j = 0; j < 3; ++j) matrix.setValue(i, j, rotation(i, j) * sizes[j]);
    matrix.setValue(i, 3, translation[i]);
    matrix.setValue(3, i, 0.0);
  }
  matrix.setValue(3, 3, 1.0);
  const double t2 = translation[0] * translation[0] + translation[1] * translation[1] +
                    translation[2] * translation[2];
  // Only ever sets the flag: an image whose transformation is the identity keeps the value it had
  // before.
  if (t2 > 0 || rotation.angle() > 0) transformed = true;
}

RotMat3D& BaseKestrane::getRotation(RotMat3D& out) const
{
  out = rotation;
  return out;
}

void BaseKestrane::copyTransform(const BaseKestrane& source)
{
  rotation = source.rotation;
  for (int i = 0; i < 3; ++i) translation[i] = source.translation[i];
}

// ---- Files ------------------------------------------------------------------

_image* BaseKestrane::readHeader(const char* name)
{
  int error = 0;
  _image* record = _readImageHeaderAndGetError(name, &error);
  // The library's codes are told apart here: -2 for a file that cannot be opened, -1 for an
  // unknown format. Any other code, or a missing record without a code, counts as a bad header.
  if (error == -2) throw ImageNotFound("BaseKestrane::readHeader");
  if (error == -1) throw UnknownImageType("BaseKestrane::readHeader");
  if (error != 0 || !record) throw InvalidHeader("BaseKestrane::readHeader");
  // The caller owns the record and must free it.
  return record;
}

// Fills a record for the writer. Voxels and comments are lent, not copied, so the caller must
// clear those pointers before _freeImage, as write does.
_image* BaseKestrane::toImageRecord() const
{
  double rotationVector[3];
  // Done before the record exists, so a rotation that cannot be converted leaves nothing to free.
  RotMat3DToRotVec3D(rotation, rotationVector);  // may throw ErrNonRotMat
  _image* record = _initImage();
  if (!record) throw NotEnoughMemory("BaseKestrane::toImageRecord");
  record->xdim = xdim; record->ydim = ydim; record->zdim = zdim; record->vdim = vdim;
  record->wordSize = wordBytes;
  record->wordKind = wordKind;
  record->sign = sign;
  record->vectorialMode = vectorialMode;
  record->vx = vx; record->vy = vy; record->vz = vz;
  record->tx = static_cast<float>(translation[0]);
  record->ty = static_cast<float>(translation[1]);
  record->tz = static_cast<float>(translation[2]);
  record->rx = static_cast<float>(rotationVector[0]);
  record->ry = static_cast<float>(rotationVector[1]);
  record->rz = static_cast<float>(rotationVector[2]);
  record->xo = record->yo = record->zo = 0;
  record->format = format;
  record->byteOrder = IMAGE_UNKNOWN_ENDIAN;
  record->data = data;
  record->comments = comments_;
  record->commentCount = commentCount_;
  return record;
}

void BaseKestrane::write(const char* name)
{
  _image* record = toImageRecord();
  const int result = _writeImage(record, name);
  // The buffer and the comments were only lent: take them back before the
  // record goes, whatever the outcome.
  record->data = nullptr;
  record->comments = nullptr;
  record->commentCount = 0;
  _freeImage(record);
  if (result == 0) return;
  // The file and the system's reason, read before the probe below notes
  // failures of its own.
  char reason[8192];
  const char* part = imageWriteFailurePart();
  // The part may be null when the library names none, so it is tested before the comparison.
  const bool dataFailed = part != nullptr && std::strcmp(part, "data") == 0;
  // Without a recorded reason, the message at least names the target.
  if (imageWriteFailure(reason, sizeof(reason)) == 0)
    std::snprintf(reason, sizeof(reason), "cannot write '%s'", isStandardStream(name) ? "standard output" : name);
  const char* location = "BaseKestrane::write";
  // The tests go from the most definite evidence to the least: a code for a failed open, then a
  // failure in the voxels, then the probe of the target.
  if (result == -1 || result == -2) throw UnableToCreateFile(location, reason);
  // The writer names the part of the file it met the failure in: the
  // voxels, or the stream's end after them, are the data.
  if (result == -4 || result == -5 || dataFailed) throw UnableToWriteData(location, reason);
  // The library reports every failure of a writer alike; a target that
  // cannot even be created is told apart here.
  if (!isStandardStream(name) && !canCreate(name)) throw UnableToCreateFile(location, reason);
  // What remains is a target that could be created but failed before the voxels.
  throw UnableToWriteHeader(location, reason);
}

// ---- Header keys ------------------------------------------------------------

int BaseKestrane::findHeaderKey(const char* key) const
{
  // The first match wins, so a key that occurs twice is read, replaced and removed at its first
  // place.
  for (uint32_t i = 0; i < commentCount_; ++i)
    if (comments_[i] && matchKey(comments_[i], key)) return static_cast<int>(i);
  return -1;
}

// Returns whether the key exists; value may be null to ask just that. Up to n characters are
// copied and then a terminator, so value needs room for n + 1 bytes.
bool BaseKestrane::getHeaderKey(const char* key, char* value, unsigned n) const
{
  const int i = findHeaderKey(key);
  if (i < 0) return false;
  if (!value) return true;
  // Emptied first, so a key stored without '=' yields an empty string and still returns true.
  value[0] = '\0';
  const char* p = matchKey(comments_[i], key);
  while (isBlank(*p)) ++p;
  if (*p != '=') return true;
  ++p;
  while (isBlank(*p)) ++p;
  unsigned copied = 0;
  // Blanks around '=' have been skipped, so "KEY = 12" gives "12". Blanks after the value are
  // kept.
  while (copied < n && p[copied]) {
    value[copied] = p[copied];
    ++copied;
  }
  value[copied] = '\0';
  return true;
}

bool BaseKestrane::removeHeaderKey(const char* key)
{
  const int i = findHeaderKey(key);
  if (i < 0) return false;
  delete[] comments_[i];
  // Moves the later comments down one place, keeping their order. The array itself is not made
  // smaller.
  for (uint32_t j = static_cast<uint32_t>(i); j + 1 < commentCount_; ++j) comments_[j] = comments_[j + 1];
  comments_[commentCount_ - 1] = nullptr;
  --commentCount_;
  return true;
}

// Gives "key=value", or the key alone for a null value. The caller owns the string.
char* BaseKestrane::makeKeyString(const char* key, const char* value) const
{
  std::string text = key;
  if (value) {
    text += '=';
    text += value;
  }
  char* string = duplicate(text.c_str());
  if (!string) throw NotEnoughMemory("BaseKestrane::setHeaderKey");
  return string;
}

bool BaseKestrane::replaceHeaderKey(const char* key, const char* value)
{
  const int i = findHeaderKey(key);
  if (i < 0) return false;
  // A null value leaves the stored comment as it is and still reports the key as found, so
  // setHeaderKey adds no second entry.
  if (!value) return true;
  // Built before the old comment is deleted: a failed allocation keeps the old one, and key or
  // value may even point into it.
  char* string = makeKeyString(key, value);
  delete[] comments_[i];
  comments_[i] = string;
  return true;
}

void BaseKestrane::setHeaderKey(const char* key, const char* value)
{
  if (replaceHeaderKey(key, value)) return;
  // Held by a smart pointer so that the string is freed if the larger array cannot be allocated.
  std::unique_ptr<char[]> string(makeKeyString(key, value));
  char** grown = new (std::nothrow) char*[commentCount_ + 1];
  if (!grown) throw NotEnoughMemory("BaseKestrane::setHeaderKey");
  // Only the pointers move to the new array; the strings stay where they are. For the first
  // comment the loop does not run, and deleting the null array below does nothing.
  for (uint32_t i = 0; i < commentCount_; ++i) grown[i] = comments_[i];
  // Released only after the array exists; nothing from here on can throw.
  grown[commentCount_] = string.release();
  delete[] comments_;
  comments_ = grown;
  ++commentCount_;
}

}  // namespace vox
