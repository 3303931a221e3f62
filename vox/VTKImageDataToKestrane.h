// Builds a vox::Kestrane over the scalar buffer of a vtkImageData, without
// copying it.
//
// The image borrows the buffer: it never releases it, so the vtkImageData
// must outlive the image.  The VTK spacing becomes the voxel sizes; the VTK
// origin does not reach the image.  VTK scalar types without a word type of
// the same layout (signed char, the 64-bit integers, ...) are refused.
#ifndef VOX_VTKIMAGEDATATOKESTRANE_H
#define VOX_VTKIMAGEDATATOKESTRANE_H

#include <memory>

class vtkImageData;
class vtkImageExport;

namespace vox {
class Kestrane;
}

namespace tarn {

class VTKImageDataToKestrane {
public:
  // Creates the vtkImageExport and takes its callbacks and user data.
  VTKImageDataToKestrane();
  VTKImageDataToKestrane(const VTKImageDataToKestrane&) = delete;
  VTKImageDataToKestrane& operator=(const VTKImageDataToKestrane&) = delete;
  // Deletes the vtkImageExport, never the output image.
  ~VTKImageDataToKestrane();

  // The image to convert (not owned).
  void SetInput(vtkImageData* input);
  // Builds a new image over the input's buffer.  Throws
  // vox::Kestrane::UnknownType for a scalar type without a word type, and
  // vox::Kestrane::InvalidArguments without an input or scalars.
  void Update();
  // The image built by the last Update (null before, or after a failed one);
  // the caller takes it.
  vox::Kestrane* GetOutput() const;

private:
  struct Record;

  vtkImageData* input_ = nullptr;
  vtkImageExport* export_;
  std::unique_ptr<Record> record_;
};

}  // namespace tarn

#endif
