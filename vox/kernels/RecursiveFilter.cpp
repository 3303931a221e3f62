// Recursive filters: coefficients, the two recurrences, and the passes over
// image lines.
//
// One recurrence kernel serves a single line and a block of lines alike: the
// block holds W lines side by side (element i of line w at i * W + w), so
// that the recurrence runs along i on W independent lanes at once, in
// vectors of four doubles.  Every lane performs exactly the operations of
// the single-line filter, in the same order, so results do not depend on how
// lines were grouped.  The y and z passes gather a block from W neighbouring
// lines along x, which reads whole cache lines and turns the serial
// recurrence into vector work; the x pass gathers W neighbouring rows.
#include "vox/kernels/RecursiveFilter.h"

#include "vox/Kestrane.h"
#include "vox/WordTypeDispatch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace vox {

InvalidDericheArgument::InvalidDericheArgument(const std::string& location,
                                               const std::string& message)
    : Exception(location, message)
{
}

Uninitialized::Uninitialized(const std::string& location, const std::string& message)
    : Exception(location, message)
{
}

namespace {

// Fitted constants of the fourth-order Gaussian approximations: the kernel
// for n >= 0 is (a0 cos(w0 n) + a1 sin(w0 n)) exp(-b0 n)
//             + (c0 cos(w1 n) + c1 sin(w1 n)) exp(-b1 n), in units of sigma.
struct GaussianFit {
  double a0, a1, b0, b1, c0, c1, w0, w1;
};

// Smoothing, first, second and third derivative.
constexpr GaussianFit kScaledFits[4] = {
    {0.6570033214, 1.978946687, 1.906154352, 1.881305409, -0.2580640608, -0.2391206463,
     0.6512453378, 2.05339943},
    {-0.1726729496, -2.003565572, 1.560644213, 1.594202256, 0.1726730777, 0.4440126835,
     0.6995461735, 2.144671764},
    {-0.7241334169, 1.688628765, 1.294951143, 1.427007123, 0.3251949838, -0.7211796018,
     0.7789803775, 2.233566862},
    {1.285774106, -0.2896378408, 1.01162886, 1.273344739, -1.28577129, 0.26249833, 0.9474270928,
     2.337607006},
};

// Smoothing, first and second derivative (there is no third).
constexpr GaussianFit kNormalisedFits[3] = {
    {1.68, 3.735, 1.783, 1.723, -0.6803, -0.2598, 0.6318, 1.997},
    {-0.6472, -4.531, 1.527, 1.516, 0.6494, 0.9557, 0.6719, 2.072},
    {-1.331, 3.661, 1.24, 1.314, 0.3225, -1.738, 0.748, 2.166},
};

// The constants in samples, scaled by sigma; the amplitudes divided by a
// normalising divisor.
struct Scaled {
  double A0, A1, B0, B1, C0, C1, W0, W1;
};

// Sum over n >= 1 of n^k z^n, |z| < 1, k = 0, 1 or 2.
std::complex<double> powerSeries(std::complex<double> z, int k)
{
  const std::complex<double> q = 1.0 - z;
  if (k == 0) return z / q;
  if (k == 1) return z / (q * q);
  return z * (1.0 + z) / (q * q * q);
}

// Sum over n >= 1 of n^k f(n) for the kernel f of the fit at width sigma:
// each damped cosine and sine is the real and imaginary part of a geometric
// series in exp(-b / sigma + i w / sigma).
double kernelMoment(const GaussianFit& fit, double sigma, int k)
{
  const std::complex<double> s0 =
      powerSeries(std::polar(std::exp(-fit.b0 / sigma), fit.w0 / sigma), k);
  const std::complex<double> s1 =
      powerSeries(std::polar(std::exp(-fit.b1 / sigma), fit.w1 / sigma), k);
  return fit.a0 * s0.real() + fit.a1 * s0.imag() + fit.c0 * s1.real() + fit.c1 * s1.imag();
}

Scaled normalisedGaussian(const GaussianFit& fit, double sigma, int derivative)
{
  double j;
  if (derivative == 1)
    j = fit.a0 + fit.c0 + 2.0 * kernelMoment(fit, sigma, 0);  // the kernel sums to 1
  else if (derivative == 2)
    j = -2.0 * kernelMoment(fit, sigma, 1);  // a rising ramp has slope +1
  else
    j = kernelMoment(fit, sigma, 2);  // the second moment over 2 is 1
  return {fit.a0 / j, fit.a1 / j, fit.b0 / sigma, fit.b1 / sigma,
          fit.c0 / j, fit.c1 / j, fit.w0 / sigma, fit.w1 / sigma};
}

Scaled scaledGaussian(const GaussianFit& fit, double sigma)
{
  return {fit.a0 / sigma, fit.a1 / sigma, fit.b0 / sigma, fit.b1 / sigma,
          fit.c0 / sigma, fit.c1 / sigma, fit.w0 / sigma, fit.w1 / sigma};
}

void setFourthOrder(RECURSIVE_FILTER& f, const Scaled& s)
{
  const double eB0 = std::exp(-s.B0), eB1 = std::exp(-s.B1);
  const double cW0 = std::cos(s.W0), sW0 = std::sin(s.W0);
  const double cW1 = std::cos(s.W1), sW1 = std::sin(s.W1);
  f.p0 = s.A0 + s.C0;
  f.p1 = eB1 * (s.C1 * sW1 - (s.C0 + 2.0 * s.A0) * cW1) +
         eB0 * (s.A1 * sW0 - (s.A0 + 2.0 * s.C0) * cW0);
  f.p2 = 2.0 * std::exp(-s.B0 - s.B1) *
             ((s.A0 + s.C0) * cW0 * cW1 - s.A1 * sW0 * cW1 - s.C1 * sW1 * cW0) +
         s.C0 * std::exp(-2.0 * s.B0) + s.A0 * std::exp(-2.0 * s.B1);
  f.p3 = std::exp(-s.B1 - 2.0 * s.B0) * (s.C1 * sW1 - s.C0 * cW1) +
         std::exp(-s.B0 - 2.0 * s.B1) * (s.A1 * sW0 - s.A0 * cW0);
  f.d1 = -2.0 * eB1 * cW1 - 2.0 * eB0 * cW0;
  f.d2 = 4.0 * cW0 * cW1 * std::exp(-s.B0 - s.B1) + std::exp(-2.0 * s.B0) +
         std::exp(-2.0 * s.B1);
  f.d3 = -2.0 * cW0 * std::exp(-s.B0 - 2.0 * s.B1) - 2.0 * cW1 * std::exp(-s.B1 - 2.0 * s.B0);
  f.d4 = std::exp(-2.0 * s.B0 - 2.0 * s.B1);
  // The anti-causal half mirrors the causal one: symmetric kernels for the
  // even orders (smoothing, second derivative), antisymmetric for the odd.
  if (f.derivative == 1 || f.derivative == 3) {
    f.m1 = f.p1 - f.d1 * f.p0;
    f.m2 = f.p2 - f.d2 * f.p0;
    f.m3 = f.p3 - f.d3 * f.p0;
    f.m4 = -f.d4 * f.p0;
  } else {
    f.m1 = f.d1 * f.p0 - f.p1;
    f.m2 = f.d2 * f.p0 - f.p2;
    f.m3 = f.d3 * f.p0 - f.p3;
    f.m4 = f.d4 * f.p0;
  }
}

void setExponential(RECURSIVE_FILTER& f, double x)
{
  double alpha = 8.0 / (2.0 * x + 1.0);
  if (alpha >= 2.0) alpha -= 0.0001;
  const double e = std::exp(-alpha);
  f.d1 = -2.0 * e;
  f.d2 = e * e;
  switch (f.derivative) {
    case 1: {
      const double k = (1.0 - e) * (1.0 - e) / (1.0 + 2.0 * alpha * e - e * e);
      f.p0 = k;
      f.p1 = k * e * (alpha - 1.0);
      f.m1 = k * e * (alpha + 1.0);
      f.m2 = -k * e * e;
      break;
    }
    case 2: {
      const double g = -(1.0 - e) * (1.0 - e) * (1.0 - e) / (2.0 * (1.0 + e));
      f.p1 = g;
      f.m1 = -g;
      break;
    }
    case 3: {
      const double k = -2.0 * (1.0 - e) * (1.0 - e) * (1.0 - e) / ((1.0 + e) * (1.0 + e) * (1.0 + e));
      const double s = (1.0 - e * e) / (2.0 * e);
      f.p0 = k;
      f.p1 = -k * e * (1.0 + s);
      f.m1 = k * e * (1.0 - s);
      f.m2 = -k * e * e;
      break;
    }
    case 4: {
      const double q = e * (alpha + 1.0) + alpha - 1.0;
      const double s = (1.0 - e) / q;
      const double c = q * std::pow(1.0 - e, 4) / (2.0 * alpha * alpha * e * e * (1.0 + e));
      f.p0 = (1.0 + s) * alpha * c;
      f.p1 = -e * alpha * c * (1.0 + s + alpha * s);
      f.m0 = -f.p0;
      f.m1 = -f.p1;
      break;
    }
    default:
      break;
  }
}

// The shape of the two recurrences a record runs.
enum class Form {
  None,         // leaves lines unchanged
  Fourth,       // the Gaussian types
  Exponential,  // smoothing and second derivative: p0, p1 | m1, m2
  ExpFirst,     // first derivative: p1 | m1
  ExpThird      // third derivative: p0, p1 | m0, m1
};

Form formOf(const RECURSIVE_FILTER& f)
{
  if (f.derivative < 1 || f.derivative > 4) return Form::None;
  if (f.type == DERICHE_GAUSSIAN || f.type == DERICHE_SCALED_GAUSSIAN) return Form::Fourth;
  if (f.type != DERICHE_EXPONENTIAL) return Form::None;
  if (f.derivative == 2) return Form::ExpFirst;
  if (f.derivative == 4) return Form::ExpThird;
  return Form::Exponential;
}

template <Form F> using FormTag = std::integral_constant<Form, F>;

template <class Fn> void withForm(Form form, Fn&& fn)
{
  switch (form) {
    case Form::Fourth: fn(FormTag<Form::Fourth>{}); break;
    case Form::Exponential: fn(FormTag<Form::Exponential>{}); break;
    case Form::ExpFirst: fn(FormTag<Form::ExpFirst>{}); break;
    case Form::ExpThird: fn(FormTag<Form::ExpThird>{}); break;
    case Form::None: break;
  }
}

// Vectors pass only between inlined functions of this file, so the ABI
// note about AVX arguments does not concern any caller.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four lanes of doubles; the compiler maps the operations onto whatever
// vector registers the target has, lane by lane as on scalars.
typedef double Lanes4 __attribute__((vector_size(32)));

template <class V> constexpr ptrdiff_t kWidth = sizeof(V) / sizeof(double);

template <class V> inline V load(const double* p)
{
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V> inline void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }

// Rows above and below a block that stay zero: the recurrences read up to
// four samples or results beyond either end, which count as 0.
constexpr int kPad = 4;

// Runs the causal recurrence of x into yp and the anti-causal one into ym,
// then leaves yp + ym in ym.  x, yp and ym point at row 0 of L rows of W
// doubles (W a multiple of the vector width), with kPad zero rows before and
// after each.
template <Form F, class V>
inline __attribute__((always_inline)) void recurse(const RECURSIVE_FILTER& f, const double* x,
                                                   double* yp, double* ym, int L, ptrdiff_t W)
{
  const double p0 = f.p0, p1 = f.p1, p2 = f.p2, p3 = f.p3;
  const double m0 = f.m0, m1 = f.m1, m2 = f.m2, m3 = f.m3, m4 = f.m4;
  const double d1 = f.d1, d2 = f.d2, d3 = f.d3, d4 = f.d4;
  constexpr ptrdiff_t K = kWidth<V>;
  const ptrdiff_t W2 = 2 * W, W3 = 3 * W, W4 = 4 * W;

  for (int i = 0; i < L; ++i) {
    const double* xi = x + i * W;
    double* yi = yp + i * W;
    for (ptrdiff_t w = 0; w < W; w += K) {
      const double* a = xi + w;
      const double* y = yi + w;
      V r;
      if constexpr (F == Form::Fourth)
        r = p0 * load<V>(a) + p1 * load<V>(a - W) + p2 * load<V>(a - W2) + p3 * load<V>(a - W3) -
            d1 * load<V>(y - W) - d2 * load<V>(y - W2) - d3 * load<V>(y - W3) -
            d4 * load<V>(y - W4);
      else if constexpr (F == Form::ExpFirst)
        r = p1 * load<V>(a - W) - d1 * load<V>(y - W) - d2 * load<V>(y - W2);
      else
        r = p0 * load<V>(a) + p1 * load<V>(a - W) - d1 * load<V>(y - W) - d2 * load<V>(y - W2);
      store(yi + w, r);
    }
  }

  for (int i = L - 1; i >= 0; --i) {
    const double* xi = x + i * W;
    double* yi = ym + i * W;
    for (ptrdiff_t w = 0; w < W; w += K) {
      const double* a = xi + w;
      const double* y = yi + w;
      V r;
      if constexpr (F == Form::Fourth)
        r = m1 * load<V>(a + W) + m2 * load<V>(a + W2) + m3 * load<V>(a + W3) +
            m4 * load<V>(a + W4) - d1 * load<V>(y + W) - d2 * load<V>(y + W2) -
            d3 * load<V>(y + W3) - d4 * load<V>(y + W4);
      else if constexpr (F == Form::Exponential)
        r = m1 * load<V>(a + W) + m2 * load<V>(a + W2) - d1 * load<V>(y + W) -
            d2 * load<V>(y + W2);
      else if constexpr (F == Form::ExpFirst)
        r = m1 * load<V>(a + W) - d1 * load<V>(y + W) - d2 * load<V>(y + W2);
      else
        r = m0 * load<V>(a) + m1 * load<V>(a + W) - d1 * load<V>(y + W) - d2 * load<V>(y + W2);
      store(yi + w, r);
    }
  }

  const ptrdiff_t total = static_cast<ptrdiff_t>(L) * W;
  for (ptrdiff_t e = 0; e < total; e += K) store(ym + e, load<V>(yp + e) + load<V>(ym + e));
}

#if defined(__GNUC__) && !defined(__clang__) && __has_attribute(target_clones)
#define VOX_RECURSIVE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VOX_RECURSIVE_CLONES
#endif

// The block form, compiled for AVX2 as well where the processor has it
// (without fused multiply-adds, so the results are the same).
VOX_RECURSIVE_CLONES void recurseBlock(const RECURSIVE_FILTER& f, Form form, const double* x,
                                       double* yp, double* ym, int L, ptrdiff_t W)
{
  withForm(form, [&](auto tag) { recurse<decltype(tag)::value, Lanes4>(f, x, yp, ym, L, W); });
}

// Three padded arrays of L rows of W doubles, pads zeroed.
class LineBlock {
public:
  LineBlock(int L, ptrdiff_t W)
      : rows_(L), width_(W), storage_(3 * stride(), 0.0)
  {
  }
  double* in() { return storage_.data() + kPad * width_; }
  double* causal() { return in() + stride(); }
  double* result() { return causal() + stride(); }

private:
  size_t stride() const { return static_cast<size_t>(rows_ + 2 * kPad) * width_; }
  int rows_;
  ptrdiff_t width_;
  std::vector<double> storage_;
};

// Word types without a loader (the colour types) are refused up front.
bool hasLoader(WORD_TYPE type) { return type != WT_RGB && type != WT_RGBA && type <= WT_DOUBLE_VECTOR; }

template <class T, class D>
void loadElements(const void* source, D* destination, size_t count, ptrdiff_t stride)
{
  const T* s = static_cast<const T*>(source);
  for (size_t i = 0; i < count; ++i) destination[i] = static_cast<D>(s[static_cast<ptrdiff_t>(i) * stride]);
}

template <class D>
void loadAny(WORD_TYPE type, const void* source, D* destination, size_t count, ptrdiff_t stride,
             const char* location)
{
  if (!hasLoader(type)) throw Kestrane::UnknownType(location);
  dispatchWordType(type, [&](auto tag) {
    loadElements<ComponentOf<decltype(tag)::value>>(source, destination, count, stride);
  });
}

// Element strides of one component of an image or of a region-sized output.
struct Layout {
  ptrdiff_t base;       // offset of the first element
  ptrdiff_t step[3];    // along x, y, z
};

Layout layoutOf(bool interlaced, unsigned c, unsigned v, size_t X, size_t Y, size_t Z)
{
  if (interlaced)
    return {static_cast<ptrdiff_t>(c), {static_cast<ptrdiff_t>(v), static_cast<ptrdiff_t>(X * v),
                                        static_cast<ptrdiff_t>(X * Y * v)}};
  return {static_cast<ptrdiff_t>(c * X * Y * Z),
          {1, static_cast<ptrdiff_t>(X), static_cast<ptrdiff_t>(X * Y)}};
}

// Largest block of lines: three arrays of about 128 KiB each keep a block
// in the second-level cache while the recurrences run over it.
constexpr size_t kBlockDoubles = 16384;

template <class T>
void filterLines(float* out, const T* in, const RECURSIVE_FILTER& f, Form form, unsigned d,
                 const unsigned lo[3], const unsigned extent[3], const Layout& src,
                 const Layout& dst)
{
  const unsigned p = d == 0 ? 1 : 0;  // the other axes, p the faster in memory
  const unsigned q = d == 2 ? 1 : 2;
  const int n = static_cast<int>(extent[d]);
  const int b = f.border;
  const int L = n + 2 * b;
  const size_t np = extent[p], nq = extent[q];
  constexpr ptrdiff_t K = kWidth<Lanes4>;
  const ptrdiff_t fit = std::max<ptrdiff_t>(K, static_cast<ptrdiff_t>(kBlockDoubles / (L + 2 * kPad)) / K * K);
  const ptrdiff_t W = std::min<ptrdiff_t>(fit, (static_cast<ptrdiff_t>(np) + K - 1) / K * K);
  LineBlock block(L, W);
  double* x = block.in();

  for (size_t iq = 0; iq < nq; ++iq) {
    for (size_t p0 = 0; p0 < np; p0 += W) {
      const ptrdiff_t lanes = std::min<ptrdiff_t>(W, static_cast<ptrdiff_t>(np - p0));
      ptrdiff_t coord[3] = {lo[0], lo[1], lo[2]};
      coord[p] += p0;
      coord[q] += iq;
      const T* s = in + src.base + coord[0] * src.step[0] + coord[1] * src.step[1] +
                   coord[2] * src.step[2];
      for (int i = 0; i < n; ++i) {
        double* row = x + static_cast<ptrdiff_t>(b + i) * W;
        const T* si = s + i * src.step[d];
        for (ptrdiff_t l = 0; l < lanes; ++l) row[l] = static_cast<double>(si[l * src.step[p]]);
        std::fill(row + lanes, row + W, 0.0);
      }
      for (int i = 0; i < b; ++i) {
        std::copy_n(x + static_cast<ptrdiff_t>(b) * W, W, x + static_cast<ptrdiff_t>(i) * W);
        std::copy_n(x + static_cast<ptrdiff_t>(b + n - 1) * W, W,
                    x + static_cast<ptrdiff_t>(b + n + i) * W);
      }

      recurseBlock(f, form, x, block.causal(), block.result(), L, W);

      const double* r = block.result();
      float* o = out + dst.base + (coord[0] - lo[0]) * dst.step[0] +
                 (coord[1] - lo[1]) * dst.step[1] + (coord[2] - lo[2]) * dst.step[2];
      for (int i = 0; i < n; ++i) {
        const double* ri = r + static_cast<ptrdiff_t>(b + i) * W;
        float* oi = o + i * dst.step[d];
        for (ptrdiff_t l = 0; l < lanes; ++l) oi[l * dst.step[p]] = static_cast<float>(ri[l]);
      }
    }
  }
}

}  // namespace

