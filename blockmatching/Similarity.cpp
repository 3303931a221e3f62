#include "blockmatching/Similarity.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "blockmatching/TRX_BlockVoxelTypes.hpp"

// The vector types below never cross the library's interface.
#pragma GCC diagnostic ignored "-Wpsabi"

extern "C" {
int similarity_verbose = 1;
}

namespace {

// Four doubles, the unit of work of the row loops: each row of a block is
// read four voxels at a time (the remaining zero to three one by one),
// widened to double and combined in vector registers.
typedef double V4 __attribute__((vector_size(32)));
typedef int64_t M4 __attribute__((vector_size(32)));

typedef int32_t I4 __attribute__((vector_size(16)));

template <class T> inline V4 Load4(const T *p)
{
  typedef T T4 __attribute__((vector_size(4 * sizeof(T))));
  T4 t;
  std::memcpy(&t, p, sizeof t);
  // Integers go through 32-bit lanes, which convert to double in vector
  // instructions.
  if constexpr (std::is_integral_v<T>)
    return __builtin_convertvector(__builtin_convertvector(t, I4), V4);
  else
    return __builtin_convertvector(t, V4);
}

inline double Sum(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }
inline double Sum(double v) { return v; }

// x where the mask is set, else 0 (also for an x that is not a number).
inline V4 Keep(M4 mask, V4 x) { return reinterpret_cast<V4>(reinterpret_cast<M4>(x) & mask); }
inline double Keep(bool mask, double x) { return mask ? x : 0.0; }

// The intensity window of one image: a value counts when it lies strictly
// between the two thresholds.  Voxels and thresholds are compared as
// doubles, which holds every value of the handled types exactly, so integer
// voxels compare as integers and a float value that is not a number never
// counts.
struct Window {
  double low, high;
  M4 Test(V4 v) const { return (v > low) & (v < high); }
  bool Test(double v) const { return (v > low) & (v < high); }
};

// Which pairs count: the values of a block flagged inside are not tested.
inline M4 AllSet(V4) { return M4{} == M4{}; }
inline bool AllSet(double) { return true; }

template <bool TestF, bool TestR> struct PairRule {
  Window floating, reference;
  template <class V> auto Mask(V f, V r) const
  {
    if constexpr (TestF && TestR)
      return floating.Test(f) & reference.Test(r);
    else if constexpr (TestF)
      return floating.Test(f);
    else if constexpr (TestR)
      return reference.Test(r);
    else
      return AllSet(f);
  }
};

// Two blocks of the same size, each in its own image.
template <class TF, class TR> struct BlockPair {
  const TF *f;
  ptrdiff_t fRow, fPlane;
  const TR *r;
  ptrdiff_t rRow, rPlane;
  int dx, dy, dz;
};

// Visits the pairs plane by plane, row by row, each row in increasing x:
// body(wide, f, r) on groups of four neighbouring pairs (V4 values, wide
// accumulators), then body(narrow, f, r) on the remaining pairs of the row
// (double values, narrow accumulators).  Acc is a record of sums whose
// members are V4 or double.
template <template <class> class Acc, class TF, class TR, class Body>
inline Acc<double> ForEachPair(const BlockPair<TF, TR> &p, Body &&body)
{
  Acc<V4> wide{};
  Acc<double> narrow{};
  for (int k = 0; k < p.dz; ++k)
    for (int j = 0; j < p.dy; ++j) {
      const TF *fr = p.f + k * p.fPlane + j * p.fRow;
      const TR *rr = p.r + k * p.rPlane + j * p.rRow;
      int i = 0;
      for (; i + 4 <= p.dx; i += 4)
        body(wide, Load4(fr + i), Load4(rr + i));
      for (; i < p.dx; ++i)
        body(narrow, static_cast<double>(fr[i]), static_cast<double>(rr[i]));
    }
  return Acc<double>::Combine(wide, narrow);
}

template <class V> struct CrossSums {
  V s;
  static CrossSums<double> Combine(const CrossSums<V4> &w, const CrossSums<double> &n)
  {
    return {Sum(w.s) + n.s};
  }
};

template <class V> struct CountedSums {
  V n, f, r;
  static CountedSums<double> Combine(const CountedSums<V4> &w, const CountedSums<double> &x)
  {
    return {Sum(w.n) + x.n, Sum(w.f) + x.f, Sum(w.r) + x.r};
  }
};

template <class V> struct DeviationSums {
  V a, b, c;
  static DeviationSums<double> Combine(const DeviationSums<V4> &w, const DeviationSums<double> &x)
  {
    return {Sum(w.a) + x.a, Sum(w.b) + x.b, Sum(w.c) + x.c};
  }
};

template <class V> struct CountedCrossSums {
  V n, s;
  static CountedCrossSums<double> Combine(const CountedCrossSums<V4> &w,
                                          const CountedCrossSums<double> &x)
  {
    return {Sum(w.n) + x.n, Sum(w.s) + x.s};
  }
};

// Sum over all pairs of the products of the deviations from mF and mR.
template <class TF, class TR> double CrossSum(const BlockPair<TF, TR> &p, double mF, double mR)
{
  return ForEachPair<CrossSums>(p, [&](auto &acc, auto f, auto r) {
           acc.s += (f - mF) * (r - mR);
         }).s;
}

// Both blocks inside: one pass, the means and sums of squared deviations
// taken from the blocks.
template <class TF, class TR>
double CorrelationFromBlocks(const BlockPair<TF, TR> &p, const TRX_Block &bf, const TRX_Block &br)
{
  const double S = CrossSum(p, bf.mean, br.mean);
  const double D = bf.sum_sq_dev * br.sum_sq_dev;
  return D > 1e-7 ? S * S / D : -2.0;
}

// Some values tested: means and sums of squared deviations recomputed over
// the counted pairs, in two passes.
template <class TF, class TR, class Rule>
double CorrelationOverCounted(const BlockPair<TF, TR> &p, Rule rule)
{
  const CountedSums<double> first = ForEachPair<CountedSums>(p, [&](auto &acc, auto f, auto r) {
    const auto in = rule.Mask(f, r);
    acc.n += Keep(in, f - f + 1.0);
    acc.f += Keep(in, f);
    acc.r += Keep(in, r);
  });
  if (first.n == 0.0)
    return -2.0;
  const double mf = first.f / first.n, mr = first.r / first.n;
  const DeviationSums<double> second =
      ForEachPair<DeviationSums>(p, [&](auto &acc, auto f, auto r) {
        const auto in = rule.Mask(f, r);
        const auto df = Keep(in, f - mf), dr = Keep(in, r - mr);
        acc.a += df * df;
        acc.b += dr * dr;
        acc.c += df * dr;
      });
  const double AB = second.a * second.b;
  return AB > 1e-7 ? second.c * second.c / AB : -2.0;
}

// The extended measure's cross sum over the counted pairs, and their number.
template <class TF, class TR, class Rule>
CountedCrossSums<double> ExtendedCrossSum(const BlockPair<TF, TR> &p, Rule rule, double mF,
                                          double mR)
{
  return ForEachPair<CountedCrossSums>(p, [&](auto &acc, auto f, auto r) {
    const auto in = rule.Mask(f, r);
    acc.n += Keep(in, f - f + 1.0);
    acc.s += Keep(in, (f - mF) * (r - mR));
  });
}

// The same in extended precision, pair by pair, for the 2-D measure.
template <class TF, class TR, class Rule>
void ExtendedCrossSumLong(const BlockPair<TF, TR> &p, Rule rule, double mF, double mR,
                          long double *sum, long long *count)
{
  long double s = 0.0L;
  long long n = 0;
  const long double lf = mF, lr = mR;
  for (int j = 0; j < p.dy; ++j) {
    const TF *fr = p.f + j * p.fRow;
    const TR *rr = p.r + j * p.rRow;
    for (int i = 0; i < p.dx; ++i) {
      const double f = fr[i], r = rr[i];
      if (!rule.Mask(f, r))
        continue;
      ++n;
      s += (static_cast<long double>(f) - lf) * (static_cast<long double>(r) - lr);
    }
  }
  *sum = s;
  *count = n;
}

// Calls f(rule) with the pair rule of the two inside flags.
template <class F>
auto WithPairRule(const TRX_Block &bf, const TRX_Block &br, const Window &wf, const Window &wr,
                    F &&f)
{
  if (bf.inside && br.inside)
    return f(PairRule<false, false>{wf, wr});
  if (bf.inside)
    return f(PairRule<false, true>{wf, wr});
  if (br.inside)
    return f(PairRule<true, false>{wf, wr});
  return f(PairRule<true, true>{wf, wr});
}

bool IsHandledType(int type)
{
  return trx::DispatchBlockVoxelType(type, [](auto) {});
}

// Checks both image types (the floating one first), then calls
// measure(pair, floating window, reference window) with the voxel types of
// the two images.  Flat: single-plane blocks of bl_dx x bl_dy voxels in
// plane 0; otherwise bl_dx x bl_dy x bl_dz voxels from the blocks' corners.
template <class Measure>
double MeasureBlocks(const char *proc, bool flat, const TRX_Block *bf, const TRX_Block *br,
                     const TRX_Image *fi, const TRX_Image *ri,
                     const TRX_BlockMatchingParameters *p, Measure &&measure)
{
  if (bf == nullptr || br == nullptr || fi == nullptr || ri == nullptr || p == nullptr)
    return -2.0;
  if (!IsHandledType(fi->type)) {
    if (similarity_verbose)
      fprintf(stderr, "%s: such floating image type is not handled yet\n", proc);
    return -2.0;
  }
  if (!IsHandledType(ri->type)) {
    if (similarity_verbose)
      fprintf(stderr, "%s: such reference image type is not handled yet\n", proc);
    return -2.0;
  }
  const Window wf{static_cast<double>(p->low_threshold_flo),
                  static_cast<double>(p->high_threshold_flo)};
  const Window wr{static_cast<double>(p->low_threshold_ref),
                  static_cast<double>(p->high_threshold_ref)};
  double result = -2.0;
  trx::DispatchBlockVoxelType(fi->type, [&](auto ftag) {
    trx::DispatchBlockVoxelType(ri->type, [&](auto rtag) {
      using TF = typename decltype(ftag)::type;
      using TR = typename decltype(rtag)::type;
      const ptrdiff_t fRow = fi->xdim, fPlane = fRow * fi->ydim;
      const ptrdiff_t rRow = ri->xdim, rPlane = rRow * ri->ydim;
      const ptrdiff_t fz = flat ? 0 : bf->z, rz = flat ? 0 : br->z;
      const BlockPair<TF, TR> pair{
          static_cast<const TF *>(fi->data) + bf->x + fRow * bf->y + fPlane * fz, fRow, fPlane,
          static_cast<const TR *>(ri->data) + br->x + rRow * br->y + rPlane * rz, rRow, rPlane,
          p->bl_dx, p->bl_dy, flat ? 1 : p->bl_dz};
      result = measure(pair, wf, wr);
    });
  });
  return result;
}

double Correlation(const char *proc, bool flat, const TRX_Block *bf, const TRX_Block *br,
                   const TRX_Image *fi, const TRX_Image *ri, const TRX_BlockMatchingParameters *p)
{
  return MeasureBlocks(proc, flat, bf, br, fi, ri, p,
                       [&](const auto &pair, const Window &wf, const Window &wr) {
                         if (bf->inside && br->inside)
                           return CorrelationFromBlocks(pair, *bf, *br);
                         return WithPairRule(*bf, *br, wf, wr, [&](auto rule) {
                           return CorrelationOverCounted(pair, rule);
                         });
                       });
}

} // namespace

