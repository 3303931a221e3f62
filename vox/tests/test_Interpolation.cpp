/*
 * Checks how image values are sampled between voxels and how positions map between voxel,
 * cylindrical and world coordinates. The trilinear tests build a small image, ask its interpolator
 * for the value at a position in millimetres and read the result from a voxel object of the same
 * type. The cylindrical tests mostly drive CylindricalGeometry directly: a position is set from a
 * voxel or a world point, then read back, tested, sampled or moved to the next cell. An image's
 * interpolator must match its geometry number, so changing one means replacing the other.
 */
#include "vox/Geometry.h"
#include "vox/Interpolator.h"
#include "vox/Kestrane.h"
#include "vox/Voxel.h"

#include "ImageElements.h"
#include "PrintedException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using vox::Kestrane;
using vox::WORD_TYPE;

const double kPi = 3.141592653589793;

// 3 x 2 x 2 voxels of size 2 x 1 x 0.5 mm holding i + 10 j + 100 k: the
// trilinear value at voxel coordinates (X, Y, Z) inside the grid is
// X + 10 Y + 100 Z, and outside it the coordinates are held at the border.
std::unique_ptr<Kestrane> rampImage(WORD_TYPE type)
{
  // x runs fastest in storage. The largest value is 2 + 10 + 100 = 112, which still fits a signed
  // char, so one ramp serves all the integer types tested.
  std::vector<double> values;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) values.push_back(i + 10 * j + 100 * k);
  auto image = imageOf(type, values, 1, VM_INTERLACED, 2, 2);
  // With unequal sizes a mix-up of axes shows: millimetres divided by the size give voxel
  // coordinates, so (2, 1, 0.5) is voxel (1, 1, 1), value 111.
  image->setVoxelSize(2.0f, 1.0f, 0.5f);
  return image;
}

struct Position {
  const char* what;
  double x, y, z;  // millimetres
  double value;    // the exact trilinear value
};

// For (3, 0.25, 10) the voxel coordinates are 1.5, 0.25 and 20; z is held at 1, so the value is
// 1.5 + 2.5 + 100 = 104. Each axis is held by itself.
const std::vector<Position> kPositions = {
  {"voxel centre", 2, 1, 0.5, 111},
  {"first voxel", 0, 0, 0, 0},
  {"between voxels", 1, 0.5, 0.25, 55.5},
  {"inside along x, beyond along z", 3, 0.25, 10, 104},
  {"last column from xdim - 1", 5, 0, 0, 2},
  {"beyond the last column", 100, 0, 0, 2},
  {"just below zero", -1, 0, 0, 0},
  {"far below zero", -300, -2, -7, 0},
  {"beyond the last row", 0, 7, 0, 10},
};

TEST(Interpolation, TrilinearValueInsideAndHeldAtTheBorderOutside)
{
  // word types served by the generic rule (through voxel objects) and by
  // the typed ones (words read directly, rounded half up)
  for (WORD_TYPE type : {vox::WT_FLOAT, vox::WT_DOUBLE, vox::WT_SIGNED_CHAR, vox::WT_UNSIGNED_CHAR,
                         vox::WT_UNSIGNED_SHORT, vox::WT_SIGNED_SHORT, vox::WT_UNSIGNED_INT, vox::WT_SIGNED_INT}) {
    auto image = rampImage(type);
    const bool integer = type != vox::WT_FLOAT && type != vox::WT_DOUBLE;
    std::unique_ptr<vox::Voxel> out(vox::createVoxel(type, 1));
    for (const Position& p : kPositions) {
      SCOPED_TRACE(std::string(p.what) + ", word type " + std::to_string(type));
      image->interpolator->interpolate(image.get(), p.x, p.y, p.z, *out);
      // The expected values are not negative, so half-up and symmetric rounding agree here: 55.5
      // gives 56 either way.
      EXPECT_DOUBLE_EQ(out->getValue(), integer ? std::floor(p.value + 0.5) : p.value);
    }
  }
}