RECURSIVE_FILTER* InitRecursiveFilter(double x, int type, int derivative, int border)
{
  if (x > 100.0) x = 100.0;
  if (x <= 0.0) x = 0.001;
  if (derivative == 0) return nullptr;
  if (type == DERICHE_GAUSSIAN && derivative == 4)
    throw InvalidDericheArgument("InitRecursiveFilter",
                                 "No 3rd derivatives available for DERICHE_GAUSSIAN");

  void* memory = std::calloc(1, sizeof(RECURSIVE_FILTER));
  if (!memory) throw std::bad_alloc();
  RECURSIVE_FILTER* f = static_cast<RECURSIVE_FILTER*>(memory);
  f->type = type;
  f->derivative = derivative;
  f->border = border > 0 ? border : 0;

  const bool inRange = derivative >= 1 && derivative <= 4;
  if (type == DERICHE_EXPONENTIAL)
    setExponential(*f, x);
  else if (type == DERICHE_SCALED_GAUSSIAN && inRange)
    setFourthOrder(*f, scaledGaussian(kScaledFits[derivative - 1], x));
  else if (type == DERICHE_GAUSSIAN && inRange)
    setFourthOrder(*f, normalisedGaussian(kNormalisedFits[derivative - 1], x, derivative));
  return f;
}

