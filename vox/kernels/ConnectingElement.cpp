/*
 * Checks the neighbourhood a labelling is asked to use and overwrites the foreground words under
 * its seed points with a marker value. The constructor sends its connectivity through the same
 * check as the setter. Marking picks the word type once from the image and then writes straight
 * into its buffer, so the image must already hold its foreground.
 */
#include "vox/kernels/ConnectingElement.h"

#include "vox/Voxel.h"
#include "vox/kernels/Threshold.h"

namespace vox {

namespace {

bool isConnectivity(int c)
{
  return c == 4 || c == 6 || c == 8 || c == 10 || c == 18 || c == 26;
}

template <class V, class W> void markSeeds(Kestrane* image, const Voxel* value,
                                           const SeedPoint* seeds, unsigned count)
{
  // A null value, or one whose class does not match W, gives mark 0, which turns the seeded
  // foreground into background.
  const V* typed = dynamic_cast<const V*>(value);
  const W mark = typed ? W(typed->value) : W(0);
  W* words = static_cast<W*>(image->data);
  const size_t xdim = image->xdim, ydim = image->ydim, zdim = image->zdim;
  auto markAt = [&](size_t x, size_t y, size_t z) {
    W& w = words[(z * ydim + y) * xdim + x];
    // Background under a seed stays 0, so a seed never adds a voxel to a component; a repeated
    // seed changes nothing more.
    if (w != 0) w = mark;
  };
  for (unsigned i = 0; i < count; ++i) {
    const SeedPoint& s = seeds[i];
    if (s.x < 0 || s.y < 0 || size_t(s.x) >= xdim || size_t(s.y) >= ydim) continue;
    if (s.z < 0) {
      for (size_t z = 0; z < zdim; ++z) markAt(s.x, s.y, z);
    } else if (size_t(s.z) < zdim) {
      markAt(s.x, s.y, s.z);
    }
  }
}

}  // namespace

ConnectingElement::ConnectingElement(int connectivity_, int minimumSize_, int minimumMarkedCount_,
                                     int maximumComponents_, int labelOutput_,
                                     Kestrane::WORD_TYPE)
    : minimumSize(minimumSize_),
      minimumMarkedCount(minimumMarkedCount_),
      maximumComponents(maximumComponents_),
      labelOutput(labelOutput_)
{
  setConnectivity(connectivity_);
}

ConnectingElement::~ConnectingElement() = default;

void ConnectingElement::setConnectivity(int c)
{
  if (isConnectivity(c)) connectivity = c;
}

void ConnectingElement::markSeedPoints(Kestrane* image, Voxel* value)
{
  const unsigned count = seeds ? seedCount : 0;
  switch (image->wordType) {
    case WT_UNSIGNED_CHAR: markSeeds<Voxel8u, uint8_t>(image, value, seeds, count); return;
    case WT_UNSIGNED_SHORT: markSeeds<Voxel16u, uint16_t>(image, value, seeds, count); return;
    case WT_UNSIGNED_INT: markSeeds<Voxel32u, uint32_t>(image, value, seeds, count); return;
    default: throw ErrTypeMismatch("ConnectingElement::markSeedPoints( Kestrane *, Voxel * )");
  }
}

}  // namespace vox
