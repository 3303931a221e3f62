// Small helpers of the segmentation steps: images read and made, and the
// first number of a statistics file.
#pragma once

#include "modules/AutomaticLesionsSegmentor/LesionsSegmentorSteps.h"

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

// The first number of a matrix text file (class statistics), or false after
// reporting the file that cannot be read.
bool ReadFirstNumber(const std::string& path, float& value, StepMessages& messages);

}  // namespace als::steps
