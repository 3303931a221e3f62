// The dense reference blocks of a level in compact form: for each block
// position only what the search and the measures read, so that a level
// holds 17 bytes per position instead of a whole TRX_Block, and the search
// reads its candidates' flags from one byte each.  C++ only, private to the
// library.
#ifndef LUMIVEX_BLOCKMATCHING_TRX_REFERENCERECORDS_HPP
#define LUMIVEX_BLOCKMATCHING_TRX_REFERENCERECORDS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Field.h"
#include "blockmatching/TRX_Image.h"

namespace trx {

struct ReferenceRecords {
  enum : uint8_t { kValid = 1, kInside = 2 };
  // The spread is what the level's measure reads: sum_sq_dev for the
  // correlation coefficient, variance for the extended one.
  bool spreadIsVariance = false;
  // The set's shape: n_x, n_y, n_z, sizes, steps, borders and n_active;
  // its blocks and pointers stay null.
  TRX_BlockSet shape{};
  // Per position, in the order of the image's voxels (grid index i along
  // x fastest, then j, then k: Slot(i, j, k)), so that a search moving
  // along the image's rows reads its candidates' records in runs.
  size_t count = 0;
  // The flags are followed by kFlagsPadding zero bytes, so that the
  // candidates' flags of a row can be read eight at a time.
  static constexpr size_t kFlagsPadding = 7;
  std::unique_ptr<uint8_t[]> flags;
  std::unique_ptr<double[]> moments; // two per position: mean, spread

  size_t Slot(long long i, long long j, long long k) const
  {
    return static_cast<size_t>(i + shape.n_x * (j + shape.n_y * k));
  }
  // The slot of the block of grid index n (blocks[(i n_y + j) n_z + k]).
  size_t SlotOf(long long n) const
  {
    return Slot(n / (static_cast<long long>(shape.n_z) * shape.n_y), n / shape.n_z % shape.n_y,
                n % shape.n_z);
  }

  // Prepares records for the positions of shape (whose arrays are not
  // read), left unset: the attributes write every position; false when
  // they cannot be held.
  bool Reset(const TRX_BlockSet &shape, int measureType);
  // The block of grid index n as the measures read it (valid, corner,
  // inside, mean and the spread of the level's measure).
  TRX_Block Block(long long n) const;
  // The block of grid index n before anything is stored: its corner, every
  // other field 0.
  TRX_Block Fresh(long long n) const;
  void Store(long long n, const TRX_Block &block) { StoreAt(SlotOf(n), block); }

  // The same, by grid coordinates (i, j, k) and by slot.
  TRX_Block FreshAt(long long i, long long j, long long k) const
  {
    TRX_Block b{};
    b.x = static_cast<int>(i * shape.step_x);
    b.y = static_cast<int>(j * shape.step_y);
    b.z = static_cast<int>(k * shape.step_z);
    return b;
  }
  void StoreAt(size_t slot, const TRX_Block &b)
  {
    flags[slot] = static_cast<uint8_t>((b.valid == 1 ? kValid : 0) | (b.inside ? kInside : 0));
    double *m = &moments[2 * slot];
    m[0] = b.mean;
    m[1] = spreadIsVariance ? b.variance : b.sum_sq_dev;
  }
};

// Allocate_Field_Blocs_Mesures with the reference set's shape only (its
// counts, sizes, steps and borders; no blocks, no pointers): the level
// keeps its reference blocks as records.
int AllocateLevelBlocks(TRX_Field *field, TRX_BlockSet *floating, TRX_BlockSet *referenceShape,
                        const TRX_Image *floatingImage, const TRX_Image *referenceImage,
                        const TRX_BlockMatchingParameters *params);

// WriteImageVoxelsActifs of the valid reference blocks kept as records.
void WriteRecordVoxels(const ReferenceRecords &records, const TRX_Image *image,
                       const char *fileName, int low, int high);

// Records of a set whose attributes are computed (the measure code picks
// the spread kept); false when they cannot be held.
bool RecordsFromBlockSet(const TRX_BlockSet &set, int measureType, ReferenceRecords *records);

// CalculAttributsBlocs for a dense set kept as records: the same flags,
// means and spreads, the same n_active (in records->shape) and result.
int CalculAttributsRecords(const TRX_Image *image, ReferenceRecords *records, int low, int high,
                           float fraction, const TRX_BlockMatchingParameters *params);

// The best candidates the searches of one level have found, by floating
// block (its index in the set's blocks).  A block's best depends only on
// the block, the resampled floating image, the reference records and the
// parameters, so while the floating image is resampled through the same
// matrix a block found before is not searched again.  Forget() whenever
// the floating image or its blocks change.
struct SearchMemo {
  struct Best {
    double measure;
    int x, y, z;
  };
  std::vector<Best> best;
  std::vector<uint8_t> known;
  void Forget() { std::fill(known.begin(), known.end(), uint8_t{0}); }
};

// CalculChampVecteur against reference records; with a memo, the blocks it
// knows are taken from it and the others are searched and added to it.
void SearchField(TRX_Field *field, const TRX_Image *floatingImage, const TRX_BlockSet *floating,
                 const TRX_Image *referenceImage, const ReferenceRecords &reference,
                 const TRX_BlockMatchingParameters *params, SearchMemo *memo = nullptr);

} // namespace trx

#endif
