// The edge pipeline: edges of a ball lie on its surface, and the output
// modes give the images they promise.
#include "vox/kernels/Edges.h"

#include "vox/Kestrane.h"
#include "vox/kernels/Gradient.h"
#include "vox/kernels/RecursiveFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using vox::Kestrane;

// The centre lies halfway between samples 15 and 16, so the ball is symmetric in index space. It
// covers indices 7 to 24 along each axis, which leaves seven background voxels before every face
// of the volume.
constexpr unsigned kSize = 32;
constexpr double kRadius = 9.0, kCentre = 15.5;

// Distance from the centre in voxel indices, not millimetres. The subtraction is done in double,
// so indices below the centre do not wrap around.
double radiusAt(unsigned x, unsigned y, unsigned z)
{
  return std::sqrt((x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre) +
                   (z - kCentre) * (z - kCentre));
}

// A bright ball in an unsigned char volume.
std::unique_ptr<Kestrane> ball(float vx = 1, float vy = 1, float vz = 1)
{
  // The voxel sizes are only recorded in the image; the ball is drawn in index space and keeps its
  // shape whatever they are.
  auto image = std::make_unique<Kestrane>(kSize, kSize, kSize, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR,
                                          vx, vy, vz);
  uint8_t* data = static_cast<uint8_t*>(image->data);
  for (unsigned z = 0; z < kSize; ++z)
    for (unsigned y = 0; y < kSize; ++y)
      for (unsigned x = 0; x < kSize; ++x)
        data[(z * kSize + y) * kSize + x] = radiusAt(x, y, z) <= kRadius ? 200 : 0;
  return image;
}

struct Result {
  std::unique_ptr<Kestrane> edges, extra;
};

// Starts from two null pointers, so dericheEdges allocates what it returns, and hands both to the
// Result as owner. A mode that gives no second image leaves `extra` null.
Result edgesOf(const Kestrane* image, int outputMode, bool maxima, bool twoD, double threshold = 0)
{
  Kestrane* edges = nullptr;
  Kestrane* extra = nullptr;
  vox::dericheEdges(image, &edges, &extra, 1.5, vox::DERICHE_EXPONENTIAL, outputMode, maxima, twoD,
                    threshold, true);
  return {std::unique_ptr<Kestrane>(edges), std::unique_ptr<Kestrane>(extra)};
}

TEST(DericheEdges, MaximaOfABallLieOnItsSurface)
{
  auto image = ball();
  Result r = edgesOf(image.get(), 0, true, false, 1.0);
  ASSERT_EQ(vox::WT_UNSIGNED_CHAR, r.edges->wordType);
  const uint8_t* e = static_cast<const uint8_t*>(r.edges->data);
  size_t kept = 0;
  for (unsigned z = 0; z < kSize; ++z)
    for (unsigned y = 0; y < kSize; ++y)
      for (unsigned x = 0; x < kSize; ++x)
        if (e[(z * kSize + y) * kSize + x] > 0) {
          ++kept;
          // Accepts radii from 8 to 11, since the step between 200 and 0 falls between voxels near
          // 9.5.
          EXPECT_NEAR(kRadius + 0.5, radiusAt(x, y, z), 1.5) << x << "," << y << "," << z;
        }
  // The surface of a ball of radius 9 has about 4 pi 9.5^2 = 1134 voxels.
  EXPECT_GT(kept, 500u);
  EXPECT_EQ(nullptr, r.extra);

  // Without maxima the strongest edges are on the surface too, and the
  // image spans 0 ... 255.
  Result plain = edgesOf(image.get(), 0, false, false);
  const uint8_t* p = static_cast<const uint8_t*>(plain.edges->data);
  EXPECT_EQ(255, *std::max_element(p, p + plain.edges->voxelCount()));
  for (unsigned z = 0; z < kSize; ++z)
    for (unsigned y = 0; y < kSize; ++y)
      for (unsigned x = 0; x < kSize; ++x)
        if (p[(z * kSize + y) * kSize + x] > 200) { EXPECT_NEAR(kRadius + 0.5, radiusAt(x, y, z), 1.5); }
}

