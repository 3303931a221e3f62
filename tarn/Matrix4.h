// A 4 x 4 matrix record of the registration engine, owned by the holder.
#pragma once

#include "blockmatching/TRX_Matrix.h"

#include <ostream>
#include <string>

namespace tarn {

// A 4 x 4 TRX_Matrix of zeros, freed when the holder goes; a matrix that
// cannot be allocated throws vox::Exception.
class Matrix4
{
public:
  Matrix4();
  ~Matrix4();
  Matrix4(const Matrix4&) = delete;
  Matrix4& operator=(const Matrix4&) = delete;

  TRX_Matrix* get() { return &matrix_; }
  const TRX_Matrix* get() const { return &matrix_; }
  TRX_Matrix& operator*() { return matrix_; }
  const TRX_Matrix& operator*() const { return matrix_; }

  // Reads a transformation file; false (the matrix unchanged) when it is
  // missing, short or corrupt.
  bool Read(const std::string& path);
  // Writes the transformation file (replaced whole or not at all); false
  // after the engine's message on failure.
  bool Write(const std::string& path) const;
  // The 16 values, one a line, row by row, then a line holding a blank.
  void Print(std::ostream& out) const;

private:
  TRX_Matrix matrix_{0, 0, nullptr};
};

}  // namespace tarn
