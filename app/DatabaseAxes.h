// The one axis order and sense of every image the patient database stores.
//
// A database image has no direction of its own: the views and the
// reorientation dialog take its voxel order as that of an axial DICOM series
// read by ITK (rows towards the patient's back, columns towards the left,
// slices upwards: the identity direction).  An image read with another
// direction is brought into that order by reordering and mirroring its
// axes, its spacing following them, so that what the user confirms, the
// views' letters and what is stored agree.  No voxel is resampled.
#pragma once

#include <itkImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

namespace lumivex {

// Where each patient axis (0 towards the left, 1 towards the back, 2
// upwards) finds its voxels: the image axis that runs along it, and whether
// that axis runs against it.
struct DatabaseAxisOrder {
  std::array<int, 3> imageAxis{{0, 1, 2}};
  std::array<bool, 3> reversed{{false, false, false}};
};

// Each image axis goes to a distinct patient axis: the pairs of the
// direction matrix (row: patient axis, column: image axis) are taken by
// decreasing magnitude of their component, and a pair whose patient or image
// axis is taken already is passed over.  Equal magnitudes (an in-plane
// rotation of exactly 45 degrees) go in row, then column order, so the same
// matrix always gives the same order.
template <typename DirectionType>
DatabaseAxisOrder ChooseDatabaseAxes(const DirectionType& direction)
{
  std::array<std::pair<int, int>, 9> pairs;
  for (int i = 0; i < 9; ++i) pairs[i] = {i / 3, i % 3};
  const auto magnitude = [&](const std::pair<int, int>& p) {
    const double value = std::fabs(double(direction[p.first][p.second]));
    return std::isnan(value) ? 0.0 : value;
  };
  // Nine entries: an insertion sort that keeps the order of equal ones.
  for (int i = 1; i < 9; ++i)
    for (int j = i; j > 0 && magnitude(pairs[j]) > magnitude(pairs[j - 1]); --j) std::swap(pairs[j], pairs[j - 1]);
  DatabaseAxisOrder order;
  bool patientTaken[3] = {false, false, false}, imageTaken[3] = {false, false, false};
  for (const auto& [patient, image] : pairs) {
    if (patientTaken[patient] || imageTaken[image]) continue;
    patientTaken[patient] = imageTaken[image] = true;
    order.imageAxis[patient] = image;
    order.reversed[patient] = direction[patient][image] < 0;
  }
  return order;
}

// Where an image's voxels go in the database's order: the size, spacing
// and origin of the result, and how to walk the image's buffer along each
// axis of the result.
template <typename ImageType>
struct DatabaseAxesLayout {
  typename ImageType::SizeType size;
  typename ImageType::SpacingType spacing;
  typename ImageType::PointType origin;  // the position of the voxel that comes first
  std::ptrdiff_t start = 0;              // that voxel's offset in the image's buffer
  std::ptrdiff_t step[3] = {1, 0, 0};    // offsets between neighbours along each axis of the result
  bool unchanged = true;                 // the voxels keep their order

  DatabaseAxesLayout(const ImageType& image, const DatabaseAxisOrder& order)
  {
    static_assert(ImageType::ImageDimension == 3, "three-dimensional images only");
    const typename ImageType::RegionType region = image.GetBufferedRegion();
    const typename ImageType::SizeType inSize = region.GetSize();
    const typename ImageType::SpacingType inSpacing = image.GetSpacing();
    typename ImageType::IndexType first = region.GetIndex();  // the input voxel at output (0, 0, 0)
    const std::ptrdiff_t stride[3] = {1, std::ptrdiff_t(inSize[0]), std::ptrdiff_t(inSize[0] * inSize[1])};
    for (int d = 0; d < 3; ++d) {
      const int k = order.imageAxis[d];
      size[d] = inSize[k];
      spacing[d] = inSpacing[k];
      if (order.reversed[d] && inSize[k] > 0) first[k] += static_cast<typename ImageType::IndexValueType>(inSize[k] - 1);
      step[d] = order.reversed[d] ? -stride[k] : stride[k];
      unchanged = unchanged && k == d && (!order.reversed[d] || inSize[k] <= 1);
    }
    for (int k = 0; k < 3; ++k) start += (first[k] - region.GetIndex()[k]) * stride[k];
    image.TransformIndexToPhysicalPoint(first, origin);
  }

  // Writes every voxel of the image's buffer `in`, in the result's order,
  // through `convert` to `out`.
  template <typename In, typename Out, typename Convert>
  void Copy(const In* in, Out* out, Convert convert) const
  {
    for (std::size_t z = 0; z < size[2]; ++z)
      for (std::size_t y = 0; y < size[1]; ++y) {
        const In* row = in + start + std::ptrdiff_t(z) * step[2] + std::ptrdiff_t(y) * step[1];
        const std::ptrdiff_t n = std::ptrdiff_t(size[0]);
        // Rows kept or reversed are plain runs, which the compiler vectorises.
        if (step[0] == 1)
          out = std::transform(row, row + n, out, convert);
        else if (step[0] == -1)
          out = std::transform(std::reverse_iterator<const In*>(row + 1), std::reverse_iterator<const In*>(row + 1 - n),
                               out, convert);
        else
          for (std::ptrdiff_t x = 0; x < n; ++x) *out++ = convert(row[x * step[0]]);
      }
  }
};

// The image in the database's order: voxel (x, y, z) of the result is the
// voxel of the image that lies there, the origin that voxel's position, and
// the direction the identity (the database's axes).  The image is only read.
template <typename ImageType>
typename ImageType::Pointer ToDatabaseAxes(ImageType* image)
{
  const DatabaseAxesLayout<ImageType> layout(*image, ChooseDatabaseAxes(image->GetDirection()));
  typename ImageType::DirectionType identity;
  identity.SetIdentity();

  auto result = ImageType::New();
  result->SetRegions(layout.size);
  result->SetSpacing(layout.spacing);
  result->SetOrigin(layout.origin);
  result->SetDirection(identity);
  result->SetMetaDataDictionary(image->GetMetaDataDictionary());
  result->Allocate();
  using Pixel = typename ImageType::PixelType;
  layout.Copy(image->GetBufferPointer(), result->GetBufferPointer(), [](const Pixel& value) { return value; });
  return result;
}

}  // namespace lumivex
