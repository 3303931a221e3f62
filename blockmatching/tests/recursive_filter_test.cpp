// Recursive filters: coefficients, line responses, the buffer passes and
// the smoothing of an image.
#include "blockmatching/TRX_RecursiveFilter.h"

#include "blockmatching/TRX_ConvertBuffer.h"

#include "TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Exercises the recursive filters at three levels: the coefficient records, the response of a
// single line, and whole buffers and images. The helpers at the top build a record, compute its
// theoretical gain and run it over one line; the line tests pass a fresh record straight to the
// filter, while the image tests go through TRX_SmoothImageIntoImage and RecursiveFilterOnBuffer.
// Expected values are fixed numbers, analytic derivatives or a second run with known settings. The
// tests share the global recursive_line_verbose, so a test that turns it on has to turn it off
// again.
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using Coefficients = std::unique_ptr<RecursiveFilterCoefficients, FreeDeleter>;

// The holder takes ownership of the record and is empty when the parameters are refused, so only
// accepted parameters may be dereferenced directly. In calls such as filterLine(*make(...), x) the
// temporary lives until the full expression ends, which is long enough for the filter to use it.
Coefficients make(double coefficient, int type, int derivative)
{
  return Coefficients(InitRecursiveCoefficients(coefficient, type, derivative));
}

// Gain of the filter on a constant of an infinite line.
double gain(const RecursiveFilterCoefficients &r)
{
  // On a constant the recursion settles where output times (1 + sum of den) equals input times the
  // sum of the numerators; the causal and anticausal passes share the denominator and add up. For
  // type 3 at 2.0 this is (0.187587 + 0.125190) / 0.312814 = 0.99988.
  return (r.causal0 + r.causal1 + r.causal2 + r.causal3 + r.anticausal0 + r.anticausal1 +
          r.anticausal2 + r.anticausal3 + r.anticausal4) /
         (1.0 + r.den1 + r.den2 + r.den3 + r.den4);
}

std::vector<double> filterLine(const RecursiveFilterCoefficients &r, const std::vector<double> &x)
{
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n), work(n);
  // The output also serves as the second work line, so the filter has to accept that aliasing; the
  // input stays separate.
  EXPECT_EQ(1, RecursiveFilter1D(&r, x.data(), out.data(), work.data(), out.data(), n));
  return out;
}

TEST(RecursiveCoefficients, PublishedValues)
{
  struct Case {
    double coefficient;
    int type;
    double den[4], causal[4], anticausal[5];
  };
  // The columns are coefficient, type, den1 to den4, causal0 to causal3 and anticausal0 to
  // anticausal4. Type 1 has only two denominator terms, so its remaining slots must be zero.
  const Case cases[] = {
      {1.0, 1, {-0.73575888, 0.13533528, 0, 0}, {0.24966915, 0, 0, 0},
       {0, 0.1836963, -0.033789045, 0, 0}},
      {2.0, 3, {-1.1347348, 0.59630767, -0.17141186, 0.022653073},
       {0.19946963, -0.050313767, 0.040180708, -0.001749258},
       {0, 0.17603136, -0.078764563, 0.032442203, -0.0045186001}},
  };
  for (const Case &c : cases) {
    const Coefficients r = make(c.coefficient, c.type, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->filter_type, c.type);
    EXPECT_EQ(r->derivative, 0);
    const double den[4] = {r->den1, r->den2, r->den3, r->den4};
    const double causal[4] = {r->causal0, r->causal1, r->causal2, r->causal3};
    const double anti[5] = {r->anticausal0, r->anticausal1, r->anticausal2, r->anticausal3,
                            r->anticausal4};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(den[i], c.den[i], 1e-8) << c.type << " den" << i + 1;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(causal[i], c.causal[i], 1e-8) << c.type << " causal" << i;
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(anti[i], c.anticausal[i], 1e-8) << c.type << " anti" << i;
  }
}

