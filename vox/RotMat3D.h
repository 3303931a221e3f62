// 3-D rotations of the image library, and the small 3 x 3 matrix and vector
// routines of the image classes.
//
// An image keeps its orientation as a rotation matrix in memory and as a
// rotation vector (axis times angle in radians, angle in [0, pi]) in its
// file header.
#ifndef VOX_ROTMAT3D_H
#define VOX_ROTMAT3D_H

#include "vox/Exception.h"
#include "vox/Mat.h"

#include <string>

namespace vox {

class RotMat3D : public Mat<3, 3, double> {
public:
  // "Non rotation matrix exception"
  class ErrNonRotMat : public Exception {
  public:
    explicit ErrNonRotMat(const std::string& location);
  };

  RotMat3D();  // the identity

  // The rotation angle in radians, in [0, pi].
  double angle() const;
};

// The matrix of the rotation vector r (Rodrigues' formula; a series below an
// angle of 1e-5).
void RotVec3DToRotMat3D(const double r[3], RotMat3D& m);

// The rotation vector of m.  A matrix whose m mᵀ differs from the identity
// by more than the float tolerance is refused with ErrNonRotMat (after one
// line on the standard error stream), and r is left untouched.
void RotMat3DToRotVec3D(const RotMat3D& m, double r[3]);

// m = d times the identity.
void scaledIdentity(Mat<3, 3, double>& m, double d);
// out = inᵀ; out may be in.
void transpose(Mat<3, 3, double>& out, const Mat<3, 3, double>& in);
// out = m u, returned; out may be u.
double* multiply(double out[3], const Mat<3, 3, double>& m, const double u[3]);
// out_i = a_i - b_i for i < n.
void subtract(double* out, int n, const double* a, const double* b);
// The sum of a_i² for i < n.
double squaredNorm(const double* a, int n);

}  // namespace vox

#endif
