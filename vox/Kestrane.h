// The voxel image on which the whole system works.
//
// Kestrane adds to its base what the rest of the system needs to address
// voxels: a word type kept in step with the header fields, a row index
// giving the address of every row of voxels, an interpolator and an
// extrapolator, a geometry kind read from the header, a region of interest
// and the image's file name.
//
// Row index, rows along x, e bytes per component, v components:
//  - interlaced or scalar: index[z][y] is the address of voxel (0, y, z);
//    voxel x of the row starts at element x * v.  See row().
//  - non-interlaced: index[c][z][y] is the address of element (0, y, z) of
//    component c, whose volume is the c-th of the buffer.  See
//    componentRow().
#ifndef VOX_KESTRANE_H
#define VOX_KESTRANE_H

#include "vox/BaseKestrane.h"
#include "vox/Exception.h"
#include "vox/Pointed.h"
#include "vox/TclString.h"
#include "vox/WordType.h"

#include <memory>

namespace vox {

class Interpolator;
class Extrapolator;
class Voxel;

class Kestrane : public BaseKestrane, public Pointed<Kestrane> {
public:
  using WORD_TYPE = vox::WORD_TYPE;
  using UnknownType = KestraneUnknownType;
  using InvalidArguments = KestraneInvalidArguments;
  using InvalidCompressType = KestraneInvalidCompressType;
  using MissingCompressInfo = KestraneMissingCompressInfo;

  // Reads an image file; an empty name reads the standard input.  Images
  // stored quantised (header key RESTORE_TYPE) are restored to their word
  // type.
  explicit Kestrane(const TclString& name, bool headerOnly = false,
                    VECTORIAL_MODE vectorialMode = VM_INTERLACED,
                    VECTORIAL_MODE fileVectorialMode = VM_INTERLACED);
  // A new image with a zeroed buffer.  Word types 12 and 13 with one
  // component become 8 and 9.
  Kestrane(unsigned x, unsigned y, unsigned z, WORD_TYPE type, unsigned v = 1,
           VECTORIAL_MODE vectorialMode = VM_INTERLACED, float vx = 1.0f, float vy = 1.0f,
           float vz = 1.0f);
  // Deep copy, named after the source ("a.kes.gz" gives "a-copy.kes.gz").
  Kestrane(const Kestrane& source);
  Kestrane& operator=(const Kestrane&) = delete;
  ~Kestrane() override;

  void allocate() override;
  void deallocate() override;
  void* setData(void* buffer) override;
  void setVectorialMode(VECTORIAL_MODE mode) override;
  void resize(unsigned x, unsigned y, unsigned z, unsigned v, unsigned wordSize, WORD_KIND kind,
              SIGN sign) override;
  void setWords(WORD_KIND kind, SIGN sign) override;

  // Adds the GEOMETRY key when the header has none, then writes the file.
  void write(const char* name);
  // Sets the word type and derives count, word size, kind, sign and (for the
  // vector types) layout from it; with resize the buffer follows the new
  // sizes.
  void setWordType(WORD_TYPE type, unsigned v, VECTORIAL_MODE mode, bool resize);
  // Derives the word type from the header fields; throws UnknownType.
  void setType();
  // Bytes per component of the current word type.
  unsigned wordSize() const { return wordTypeSize(wordType); }
  void buildIndex();
  // Voxel (x, y, z) into out, which is of the image's voxel class (for
  // vector types, a vector voxel); no bounds check.
  Voxel* getVoxel(unsigned x, unsigned y, unsigned z, Voxel* out) const;
  // Lowest and highest element; for vector types with norm, lowest and
  // highest voxel norm.  Word types 12 and 13 take a VoxelFloat and a
  // VoxelDouble.
  void getMinMax(Voxel* min, Voxel* max, bool norm) const;
  // The region of interest in voxels, ends excluded; the whole image when
  // it is unset.
  void getRegionBounds(unsigned& x0, unsigned& y0, unsigned& z0, unsigned& x1, unsigned& y1,
                       unsigned& z1) const;
  // Sets the voxels of the box, corners included, to zero in every
  // component.
  void zeroRegion(unsigned x0, unsigned y0, unsigned z0, unsigned x1, unsigned y1, unsigned z1);
  bool sameDimensions(const Kestrane* other) const;
  void readGeometry();

  // Changes the word type in place: casts between scalars, luminance of
  // colours, norms of vectors (ConvertType.cpp).
  void convertType(WORD_TYPE type);
  // Changes the word type with the value range spread over the
  // destination's range; the own type stretches in place (ConvertTypeScaled.cpp).
  void convertTypeScaled(WORD_TYPE type);
  // RGB to RGBA (A = 255) and back, in place (ConvertType.cpp).
  void rgbToRgba();
  void rgbaToRgb();

  // Address of voxel (0, y, z) of an interlaced or scalar image.
  template <class T = unsigned char> T* row(unsigned y, unsigned z) const
  {
    return static_cast<T*>(static_cast<void* const*>(index[z])[y]);
  }
  // Address of element (0, y, z) of component c of a non-interlaced image.
  template <class T = unsigned char> T* componentRow(unsigned c, unsigned y, unsigned z) const
  {
    void* const* slices = static_cast<void* const*>(index[c]);
    return static_cast<T*>(static_cast<void* const*>(slices[z])[y]);
  }

  TclString fileName;
  WORD_TYPE wordType = WT_UNSIGNED_CHAR;
  int geometry = 0;  // 0 cartesian, 1 cylindrical, 2 spherical
  std::unique_ptr<void*[]> index;
  std::unique_ptr<Interpolator> interpolator;
  std::unique_ptr<Extrapolator> extrapolator;
  // Region of interest in millimetres: start corner x0, y0, z0 and end
  // corner x1, y1, z1; -1 marks a value as unset.
  float region[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

private:
  void restoreQuantised();
  void installInterpolator();
};

}  // namespace vox

#endif
