// Registration images: the record's buffers, its size, copy with type
// conversion and writing through the image-file library.
#include "blockmatching/TRX_Image.h"

#include "blockmatching/TRX_ConvertBuffer.h"
#include "vox/imagefile/ImageIO.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" {
// Keeps a voxel buffer together with a table of row pointers into it. Allocation fills in the
// record, sizes the buffer from dimensions and type, then allocates the table and points it at the
// rows; a stage that fails has the earlier ones undone. One type table decides what can be
// allocated, converted or written, and element counts go through an overflow-checked product.
// Because the table holds addresses inside the buffer, it has to be rebuilt whenever the buffer
// moves. Setting this flag to zero silences the messages.
int trx_image_verbose = 1;
}

namespace {

#define TRX_IMAGE_MESSAGE(...)                           \
  do {                                                   \
    if (trx_image_verbose) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

// What the file writer needs of one image type.
struct TypeInfo {
  int elementSize;  // 0: the type cannot be allocated, sized or written
  int bufferCode;   // ConvertBuffer code, 0 when none
  WORD_KIND wordKind;
  SIGN sign;
};

TypeInfo typeInfo(int type)
{
  switch (type) {
    case TRX_TYPE_U8: return {1, TRX_BUF_U8, WK_FIXED, SGN_UNSIGNED};
    case TRX_TYPE_U16: return {2, TRX_BUF_U16, WK_FIXED, SGN_UNSIGNED};
    case TRX_TYPE_S16: return {2, TRX_BUF_S16, WK_FIXED, SGN_SIGNED};
    // Size 0 makes allocation and writing refuse this type, while the buffer code still lets
    // TRX_CopyImage convert it.
    case TRX_TYPE_S32: return {0, TRX_BUF_S32, WK_UNKNOWN, SGN_UNKNOWN};
    case 5: return {0, TRX_BUF_NONE, WK_UNKNOWN, SGN_UNKNOWN};
    case TRX_TYPE_FLOAT: return {4, TRX_BUF_FLOAT, WK_FLOAT, SGN_SIGNED};
    case TRX_TYPE_DOUBLE: return {8, TRX_BUF_DOUBLE, WK_FLOAT, SGN_SIGNED};
    default: return {0, 0, WK_UNKNOWN, SGN_UNKNOWN};
  }
}

// Checked before any product of dimensions, since two negative ones would cancel out: -2 x -3
// looks like 6 elements.
bool anyNegativeDimension(const TRX_Image *image)
{
  return image->xdim < 0 || image->ydim < 0 || image->zdim < 0 || image->vdim < 0;
}

// a x b, false when the product leaves the range of int64_t.
bool multiply(int64_t a, int64_t b, int64_t *product)
{
  // Dividing the limit avoids performing the overflowing product itself. The test holds for
  // non-negative operands only, and a zero a is let through before it can become a divisor.
  if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) return false;
  *product = a * b;
  return true;
}

// Number of elements of a record with no negative dimension, -1 when it
// does not fit.
int64_t elementCount(const TRX_Image *image)
{
  int64_t n = image->xdim;
  // Passing n as both operand and result works because the operands are taken by value. A zero
  // dimension gives 0, not a failure.
  if (!multiply(n, image->ydim, &n) || !multiply(n, image->zdim, &n) ||
      !multiply(n, image->vdim, &n))
    return -1;
  return n;
}

}  // namespace

// Overwrites the pointers without freeing them, so the record must not own buffers at this point.
// Dimensions and type are stored unchecked; the allocation functions judge them later. A null or
// empty name leaves the label null.
extern "C" int TRX_InitImage(TRX_Image *image, const char *name, int xdim, int ydim, int zdim,
                             int vdim, int type)
{
  if (image == nullptr) return -1;
  image->xdim = xdim;
  image->ydim = ydim;
  image->zdim = zdim;
  image->vdim = vdim;
  image->type = type;
  image->vx = image->vy = image->vz = 1.0;
  image->data = nullptr;
  image->array = nullptr;
  image->name = nullptr;
  if (name != nullptr && name[0] != '\0') {
    const size_t length = std::strlen(name) + 1;
    image->name = static_cast<char *>(std::malloc(length));
    if (image->name == nullptr) {
      TRX_IMAGE_MESSAGE("TRX_InitImage: can not allocate name\n");
      return -1;
    }
    std::memcpy(image->name, name, length);
  }
  return 1;
}

