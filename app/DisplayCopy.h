// The image as the pages, thumbnails and views show it: a deep copy in VTK's
// own memory, so that a view keeps it alive by its reference whatever
// becomes of the source, with the origin at (0, 0, 0) and the voxel sizes
// as spacing, so that every page shares one geometry and positions are
// millimetres from the first voxel.
#pragma once

#include <vtkSmartPointer.h>

class vtkImageData;

namespace vox {
class Kestrane;
}

vtkSmartPointer<vtkImageData> ZeroOriginCopy(vtkImageData* image);
// The image library's image, read through the bridge to VTK.
vtkSmartPointer<vtkImageData> ZeroOriginDisplayCopy(const vox::Kestrane& image);
// The same copy at the origin the bridge gives, the voxel sizes (for the
// pages that place an image by its first voxel's centre).
vtkSmartPointer<vtkImageData> DisplayCopy(const vox::Kestrane& image);