void filterRecursiveLine(const RECURSIVE_FILTER* rf, const double* in, double* out, double* work,
                         int length)
{
  if (!rf) throw Uninitialized("filterRecursiveLine", "RECURSIVE_FILTER *rf1 must be initialized");
  const Form form = formOf(*rf);
  if (form == Form::None || length <= 0) return;
  LineBlock block(length, 1);
  std::copy_n(in, length, block.in());
  withForm(form, [&](auto tag) {
    recurse<decltype(tag)::value, double>(*rf, block.in(), block.causal(), block.result(), length, 1);
  });
  std::copy_n(block.causal(), length, work);
  std::copy_n(block.result(), length, out);
}

void loadLine(WORD_TYPE type, const void* source, double* destination, size_t count,
              ptrdiff_t stride)
{
  loadAny(type, source, destination, count, stride, "loadLine");
}

void loadLineFloat(WORD_TYPE type, const void* source, float* destination, size_t count,
                   ptrdiff_t stride)
{
  loadAny(type, source, destination, count, stride, "loadLineFloat");
}

namespace {

// What a pass reads: the elements of a volume of X x Y x Z voxels of v
// components and the box lo ... lo + extent of it.
struct Source {
  const void* data;
  WORD_TYPE type;
  unsigned size[3];
  unsigned v;
  bool interlaced;
  unsigned lo[3];
  unsigned extent[3];
};

void filterSource(float* out, const Source& in, const RECURSIVE_FILTER& rf, unsigned d)
{
  const unsigned* lo = in.lo;
  const unsigned* extent = in.extent;
  if (extent[0] == 0 || extent[1] == 0 || extent[2] == 0) return;
  const Form form = formOf(rf);
  const size_t elementBytes = wordTypeSize(in.type);

  for (unsigned c = 0; c < in.v; ++c) {
    const Layout src = layoutOf(in.interlaced, c, in.v, in.size[0], in.size[1], in.size[2]);
    const Layout dst = layoutOf(in.interlaced, c, in.v, extent[0], extent[1], extent[2]);
    if (d == 2 && in.size[2] < 2) {
      // A single slice has nothing to filter along z: smoothing keeps the
      // values, derivatives are zero.
      std::vector<float> values(extent[0]);
      for (unsigned y = 0; y < extent[1]; ++y) {
        float* o = out + dst.base + y * dst.step[1];
        if (rf.derivative == 1) {
          const size_t offset = static_cast<size_t>(src.base + lo[0] * src.step[0] +
                                                    (lo[1] + y) * src.step[1] + lo[2] * src.step[2]);
          loadLineFloat(in.type, static_cast<const unsigned char*>(in.data) + offset * elementBytes,
                        values.data(), extent[0], src.step[0]);
          for (unsigned i = 0; i < extent[0]; ++i) o[i * dst.step[0]] = values[i];
        } else {
          for (unsigned i = 0; i < extent[0]; ++i) o[i * dst.step[0]] = 0.0f;
        }
      }
      continue;
    }
    if (form == Form::None) continue;
    dispatchWordType(in.type, [&](auto tag) {
      constexpr WORD_TYPE W = decltype(tag)::value;
      if constexpr (W != WT_RGB && W != WT_RGBA)
        filterLines(out, static_cast<const ComponentOf<W>*>(in.data), rf, form, d, lo, extent, src,
                    dst);
    });
  }
}

}  // namespace