extern "C" int64_t TRX_ImageDataSize(const TRX_Image *image)
{
  if (image == nullptr || anyNegativeDimension(image)) return -1;
  const int size = typeInfo(image->type).elementSize;
  if (size == 0) {
    TRX_IMAGE_MESSAGE("TRX_ImageDataSize: image type not handled yet\n");
    return -1;
  }
  int64_t bytes = elementCount(image);
  // The element count becomes a byte count here: 256 x 256 x 128 scalar voxels of 2 bytes are
  // 8388608 elements and 16777216 bytes. The comparison with size_t matters where that type is
  // narrower than 64 bits.
  if (bytes < 0 || !multiply(bytes, size, &bytes) ||
      static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max())
    return -1;
  return bytes;
}

// Reserves the index table but leaves its entries unset; TRX_BuildImageArray must run before it is
// used. An existing table is not released first.
extern "C" int TRX_AllocImageArray(TRX_Image *image)
{
  if (image == nullptr || image->data == nullptr || anyNegativeDimension(image)) return -1;
  if (typeInfo(image->type).elementSize == 0) {
    TRX_IMAGE_MESSAGE("TRX_AllocImageArray: image type not handled yet\n");
    return -1;
  }
  int64_t entries = 0;
  // One entry per plane plus one per row: 2 planes of 3 rows need 2 x (3 + 1) = 8. The addition is
  // done in 64 bits so that the largest ydim does not overflow.
  if (!multiply(image->zdim, static_cast<int64_t>(image->ydim) + 1, &entries) ||
      static_cast<uint64_t>(entries) > std::numeric_limits<size_t>::max() / sizeof(void *)) {
    TRX_IMAGE_MESSAGE("TRX_AllocImageArray: allocation failed\n");
    return -1;
  }
  // malloc(0) may return null, which would read as a failure, so an empty table still asks for one
  // byte.
  image->array = static_cast<void ***>(std::malloc(entries > 0 ? entries * sizeof(void *) : 1));
  if (image->array == nullptr) {
    TRX_IMAGE_MESSAGE("TRX_AllocImageArray: allocation failed\n");
    return -1;
  }
  return 1;
}

// Allocates nothing, so it can be run again to redirect the table after data changes, provided
// zdim and ydim are those the table was allocated for.
extern "C" int TRX_BuildImageArray(TRX_Image *image)
{
  if (image == nullptr || image->data == nullptr || image->array == nullptr ||
      anyNegativeDimension(image) || elementCount(image) < 0)
    return -1;
  const int size = typeInfo(image->type).elementSize;
  if (size == 0) {
    TRX_IMAGE_MESSAGE("TRX_BuildImageArray: image type not handled yet\n");
    return -1;
  }
  // The row entries begin right after the zdim plane entries in the same block.
  void **rows = reinterpret_cast<void **>(image->array) + image->zdim;
  char *data = static_cast<char *>(image->data);
  // A row holds all components of its voxels: 10 columns of 3 floats take 120 bytes.
  const size_t rowBytes = static_cast<size_t>(image->xdim) * image->vdim * size;
  for (int32_t z = 0; z < image->zdim; ++z) {
    // With 3 rows per plane, plane 1 starts at row entry 3, and its row 2 points 5 rows into the
    // buffer.
    image->array[z] = rows + static_cast<size_t>(z) * image->ydim;
    for (int32_t y = 0; y < image->ydim; ++y)
      image->array[z][y] = data + (static_cast<size_t>(z) * image->ydim + y) * rowBytes;
  }
  return 1;
}

namespace {

// Drops the current data and array pointers without freeing them. On failure after that point both
// are null again, while the name and dimensions stay for the caller to handle.
int AllocImage(TRX_Image *image, bool cleared)
{
  if (image == nullptr || anyNegativeDimension(image)) return -1;
  image->data = nullptr;
  image->array = nullptr;
  const int64_t bytes = TRX_ImageDataSize(image);
  // A zero size is valid for TRX_ImageDataSize but refused here, so an allocated image has at
  // least one element.
  if (bytes <= 0) {
    TRX_IMAGE_MESSAGE("TRX_AllocImage: bad image size\n");
    return -1;
  }
  image->data = cleared ? std::calloc(static_cast<size_t>(bytes), 1)
                        : std::malloc(static_cast<size_t>(bytes));
  if (image->data == nullptr) {
    TRX_IMAGE_MESSAGE("TRX_AllocImage: allocation failed\n");
    return -1;
  }
  if (TRX_AllocImageArray(image) != 1) {
    std::free(image->data);
    image->data = nullptr;
    return -1;
  }
  if (TRX_BuildImageArray(image) != 1) {
    std::free(image->array);
    std::free(image->data);
    image->array = nullptr;
    image->data = nullptr;
    return -1;
  }
  return 1;
}

int InitAllocImage(TRX_Image *image, const char *name, int xdim, int ydim, int zdim, int vdim,
                   int type, bool cleared)
{
  if (TRX_InitImage(image, name, xdim, ydim, zdim, vdim, type) != 1) return -1;
  if (AllocImage(image, cleared) != 1) {
    // Releases the label that TRX_InitImage duplicated and zeroes the dimensions.
    TRX_FreeImage(image);
    return -1;
  }
  return 1;
}

} // namespace

