/*
 * Wraps the engine's C matrix calls, turning their status of 1 into true and a failed allocation
 * into an exception.
 */
#include "tarn/Matrix4.h"

#include "vox/Exception.h"

namespace tarn {

Matrix4::Matrix4()
{
  // A throw here skips the destructor, so _free_mat is not called.
  if (_alloc_mat(&matrix_, 4, 4) != 1) throw vox::Exception("tarn::Matrix4", "cannot allocate a 4 x 4 matrix");
}

Matrix4::~Matrix4()
{
  _free_mat(&matrix_);
}

bool Matrix4::Read(const std::string& path)
{
  return _read_mat(path.c_str(), &matrix_) == 1;
}

bool Matrix4::Write(const std::string& path) const
{
  return _write_mat(path.c_str(), &matrix_) == 1;
}

void Matrix4::Print(std::ostream& out) const
{
  for (int i = 0; i < 16; ++i) out << matrix_.data[i] << std::endl;
  out << " " << std::endl;
}

}  // namespace tarn
