#include "modules/AutomaticLesionsSegmentor/StepsSupport.h"

#include "tarn/ErrorReason.h"
#include "tarn/EmMatrix.h"

#include <sstream>

namespace als::steps {

std::unique_ptr<Image> ReadImage(const std::string& path)
{
  return std::make_unique<Image>(TclString(path.c_str()), false, VM_SCALAR);
}

std::unique_ptr<Image> ReadImageOrReport(const std::string& path, StepMessages& messages)
{
  try {
    return ReadImage(path);
  } catch (const vox::Exception& error) {
    messages.Error("The file " + path + " cannot be read: " + tarn::errorReason(error));
    return nullptr;
  }
}

std::unique_ptr<Image> NewImageLike(const Image& shape, vox::WORD_TYPE type)
{
  return std::make_unique<Image>(shape.xdim, shape.ydim, shape.zdim, type, 1, VM_SCALAR, shape.vx, shape.vy,
                                 shape.vz);
}

bool ReadFirstNumber(const std::string& path, float& value, StepMessages& messages)
{
  tarn::EmMatrix matrix;
  try {
    matrix.load(path);
  } catch (const vox::Exception& error) {
    messages.Error("The file " + path + " cannot be read: " + tarn::errorReason(error));
    return false;
  }
  if (matrix.rows() < 1 || matrix.columns() < 1) {
    messages.Error("The file " + path + " cannot be read: it holds no number.");
    return false;
  }
  value = static_cast<float>(matrix(0, 0));
  return true;
}

}  // namespace als::steps
