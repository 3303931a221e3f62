// A registration image owned by a test: allocated scalar image, released
// at the end of the scope.
#ifndef LUMIVEX_BLOCKMATCHING_TESTS_TESTIMAGE_H
#define LUMIVEX_BLOCKMATCHING_TESTS_TESTIMAGE_H

#include "blockmatching/TRX_Image.h"

struct TestImage {
  TRX_Image image{};
  TestImage(int x, int y, int z, int type) { TRX_InitAllocImage(&image, nullptr, x, y, z, 1, type); }
  ~TestImage() { TRX_FreeImage(&image); }
  TestImage(const TestImage &) = delete;
  TestImage &operator=(const TestImage &) = delete;
  template <typename T>
  T *voxels() { return static_cast<T *>(image.data); }
};

#endif