extern "C" double CorrelationCoefficient3D(const TRX_Block *bf, const TRX_Block *br,
                                           const TRX_Image *fi, const TRX_Image *ri,
                                           const TRX_BlockMatchingParameters *p)
{
  return Correlation("CorrelationCoefficient3D", false, bf, br, fi, ri, p);
}

extern "C" double CorrelationCoefficient2D(const TRX_Block *bf, const TRX_Block *br,
                                           const TRX_Image *fi, const TRX_Image *ri,
                                           const TRX_BlockMatchingParameters *p)
{
  return Correlation("CorrelationCoefficient2D", true, bf, br, fi, ri, p);
}

extern "C" double ExtendedCorrelationCoefficient3D(const TRX_Block *bf, const TRX_Block *br,
                                                   const TRX_Image *fi, const TRX_Image *ri,
                                                   const TRX_BlockMatchingParameters *p)
{
  return MeasureBlocks(
      "ExtendedCorrelationCoefficient3D", false, bf, br, fi, ri, p,
      [&](const auto &pair, const Window &wf, const Window &wr) {
        double S = 0.0, n = 0.0;
        if (bf->inside && br->inside) {
          S = CrossSum(pair, bf->mean, br->mean);
          if (pair.dx > 0 && pair.dy > 0 && pair.dz > 0)
            n = static_cast<double>(pair.dx) * pair.dy * pair.dz;
        } else {
          const CountedCrossSums<double> sums = WithPairRule(*bf, *br, wf, wr, [&](auto rule) {
            return ExtendedCrossSum(pair, rule, bf->mean, br->mean);
          });
          S = sums.s;
          n = sums.n;
        }
        if (n == 0.0)
          return -2.0;
        if (!(bf->variance * br->variance > 1e-7))
          return -2.0;
        return S * S / (n * n * bf->variance * br->variance);
      });
}

