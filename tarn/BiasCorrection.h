// Bias-field correction of one MR sequence.
//
// Inside the voxels that binary tissue segmentations mark, each voxel should
// show its class's mean intensity.  The ratio F = class mean / observed value
// is fitted over the volume by a polynomial of degree 3 in the normalised
// coordinates u = (i - hx) / hx, v = (j - hy) / hy, w = (k - hz) / hz,
// h = (n - 1) / 2 (an axis of one voxel has the coordinate 0), with the 20
// monomials
//   1, u, v, w, u^2, uv, uw, v^2, vw, w^2,
//   u^3, u^2 v, u^2 w, u v^2, uvw, u w^2, v^3, v^2 w, v w^2, w^3;
// the corrected image is the input times the fitted field.
//
//   tarn::BiasCorrection correction(t2, masks, 2, affineMask, 4);
//   correction.unbias();
//   correction.writeBiasField(prefix + "_FIELD.kes.gz");
//   correction.writeUnbiasedImage(prefix + "_unbias.kes.gz");
//
// The images stay the caller's and must outlive the object.  Results are the
// same bytes for any number of threads.
#ifndef TARN_BIASCORRECTION_H
#define TARN_BIASCORRECTION_H

#include "tarn/EmMatrix.h"

#include "vox/Kestrane.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class BiasCorrection {
public:
  // The input is unsigned 16-bit; the segmentations (count of them) and the
  // optional affine mask (null for none) are unsigned 8-bit of the input's
  // size, a voxel being in when its value is not 0.  Bias type 4 (the cubic
  // field) is the only one handled: another type prints "Error: unhandled
  // bias type. " and leaves no coefficient, so that unbias() throws
  // EmMatrix::InvalidSize.  A wrong word type or size prints its message
  // and throws vox::Exception with it; a different voxel size only warns.
  BiasCorrection(vox::Kestrane* input, vox::Kestrane* const* segmentations, int count,
                 vox::Kestrane* mask, int biasType);
  BiasCorrection(const BiasCorrection&) = delete;
  BiasCorrection& operator=(const BiasCorrection&) = delete;

  // Class means, fit of the field and corrected image.  Each voxel of a
  // segmentation (inside the mask) counts in that class's mean; the fit
  // takes, per voxel, the first segmentation that holds it and skips voxels
  // of value 0.  The corrected value is trunc(value * f), shifted up by the
  // truncated magnitude of the most negative product when there is one, and
  // clamped to 0..65535.  A singular fit throws vox::ErrMatSingular.
  // Pulses the progress sink once per pass.
  void unbias();

  // Print "Writing <name> ..." and write the field (float) or the corrected
  // image (unsigned 16-bit) with vox::Kestrane::write.
  void writeBiasField(const std::string& fileName);
  void writeUnbiasedImage(const std::string& fileName);

  const vox::Kestrane& biasField() const { return *field_; }
  const vox::Kestrane& unbiasedImage() const { return *corrected_; }
  const std::vector<double>& means() const { return means_; }
  // The 20 fitted coefficients, in the order of the monomials; empty before
  // unbias().
  const std::vector<double>& coefficients() const { return coefficients_; }

private:
  void computeMeans();

  vox::Kestrane* input_;
  std::vector<const vox::Kestrane*> segmentations_;
  const vox::Kestrane* mask_;
  std::unique_ptr<vox::Kestrane> field_;
  std::unique_ptr<vox::Kestrane> corrected_;
  std::vector<double> means_;
  std::vector<double> coefficients_;
  int coefficientCount_ = 0;
};

}  // namespace tarn

#endif
