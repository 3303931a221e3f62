/*
 * Makes VTK images that share no voxels with their source, whether that is a VTK image or one of
 * the image library's; the zero-origin variants move only the copy's origin.
 */
#include "app/DisplayCopy.h"

#include "vox/Kestrane.h"
#include "vox/KestraneToVTKImageData.h"

#include <vtkImageData.h>

vtkSmartPointer<vtkImageData> ZeroOriginCopy(vtkImageData* image)
{
  auto copy = vtkSmartPointer<vtkImageData>::New();
  copy->DeepCopy(image);
  copy->SetOrigin(0.0, 0.0, 0.0);
  return copy;
}

vtkSmartPointer<vtkImageData> DisplayCopy(const vox::Kestrane& image)
{
  // The bridge only reads the image.
  tarn::KestraneToVTKImageData bridge;
  bridge.SetInput(const_cast<vox::Kestrane*>(&image));
  bridge.Update();
  auto copy = vtkSmartPointer<vtkImageData>::New();
  // The bridge is destroyed on return, so its output is copied rather than handed out.
  copy->DeepCopy(bridge.GetOutput());
  return copy;
}

vtkSmartPointer<vtkImageData> ZeroOriginDisplayCopy(const vox::Kestrane& image)
{
  vtkSmartPointer<vtkImageData> copy = DisplayCopy(image);
  copy->SetOrigin(0.0, 0.0, 0.0);
  return copy;
}
