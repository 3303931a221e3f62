// The base of the voxel image: what a Kestrane header describes, and the
// voxel buffer.
//
// It holds the dimensions, voxel sizes, word size, kind and sign, the
// component layout, the rotation and translation with the voxel-to-world
// matrix made from them, and the header comment strings (where the image
// classes keep their KEY=value header keys).  It reads image files through
// the image-file library and writes itself through it, turning the
// library's status codes into its own exceptions.  The system creates only
// Kestrane objects, which override most of the virtual operations.
#ifndef VOX_BASEKESTRANE_H
#define VOX_BASEKESTRANE_H

#include "vox/Exception.h"
#include "vox/Mat.h"
#include "vox/RotMat3D.h"
#include "vox/imagefile/ImageIO.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vox {

class BaseKestrane {
public:
  // The second constructor adds a detail to the class's message, after a
  // colon: the file and the system's reason of a failed write.
#define VOX_BASEKESTRANE_EXCEPTION(Name)                          \
  class Name : public Exception {                                 \
  public:                                                         \
    explicit Name(const std::string& location);                   \
    Name(const std::string& location, const std::string& detail); \
  }
  VOX_BASEKESTRANE_EXCEPTION(ImageNotFound);        // file cannot be opened
  VOX_BASEKESTRANE_EXCEPTION(UnknownImageType);     // no format recognises it
  VOX_BASEKESTRANE_EXCEPTION(InvalidHeader);        // header rejected
  VOX_BASEKESTRANE_EXCEPTION(InvalidData);          // voxels cannot be read in full
  VOX_BASEKESTRANE_EXCEPTION(InvalidSize);          // a size is 0
  VOX_BASEKESTRANE_EXCEPTION(NotEnoughMemory);      // comments cannot be allocated
  VOX_BASEKESTRANE_EXCEPTION(InvalidVectorialMode); // mode refused by setVectorialMode
  VOX_BASEKESTRANE_EXCEPTION(InvalidVoxelSize);     // a voxel size is 0 or negative
  VOX_BASEKESTRANE_EXCEPTION(UnableToCreateFile);   // the file cannot be created
  VOX_BASEKESTRANE_EXCEPTION(UnableToWriteHeader);
  VOX_BASEKESTRANE_EXCEPTION(UnableToWriteData);
#undef VOX_BASEKESTRANE_EXCEPTION

  // Reads the image file `name` (null: the standard input).  With
  // headerOnly the voxels are not read.  vectorialMode is the component
  // layout wanted in memory, fileVectorialMode the layout in the file; both
  // matter only for images of more than one component.
  BaseKestrane(const char* name, bool headerOnly, VECTORIAL_MODE vectorialMode,
               VECTORIAL_MODE fileVectorialMode);
  // An image over `buffer` (owned from now on; null: none until allocate).
  BaseKestrane(unsigned x, unsigned y, unsigned z, void* buffer, unsigned v, unsigned wordSize,
               WORD_KIND kind, SIGN sign, float vx, float vy, float vz);
  // Deep copy: buffer, comments and transformation.
  BaseKestrane(const BaseKestrane& source);
  BaseKestrane& operator=(const BaseKestrane&) = delete;
  virtual ~BaseKestrane();

  // Replaces the buffer by a zeroed one of the image's size.
  virtual void allocate();
  virtual void deallocate();
  // Installs buffer (owned from now on) and returns the previous one, which
  // the caller now owns.
  virtual void* setData(void* buffer);
  // Scalar (2) only with one component, any other layout only with more;
  // the buffer is not reordered.
  virtual void setVectorialMode(VECTORIAL_MODE mode);
  // Reorder the buffer between one plane per component and interlaced
  // components; nothing for scalar images or when already in that layout.
  virtual void interlace();
  virtual void deinterlace();
  // New sizes, kind and sign; a buffer of another size is replaced by a
  // zeroed one (the voxels are not kept).
  virtual void resize(unsigned x, unsigned y, unsigned z, unsigned v, unsigned wordSize,
                      WORD_KIND kind, SIGN sign);
  // New kind and sign; an existing buffer is replaced by a zeroed one.
  virtual void setWords(WORD_KIND kind, SIGN sign);

  void setVoxelSize(float vx, float vy, float vz);
  // The library's record of the file's header, its stream still open when
  // the voxels remain to be read.  The caller frees it with _freeImage.
  _image* readHeader(const char* name);
  // Writes through the library; a failure throws UnableToCreateFile (the
  // file or its temporary cannot be made), UnableToWriteData (the voxels,
  // or the end of the stream after them, could not be written) or
  // UnableToWriteHeader, whose message names the file and the system's
  // reason.
  void write(const char* name);

  // Header keys: comment strings of the form KEY=value.  getHeaderKey
  // copies at most n characters of the value (value holds n + 1); a null
  // value tests for presence.
  bool getHeaderKey(const char* key, char* value, unsigned n) const;
  bool removeHeaderKey(const char* key);
  bool replaceHeaderKey(const char* key, const char* value);
  void setHeaderKey(const char* key, const char* value);

  // matrix = [rotation * diag(vx, vy, vz) | translation]; sets `transformed`
  // when the translation or the rotation angle is not zero.
  void computeTransformMatrix();
  // A new record describing the image for writing; the buffer and the
  // comments are lent to it, not copied.
  _image* toImageRecord() const;
  RotMat3D& getRotation(RotMat3D& out) const;
  // Rotation and translation of source; matrix and flag are left as they are.
  void copyTransform(const BaseKestrane& source);

  // xdim * ydim * zdim * vdim * wordBytes; throws std::bad_alloc when the
  // product does not fit in size_t.
  size_t bufferBytes() const;
  size_t voxelCount() const { return static_cast<size_t>(xdim) * ydim * zdim; }
  uint32_t commentCount() const { return commentCount_; }
  const char* comment(uint32_t i) const { return comments_[i]; }

  Mat<4, 4, double> matrix;  // voxel-to-world
  RotMat3D rotation;
  double translation[3] = {0.0, 0.0, 0.0};
  bool transformed = false;
  uint32_t xdim = 1, ydim = 1, zdim = 1;
  uint32_t vdim = 1;       // components per voxel
  float vx = 1.0f, vy = 1.0f, vz = 1.0f;
  void* data = nullptr;    // owned; xdim*ydim*zdim*vdim*wordBytes bytes
  uint32_t wordBytes = 1;  // bytes per component
  WORD_KIND wordKind = WK_UNKNOWN;
  SIGN sign = SGN_UNKNOWN;
  VECTORIAL_MODE vectorialMode = VM_SCALAR;
  PTRIMAGE_FORMAT format = nullptr;  // format read from, not owned

  // The byte-array allocation pair shared with the image-file library, so
  // that a buffer it fills can be taken over and released here.
  static void* allocateBytes(size_t size);
  static void releaseBytes(void* pointer);

private:
  void copyComments(char* const* comments, uint32_t count, const char* location);
  void releaseComments();
  int findHeaderKey(const char* key) const;
  char* makeKeyString(const char* key, const char* value) const;

  char** comments_ = nullptr;  // owned strings, without the leading '#'
  uint32_t commentCount_ = 0;
};

}  // namespace vox

#endif
