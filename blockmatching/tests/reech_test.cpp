// Trilinear resampling: exact copies, the outside bounds, the border rules,
// rounding of integer voxels and the refusals.
#include "blockmatching/TRX_Reech.h"

#include "TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using Image = TestImage;

std::vector<double> with(std::initializer_list<std::pair<int, double>> entries)
{
  std::vector<double> m(kIdentity, kIdentity + 16);
  for (const auto &e : entries) m[e.first] = e.second;
  return m;
}

template <typename T>
void expectIdentityCopy(int type, int zdim)
{
  Image in(5, 4, zdim, type), out(5, 4, zdim, type);
  const int n = 5 * 4 * zdim;
  for (int i = 0; i < n; ++i) in.voxels<T>()[i] = static_cast<T>(type == 2 ? i - 10 : i * 3);
  ASSERT_EQ(1, TRX_Reech3DTriLin4x4(&in.image, &out.image, kIdentity));
  EXPECT_EQ(0, std::memcmp(in.image.data, out.image.data, n * sizeof(T))) << type << " " << zdim;
}

TEST(Reech, IdentityCopiesEveryType)
{
  for (int zdim : {1, 3}) {
    expectIdentityCopy<uint8_t>(TRX_TYPE_U8, zdim);
    expectIdentityCopy<uint16_t>(TRX_TYPE_U16, zdim);
    expectIdentityCopy<int16_t>(TRX_TYPE_S16, zdim);
    expectIdentityCopy<float>(TRX_TYPE_FLOAT, zdim);
  }
}

// One row of four unsigned 8-bit voxels, 10 20 30 40, on one or three
// planes, sampled at a shifted x into a single voxel.
struct ShiftCase {
  double x;  // x' of the result voxel
  int expected;
};

TEST(Reech, OutsideBoundsAreInclusive)
{
  const ShiftCase cases[] = {
      {-0.5, 10}, {-0.5001, 0}, {-0.25, 10}, {0.0, 10}, {0.5, 15},
      {1.25, 23}, {3.0, 40},    {3.5, 40},   {3.5001, 0},
  };
  for (int zdim : {1, 3}) {
    Image in(4, 1, zdim, TRX_TYPE_U8);
    for (int z = 0; z < zdim; ++z)
      for (int x = 0; x < 4; ++x) in.voxels<uint8_t>()[z * 4 + x] = static_cast<uint8_t>(10 * (x + 1));
    for (const ShiftCase &c : cases) {
      Image out(1, 1, zdim, TRX_TYPE_U8);
      const std::vector<double> m = with({{3, c.x}});
      ASSERT_EQ(1, TRX_Reech3DTriLin4x4(&in.image, &out.image, m.data()));
      EXPECT_EQ(out.voxels<uint8_t>()[0], c.expected) << "x' = " << c.x << ", planes " << zdim;
    }
  }
}

TEST(Reech, IntegerVoxelsRoundHalvesAwayFromZero)
{
  Image u(2, 1, 1, TRX_TYPE_U8), ur(1, 1, 1, TRX_TYPE_U8);
  u.voxels<uint8_t>()[0] = 10;
  u.voxels<uint8_t>()[1] = 11;
  const std::vector<double> half = with({{3, 0.5}});
  TRX_Reech3DTriLin4x4(&u.image, &ur.image, half.data());
  EXPECT_EQ(ur.voxels<uint8_t>()[0], 11);

  Image s(2, 1, 1, TRX_TYPE_S16), sr(1, 1, 1, TRX_TYPE_S16);
  s.voxels<int16_t>()[0] = -2;
  s.voxels<int16_t>()[1] = -3;
  TRX_Reech3DTriLin4x4(&s.image, &sr.image, half.data());
  EXPECT_EQ(sr.voxels<int16_t>()[0], -3);

  Image f(2, 1, 1, TRX_TYPE_FLOAT), fr(1, 1, 1, TRX_TYPE_FLOAT);
  f.voxels<float>()[0] = 1.0f;
  f.voxels<float>()[1] = 2.0f;
  const std::vector<double> quarter = with({{3, 0.25}});
  TRX_Reech3DTriLin4x4(&f.image, &fr.image, quarter.data());
  EXPECT_EQ(fr.voxels<float>()[0], 1.25f);
}

