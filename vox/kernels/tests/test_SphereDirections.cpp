// Vector division, the directions of the subdivided icosahedron and the
// nearest-direction labels.
#include "vox/kernels/Edges.h"

#include "vox/Kestrane.h"
#include "vox/tests/PrintedException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using vox::Kestrane;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The vector (3, 4, 0) has length 5, and the divisors 6e-12 and 4e-12 lie on either side of 1e-12
// times that length: the first must divide, the second must throw.
TEST(VecDiv, DividesUnlessTheDivisorIsNegligible)
{
  const struct {
    double divisor;
    bool throws;
    std::vector<double> expected;
  } cases[] = {
      {5.0, false, {0.6, 0.8, 0.0}},
      {-5.0, false, {-0.6, -0.8, -0.0}},
      {6e-12, false, {3.0 / 6e-12, 4.0 / 6e-12, 0.0}},
      {4e-12, true, {3.0, 4.0, 0.0}},  // 1e-12 * 5 > 4e-12
      {0.0, true, {3.0, 4.0, 0.0}},
  };
  for (const auto& c : cases) {
    std::vector<double> v = {3.0, 4.0, 0.0};
    if (c.throws) {
      try {
        vox::vec_div(v.data(), 3, c.divisor);
        ADD_FAILURE() << "no exception for " << c.divisor;
      } catch (const vox::ErrDivZero& e) {
        EXPECT_EQ(expectedPrint("vox::ErrDivZero", {"vec_div(T*val, Index D, const T a)"},
                                "Divide by zero exception"),
                  printedException(e));
      }
    } else {
      vox::vec_div(v.data(), 3, c.divisor);
    }
    // This also runs after a throw, where the expected values are the untouched input. The
    // tolerance is relative: 3 / 6e-12 = 5e11 may be off by 5e-4, while an expected 0 must be met
    // exactly (-0.0 and 0.0 compare equal).
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.expected[i], v[i], 1e-15 * std::fabs(c.expected[i])) << c.divisor;
  }
}

TEST(SphereDirections, FaceCentresAndSubdivisions)
{
  const auto centres = vox::sphereDirections(1);
  // Face (0, 1, 5): the normalised sum of its vertices.
  const double sum[3] = {0.4249358858193742 - 0.5999406907417391 - 0.606226178027942,
                         -0.6234212590752523 + 0.05914133178387721 - 0.958889124295748,
                         -0.9015217494272521 - 1.009227188986324 - 0.3082004094765843};
  const double length = std::sqrt(dot(sum, sum));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / length, centres[k], 1e-15);
  // Unit centres, each with exactly one opposite among the others (the
  // vertex table is symmetric about the origin).
  for (int f = 0; f < 20; ++f) {
    EXPECT_NEAR(1.0, dot(&centres[3 * f], &centres[3 * f]), 1e-14) << f;
    int opposite = 0;
    // Counts the centres whose dot product with centre f is within 1e-9 of -1. For g == f it is
    // about 1, so a centre does not count itself.
    for (int g = 0; g < 20; ++g) opposite += dot(&centres[3 * f], &centres[3 * g]) < -1 + 1e-9;
    EXPECT_EQ(1, opposite) << f;
  }

  // a = 3: nine unit directions per face, each nearer to its own face's
  // centre than to any other, all distinct.
  const auto d = vox::sphereDirections(3);
  for (int i = 0; i < 180; ++i) {
    EXPECT_NEAR(1.0, dot(&d[3 * i], &d[3 * i]), 1e-14);
    // Directions are stored face by face, a * a = 9 at a time, so direction 100 belongs to face
    // 11.
    const int face = i / 9;
    for (int g = 0; g < 20; ++g)
      if (g != face) { EXPECT_GT(dot(&d[3 * i], &centres[3 * face]), dot(&d[3 * i], &centres[3 * g])) << i; }
    // Two unit vectors with a dot product below 1 - 1e-6 are more than about 0.0014 radians apart.
    for (int j = 0; j < i; ++j) EXPECT_LT(dot(&d[3 * i], &d[3 * j]), 1 - 1e-6) << i << " " << j;
  }
  EXPECT_EQ(nullptr, vox::sphereDirections(0));
}

// Packs the vectors into an N x 1 x 1 float image with one plane per component: component c of
// vector i sits at c * N + i, so with three vectors the y of vector 1 is at index 4. Each vector
// needs at least v entries; further ones are ignored.
std::unique_ptr<Kestrane> directions(const std::vector<std::vector<float>>& vectors, unsigned v)
{
  auto image = std::make_unique<Kestrane>(unsigned(vectors.size()), 1, 1, vox::WT_FLOAT_VECTOR, v,
                                          VM_NON_INTERLACED);
  float* data = static_cast<float*>(image->data);
  for (size_t i = 0; i < vectors.size(); ++i)
    for (unsigned c = 0; c < v; ++c) data[c * vectors.size() + i] = vectors[i][c];
  return image;
}

