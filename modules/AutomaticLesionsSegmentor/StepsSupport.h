// Small helpers of the segmentation steps: images read and made, the 4 x 4
// matrix record held for one step, and the reason text of an exception.
#pragma once

#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"

#include "blockmatching/TRX_Matrix.h"
#include "vox/Kestrane.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace als::steps {

using Image = vox::Kestrane;

// Reads an image file; the library's exception passes.
std::unique_ptr<Image> ReadImage(const std::string& path);
// The same, but a file that cannot be read is reported ("The file ... cannot
// be read: reason") and gives null.
std::unique_ptr<Image> ReadImageOrReport(const std::string& path, StepMessages& messages);
// A zeroed one-component image of `type` with the dimensions and voxel
// sizes of shape.
std::unique_ptr<Image> NewImageLike(const Image& shape, vox::WORD_TYPE type);

// A 4 x 4 TRX_Matrix of zeros, freed when the holder goes.
class Matrix4
{
public:
  Matrix4();
  ~Matrix4();
  Matrix4(const Matrix4&) = delete;
  Matrix4& operator=(const Matrix4&) = delete;
  TRX_Matrix* get() { return &matrix_; }
  const TRX_Matrix* get() const { return &matrix_; }
  // Reads a transformation file; false (the matrix unchanged) when it is
  // missing, short or corrupt.
  bool Read(const std::string& path);
  // The 16 values, one a line, row by row, then a line holding a blank.
  void Print(std::ostream& out) const;

private:
  TRX_Matrix matrix_{0, 0, nullptr};
};

// The first number of a matrix text file (class statistics), or false after
// reporting the file that cannot be read.
bool ReadFirstNumber(const std::string& path, float& value, StepMessages& messages);

}  // namespace als::steps
