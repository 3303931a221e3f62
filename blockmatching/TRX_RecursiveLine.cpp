// Recursive filter coefficients and the filtering of one line.
#include "blockmatching/TRX_RecursiveFilter.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

extern "C" {
int recursive_line_verbose = 0;
}

namespace {

#define LINE_MESSAGE(...)                                          \
  do {                                                             \
    if (recursive_line_verbose) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

const char *const kInit = "InitRecursiveCoefficients";
const char *const kFilter = "RecursiveFilter1D";

// Constants of the two damped cosine pairs: a0, a1, b0, b1, c0, c1, w0, w1.
struct GaussianRow {
  double a0, a1, b0, b1, c0, c1, w0, w1;
};

// One row for each derivative order 0, 1 and 2; there is no row for order 3, so
// gaussianCoefficients must not index with it.
const GaussianRow kType2Rows[3] = {
    {1.68, 3.735, 1.783, 1.723, -0.6803, -0.2598, 0.6318, 1.997},
    {-0.6472, -4.531, 1.527, 1.516, 0.6494, 0.9557, 0.6719, 2.072},
    {-1.331, 3.661, 1.24, 1.314, 0.3225, -1.738, 0.748, 2.166},
};

// Rows follow derivative orders 0 to 3. Code 11 has no row of its own and shares row 1.
const GaussianRow kType3Rows[4] = {
    {0.6570033214, 1.978946687, 1.906154352, 1.881305409, -0.2580640608, -0.2391206463,
     0.6512453378, 2.05339943},
    {-0.1726729496, -2.003565572, 1.560644213, 1.594202256, 0.1726730777, 0.4440126835,
     0.6995461735, 2.144671764},
    {-0.7241334169, 1.688628765, 1.294951143, 1.427007123, 0.3251949838, -0.7211796018,
     0.7789803775, 2.233566862},
    {1.285774106, -0.2896378408, 1.01162886, 1.273344739, -1.28577129, 0.26249833, 0.9474270928,
     2.337607006},
};

void setSmoothingFallback(int *derivative)
{
  LINE_MESSAGE("%s: switch to default coefficients (smoothing).\n", kInit);
  *derivative = 0;
}

// Coefficients of the exponential filter; false when alpha is refused.
bool exponentialCoefficients(RecursiveFilterCoefficients *r, double alpha, int derivative)
{
  if (alpha < 0.1 || alpha > 1.9) {
    LINE_MESSAGE("%s: improper value of coefficient (should be >= 0.1 and <= 1.9).\n", kInit);
    return false;
  }
  if (derivative != 0 && derivative != 1 && derivative != 2 && derivative != 3 && derivative != 11)
    setSmoothingFallback(&derivative);
  // Both recursions share the denominator (1 - e z)^2, a double pole at e; a larger alpha gives a
  // smaller e, hence a shorter response and less smoothing.
  const double e = std::exp(-alpha);
  r->den1 = -2.0 * e;
  r->den2 = e * e;
  r->filter_type = 1;
  r->derivative = derivative;
  switch (derivative) {
    case 0: {
      // k makes the weights of both directions sum to 1, so a constant line keeps its value away
      // from the ends. For alpha = 1, e is about 0.368 and k about 0.25.
      const double k = (1.0 - e) * (1.0 - e) / (1.0 + 2.0 * alpha * e - e * e);
      r->causal0 = k;
      r->causal1 = k * e * (alpha - 1.0);
      r->anticausal1 = k * e * (alpha + 1.0);
      r->anticausal2 = -k * e * e;
      break;
    }
    case 1:
      // Opposite signs in the two directions cancel on a constant line, and the scale gives 1 on a
      // ramp that rises by 1 per sample. Fields not set here stay 0 from the calloc.
      r->causal1 = -(1.0 - e) * (1.0 - e) * (1.0 - e) / (2.0 * (1.0 + e));
      r->anticausal1 = -r->causal1;
      break;
    case 2: {
      const double k = -2.0 * (1.0 - e) * (1.0 - e) * (1.0 - e) / ((1.0 + e) * (1.0 + e) * (1.0 + e));
      // t is chosen so that all weights sum to 0 and a constant line gives 0; k scales the
      // response so that a line of squares n * n gives 2.
      const double t = (1.0 - e * e) / (2.0 * e);
      r->causal0 = k;
      r->causal1 = -k * e * (1.0 + t);
      r->anticausal1 = k * e * (1.0 - t);
      r->anticausal2 = -k * e * e;
      break;
    }
    case 3: {
      const double q = alpha - 1.0 + e * (alpha + 1.0);
      const double rr = (1.0 - e) / q;
      const double s = q * std::pow(1.0 - e, 4) / (2.0 * alpha * alpha * e * e * (1.0 + e));
      r->causal0 = (1.0 + rr) * alpha * s;
      r->causal1 = -alpha * s * e * (1.0 + rr + alpha * rr);
      // anticausal0 cancels causal0, so the sample itself carries no weight in this odd filter.
      // This is the one case where RecursiveFilter1D keeps anticausal0.
      r->anticausal0 = -r->causal0;
      r->anticausal1 = -r->causal1;
      break;
    }
    default:  // 11
      // Each direction's weights sum to 1 in size, so the filter measures the height of an edge: a
      // step from 0 to 5 answers 5 at the step, whatever alpha is.
      r->causal1 = -(1.0 - e) * (1.0 - e);
      r->anticausal1 = (1.0 - e) * (1.0 - e);
      break;
  }
  return true;
}

// The normaliser of the numerically normalised Gaussian (type 2): sums of the
// unscaled impulse response h(n) = Re((a0 - i a1) z0^n) + Re((c0 - i c1) z1^n)
// with z = exp(-beta + i theta), in closed form.
double type2Normaliser(const GaussianRow &g, double b0, double b1, double t0, double t1,
                       int derivative)
{
  using C = std::complex<double>;
  // The damping and frequency arrive already divided by sigma. Since damping is positive, |z| < 1
  // and the infinite sums below converge.
  const C z0 = std::exp(C(-b0, t0)), z1 = std::exp(C(-b1, t1));
  // a cos(n t) + b sin(n t) times exp(-n beta) is Re(a z^n) + Im(b z^n).
  auto sum = [&](auto series) {
    const C s0 = series(z0), s1 = series(z1);
    return g.a0 * s0.real() + g.a1 * s0.imag() + g.c0 * s1.real() + g.c1 * s1.imag();
  };
  switch (derivative) {
    case 0:
      // Twice the one-sided sum counts h(0) = a0 + c0 double, so it is taken off once. Dividing by
      // the result makes the total weight 1.
      return 2.0 * sum([](C z) { return 1.0 / (1.0 - z); }) - (g.a0 + g.c0);
    case 1:
      // Uses the sum of n z^n, so that after division a ramp of slope 1 gives 1.
      return -2.0 * sum([](C z) { return z / ((1.0 - z) * (1.0 - z)); });
    case 2:
      // Uses the one-sided sum of n * n * z^n; once it is scaled to 1, the two sides together give
      // 2 on a line of squares.
      return sum([](C z) { return z * (1.0 + z) / ((1.0 - z) * (1.0 - z) * (1.0 - z)); });
    default:  // 11
      // Sums one side without its centre, so that a step answers with its height, as code 11 does
      // for the exponential filter.
      return -sum([](C z) { return z / (1.0 - z); });
  }
}

// Coefficients of the two recursive Gaussians; false when refused.
bool gaussianCoefficients(RecursiveFilterCoefficients *r, int type, double sigma, int derivative)
{
  if (sigma < 0.1) {
    LINE_MESSAGE("%s: improper value of coefficient (should be >= 0.1).\n", kInit);
    return false;
  }
  const GaussianRow *g = nullptr;
  if (type == 3) {
    // Type 3 refuses an unknown order, while type 2 falls back to smoothing, also for order 3.
    if (derivative != 0 && derivative != 1 && derivative != 2 && derivative != 3 &&
        derivative != 11) {
      LINE_MESSAGE("%s: improper value of derivative order.\n", kInit);
      return false;
    }
    g = &kType3Rows[derivative == 11 ? 1 : derivative];
  } else {
    if (derivative != 0 && derivative != 1 && derivative != 2 && derivative != 11)
      setSmoothingFallback(&derivative);
    g = &kType2Rows[derivative == 11 ? 1 : derivative];
  }
  // Dividing by sigma stretches the response: doubling sigma halves both the decay per sample and
  // the oscillation frequency.
  const double b0 = g->b0 / sigma, b1 = g->b1 / sigma;
  const double t0 = g->w0 / sigma, t1 = g->w1 / sigma;
  // Type 3 divides by sigma alone, while type 2 computes its exact sum for this sigma.
  const double n = type == 3 ? sigma : type2Normaliser(*g, b0, b1, t0, t1, derivative);
  const double A0 = g->a0 / n, A1 = g->a1 / n, C0 = g->c0 / n, C1 = g->c1 / n;

  const double e0 = std::exp(-b0), e1 = std::exp(-b1);
  const double cos0 = std::cos(t0), sin0 = std::sin(t0);
  const double cos1 = std::cos(t1), sin1 = std::sin(t1);
  r->causal0 = A0 + C0;
  r->causal1 = e1 * (C1 * sin1 - (C0 + 2.0 * A0) * cos1) + e0 * (A1 * sin0 - (2.0 * C0 + A0) * cos0);
  r->causal2 = 2.0 * std::exp(-b0 - b1) *
                   ((A0 + C0) * cos1 * cos0 - A1 * cos1 * sin0 - C1 * cos0 * sin1) +
               C0 * std::exp(-2.0 * b0) + A0 * std::exp(-2.0 * b1);
  r->causal3 = std::exp(-b1 - 2.0 * b0) * (C1 * sin1 - C0 * cos1) +
               std::exp(-b0 - 2.0 * b1) * (A1 * sin0 - A0 * cos0);
  // den1 to den4 are the product of the two second-order denominators 1 - 2 e0 cos0 z + e0^2 z^2
  // and 1 - 2 e1 cos1 z + e1^2 z^2, one for each damped cosine pair.
  r->den1 = -2.0 * e1 * cos1 - 2.0 * e0 * cos0;
  r->den2 = 4.0 * cos1 * cos0 * std::exp(-b0 - b1) + std::exp(-2.0 * b1) + std::exp(-2.0 * b0);
  r->den3 = -2.0 * cos0 * std::exp(-b0 - 2.0 * b1) - 2.0 * cos1 * std::exp(-b1 - 2.0 * b0);
  r->den4 = std::exp(-2.0 * b0 - 2.0 * b1);
  // Orders 0 and 2 have a symmetric response; orders 1, 3 and code 11 an antisymmetric one, so the
  // backward half is negated.
  const double sign = (derivative == 0 || derivative == 2) ? 1.0 : -1.0;
  // Subtracting den * causal0 removes the centre sample from the backward half. The causal pass
  // already counts it, and adding both halves would count it twice.
  r->anticausal1 = sign * (r->causal1 - r->den1 * r->causal0);
  r->anticausal2 = sign * (r->causal2 - r->den2 * r->causal0);
  r->anticausal3 = sign * (r->causal3 - r->den3 * r->causal0);
  r->anticausal4 = sign * (-r->den4 * r->causal0);
  r->anticausal0 = 0.0;
  r->filter_type = type;
  // Records the order really used, which is 0 after a fallback.
  r->derivative = derivative;
  return true;
}

}  // namespace

extern "C" RecursiveFilterCoefficients *InitRecursiveCoefficients(double coefficient,
                                                                  int filterType, int derivative)
{
  RecursiveFilterCoefficients *r =
      static_cast<RecursiveFilterCoefficients *>(std::calloc(1, sizeof(RecursiveFilterCoefficients)));
  if (r == nullptr) {
    LINE_MESSAGE("%s: allocation failed\n", kInit);
    return nullptr;
  }
  // These values mean not set, and RecursiveFilter1D refuses a record that still carries them.
  r->filter_type = 0;
  r->derivative = -1;
  // After this switch the coefficient is read as alpha, so a value suited to a Gaussian, such as
  // 3, is then refused and null returned.
  if (filterType != 1 && filterType != 2 && filterType != 3) {
    LINE_MESSAGE("%s: switch to default recursive filter (Deriche's filters).\n", kInit);
    filterType = 1;
  }
  const bool done = filterType == 1
                        ? exponentialCoefficients(r, coefficient, derivative)
                        : gaussianCoefficients(r, filterType, coefficient, derivative);
  if (!done) {
    std::free(r);
    return nullptr;
  }
  return r;
}

extern "C" int RecursiveFilter1D(const RecursiveFilterCoefficients *rfc, const double *x,
                                 double *output, double *work1, double *work2, int n)
{
  if (rfc == nullptr || x == nullptr || output == nullptr || work1 == nullptr ||
      work2 == nullptr || n < 1)
    return 0;
  if (rfc->filter_type == 0) {
    LINE_MESSAGE("%s: unknown type of recursive filter.\n", kFilter);
    return 0;
  }
  if (rfc->derivative == -1) {
    LINE_MESSAGE("%s: unknown type of derivative.\n", kFilter);
    return 0;
  }
  if (rfc->filter_type != 1 && rfc->filter_type != 2 && rfc->filter_type != 3) {
    LINE_MESSAGE("%s: unknown type of recursive filter.\n", kFilter);
    return 0;
  }

  // Every filter runs as the fourth-order pair of recursions; the terms a
  // filter does not have are zero, which leaves its sums exact.
  double c0 = rfc->causal0, c1 = rfc->causal1, c2 = rfc->causal2, c3 = rfc->causal3;
  double a0 = rfc->anticausal0, a1 = rfc->anticausal1, a2 = rfc->anticausal2;
  double a3 = rfc->anticausal3, a4 = rfc->anticausal4;
  double d3 = rfc->den3, d4 = rfc->den4;
  const double d1 = rfc->den1, d2 = rfc->den2;
  if (rfc->filter_type == 1) {
    c2 = c3 = a3 = a4 = d3 = d4 = 0.0;
    // An order's unused terms are cleared here, so the recursions below need no branches for the
    // filter type.
    if (rfc->derivative == 1 || rfc->derivative == 11) {
      c0 = a0 = a2 = 0.0;
    } else if (rfc->derivative == 3) {
      a2 = 0.0;
    } else {
      a0 = 0.0;
    }
  } else {
    a0 = 0.0;
  }

  // Causal recursion, from a zero state before the line.
  double x1 = 0.0, x2 = 0.0, x3 = 0.0, y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;
  // On a constant line of 1 with alpha = 1 smoothing, this pass starts at about 0.25 and settles
  // near 0.62. That slow start is why filterAxis pads its lines.
  for (int i = 0; i < n; ++i) {
    const double x0 = x[i];
    const double y0 = c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3 - d1 * y1 - d2 * y2 - d3 * y3 - d4 * y4;
    work1[i] = y0;
    x3 = x2; x2 = x1; x1 = x0;
    y4 = y3; y3 = y2; y2 = y1; y1 = y0;
  }
  // Anti-causal recursion, from a zero state after the line.
  double p1 = 0.0, p2 = 0.0, p3 = 0.0, p4 = 0.0;
  y1 = y2 = y3 = y4 = 0.0;
  // Runs from the last sample backwards and reads x again, so work1 must not share storage with x.
  // p1 to p4 hold the inputs after position i.
  for (int i = n - 1; i >= 0; --i) {
    const double x0 = x[i];
    const double y0 =
        a0 * x0 + a1 * p1 + a2 * p2 + a3 * p3 + a4 * p4 - d1 * y1 - d2 * y2 - d3 * y3 - d4 * y4;
    work2[i] = y0;
    p4 = p3; p3 = p2; p2 = p1; p1 = x0;
    y4 = y3; y3 = y2; y2 = y1; y1 = y0;
  }
  // Each entry depends on its own index alone, so output may be the same array as work1 or work2.
  for (int i = 0; i < n; ++i) output[i] = work1[i] + work2[i];
  return 1;
}
