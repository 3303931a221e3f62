/*
 * Packs full blocks into flag and moment arrays and rebuilds them on request; Reset must size the
 * arrays before a block is stored or read.
 */
#include "blockmatching/TRX_ReferenceRecords.hpp"

#include <new>

bool trx::ReferenceRecords::Reset(const TRX_BlockSet &from, int measureType)
{
  shape = from;
  shape.blocks = nullptr;
  shape.pointers = nullptr;
  shape.n_active = 0;
  spreadIsVariance = measureType == TRX_MEASURE_EXTENDED_CC;
  count = shape.n_blocks > 0 ? static_cast<size_t>(shape.n_blocks) : 0;
  // Old arrays go first, so both generations are never held together.
  flags.reset();
  moments.reset();
  // Only the flags start zeroed, padding included; moments stay indeterminate until stored.
  flags.reset(new (std::nothrow) uint8_t[count + kFlagsPadding]());
  moments.reset(new (std::nothrow) double[count > 0 ? 2 * count : 1]);
  if (!flags || !moments) {
    flags.reset();
    moments.reset();
    count = 0;
    return false;
  }
  return true;
}

TRX_Block trx::ReferenceRecords::Fresh(long long n) const
{
  const long long nz = shape.n_z, ny = shape.n_y;
  // With n_y = 3 and n_z = 4, n = 17 gives i = 17 / 12 = 1, j = 4 % 3 = 1, k = 1.
  return FreshAt(n / (nz * ny), n / nz % ny, n % nz);
}

TRX_Block trx::ReferenceRecords::Block(long long n) const
{
  TRX_Block b = Fresh(n);
  const size_t s = SlotOf(n);
  const uint8_t f = flags[s];
  b.valid = (f & kValid) ? 1 : 0;
  b.inside = (f & kInside) ? 1 : 0;
  const double *m = &moments[2 * s];
  b.mean = m[0];
  // The spread not kept stays 0, as Fresh left it.
  if (spreadIsVariance)
    b.variance = m[1];
  else
    b.sum_sq_dev = m[1];
  return b;
}

bool trx::RecordsFromBlockSet(const TRX_BlockSet &set, int measureType,
                              ReferenceRecords *records)
{
  if (records == nullptr || !records->Reset(set, measureType))
    return false;
  // Must follow Reset, which zeroes n_active.
  records->shape.n_active = set.n_active;
  if (set.blocks == nullptr)
    return set.n_blocks <= 0;
  for (int n = 0; n < set.n_blocks; ++n) records->Store(n, set.blocks[n]);
  return true;
}