extern "C" double ExtendedCorrelationCoefficient2D(const TRX_Block *bf, const TRX_Block *br,
                                                   const TRX_Image *fi, const TRX_Image *ri,
                                                   const TRX_BlockMatchingParameters *p)
{
  // The 2-D form sums in extended precision.
  return MeasureBlocks(
      "ExtendedCorrelationCoefficient2D", true, bf, br, fi, ri, p,
      [&](const auto &pair, const Window &wf, const Window &wr) {
        long double S = 0.0L;
        long long k = 0;
        WithPairRule(*bf, *br, wf, wr, [&](auto rule) {
          ExtendedCrossSumLong(pair, rule, bf->mean, br->mean, &S, &k);
        });
        const long double vfvr = static_cast<long double>(bf->variance) * br->variance;
        if (k == 0 || !(vfvr > 1e-7L))
          return -2.0;
        const long double k2 = static_cast<long double>(k) * static_cast<long double>(k);
        return static_cast<double>(S * S / (vfvr * k2));
      });
}

extern "C" double Similarite3D(const TRX_Block *bf, const TRX_Block *br, const TRX_Image *fi,
                               const TRX_Image *ri, const TRX_BlockMatchingParameters *p)
{
  if (p == nullptr)
    return -2.0;
  switch (p->measure_type) {
  case TRX_MEASURE_CC:
    return CorrelationCoefficient3D(bf, br, fi, ri, p);
  case TRX_MEASURE_EXTENDED_CC:
    return ExtendedCorrelationCoefficient3D(bf, br, fi, ri, p);
  default:
    if (similarity_verbose)
      fprintf(stderr, "%s: such measure is not implemented yet\n", "Similarite3D");
    return -10.0;
  }
}

extern "C" double Similarite2D(const TRX_Block *bf, const TRX_Block *br, const TRX_Image *fi,
                               const TRX_Image *ri, const TRX_BlockMatchingParameters *p)
{
  if (p == nullptr)
    return -2.0;
  switch (p->measure_type) {
  case TRX_MEASURE_CC:
    return CorrelationCoefficient2D(bf, br, fi, ri, p);
  case TRX_MEASURE_EXTENDED_CC:
    return ExtendedCorrelationCoefficient2D(bf, br, fi, ri, p);
  default:
    if (similarity_verbose)
      fprintf(stderr, "%s: such measure is not implemented yet\n", "Similarite2D");
    return -10.0;
  }
}
