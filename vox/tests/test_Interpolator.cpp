/*
 * Checks which interpolator class the factory picks and clones, what the zero extrapolator writes,
 * and the values trilinear sampling gives. Factory results and clones go straight into unique_ptr,
 * because the caller owns the raw pointers. Sampling runs on a tiny image whose expected values
 * can be worked out by hand.
 */
#include "vox/Interpolator.h"

#include "vox/Kestrane.h"
#include "vox/Voxel.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

using namespace vox;

TEST(Interpolator, FactoryPicksTheClass)
{
  struct Case { int geometry; WORD_TYPE type; unsigned v; const std::type_info& expected; };
  // Geometry 1 and 2 decide the class whatever the type or v; 3 and -1 give the plain class, even
  // with v = 2. Under geometry 0 a v of 0 or 3 gives the vector class.
  const Case cases[] = {
    {0, WT_UNSIGNED_CHAR, 1, typeid(TypedTrilinInterpolator<Voxel8u, uint8_t>)},
    {0, WT_SIGNED_CHAR, 1, typeid(TrilinInterpolator)},
    {0, WT_UNSIGNED_SHORT, 1, typeid(TypedTrilinInterpolator<Voxel16u, uint16_t>)},
    {0, WT_SIGNED_SHORT, 1, typeid(TypedTrilinInterpolator<Voxel16s, int16_t>)},
    {0, WT_UNSIGNED_INT, 1, typeid(TypedTrilinInterpolator<Voxel32u, uint32_t>)},
    {0, WT_SIGNED_INT, 1, typeid(TypedTrilinInterpolator<Voxel32s, int32_t>)},
    {0, WT_UNSIGNED_LONG, 1, typeid(TypedTrilinInterpolator<Voxel64u, uint32_t>)},
    {0, WT_SIGNED_LONG, 1, typeid(TypedTrilinInterpolator<Voxel64s, int32_t>)},
    {0, WT_FLOAT, 1, typeid(TrilinInterpolator)}, {0, WT_DOUBLE_VECTOR, 1, typeid(TrilinInterpolator)},
    {0, WT_UNSIGNED_INT, 3, typeid(TrilinVectInterpolator)}, {0, WT_RGB, 3, typeid(TrilinVectInterpolator)},
    {0, WT_UNSIGNED_CHAR, 0, typeid(TrilinVectInterpolator)},
    {1, WT_UNSIGNED_CHAR, 1, typeid(CylTrilinInterpolator)}, {1, WT_DOUBLE_VECTOR, 3, typeid(CylTrilinInterpolator)},
    {2, WT_FLOAT, 1, typeid(SphTrilinInterpolator)}, {3, WT_UNSIGNED_CHAR, 1, typeid(TrilinInterpolator)},
    {-1, WT_FLOAT, 2, typeid(TrilinInterpolator)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Interpolator> interpolator(newInterpolator(c.geometry, c.type, c.v));
    // typeid of the dereferenced pointer names the run-time class, so a base or derived class in
    // its place fails.
    EXPECT_EQ(typeid(*interpolator), c.expected) << c.geometry << " " << c.type << " " << c.v;
    std::unique_ptr<Interpolator> clone(interpolator->clone());
    EXPECT_EQ(typeid(*clone), c.expected);
    EXPECT_NE(clone.get(), interpolator.get());
    EXPECT_TRUE(isLibraryInterpolator(clone.get()));
  }
}

TEST(Interpolator, ToZeroExtrapolatorIgnoresThePosition)
{
  Kestrane image(2, 2, 2, WT_RGBA);
  ToZeroExtrapolator extrapolator;
  std::unique_ptr<Extrapolator> clone(extrapolator.clone());
  EXPECT_NE(dynamic_cast<ToZeroExtrapolator*>(clone.get()), nullptr);
  for (double x : {-1e9, 0.5, 1e9}) {
    VoxelRGBA voxel(1, 2, 3, 4);
    EXPECT_EQ(&clone->extrapolate(&image, x, x, x, voxel), &voxel);
    EXPECT_EQ(voxel.getValue(), 0.0);
    EXPECT_EQ(voxel.a, 255);  // a colour set to 0 stays opaque
  }
}

TEST(Interpolator, TrilinearThroughVoxels)
{
  Kestrane image(2, 2, 1, WT_FLOAT, 1, VM_INTERLACED, 2.0f, 1.0f, 1.0f);
  float* f = static_cast<float*>(image.data);
  f[0] = 0; f[1] = 10; f[2] = 20; f[3] = 30;
  VoxelFloat voxel;
  TrilinInterpolator interpolator;
  struct Case { double x, y, expected; };
  // Voxels are 2 mm wide, so x = 1 lies halfway between 0 and 10 and gives 5. Outside positions
  // are clamped: x = 9 reads voxel 1, which is 10.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 5}, Case{2, 1, 30}, Case{1, 0.5, 15}, Case{-3, 0, 0}, Case{9, 0, 10}}) {
    interpolator.interpolate(&image, c.x, c.y, 0.0, voxel);
    EXPECT_FLOAT_EQ(voxel.value, c.expected) << c.x << "," << c.y;
  }
  // Starting from 7 shows that the zero is written by the call.
  VoxelFloat sampled(7.0f);
  SphTrilinInterpolator().interpolate(&image, 1, 1, 0, sampled);
  EXPECT_EQ(sampled.value, 0.0f);
}

}  // namespace
