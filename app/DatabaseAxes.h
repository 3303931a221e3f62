// The one axis order and sense of every image the patient database stores.
//
// A database image has no direction of its own: the views and the
// reorientation dialog take its voxel order as that of an axial DICOM series
// read by ITK (rows towards the patient's back, columns towards the left,
// slices upwards: the identity direction).  An image read with another
// direction is resampled into that order, its spacing following its axes,
// so that what the user confirms, the views' letters and what is stored
// agree.
#pragma once

#include <itkOrientImageFilter.h>

namespace lumivex {

template <typename ImageType>
typename ImageType::Pointer ToDatabaseAxes(ImageType* image)
{
  auto orient = itk::OrientImageFilter<ImageType, ImageType>::New();
  orient->UseImageDirectionOn();
  orient->SetDesiredCoordinateOrientation(itk::SpatialOrientation::ITK_COORDINATE_ORIENTATION_RAI);
  orient->SetInput(image);
  orient->Update();
  return orient->GetOutput();
}

}  // namespace lumivex