// Column 0 of a shifted grid lies exactly on x' = 0 and is interpolated
// like the others along the shifted axis.
TEST(Reech, ColumnZeroFollowsAShiftAlongAnotherAxis)
{
  {
    Image in(3, 3, 1, TRX_TYPE_FLOAT), out(3, 3, 1, TRX_TYPE_FLOAT);
    for (int i = 0; i < 9; ++i) in.voxels<float>()[i] = static_cast<float>(10 * (i / 3));
    const std::vector<double> m = with({{7, 0.5}});  // half a row along y
    TRX_Reech3DTriLin4x4(&in.image, &out.image, m.data());
    EXPECT_EQ(out.voxels<float>()[0], 5.0f);
    EXPECT_EQ(out.voxels<float>()[1], 5.0f);
    EXPECT_EQ(out.voxels<float>()[3], 15.0f);
  }
  {
    Image in(3, 3, 3, TRX_TYPE_FLOAT), out(3, 3, 3, TRX_TYPE_FLOAT);
    for (int i = 0; i < 27; ++i) in.voxels<float>()[i] = static_cast<float>(100 * (i / 9));
    const std::vector<double> m = with({{11, 0.5}});  // half a plane along z
    TRX_Reech3DTriLin4x4(&in.image, &out.image, m.data());
    const int voxel = 1 * 9 + 1 * 3 + 0;  // x = 0, y = 1, z = 1
    EXPECT_EQ(out.voxels<float>()[voxel], 150.0f);
    EXPECT_EQ(out.voxels<float>()[voxel + 1], 150.0f);
  }
}

TEST(Reech, BorderRulesOfAVolume)
{
  // v(x, y, z) = x + 10 y + 100 z on 3 x 3 x 3 voxels: every interpolation
  // of it is exact, and so is the result of each border case.
  Image in(3, 3, 3, TRX_TYPE_FLOAT);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) in.voxels<float>()[(z * 3 + y) * 3 + x] = static_cast<float>(x + 10 * y + 100 * z);
  struct Case {
    double x, y, z, expected;
  };
  const Case cases[] = {
      {0.5, 0.5, 0.5, 55.5},    // interior
      {2.25, 2.25, 2.25, 222},  // all three at their border: copy of v(2,2,2)
      {2.25, 2.4, 1.5, 172},    // x, y at border: z interpolated
      {2.25, 1.5, 2.25, 217},   // x, z at border: y interpolated
      {-0.25, 1.5, 1.5, 165},   // x at border: y and z interpolated
      {1.5, 2.25, 2.25, 221.5}, // y, z at border: x interpolated
      {1.5, -0.4, 0.5, 51.5},   // y at border: x and z interpolated
      {1.5, 0.5, 2.4, 206.5},   // z at border: x and y interpolated
  };
  for (const Case &c : cases) {
    Image out(1, 1, 2, TRX_TYPE_FLOAT);
    const std::vector<double> m = with({{3, c.x}, {7, c.y}, {11, c.z}});
    TRX_Reech3DTriLin4x4(&in.image, &out.image, m.data());
    EXPECT_FLOAT_EQ(out.voxels<float>()[0], static_cast<float>(c.expected)) << c.x << " " << c.y << " " << c.z;
  }
}

TEST(Reech, LargerResultAndPlaneCounts)
{
  Image in(2, 2, 1, TRX_TYPE_U16);
  for (int i = 0; i < 4; ++i) in.voxels<uint16_t>()[i] = static_cast<uint16_t>(100 + i);
  Image big(3, 3, 1, TRX_TYPE_U16);
  TRX_Reech3DTriLin4x4(&in.image, &big.image, kIdentity);
  const uint16_t expected[9] = {100, 101, 0, 102, 103, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(big.image.data, expected, sizeof expected));

  // A single-plane input into three planes takes the three-dimensional
  // kernel: z' = -0.5, 0 and 0.5 are inside, z' = 1 is not.
  Image planes(2, 2, 4, TRX_TYPE_U16);
  const std::vector<double> m = with({{10, 0.5}, {11, -0.5}});
  TRX_Reech3DTriLin4x4(&in.image, &planes.image, m.data());
  for (int z = 0; z < 4; ++z)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(planes.voxels<uint16_t>()[z * 4 + i], z < 3 ? 100 + i : 0) << z << " " << i;
}

TEST(Reech, BottomRowIsNotRead)
{
  Image in(3, 2, 2, TRX_TYPE_S16), a(3, 2, 2, TRX_TYPE_S16), b(3, 2, 2, TRX_TYPE_S16);
  for (int i = 0; i < 12; ++i) in.voxels<int16_t>()[i] = static_cast<int16_t>(7 * i - 40);
  const std::vector<double> m = with({{0, 0.9}, {3, 0.3}, {6, 0.1}});
  std::vector<double> n = m;
  n[12] = 5;
  n[13] = -1;
  n[15] = 0;
  TRX_Reech3DTriLin4x4(&in.image, &a.image, m.data());
  TRX_Reech3DTriLin4x4(&in.image, &b.image, n.data());
  EXPECT_EQ(0, std::memcmp(a.image.data, b.image.data, 12 * sizeof(int16_t)));
}

