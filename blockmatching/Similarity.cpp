#include "blockmatching/Similarity.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "blockmatching/TRX_BlockVoxelTypes.hpp"

extern "C" {
int similarity_verbose = 1;
}

namespace {

// Every sum is kept in kLanes partial sums, one per position of a group of
// kLanes neighbouring voxels of a row, so that the compiler turns the row
// loops into vector code; the partial sums are added at the end.
constexpr int kLanes = 4;

template <class Acc> struct Lanes {
  Acc v[kLanes] = {};
  Acc Sum() const { return (v[0] + v[1]) + (v[2] + v[3]); }
};

// The intensity window of one image: a value counts when it lies strictly
// between the two thresholds.  Integer voxels are compared as integers;
// float voxels as reals, so that a value that is not a number never counts.
template <class T> struct Window {
  int low, high;
  bool operator()(T v) const
  {
    if constexpr (std::is_floating_point_v<T>) {
      const double d = v;
      return (d > static_cast<double>(low)) & (d < static_cast<double>(high));
    } else {
      const int i = v;
      return (i > low) & (i < high);
    }
  }
};

// Which pairs count: the values of a block flagged inside are not tested.
template <class TF, class TR, bool TestF, bool TestR> struct PairRule {
  Window<TF> floating;
  Window<TR> reference;
  bool operator()(TF f, TR r) const
  {
    bool in = true;
    if constexpr (TestF)
      in = in & floating(f);
    if constexpr (TestR)
      in = in & reference(r);
    return in;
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

// Visits the pairs plane by plane, row by row, each row in increasing x;
// body(lane, f, r) receives the lane of the voxel within its group.
template <class TF, class TR, class Body>
inline void ForEachPair(const BlockPair<TF, TR> &p, Body &&body)
{
  for (int k = 0; k < p.dz; ++k)
    for (int j = 0; j < p.dy; ++j) {
      const TF *fr = p.f + k * p.fPlane + j * p.fRow;
      const TR *rr = p.r + k * p.rPlane + j * p.rRow;
      int i = 0;
      for (; i + kLanes <= p.dx; i += kLanes)
        for (int l = 0; l < kLanes; ++l)
          body(l, fr[i + l], rr[i + l]);
      for (int l = 0; i < p.dx; ++i, ++l)
        body(l, fr[i], rr[i]);
    }
}

// Both blocks inside: one pass, the means and sums of squared deviations
// taken from the blocks.
template <class TF, class TR>
double CorrelationFromBlocks(const BlockPair<TF, TR> &p, const TRX_Block &bf, const TRX_Block &br)
{
  const double mF = bf.mean, mR = br.mean;
  Lanes<double> s;
  ForEachPair(p, [&](int l, TF f, TR r) {
    s.v[l] += (static_cast<double>(f) - mF) * (static_cast<double>(r) - mR);
  });
  const double S = s.Sum();
  const double D = bf.sum_sq_dev * br.sum_sq_dev;
  return D > 1e-7 ? S * S / D : -2.0;
}

// Some values tested: means and sums of squared deviations recomputed over
// the counted pairs, in two passes.
template <class TF, class TR, class Rule>
double CorrelationOverCounted(const BlockPair<TF, TR> &p, Rule rule)
{
  Lanes<double> n, sf, sr;
  ForEachPair(p, [&](int l, TF f, TR r) {
    const bool in = rule(f, r);
    n.v[l] += in ? 1.0 : 0.0;
    sf.v[l] += in ? static_cast<double>(f) : 0.0;
    sr.v[l] += in ? static_cast<double>(r) : 0.0;
  });
  const double count = n.Sum();
  if (count == 0.0)
    return -2.0;
  const double mf = sf.Sum() / count, mr = sr.Sum() / count;
  Lanes<double> a, b, c;
  ForEachPair(p, [&](int l, TF f, TR r) {
    const bool in = rule(f, r);
    const double df = in ? static_cast<double>(f) - mf : 0.0;
    const double dr = in ? static_cast<double>(r) - mr : 0.0;
    a.v[l] += df * df;
    b.v[l] += dr * dr;
    c.v[l] += df * dr;
  });
  const double A = a.Sum(), B = b.Sum(), C = c.Sum();
  const double AB = A * B;
  return AB > 1e-7 ? C * C / AB : -2.0;
}

// The cross sum of the deviations from the blocks' own means over the
// counted pairs, and their number.
template <class Acc, class TF, class TR, class Rule>
void ExtendedCrossSum(const BlockPair<TF, TR> &p, Rule rule, double mF, double mR, Acc *sum,
                      long long *count)
{
  Lanes<Acc> s;
  Lanes<long long> n;
  const Acc accF = mF, accR = mR;
  ForEachPair(p, [&](int l, TF f, TR r) {
    const bool in = rule(f, r);
    n.v[l] += in;
    s.v[l] += in ? (static_cast<Acc>(f) - accF) * (static_cast<Acc>(r) - accR) : Acc(0);
  });
  *sum = s.Sum();
  *count = n.Sum();
}

// Calls f(rule) with the pair rule of the two inside flags.
template <class TF, class TR, class F>
double WithPairRule(const TRX_Block &bf, const TRX_Block &br, const Window<TF> &wf,
                    const Window<TR> &wr, F &&f)
{
  if (bf.inside && br.inside)
    return f(PairRule<TF, TR, false, false>{wf, wr});
  if (bf.inside)
    return f(PairRule<TF, TR, false, true>{wf, wr});
  if (br.inside)
    return f(PairRule<TF, TR, true, false>{wf, wr});
  return f(PairRule<TF, TR, true, true>{wf, wr});
}

bool IsHandledType(int type)
{
  return trx::DispatchBlockVoxelType(type, [](auto) {});
}

// Checks both image types (the floating one first), then calls
// measure(pair, floating window, reference window) with the voxel types
// of the two images.  Flat: single-plane blocks of bl_dx x bl_dy voxels in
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
      const Window<TF> wf{p->low_threshold_flo, p->high_threshold_flo};
      const Window<TR> wr{p->low_threshold_ref, p->high_threshold_ref};
      result = measure(pair, wf, wr);
    });
  });
  return result;
}