TEST(Interpolation, TypedInterpolatorsRoundHalfUpAndSignedWordsTowardZero)
{
  struct Case {
    const char* what;
    WORD_TYPE type;
    std::vector<double> row;  // two voxels along x
    double x;                 // millimetres, voxel size 1
    double value;
  };
  // Typed interpolators add 0.5 and cut toward zero: -1.7 gives -1.2 and then -1, while -1.2 gives
  // -0.7 and then 0. The lowest int is likewise raised by one.
  const std::vector<Case> cases = {
    {"254.5", vox::WT_UNSIGNED_CHAR, {254, 255}, 0.5, 255},
    {"-1.7", vox::WT_SIGNED_SHORT, {-2, -1}, 0.3, -1},
    {"-1.2", vox::WT_SIGNED_SHORT, {-2, -1}, 0.8, 0},
    {"-1.7, long", vox::WT_SIGNED_LONG, {-2, -1}, 0.3, -1},
    {"the largest word", vox::WT_UNSIGNED_INT, {4294967295.0, 4294967295.0}, 0.3, 4294967295.0},
    {"the lowest word", vox::WT_SIGNED_INT, {-2147483648.0, -2147483648.0}, 0.7, -2147483647.0},
    // char has no typed interpolator: setValue rounds symmetrically
    {"-1.7, char", vox::WT_SIGNED_CHAR, {-2, -1}, 0.3, -2},
    {"-1.2, char", vox::WT_SIGNED_CHAR, {-2, -1}, 0.8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = imageOf(c.type, c.row);
    image->interpolator.reset(vox::newInterpolator(0, c.type, 1));
    std::unique_ptr<vox::Voxel> out(vox::createVoxel(c.type, 1));
    image->interpolator->interpolate(image.get(), c.x, 0, 0, *out);
    EXPECT_EQ(out->getValue(), c.value);
  }
}

TEST(Interpolation, VectorVoxelsAccumulateComponentByComponent)
{
  struct Case {
    const char* what;
    WORD_TYPE type;
    unsigned v;
    VECTORIAL_MODE mode;
    std::vector<double> voxels;  // two voxels along x
    double x;
    std::vector<double> components;
  };
  // The bytes are added without a ceiling: 255 * 0.5 + 0.5 gives 128, and 128 + 128 = 256 wraps to
  // 0. Opaque alpha survives a weight of 0.25 because 191.75 and 64.25 are cut to 191 and 64,
  // which sum to 255.
  const std::vector<Case> cases = {
    // each corner's share is rounded by itself: 10 * 0.5 -> 5, 20 * 0.5 -> 10,
    // 255 * 0.5 + 0.5 -> 128
    {"RGB", vox::WT_RGB, 3, VM_INTERLACED, {10, 250, 0, 20, 10, 255}, 0.5, {15, 130, 128}},
    {"RGB past 255", vox::WT_RGB, 3, VM_INTERLACED, {255, 1, 2, 255, 1, 2}, 0.5, {0, 2, 2}},
    {"RGBA: opaque corners stay opaque", vox::WT_RGBA, 4, VM_INTERLACED, {0, 0, 0, 255, 100, 0, 0, 255}, 0.25, {25, 0, 0, 255}},
    {"float vector", vox::WT_FLOAT_VECTOR, 2, VM_INTERLACED, {1, 2, 3, 4}, 0.25, {1.5, 2.5}},
    {"double vector in planes", vox::WT_DOUBLE_VECTOR, 3, VM_NON_INTERLACED, {1, 3, 10, 30, 100, 300}, 0.5,
     {2, 20, 200}},
    {"beyond the last voxel", vox::WT_DOUBLE_VECTOR, 2, VM_INTERLACED, {1, 2, 3, 4}, 9, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = imageOf(c.type, c.voxels, c.v, c.mode);
    ASSERT_NE(dynamic_cast<vox::TrilinVectInterpolator*>(image->interpolator.get()), nullptr);
    std::unique_ptr<vox::Voxel> out(vox::createVoxel(c.type, c.v));
    image->interpolator->interpolate(image.get(), c.x, 0, 0, *out);
    std::vector<double> components;
    if (auto* rgb = dynamic_cast<vox::VoxelRGB*>(out.get())) components = {double(rgb->r), double(rgb->g), double(rgb->b)};
    if (auto* rgba = dynamic_cast<vox::VoxelRGBA*>(out.get()))
      components = {double(rgba->r), double(rgba->g), double(rgba->b), double(rgba->a)};
    if (auto* fv = dynamic_cast<vox::VoxelFV*>(out.get())) components.assign(fv->values, fv->values + fv->count);
    if (auto* dv = dynamic_cast<vox::VoxelDV*>(out.get())) components.assign(dv->values, dv->values + dv->count);
    EXPECT_TRUE(sameElements(components, c.components));
  }
}

TEST(Interpolation, VectorInterpolationOfAScalarVoxelIsRefused)
{
  auto image = imageOf(vox::WT_UNSIGNED_CHAR, {1, 2});
  vox::TrilinVectInterpolator interpolator;
  vox::Voxel8u out(9);
  try {
    interpolator.interpolate(image.get(), 0.5, 0, 0, out);
    FAIL() << "no exception";
  } catch (const vox::TrilinVectInterpolator::VoxelNotAVector& e) {
    EXPECT_EQ(printedException(e),
              expectedPrint("vox::TrilinVectInterpolator::VoxelNotAVector",
                            {"Voxel& TrilinVectInterpolator::addMulVoxDbl(Voxel& r,Voxel const& v,double d)"},
                            "voxel is not a vector"));
  }
  EXPECT_EQ(out.value, 0);  // set to 0 before the first corner
}

// A cylindrical image: 8 columns of 1 mm, 4 rows of 0.5 mm, 6 slices over
// half a turn (axis at x = y = 4 mm).
std::unique_ptr<Kestrane> cylinder(std::vector<double> values = {})
{
  if (values.empty()) values.assign(8 * 4 * 6, 0.0);
  auto image = imageOf(vox::WT_FLOAT, values, 1, VM_INTERLACED, 4, 6);
  image->setVoxelSize(1.0f, 0.5f, 1.0f);
  image->geometry = 1;
  // The interpolator made by imageOf belongs to the plain grid; without this swap the image would
  // not be sampled as a cylinder.
  image->interpolator.reset(vox::newInterpolator(1, image->wordType, 1));
  return image;
}

void expectPosition(const vox::CylindricalGeometry& geometry, double radius, double angle, double height)
{
  EXPECT_NEAR(geometry.radius, radius, 1e-12);
  EXPECT_NEAR(geometry.angle, angle, 1e-12);
  EXPECT_NEAR(geometry.height, height, 1e-12);
}

// The world point of the current position leads back to it.
void expectWorldPointComesBack(vox::CylindricalGeometry& geometry)
{
  // Saved first, because setFromWorld overwrites the position it is compared with.
  const double radius = geometry.radius, angle = geometry.angle, height = geometry.height;
  double world[3];
  geometry.getWorldPoint(world);
  geometry.setFromWorld(world[0], world[1], world[2]);
  expectPosition(geometry, radius, angle, height);
}

TEST(Interpolation, CylindricalPositionsRoundTripThroughVoxelsAndWorldPoints)
{
  auto image = cylinder();
  vox::CylindricalGeometry geometry(image.get());
  EXPECT_EQ(geometry.halfWidth, 4.0);
  for (int k = 0; k < 6; ++k)
    for (int i : {0, 3, 6, 7})
      for (int j : {0, 3}) {
        SCOPED_TRACE("voxel " + std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(k));
        geometry.setFromVoxel(i, j, k);
        EXPECT_EQ(geometry.angle, k * kPi / 6);
        int vi, vj, vk;
        geometry.getVoxelIndex(vi, vj, vk);
        EXPECT_EQ(vi, i);
        EXPECT_EQ(vj, j);
        EXPECT_EQ(vk, k);
        // Column i lies at radius i - 2.5 mm, so column 0 has radius -2.5; a world point would
        // return it as a positive radius at the opposite angle.
        if (geometry.radius > 0) expectWorldPointComesBack(geometry);  // world radii are not negative
      }
  // local point (R - r sin theta, R + r cos theta, h)
  geometry.setFromWorld(4, 7, 1);
  EXPECT_EQ(geometry.radius, 3.0);
  EXPECT_EQ(geometry.angle, 0.0);
  geometry.setFromWorld(5, 4, 1);
  // x = 4 - r sin theta = 5 with r = 1 needs a sine of -1; the angle is reported as 3 pi / 2, not
  // -pi / 2.
  EXPECT_NEAR(geometry.angle, 3 * kPi / 2, 1e-15);
  geometry.setFromWorld(4, 4, 1);  // on the axis
  EXPECT_EQ(geometry.radius, 0.0);
  EXPECT_EQ(geometry.angle, 0.0);
}

TEST(Interpolation, CylindricalWorldPointsOfATransformedImageComeBack)
{
  auto image = cylinder();
  image->translation[0] = 10;
  image->translation[2] = -3;
  // a quarter turn about z
  image->rotation.setValue(0, 0, 0);
  image->rotation.setValue(0, 1, -1);
  image->rotation.setValue(1, 0, 1);
  image->rotation.setValue(1, 1, 0);
  image->transformed = true;
  vox::CylindricalGeometry geometry(image.get());
  geometry.setFromVoxel(6.5, 2, 1);
  expectWorldPointComesBack(geometry);
  // the local point (4, 4 + 4, 1) sits at (10 - 8, 4, -2) in the world
  geometry.setFromWorld(2, 4, -2);
  // The round trip above would also pass with a wrong but consistent rotation, so this point fixes
  // its direction: (4, 8, 1) turns to (-8, 4, 1), and the translation makes it (2, 4, -2).
  expectPosition(geometry, 4, 0, 1);
}

TEST(Interpolation, CylindricalInsideTest)
{
  auto image = cylinder();
  vox::CylindricalGeometry geometry(image.get());
  struct Case { double i, j; bool inside; };
  // radius (i - 2.5) mm against R = 4; height 0.5 j against 2 mm
  for (const Case& c : std::vector<Case>{{6, 0, true}, {6.4, 3.9, true}, {6.5, 1, false}, {1, 4, false},
                                        {-20, 1, true}, {3, -0.1, false}}) {
    // Column 6.5 lies at radius 4 and row 4 at height 2, and both are outside: the upper bounds
    // are excluded, while height 0 is included. Column -20 counts as inside since a negative
    // radius is below R.
    geometry.setFromVoxel(c.i, c.j, 2);
    EXPECT_EQ(geometry.isInside(), c.inside) << c.i << " " << c.j;
  }
}

TEST(Interpolation, CylindricalSamplingWeighsTheCellAroundThePosition)
{
  // value 10 i in column i, whatever the row and slice
  std::vector<double> values;
  // The extra 1000 (j + 1) marks column 4 of slice 0 alone, so a result above 1000 tells that the
  // axis column was read and from which row.
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 8; ++i) values.push_back(10 * i + (i == 4 && k == 0 ? 1000 * (j + 1) : 0));
  auto image = cylinder(values);
  vox::VoxelFloat out;
  struct Case {
    const char* what;
    double r, theta, h;
    double value;
  };
  // The weights follow the squared radii, not the distance: 2.125 for column 6 and 1.875 for
  // column 7, over their sum 4, give 64.6875 where plain linear weights would give 65. Height 0.8
  // is row 1.6, so the nearest row is 2 and adds 3000.
  const std::vector<Case> cases = {
    // between the columns of radii 3.5 and 4.5: weights (4.5² - 4²) / 2 and (4² - 3.5²) / 2
    {"between two columns", 4, 0.3, 1, (2.125 * 60 + 1.875 * 70) / 4},
    {"on a column", 3.5, 0.3, 1, 60},
    // within 0.5 mm of the axis: the axis column of slice 0, nearest row
    {"near the axis", 0.4, 2.0, 0.8, 40 + 3000},
    {"on the axis", 0, 0, 0, 40 + 1000},
    {"near the axis, beyond the last row", 0.2, 1.0, 100, 40 + 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double x = 4 - c.r * std::sin(c.theta), y = 4 + c.r * std::cos(c.theta);
    image->interpolator->interpolate(image.get(), x, y, c.h, out);
    EXPECT_NEAR(out.value, c.value, 1e-4);
  }
  // a negative radius, as from voxel coordinates, also takes the axis voxel
  vox::CylindricalGeometry geometry(image.get());
  geometry.setFromVoxel(0, 1, 3);
  // The position was set in slice 3, yet the marked value of slice 0 is expected, in row 1.
  EXPECT_EQ(geometry.sampleValue(), 40 + 2000);
}

TEST(Interpolation, CylindricalStepLeavesTheCellJustPastItsBound)
{
  auto image = cylinder();
  struct Case {
    const char* what;
    double r, h;           // at angle 0
    double direction[3];
    double step;           // exit parameter, before the 1e-6 push
    double rAfter, hAfter;
  };
  // The step is a multiple of the direction vector, not a length: going down from 1.2 to 1.0 with
  // direction -2 takes 0.1. The push of 1e-6 is scaled too, which leaves the height at 1.0 - 2e-6
  // = 0.999998.
  const std::vector<Case> cases = {
    {"outward along the radius, never at a height bound", 3.7, 1.2, {0, 1, 0}, 0.3, 4.000001, 1.2},
    {"inward along the radius", 3.7, 1.2, {0, -1, 0}, 0.7, 2.999999, 1.2},
    {"along the axis", 3.7, 1.2, {0, 0, 1}, 0.3, 3.7, 1.500001},
    {"down along the axis", 3.7, 1.2, {0, 0, -2}, 0.1, 3.7, 0.999998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vox::CylindricalGeometry geometry(image.get());
    geometry.setFromWorld(4, 4 + c.r, c.h);
    const double moved = geometry.stepToNextCell(c.direction);
    EXPECT_NEAR(moved, c.step + 1e-6, 1e-12);
    EXPECT_NEAR(geometry.radius, c.rAfter, 1e-9);
    EXPECT_NEAR(geometry.height, c.hAfter, 1e-9);
  }
}

TEST(Interpolation, SphericalGeometrySamplesZeroEverywhere)
{
  auto image = imageOf(vox::WT_SIGNED_SHORT, {5, 6, 7});
  image->geometry = 2;
  image->interpolator.reset(vox::newInterpolator(2, image->wordType, 1));
  // Starts at 9 so that a voxel left untouched would fail the check for 0.
  vox::Voxel16s out(9);
  for (double x : {-1.0, 0.0, 1.0, 50.0}) {
    image->interpolator->interpolate(image.get(), x, 0, 0, out);
    EXPECT_EQ(out.value, 0);
  }
  vox::SphericalGeometry geometry(image.get());
  geometry.setFromVoxel(1, 0, 0);
  EXPECT_FALSE(geometry.isInside());
  const double direction[3] = {1, 0, 0};
  // A step of 0 makes no progress, so a loop over cells has to stop because isInside is false.
  EXPECT_EQ(geometry.stepToNextCell(direction), 0.0);
}

}  // namespace