extern "C" int TRX_AllocImage(TRX_Image *image)
{
  return AllocImage(image, true);
}

extern "C" int TRX_InitAllocImage(TRX_Image *image, const char *name, int xdim, int ydim,
                                  int zdim, int vdim, int type)
{
  return InitAllocImage(image, name, xdim, ydim, zdim, vdim, type, true);
}

extern "C" int TRX_InitAllocImageForOverwrite(TRX_Image *image, const char *name, int xdim,
                                              int ydim, int zdim, int vdim, int type)
{
  return InitAllocImage(image, name, xdim, ydim, zdim, vdim, type, false);
}

// Frees what the record owns, not the record itself. The pointers must be null or heap-allocated,
// hence initialised beforehand; nulling them makes a repeated call do nothing.
extern "C" void TRX_FreeImage(TRX_Image *image)
{
  if (image == nullptr) return;
  std::free(image->array);
  std::free(image->data);
  std::free(image->name);
  image->array = nullptr;
  image->data = nullptr;
  image->name = nullptr;
  image->xdim = image->ydim = image->zdim = image->vdim = 0;
  image->vx = image->vy = image->vz = 0.0;
}

extern "C" int TRX_ImageBufferType(int type)
{
  return typeInfo(type).bufferCode;
}

// Converts voxels into a buffer the destination already has; voxel sizes and label are not carried
// over.
extern "C" int TRX_CopyImage(const TRX_Image *source, TRX_Image *destination)
{
  if (source == nullptr || destination == nullptr) return -1;
  if (source->xdim != destination->xdim || source->ydim != destination->ydim ||
      source->zdim != destination->zdim || source->vdim != destination->vdim) {
    TRX_IMAGE_MESSAGE("TRX_CopyImage: image have different dimensions\n");
    return -1;
  }
  const int sourceCode = TRX_ImageBufferType(source->type);
  const int destinationCode = TRX_ImageBufferType(destination->type);
  if (sourceCode == 0 || destinationCode == 0) {
    TRX_IMAGE_MESSAGE("TRX_CopyImage: unable to deal with such image types\n");
    return -1;
  }
  // The dimensions were found equal above, so testing the source covers both records.
  if (anyNegativeDimension(source)) return -1;
  const int64_t n = elementCount(source);
  if (n < 0) return -1;
  return ConvertBufferStatus(source->data, sourceCode, destination->data, destinationCode,
                             static_cast<size_t>(n));
}

extern "C" int TRX_WriteImage(const TRX_Image *image, const char *filename)
{
  if (image == nullptr) return -1;
  // Printing a null pointer with %s is undefined, so messages use an empty string instead.
  const char *shown = filename != nullptr ? filename : "";
  _image *file = _initImage();
  if (file == nullptr) {
    TRX_IMAGE_MESSAGE("TRX_WriteImage: unable to allocate structure for '%s'\n", shown);
    return -1;
  }
  const TypeInfo info = typeInfo(image->type);
  if (info.elementSize == 0 || info.wordKind == WK_UNKNOWN) {
    TRX_IMAGE_MESSAGE("TRX_WriteImage: such type not handled yet\n");
    _freeImage(file);
    return -1;
  }
  if (image->data == nullptr || image->xdim <= 0 || image->ydim <= 0 || image->zdim <= 0 ||
      image->vdim <= 0) {
    TRX_IMAGE_MESSAGE("TRX_WriteImage: unable to write '%s'\n", shown);
    _freeImage(file);
    return -1;
  }
  // The dimensions are known to be positive here, so the unsigned conversions keep their values.
  file->xdim = static_cast<uint32_t>(image->xdim);
  file->ydim = static_cast<uint32_t>(image->ydim);
  file->zdim = static_cast<uint32_t>(image->zdim);
  file->vdim = static_cast<uint32_t>(image->vdim);
  file->vectorialMode = image->vdim > 1 ? VM_INTERLACED : VM_SCALAR;
  file->vx = image->vx;
  file->vy = image->vy;
  file->vz = image->vz;
  file->wordSize = static_cast<uint32_t>(info.elementSize);
  file->wordKind = info.wordKind;
  file->sign = info.sign;
  file->data = image->data;  // borrowed: detached again before the release
  const int status = _writeImage(file, filename);
  file->data = nullptr;
  _freeImage(file);
  // The file library reports success as 0, which is turned into this module's 1 or -1.
  if (status != 0) {
    TRX_IMAGE_MESSAGE("TRX_WriteImage: unable to write '%s'\n", shown);
    return -1;
  }
  return 1;
}