double Correlation(const char *proc, bool flat, const TRX_Block *bf, const TRX_Block *br,
                   const TRX_Image *fi, const TRX_Image *ri, const TRX_BlockMatchingParameters *p)
{
  return MeasureBlocks(proc, flat, bf, br, fi, ri, p, [&](const auto &pair, auto wf, auto wr) {
    if (bf->inside && br->inside)
      return CorrelationFromBlocks(pair, *bf, *br);
    return WithPairRule(*bf, *br, wf, wr,
                        [&](auto rule) { return CorrelationOverCounted(pair, rule); });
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
      [&](const auto &pair, auto wf, auto wr) {
        return WithPairRule(*bf, *br, wf, wr, [&](auto rule) {
          double S = 0.0;
          long long n = 0;
          ExtendedCrossSum(pair, rule, bf->mean, br->mean, &S, &n);
          if (n == 0)
            return -2.0;
          const double vFvR = bf->variance * br->variance;
          if (!(vFvR > 1e-7))
            return -2.0;
          const double n2 = static_cast<double>(n) * static_cast<double>(n);
          return S * S / (n2 * bf->variance * br->variance);
        });
      });
}

extern "C" double ExtendedCorrelationCoefficient2D(const TRX_Block *bf, const TRX_Block *br,
                                                   const TRX_Image *fi, const TRX_Image *ri,
                                                   const TRX_BlockMatchingParameters *p)
{
  // The 2-D form sums in extended precision.
  return MeasureBlocks(
      "ExtendedCorrelationCoefficient2D", true, bf, br, fi, ri, p,
      [&](const auto &pair, auto wf, auto wr) {
        return WithPairRule(*bf, *br, wf, wr, [&](auto rule) {
          long double S = 0.0L;
          long long k = 0;
          ExtendedCrossSum(pair, rule, bf->mean, br->mean, &S, &k);
          const long double vfvr = static_cast<long double>(bf->variance) * br->variance;
          if (k == 0 || !(vfvr > 1e-7L))
            return -2.0;
          const long double k2 = static_cast<long double>(k) * static_cast<long double>(k);
          return static_cast<double>(S * S / (vfvr * k2));
        });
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