unsigned labelAt(const Kestrane& labels, size_t i)
{
  return labels.wordType == vox::WT_UNSIGNED_CHAR ? static_cast<const uint8_t*>(labels.data)[i]
                                                  : static_cast<const uint16_t*>(labels.data)[i];
}

TEST(DirectionLabels, WordTypeAndZeroVectors)
{
  // There are 20 * a * a directions, and that count itself is the label of a zero vector. With a =
  // 3 it is 180 and fits a byte; with a = 4 it is 320 and needs 16 bits.
  const struct {
    int a;
    vox::WORD_TYPE type;
    unsigned none;
  } cases[] = {{3, vox::WT_UNSIGNED_CHAR, 180}, {4, vox::WT_UNSIGNED_SHORT, 320}, {1, vox::WT_UNSIGNED_CHAR, 20}};
  for (const auto& c : cases)
    for (unsigned v : {2u, 3u}) {
      auto dir = directions({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, v);
      auto image = std::make_unique<Kestrane>(3, 1, 1, vox::WT_FLOAT, 1, VM_SCALAR, 2.0f, 3.0f, 4.0f);
      image->translation[1] = -7.0;
      Kestrane* out = nullptr;
      vox::directionLabels(image.get(), &out, dir.get(), c.a);
      std::unique_ptr<Kestrane> labels(out);
      EXPECT_EQ(c.type, labels->wordType);
      EXPECT_EQ(1u, labels->vdim);
      EXPECT_EQ(1.0f, labels->vx);
      EXPECT_EQ(1.0f, labels->vz);
      EXPECT_EQ(-7.0, labels->translation[1]);
      EXPECT_EQ(c.none, labelAt(*labels, 0));
      EXPECT_LT(labelAt(*labels, 1), c.none);
      EXPECT_EQ(c.none, labelAt(*labels, 2));
    }
}

TEST(DirectionLabels, LabelsNameANearDirection)
{
  // The lookup tables sample the sphere on a 72-cell grid: the named
  // direction is within a cell's angle of the best one.
  const int a = 3;
  const auto d = vox::sphereDirections(a);
  std::vector<std::vector<float>> flat, solid;
  unsigned seed = 7;
  // The fixed seed gives the same vectors on each run. Bits 8 to 23 of the state are scaled to
  // [-1, 1).
  auto uniform = [&] {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xffff) / 65536.0 * 2.0 - 1.0;
  };
  for (int i = 0; i < 400; ++i) {
    double v[3] = {uniform(), uniform(), uniform()};
    const double n3 = std::sqrt(dot(v, v)), n2 = std::hypot(v[0], v[1]);
    solid.push_back({float(v[0] / n3), float(v[1] / n3), float(v[2] / n3)});
    flat.push_back({float(v[0] / n2), float(v[1] / n2), 0.0f});
  }
  // The axis directions, (1, 0) and (0, 1) at the ends and middle of the
  // flat table.
  flat.push_back({1, 0, 0});
  flat.push_back({0, 1, 0});
  flat.push_back({-1, 0, 0});
  solid.push_back({0, 0, 1});
  solid.push_back({0, 0, -1});
  for (unsigned v : {2u, 3u}) {
    const auto& vectors = v == 2 ? flat : solid;
    auto dir = directions(vectors, v);
    Kestrane* out = nullptr;
    vox::directionLabels(dir.get(), &out, dir.get(), a);
    std::unique_ptr<Kestrane> labels(out);
    for (size_t i = 0; i < vectors.size(); ++i) {
      const double q[3] = {vectors[i][0], vectors[i][1], vectors[i][2]};
      double best = -1;
      for (int k = 0; k < 20 * a * a; ++k) best = std::max(best, dot(q, &d[3 * k]));
      const unsigned label = labelAt(*labels, i);
      // The label indexes d below, so the test must stop here if it is 180 (no direction) or more.
      ASSERT_LT(label, 180u);
      EXPECT_GT(dot(q, &d[3 * label]), best - 0.05) << v << " components, vector " << i;
    }
    if (v == 2) {
      // (1, 0) is looked up in cell 71 and (0, 1) in cell 36 of the upper
      // table, whose entries are the nearest directions to the cell's point
      // on the upper half circle.
      const size_t n = vectors.size();
      // The axes were appended last, so n - 3 is (1, 0) and n - 2 is (0, 1). With 72 cells over
      // [-1, 1], cell k has its middle at (2k + 1) / 72 - 1, which gives 71/72 for k = 71 and 1/72
      // for k = 36.
      for (auto [index, u] : {std::pair{n - 3, 71.0 / 72.0}, {n - 2, 1.0 / 72.0}}) {
        const double q[3] = {u, std::sqrt(1 - u * u), 0};
        // Dot products are compared as floats, and the strict > keeps the lowest index among equal
        // ones.
        int nearest = 0;
        for (int k = 1; k < 20 * a * a; ++k)
          if (float(dot(q, &d[3 * k])) > float(dot(q, &d[3 * nearest]))) nearest = k;
        EXPECT_EQ(unsigned(nearest), labelAt(*labels, index)) << u;
      }
    }
  }
}

}  // namespace
