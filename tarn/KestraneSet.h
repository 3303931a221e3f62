// A fixed number of images that belong together: the atlases of a
// registration, the sequences of one exam, the class images of a
// classification and the masks made from them.  Each slot is empty or holds
// an image the set owns; refilling, clearing or destroying the set deletes
// the images it holds.
#ifndef TARN_KESTRANESET_H
#define TARN_KESTRANESET_H

#include "vox/Kestrane.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

class KestraneSet {
public:
  KestraneSet() = default;
  KestraneSet(const KestraneSet&) = delete;
  KestraneSet& operator=(const KestraneSet&) = delete;
  ~KestraneSet();

  // n empty slots in place of the earlier ones (whose images are deleted);
  // n below 0 or of 2^30 or more throws std::bad_alloc and leaves no slot.
  void allocate(int n);
  // Deletes every image held; the slots stay.
  void clear();

  // The slot's image becomes a deep copy of image (which may be the slot's
  // own image); returns it.
  vox::Kestrane* setCopy(const vox::Kestrane& image, int index);
  // The slot's image is deleted, then replaced by the image read from the
  // file; when the file cannot be read the exception passes and the slot
  // stays empty.
  void load(std::string fileName, int index);
  // The slot's image is deleted, then replaced by a new zeroed image; returns it.
  vox::Kestrane* create(int index, uint16_t x, uint16_t y, uint16_t z, vox::WORD_TYPE type,
                        unsigned v, VECTORIAL_MODE mode, float vx, float vy, float vz);

  int count() const { return static_cast<int>(slots_.size()); }
  // The image of slot index, null for an empty slot.  Every operation taking
  // an index throws vox::Exception for one outside 0 .. count() - 1.
  vox::Kestrane* image(int index) const;
  vox::Kestrane* operator[](int index) const { return image(index); }

private:
  std::unique_ptr<vox::Kestrane>& slot(int index, const char* location);

  std::vector<std::unique_ptr<vox::Kestrane>> slots_;
};

}  // namespace tarn

#endif