TEST(RecursiveCoefficients, GainsOnAConstant)
{
  EXPECT_NEAR(gain(*make(2.0, 2, 0)), 1.0, 1e-12);
  EXPECT_NEAR(gain(*make(0.7, 2, 0)), 1.0, 1e-12);
  // Type 3 does not reach a gain of exactly 1, and the error grows at small coefficients: 1.43 %
  // at 0.5. The tolerances are tight enough that a gain of exactly 1 would fail here.
  EXPECT_NEAR(gain(*make(2.0, 3, 0)), 0.99988, 5e-6);
  EXPECT_NEAR(gain(*make(0.5, 3, 0)), 1.0143, 5e-5);
}

TEST(RecursiveCoefficients, AcceptedRangesAndFallbacks)
{
  struct Case {
    double coefficient;
    int type, derivative;
    bool accepted;
    int storedType, storedDerivative;
  };
  // The limits are inclusive: type 1 takes 0.1 to 1.9, and 0.0999 is refused. The unknown type 5
  // is treated as type 1 with the same range, so 1.0 is stored as type 1 while 2.0 is refused. An
  // unsupported derivative turns into smoothing (0) for types 1 and 2, but is a refusal for type
  // 3.
  const Case cases[] = {
      {0.1, 1, 0, true, 1, 0},      {1.9, 1, 0, true, 1, 0},    {0.0999, 1, 0, false, 0, 0},
      {1.9001, 1, 0, false, 0, 0},  {0.1, 2, 0, true, 2, 0},    {0.1, 3, 0, true, 3, 0},
      {0.0999, 3, 0, false, 0, 0},  {2.0, 5, 0, false, 0, 0},   {1.0, 5, 0, true, 1, 0},
      {2.0, 3, 4, false, 0, 0},     {2.0, 3, -1, false, 0, 0},  {1.0, 1, 4, true, 1, 0},
      {2.0, 2, 4, true, 2, 0},      {2.0, 2, 3, true, 2, 0},    {2.0, 2, 11, true, 2, 11},
      {2.0, 3, 11, true, 3, 11},    {1.0, 1, -1, true, 1, 0},   {1.0, 1, 11, true, 1, 11},
  };
  for (const Case &c : cases) {
    // Messages are switched on but captured and dropped, because this loop judges only the
    // outcome; the wording is checked further down.
    recursive_line_verbose = 1;
    testing::internal::CaptureStderr();
    const Coefficients r = make(c.coefficient, c.type, c.derivative);
    testing::internal::GetCapturedStderr();
    recursive_line_verbose = 0;
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.coefficient << " " << c.type << " " << c.derivative;
    // Without a record there is nothing to compare, so the stored values in refused rows are mere
    // fillers.
    if (!r) continue;
    EXPECT_EQ(r->filter_type, c.storedType);
    EXPECT_EQ(r->derivative, c.storedDerivative);
  }
  // Type 3 with code 11 is the record of code 1.
  const Coefficients one = make(2.0, 3, 1), eleven = make(2.0, 3, 11);
  // The comparison covers just the bytes ahead of filter_type, which leaves out the derivative
  // code: code 11 is stored as 11 even though its coefficients equal those of code 1.
  EXPECT_EQ(0, std::memcmp(one.get(), eleven.get(), offsetof(RecursiveFilterCoefficients, filter_type)));
  // A fallback says so when the switch is on, and only then.
  recursive_line_verbose = 1;
  testing::internal::CaptureStderr();
  make(1.0, 1, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "InitRecursiveCoefficients: switch to default coefficients (smoothing).\n");
  recursive_line_verbose = 0;
  // GoogleTest allows one stderr capture at a time, so the previous one must have been fetched
  // before this one starts.
  testing::internal::CaptureStderr();
  make(1.0, 1, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RecursiveLine, DerivativesOfTheExponentialFilter)
{
  // The middle is about 100 samples from either end, far enough for the zero starting state to
  // have died out.
  const int n = 200, mid = 100;
  std::vector<double> ramp(n), square(n), cube(n), step(n);
  for (int i = 0; i < n; ++i) {
    ramp[i] = i;
    // The divisors 2 and 6 make the second derivative of the square and the third derivative of
    // the cube equal to 1, so each order has the same expected response.
    square[i] = i * i / 2.0;
    cube[i] = static_cast<double>(i) * i * i / 6.0;
    step[i] = i < mid ? 0.0 : 1.0;
  }
  EXPECT_NEAR(filterLine(*make(1.0, 1, 1), ramp)[mid], 1.0, 1e-6);
  EXPECT_NEAR(filterLine(*make(1.0, 1, 2), square)[mid], 1.0, 1e-6);
  EXPECT_NEAR(filterLine(*make(1.0, 1, 3), cube)[mid], 1.0, 1e-6);
  const std::vector<double> edge = filterLine(*make(1.0, 1, 11), step);
  double peak = 0.0;
  // The search stays close to the step because the line's far end drops from 1 to the zero state
  // and would respond as another edge. The absolute value makes the sign convention irrelevant.
  for (int i = mid - 5; i < mid + 5; ++i) peak = std::max(peak, std::fabs(edge[i]));
  EXPECT_NEAR(peak, 1.0, 1e-9);
  // On the same unit slope type 3 answers between 1.98 and 2.00 where type 1 gives 1, so first
  // derivatives of the two types are on different scales.
  EXPECT_NEAR(filterLine(*make(2.0, 3, 1), ramp)[mid], 1.99, 0.01);
}

TEST(RecursiveLine, ZeroStatePullsTheEndsDown)
{
  const std::vector<double> out = filterLine(*make(2.0, 3, 0), std::vector<double>(64, 100.0));
  // At sample 0 the causal pass has seen one value, 0.19947 * 100 = 19.95, while the anticausal
  // pass has settled at 0.12519 / 0.312814 * 100 = 40.02; together 59.97. At the last sample the
  // roles swap and the sum is the same.
  EXPECT_NEAR(out[0], 59.97, 0.005);
  EXPECT_NEAR(out[63], 59.97, 0.005);
  EXPECT_NEAR(out[1], 77.57, 0.005);
  EXPECT_NEAR(out[62], 77.57, 0.005);
  EXPECT_NEAR(out[32], 99.99, 0.005);
}

TEST(RecursiveLine, UnsetRecordsAreRefused)
{
  // The second record is copied before either is altered, so each ends up with exactly one unset
  // field.
  RecursiveFilterCoefficients noType = *make(1.0, 1, 0), noDerivative = noType;
  noType.filter_type = 0;
  noDerivative.derivative = -1;
  const double in[5] = {1, 2, 3, 4, 5};
  // The sevens are a marker: a refused call must write nothing to out, although it is also passed
  // as a work line.
  double out[5] = {7, 7, 7, 7, 7}, work[5];
  EXPECT_EQ(0, RecursiveFilter1D(&noType, in, out, work, out, 5));
  EXPECT_EQ(0, RecursiveFilter1D(&noDerivative, in, out, work, out, 5));
  for (double v : out) EXPECT_EQ(v, 7.0);
}

using Image = TestImage;

TEST(SmoothImage, ConstantPlaneOfUnsigned16BitVoxels)
{
  Image in(20, 20, 1, TRX_TYPE_U16), out(20, 20, 1, TRX_TYPE_U16);
  for (int i = 0; i < 400; ++i) in.voxels<uint16_t>()[i] = 1000;
  ASSERT_EQ(1, TRX_SmoothImageIntoImage(&in.image, &out.image, 3, 2.0));
  const uint16_t *v = out.voxels<uint16_t>();
  // Two passes at gain 0.99988 give about 999.8, so 1000 shows that the result is rounded, not
  // truncated.
  EXPECT_EQ(v[10 * 20 + 10], 1000);
  const uint16_t row[4] = {897, 961, 988, 997};
  // A sigma of 2.0 adds a border of 2, so voxel 0 is the third sample of its line. There the
  // response has climbed to 0.8967 of the input, hence 897.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(v[10 * 20 + x], row[x]) << x;
  // The corner loses on both axes: 0.8967 * 0.8967 * 1000 is about 804.
  EXPECT_EQ(v[0], 804);
}

TEST(SmoothImage, PlanesAreFilteredOnlyBeyondFour)
{
  for (int zdim : {3, 6}) {
    Image in(8, 8, zdim, TRX_TYPE_FLOAT), out(8, 8, zdim, TRX_TYPE_FLOAT);
    // Only plane 1 is filled, so a non-zero value in plane 0 can come from nothing but a pass
    // along z.
    for (int i = 0; i < 64 * zdim; ++i) in.voxels<float>()[i] = static_cast<float>(i / 64 == 1 ? 100 : 0);
    ASSERT_EQ(1, TRX_SmoothImageIntoImage(&in.image, &out.image, 3, 1.0));
    const float centre0 = out.voxels<float>()[4 * 8 + 4];
    if (zdim == 3)
      EXPECT_EQ(centre0, 0.0f);  // no z pass: plane 0 stays empty
    else
      EXPECT_GT(centre0, 1.0f);  // z pass: plane 1 spreads into plane 0
  }
}

TEST(SmoothImage, NoPassGivesTheInputConverted)
{
  // Axes of 4 voxels or fewer, or a coefficient of 0 or less.
  struct Case {
    int x, y, z;
    float coefficient;
  };
  const Case cases[] = {{4, 4, 4, 2.0f}, {8, 8, 8, 0.0f}, {8, 8, 8, -1.0f}};
  for (const Case &c : cases) {
    const int n = c.x * c.y * c.z;
    std::vector<double> in(n);
    // Quarter steps force rounding, and with 512 voxels the values run up to 383.25, past the
    // 8-bit range. Taking the expected bytes from ConvertBuffer keeps this test independent of how
    // it treats either case.
    for (int i = 0; i < n; ++i) in[i] = i * 0.75;
    std::vector<uint8_t> out(n), expected(n);
    ConvertBuffer(in.data(), TRX_BUF_DOUBLE, expected.data(), TRX_BUF_U8, n);
    const int dims[3] = {c.x, c.y, c.z}, derivatives[3] = {0, 0, 0};
    const float coefficients[3] = {c.coefficient, c.coefficient, c.coefficient};
    ASSERT_EQ(1, RecursiveFilterOnBuffer(in.data(), TRX_BUF_DOUBLE, out.data(), TRX_BUF_U8, dims,
                                         nullptr, derivatives, coefficients, 3));
    EXPECT_EQ(out, expected) << c.x << " " << c.coefficient;
  }
}

TEST(SmoothImage, BordersAreTheFloorOfSigma)
{
  struct Case {
    double sigma;
    int border;
  };
  // At 2.9 the floor is 2 and rounding would give 3, which is the alternative tried below; at 0.5
  // the floor means no border at all.
  const Case cases[] = {{2.9, 2}, {0.5, 0}};
  for (const Case &c : cases) {
    Image in(12, 9, 1, TRX_TYPE_FLOAT), out(12, 9, 1, TRX_TYPE_FLOAT);
    // 37 and 101 share no factor, so the first 101 voxels all differ and the image has strong
    // contrast at its edges.
    for (int i = 0; i < 108; ++i) in.voxels<float>()[i] = static_cast<float>((i * 37) % 101);
    ASSERT_EQ(1, TRX_SmoothImageIntoImage(&in.image, &out.image, 3, c.sigma));
    std::vector<float> expected(108), other(108);
    const int dims[3] = {12, 9, 1}, derivatives[3] = {0, 0, -1};
    const int borders[3] = {c.border, c.border, c.border};
    const int others[3] = {c.border + 1, c.border + 1, c.border + 1};
    const float s = static_cast<float>(c.sigma), coefficients[3] = {s, s, s};
    RecursiveFilterOnBuffer(in.image.data, TRX_BUF_FLOAT, expected.data(), TRX_BUF_FLOAT, dims,
                            borders, derivatives, coefficients, 3);
    RecursiveFilterOnBuffer(in.image.data, TRX_BUF_FLOAT, other.data(), TRX_BUF_FLOAT, dims,
                            others, derivatives, coefficients, 3);
    EXPECT_EQ(0, std::memcmp(out.image.data, expected.data(), 108 * sizeof(float))) << c.sigma;
    // A border one wider must change the result; otherwise the equality above would not show which
    // border was used.
    EXPECT_NE(0, std::memcmp(out.image.data, other.data(), 108 * sizeof(float))) << c.sigma;
  }
}

TEST(SmoothImage, DoubleInputIntoFloatOutput)
{
  const int dims[3] = {9, 7, 6}, derivatives[3] = {0, 0, 0}, borders[3] = {1, 1, 1};
  const float coefficients[3] = {1.5f, 1.5f, 1.5f};
  std::vector<double> in(378), reference(378);
  for (int i = 0; i < 378; ++i) in[i] = std::sin(i * 0.3) * 50;
  std::vector<float> out(378);
  ASSERT_EQ(1, RecursiveFilterOnBuffer(in.data(), TRX_BUF_DOUBLE, out.data(), TRX_BUF_FLOAT, dims,
                                       borders, derivatives, coefficients, 3));
  ASSERT_EQ(1, RecursiveFilterOnBuffer(in.data(), TRX_BUF_DOUBLE, reference.data(), TRX_BUF_DOUBLE,
                                       dims, borders, derivatives, coefficients, 3));
  // The reference stays in double to the end, so the tolerance only has to absorb the float
  // output's precision.
  for (int i = 0; i < 378; ++i) EXPECT_NEAR(out[i], reference[i], 1e-4) << i;
  // Guards against a run that merely converts the input, which the comparison of two equally
  // unfiltered results would miss.
  EXPECT_NE(out[100], static_cast<float>(in[100]));
}

TEST(SmoothImage, Refusals)
{
  Image a(6, 6, 1, TRX_TYPE_U8), b(6, 7, 1, TRX_TYPE_U8), c(6, 6, 1, TRX_TYPE_U8);
  std::memset(b.image.data, 9, 42);
  struct Case {
    const char *what;
    TRX_Image *out;
    double sigma;
    const char *message;
  };
  const Case cases[] = {
      {"dimensions", &b.image, 2.0, "TRX_SmoothImageIntoImage: images should have the same dimensions\n"},
      {"sigma too small", &c.image, 0.05, "TRX_SmoothImageIntoImage: unable to smooth image\n"},
  };
  for (const Case &k : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, TRX_SmoothImageIntoImage(&a.image, k.out, 3, k.sigma)) << k.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message) << k.what;
  }
  for (int i = 0; i < 42; ++i) EXPECT_EQ(b.voxels<uint8_t>()[i], 9);
  TRX_Image odd{};
  // The 6 x 6 x 1 size matches c, so the dimension check passes and the voxel type is what gets
  // refused.
  TRX_InitImage(&odd, nullptr, 6, 6, 1, 1, 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, TRX_SmoothImageIntoImage(&odd, &c.image, 3, 2.0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TRX_SmoothImageIntoImage: unable to deal with such image type\n");
  const int bad[3] = {0, 4, 4}, derivatives[3] = {0, 0, 0};
  const float coefficients[3] = {1, 1, 1};
  // RecursiveFilterOnBuffer reports a refusal as 0 while TRX_SmoothImageIntoImage reports it as
  // -1; both return 1 on success, so callers must not test the two alike.
  EXPECT_EQ(0, RecursiveFilterOnBuffer(a.image.data, TRX_BUF_U8, c.image.data, TRX_BUF_U8, bad,
                                       nullptr, derivatives, coefficients, 3));
  const int dims[3] = {6, 6, 1};
  EXPECT_EQ(0, RecursiveFilterOnBuffer(nullptr, TRX_BUF_U8, c.image.data, TRX_BUF_U8, dims,
                                       nullptr, derivatives, coefficients, 3));
}

}  // namespace
