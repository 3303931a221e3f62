/*
 * Exercises a fixed number of image slots that own their images: slots start empty, are filled by
 * making, copying or loading an image, and are emptied by clear without changing their number.
 * Refilling a slot replaces its former image, so pointers obtained earlier must not be used after
 * that. Bad indices, files and sizes are reported by exceptions.
 */
#include "tarn/KestraneSet.h"

#include <gtest/gtest.h>

#include <memory>

using tarn::KestraneSet;


TEST(KestraneSet, FillsRefillsAndClearsSlots)
{
  KestraneSet set;
  EXPECT_EQ(0, set.count());
  set.clear();  // no slots: nothing to do
  set.allocate(3);
  ASSERT_EQ(3, set.count());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, set[i]);
  set.clear();  // all empty: nothing to do

  vox::Kestrane* made = set.create(0, 4, 3, 2, vox::WT_FLOAT, 1, VM_SCALAR, 1.5f, 2.0f, 3.0f);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(made, set[0]);
  EXPECT_EQ(4u, made->xdim);
  EXPECT_EQ(2u, made->zdim);
  EXPECT_EQ(vox::WT_FLOAT, made->wordType);
  EXPECT_EQ(2.0f, made->vy);
  // 4 * 3 * 2 = 24 voxels, so this is the last one, and a new image starts at zero.
  EXPECT_EQ(0.0f, static_cast<float*>(made->data)[23]);

  static_cast<float*>(made->data)[5] = 7.0f;
  vox::Kestrane* copy = set.setCopy(*made, 1);
  EXPECT_NE(made, copy);
  EXPECT_EQ(7.0f, static_cast<float*>(copy->data)[5]);
  // A slot's own image copied into itself survives.
  vox::Kestrane* self = set.setCopy(*set[1], 1);
  EXPECT_EQ(7.0f, static_cast<float*>(self->data)[5]);

  // Refilling replaces the image: the slot never holds two.
  vox::Kestrane* again = set.create(0, 2, 2, 2, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
  EXPECT_EQ(again, set[0]);
  EXPECT_EQ(2u, set[0]->xdim);

  set.clear();
  EXPECT_EQ(3, set.count());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, set[i]);
}

TEST(KestraneSet, LoadsFilesAndEmptiesTheSlotOnFailure)
{
  vox::Kestrane image(5, 4, 3, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 0.5f, 0.5f, 2.0f);
  static_cast<uint16_t*>(image.data)[7] = 1234;
  image.write("img.kes.gz");

  KestraneSet set;
  set.allocate(2);
  set.load("img.kes.gz", 1);
  ASSERT_NE(nullptr, set[1]);
  EXPECT_EQ(1234, static_cast<uint16_t*>(set[1]->data)[7]);
  EXPECT_EQ(2.0f, set[1]->vz);

  EXPECT_THROW(set.load("missing.kes.gz", 1), vox::Exception);
  // The image loaded above is gone: a failed load does not keep the old content.
  EXPECT_EQ(nullptr, set[1]);
  EXPECT_THROW(set.load("", 0), vox::Exception);  // never the standard input
}

TEST(KestraneSet, RefusesIndicesOutsideTheSetAndImpossibleSizes)
{
  KestraneSet set;
  set.allocate(2);
  vox::Kestrane image(2, 2, 2, vox::WT_UNSIGNED_CHAR);
  // -1 and 2 lie just outside the valid indices 0 and 1.
  for (int index : {-1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(set[index], vox::Exception);
    EXPECT_THROW(set.setCopy(image, index), vox::Exception);
    EXPECT_THROW(set.create(index, 1, 1, 1, vox::WT_FLOAT, 1, VM_SCALAR, 1, 1, 1), vox::Exception);
    EXPECT_THROW(set.load("x.kes", index), vox::Exception);
  }
  EXPECT_THROW(set.allocate(-1), std::bad_alloc);
  EXPECT_THROW(set.allocate(1 << 30), std::bad_alloc);
  // The failed calls also dropped the 2 slots held before, yet the set can be allocated again.
  EXPECT_EQ(0, set.count());
  set.allocate(1);
  EXPECT_EQ(1, set.count());
}