TEST(Reech, RefusedTypesLeaveTheResult)
{
  struct Case {
    int inType, outType;
    const char *message;
  };
  const Case cases[] = {
      {TRX_TYPE_U8, TRX_TYPE_U16, "TRX_Reech3DTriLin4x4: images have different types\n"},
      {TRX_TYPE_DOUBLE, TRX_TYPE_DOUBLE, "TRX_Reech3DTriLin4x4: such type not handled yet\n"},
  };
  for (const Case &c : cases) {
    Image in(2, 2, 2, c.inType), out(2, 2, 2, c.outType);
    std::memset(out.image.data, 0x5A, 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TRX_Reech3DTriLin4x4(&in.image, &out.image, kIdentity));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t *>(out.image.data)[i], 0x5A);
  }
}

// The rules written out plainly, voxel by voxel, as the reference of the
// optimised kernels.
template <typename T>
double referenceValue(const std::vector<T> &v, int X, int Y, int Z, const double *m, int x, int y,
                      int z, bool *zero)
{
  const double p[3] = {m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
                       m[8] * x + m[9] * y + m[10] * z + m[11]};
  const int dims[3] = {X, Y, Z};
  *zero = false;
  for (int a = 0; a < 3; ++a)
    if (p[a] < -0.5 || p[a] > dims[a] - 0.5) {
      *zero = true;
      return 0;
    }
  int i[3];
  double d[3];
  bool border[3];
  for (int a = 0; a < 3; ++a) {
    i[a] = static_cast<int>(p[a]);
    d[a] = p[a] - i[a];
    border[a] = p[a] < 0 || i[a] == dims[a] - 1;
  }
  auto at = [&](int a, int b, int c) { return double(v[(size_t(i[2] + c) * Y + i[1] + b) * X + i[0] + a]); };
  // Axes that interpolate: none at their border, except that with x and y
  // both inside the z axis is not consulted.
  bool use[3] = {!border[0], !border[1], !border[2]};
  if (use[0] && use[1]) use[2] = !border[2];
  double sum = 0;
  for (int c = 0; c <= (use[2] ? 1 : 0); ++c)
    for (int b = 0; b <= (use[1] ? 1 : 0); ++b)
      for (int a = 0; a <= (use[0] ? 1 : 0); ++a) {
        const double w = (use[0] ? (a ? d[0] : 1 - d[0]) : 1) * (use[1] ? (b ? d[1] : 1 - d[1]) : 1) *
                         (use[2] ? (c ? d[2] : 1 - d[2]) : 1);
        sum += w * at(a, b, c);
      }
  return sum;
}

template <typename T>
void expectReference(int type, const std::vector<double> &m)
{
  const int X = 23, Y = 19, Z = 9;
  Image in(X, Y, Z, type), out(X + 3, Y - 2, Z + 1, type);
  std::vector<T> v(size_t(X) * Y * Z);
  unsigned seed = 12345;
  for (T &e : v) {
    seed = seed * 1103515245u + 12345u;
    e = static_cast<T>(type == TRX_TYPE_S16 ? int(seed >> 16) % 2000 - 1000 : (seed >> 16) % 250);
  }
  std::memcpy(in.image.data, v.data(), v.size() * sizeof(T));
  ASSERT_EQ(1, TRX_Reech3DTriLin4x4(&in.image, &out.image, m.data()));
  size_t i = 0, interpolated = 0;
  for (int z = 0; z < Z + 1; ++z)
    for (int y = 0; y < Y - 2; ++y)
      for (int x = 0; x < X + 3; ++x, ++i) {
        bool zero = false;
        const double r = referenceValue(v, X, Y, Z, m.data(), x, y, z, &zero);
        const double got = out.voxels<T>()[i];
        interpolated += !zero;
        if (type == TRX_TYPE_FLOAT)
          ASSERT_NEAR(got, r, 1e-3) << x << " " << y << " " << z;
        else
          ASSERT_EQ(got, r >= 0 ? std::trunc(r + 0.5) : std::trunc(r - 0.5)) << x << " " << y << " " << z;
      }
  EXPECT_GT(interpolated, i / 2);
}

TEST(Reech, RotatedVolumeFollowsThePlainRules)
{
  const double c = std::cos(0.3), s = std::sin(0.3);
  const std::vector<double> rotation = {c, -s, 0.05, 2.3, s, c, 0.1, -1.7, -0.04, 0.02, 0.97, 0.6, 0, 0, 0, 1};
  const std::vector<double> halfShift = with({{3, 0.5}, {7, -0.5}, {11, 0.5}});
  // A small rotation: along a row, runs of voxels whose corners neighbour
  // each other in one input row, broken where a coordinate crosses a voxel.
  const std::vector<double> slight = {0.999, -0.02, 0.01,  1.3,   0.02, 0.999, 0.03, -0.4,
                                      -0.01, -0.03, 0.999, 0.2,   0,    0,     0,    1};
  for (const std::vector<double> &m : {rotation, halfShift, slight}) {
    expectReference<uint8_t>(TRX_TYPE_U8, m);
    expectReference<uint16_t>(TRX_TYPE_U16, m);
    expectReference<int16_t>(TRX_TYPE_S16, m);
    expectReference<float>(TRX_TYPE_FLOAT, m);
  }
}

}  // namespace