void filterRecursiveImage(float* out, const Kestrane* image, const RECURSIVE_FILTER* rf,
                          unsigned direction)
{
  if (!out)
    throw Kestrane::InvalidArguments("filterRecursiveImage", "output buffer must be allocated");
  if (!rf) throw Uninitialized("filterRecursiveLine", "RECURSIVE_FILTER *rf1 must be initialized");
  if (direction > 3) return;
  if (!hasLoader(image->wordType)) throw Kestrane::UnknownType("filterRecursiveImage");

  Source in{image->data, image->wordType, {image->xdim, image->ydim, image->zdim}, image->vdim,
            image->vectorialMode != VM_NON_INTERLACED, {}, {}};
  unsigned hi[3];
  image->getRegionBounds(in.lo[0], in.lo[1], in.lo[2], hi[0], hi[1], hi[2]);
  for (int a = 0; a < 3; ++a) in.extent[a] = hi[a] - in.lo[a];
  filterSource(out, in, *rf, direction == 3 ? 2 : direction);
}

void filterRecursiveVolume(float* out, const float* in, unsigned X, unsigned Y, unsigned Z,
                           unsigned v, const RECURSIVE_FILTER* rf, unsigned direction)
{
  if (!out)
    throw Kestrane::InvalidArguments("filterRecursiveVolume", "output buffer must be allocated");
  if (!rf) throw Uninitialized("filterRecursiveLine", "RECURSIVE_FILTER *rf1 must be initialized");
  if (direction > 3) return;
  const Source source{in, WT_FLOAT, {X, Y, Z}, v, true, {0, 0, 0}, {X, Y, Z}};
  filterSource(out, source, *rf, direction == 3 ? 2 : direction);
}

}  // namespace vox