TEST(DericheEdges, PlainEdgesAreTheScaledGradientNorm)
{
  // The unequal voxel size along z makes the final flag matter: both calls below must pass the
  // same width and the same flag for the images to agree.
  auto image = ball(1.0f, 1.0f, 2.0f);
  Kestrane* g = nullptr;
  vox::dericheGradient3D(image.get(), &g, vox::DERICHE_EXPONENTIAL, 1.5, true);
  std::unique_ptr<Kestrane> gradient(g);
  const size_t n = gradient->voxelCount();
  const float* c = static_cast<const float*>(gradient->data);
  std::vector<double> norm(n);
  // Components are stored one after another, so voxel i has its parts at i, n + i and 2n + i.
  for (size_t i = 0; i < n; ++i)
    norm[i] = std::sqrt(double(c[i]) * c[i] + double(c[n + i]) * c[n + i] + double(c[2 * n + i]) * c[2 * n + i]);
  const double largest = *std::max_element(norm.begin(), norm.end());

  // In mode 0 the caller's second pointer must come back unchanged, and a non-null start makes any
  // write to it show. The sentinel lives on the stack, so `extra` must not be given to a
  // unique_ptr.
  Kestrane sentinel(1, 1, 1, vox::WT_UNSIGNED_CHAR);
  Kestrane* extra = &sentinel;
  Kestrane* edges = nullptr;
  vox::dericheEdges(image.get(), &edges, &extra, 1.5, vox::DERICHE_EXPONENTIAL, 0, false, false, 0, true);
  std::unique_ptr<Kestrane> result(edges);
  EXPECT_EQ(&sentinel, extra);
  const uint8_t* e = static_cast<const uint8_t*>(result->data);
  // The largest norm maps to 255 and half of it to int(127.5 + 0.5) = 128. One grey level of slack
  // absorbs differences in rounding.
  for (size_t i = 0; i < n; ++i) ASSERT_NEAR(int(norm[i] * 255 / largest + 0.5), int(e[i]), 1) << i;
  EXPECT_EQ(2.0f, result->vz);
}

TEST(DericheEdges, OutputModesAndRegionSizes)
{
  auto image = ball(1.0f, 1.5f, 2.0f);
  image->geometry = 0;
  image->translation[2] = 3.25;
  // Region of 10 x 8 x 5 voxels, in millimetres.
  image->region[0] = 10; image->region[1] = 15; image->region[2] = 20;
  image->region[3] = 20; image->region[4] = 27; image->region[5] = 30;
  for (bool twoD : {true, false}) {
    SCOPED_TRACE(twoD ? "2-D" : "3-D");
    // Directions have one component per filtered axis, so the 2-D pipeline gives vectors of two
    // even though the region has five slices.
    const unsigned v = twoD ? 2 : 3;
    Result directions = edgesOf(image.get(), 1, false, twoD);
    Result labels = edgesOf(image.get(), 2, true, twoD);
    for (const Kestrane* k : {directions.edges.get(), directions.extra.get(), labels.edges.get(), labels.extra.get()}) {
      ASSERT_NE(nullptr, k);
      EXPECT_EQ(10u, k->xdim);
      EXPECT_EQ(8u, k->ydim);
      EXPECT_EQ(5u, k->zdim);
      EXPECT_EQ(1.5f, k->vy);
      EXPECT_EQ(2.0f, k->vz);
    }
    EXPECT_EQ(3.25, directions.edges->translation[2]);
    EXPECT_EQ(3.25, labels.extra->translation[2]);

    // Interlaced unit directions, or zero vectors.
    const Kestrane& d = *directions.extra;
    EXPECT_EQ(vox::WT_FLOAT_VECTOR, d.wordType);
    EXPECT_EQ(v, d.vdim);
    EXPECT_EQ(VM_INTERLACED, d.vectorialMode);
    const float* dv = static_cast<const float*>(d.data);
    size_t units = 0;
    for (size_t i = 0; i < d.voxelCount(); ++i) {
      double s = 0;
      for (unsigned c = 0; c < v; ++c) s += double(dv[i * v + c]) * dv[i * v + c];
      if (s > 0) {
        // Zero vectors are allowed, so the count proves that the loop met real directions and did
        // not pass on an empty field.
        ++units;
        EXPECT_NEAR(1.0, s, 1e-5);
      }
    }
    EXPECT_GT(units, 0u);

    // Labels of 180 directions; 180 where the maxima cleared the direction,
    // whose edge is then 0.
    const Kestrane& l = *labels.extra;
    EXPECT_EQ(vox::WT_UNSIGNED_CHAR, l.wordType);
    const uint8_t* lv = static_cast<const uint8_t*>(l.data);
    const uint8_t* ev = static_cast<const uint8_t*>(labels.edges->data);
    for (size_t i = 0; i < l.voxelCount(); ++i) {
      EXPECT_LE(lv[i], 180);
      // Checked one way only: label 180 implies a zero edge, but an edge of 0 may still carry a
      // direction label.
      if (lv[i] == 180) { EXPECT_EQ(0, ev[i]) << i; }
    }
  }
}

}  // namespace
