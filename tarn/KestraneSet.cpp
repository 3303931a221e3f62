/*
 * Keeps owned images in numbered slots, with each indexed operation going through slot() for its
 * range check before it touches an image. Pointers handed out are borrowed and dangle once their
 * slot is refilled or cleared.
 */
#include "tarn/KestraneSet.h"

#include <new>

namespace tarn {

KestraneSet::~KestraneSet() = default;

void KestraneSet::allocate(int n)
{
  slots_.clear();
  // Checked after the old slots are dropped, so a refused size leaves the set empty.
  if (n < 0 || n >= (1 << 30)) throw std::bad_alloc();
  slots_.resize(static_cast<size_t>(n));
}

void KestraneSet::clear()
{
  for (std::unique_ptr<vox::Kestrane>& s : slots_) s.reset();
}

// Returns a reference into slots_, valid until the next allocate; location names the calling
// operation in the exception.
std::unique_ptr<vox::Kestrane>& KestraneSet::slot(int index, const char* location)
{
  if (index < 0 || index >= count())
    throw vox::Exception(location, "Slot index " + std::to_string(index) + " outside the set of " +
                                       std::to_string(count()) + " images");
  return slots_[static_cast<size_t>(index)];
}

vox::Kestrane* KestraneSet::image(int index) const
{
  // The cast only lets a const method share the range check; the slot is just read.
  return const_cast<KestraneSet*>(this)->slot(index, "KestraneSet::image(int)").get();
}

vox::Kestrane* KestraneSet::setCopy(const vox::Kestrane& image, int index)
{
  std::unique_ptr<vox::Kestrane>& s = slot(index, "KestraneSet::setCopy(const Kestrane &, int)");
  // The copy is made before the old image goes, so a slot's own image can be copied.
  std::unique_ptr<vox::Kestrane> copy(new vox::Kestrane(image));
  s = std::move(copy);
  return s.get();
}

void KestraneSet::load(std::string fileName, int index)
{
  std::unique_ptr<vox::Kestrane>& s = slot(index, "KestraneSet::load(std::string, int)");
  // Follows the index check, so a bad index deletes nothing.
  s.reset();
  // An empty name would make the image class read the standard input.
  if (fileName.empty()) throw vox::Exception("KestraneSet::load(std::string, int)", "No image file name");
  s.reset(new vox::Kestrane(TclString(fileName.c_str()), false));
}

vox::Kestrane* KestraneSet::create(int index, uint16_t x, uint16_t y, uint16_t z,
                                   vox::WORD_TYPE type, unsigned v, VECTORIAL_MODE mode,
                                   float vx, float vy, float vz)
{
  std::unique_ptr<vox::Kestrane>& s = slot(index, "KestraneSet::create(int, ...)");
  // Frees the old image first, so both are never in memory together.
  s.reset();
  s.reset(new vox::Kestrane(x, y, z, type, v, mode, vx, vy, vz));
  return s.get();
}

}  // namespace tarn
