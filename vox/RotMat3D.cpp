#include "vox/RotMat3D.h"

#include "vox/Limits.h"

#include <cmath>
#include <iostream>

namespace vox {

namespace {

const double kPi = 3.141592653589793;

}  // namespace

RotMat3D::ErrNonRotMat::ErrNonRotMat(const std::string& location)
    : Exception(location, "Non rotation matrix exception") {}

RotMat3D::RotMat3D() { scaledIdentity(*this, 1.0); }

double RotMat3D::angle() const {
  const Mat& m = *this;
  const double c = (m(0, 0) + m(1, 1) + m(2, 2) - 1) / 2;
  if (c > 1) return 0;
  if (c < -1) return std::acos(-1.0);
  return std::acos(c);
}

void RotVec3DToRotMat3D(const double r[3], RotMat3D& m) {
  const double t = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double a = std::sqrt(t);
  double c, k, s;
  if (a > 1e-5) {
    c = std::cos(a);
    k = (1 - c) / t;
    s = std::sin(a) / a;
  } else {
    // Series of cos a, (1 - cos a) / a² and sin a / a.
    c = 1 - t * (0.5 - t / 24);
    k = 0.5 - t / 24;
    s = 1 - t / 6;
  }
  // c I + k r rᵀ + s [r]x
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double e = r[j] * (k * r[i]);
      if (i == j) e += c;
      m.setValue(i, j, e);
      m.setValue(j, i, e);
    }
  const Mat<3, 3, double>& cm = m;
  m.setValue(0, 1, cm(0, 1) - s * r[2]);
  m.setValue(0, 2, cm(0, 2) + s * r[1]);
  m.setValue(1, 0, cm(1, 0) + s * r[2]);
  m.setValue(1, 2, cm(1, 2) - s * r[0]);
  m.setValue(2, 0, cm(2, 0) - s * r[1]);
  m.setValue(2, 1, cm(2, 1) + s * r[0]);
}

void RotMat3DToRotVec3D(const RotMat3D& rot, double r[3]) {
  const Mat<3, 3, double>& m = rot;

  // Refuse what is no rotation: m mᵀ must be the identity.
  double deviation = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double p = 0;
      for (int k = 0; k < 3; ++k) p += m(i, k) * m(j, k);
      deviation = std::max(deviation, std::fabs(p - (i == j ? 1.0 : 0.0)));
    }
  const float deviationF = static_cast<float>(deviation);
  if (deviationF > epsilon<float>) {
    std::cerr << "RotMat3DToRotVec3D : R.Rt <> Id : " << deviationF << ">" << epsilon<float>
              << std::endl;
    throw RotMat3D::ErrNonRotMat("RotMat3DToRotVec3D : R.Rt <> Id");
  }

  double c = (m(0, 0) + m(1, 1) + m(2, 2) - 1) / 2;
  if (std::fabs(c) > 1) c /= std::fabs(c);
  const double a = std::acos(c);
  // Twice sin a times the axis.
  const double d[3] = {m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1)};
  double v[3];

  if (std::fabs(a) <= 1e-5) {
    const double f = a * a / 12 + 0.5;
    for (int i = 0; i < 3; ++i) v[i] = f * d[i];
  } else if (std::fabs(a - kPi) <= 0.1) {
    // sin a is too small for d to give the axis; the symmetric part
    // m + mᵀ = 2 c I + 2 (1 - c) n nᵀ does.  Its diagonal gives the
    // magnitudes of the components.
    for (int i = 0; i < 3; ++i) {
      const double w = (m(i, i) - 1) / (1 - c) + 1;
      v[i] = std::sqrt(std::min(1.0, std::max(0.0, w)));
    }
    // The signs come from the off-diagonal terms n_i n_j, taken relative to
    // the largest component, which is far from zero: relative to a
    // component near zero they would be mere rounding.
    int ref = 0;
    for (int i = 1; i < 3; ++i)
      if (v[i] > v[ref]) ref = i;
    for (int j = 0; j < 3; ++j)
      if (j != ref && m(ref, j) + m(j, ref) < 0) v[j] = -v[j];
    const double norm = std::sqrt(squaredNorm(v, 3));
    for (double& x : v) x *= a / norm;
    // n and -n differ by the sign of sin a times the axis: pick the one d
    // points to.
    int k = 0;
    if (std::fabs(d[1]) > std::fabs(d[0])) k = 1;
    if (std::fabs(d[2]) > std::fabs(d[k])) k = 2;
    if (v[k] * d[k] < 0)
      for (double& x : v) x = -x;
  } else {
    const double f = a / (2 * std::sin(a));
    for (int i = 0; i < 3; ++i) v[i] = f * d[i];
  }
  for (int i = 0; i < 3; ++i) r[i] = v[i];
}

void scaledIdentity(Mat<3, 3, double>& m, double d) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.setValue(i, j, i == j ? d : 0.0);
}

void transpose(Mat<3, 3, double>& out, const Mat<3, 3, double>& in) {
  Mat<3, 3, double> t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t.setValue(i, j, in(j, i));
  out = t;
}

double* multiply(double out[3], const Mat<3, 3, double>& m, const double u[3]) {
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = m(i, 0) * u[0] + m(i, 1) * u[1] + m(i, 2) * u[2];
  for (int i = 0; i < 3; ++i) out[i] = t[i];
  return out;
}

void subtract(double* out, int n, const double* a, const double* b) {
  for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

double squaredNorm(const double* a, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * a[i];
  return s;
}

}  // namespace vox
