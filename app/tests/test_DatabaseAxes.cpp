// The database's axis order for every direction an image may carry, checked
// against ITK's own reorientation wherever that one can decide.
#include "app/DatabaseAxes.h"

#include <gtest/gtest.h>

#include <itkOrientImageFilter.h>

#include <array>
#include <cmath>
#include <string>

namespace {

using ImageType = itk::Image<short, 3>;
using Columns = std::array<std::array<double, 3>, 3>;  // the direction's columns: one per image axis

constexpr double Pi = 3.14159265358979323846;

// An image of 4 x 3 x 2 voxels, voxel (i, j, k) holding i + 10 j + 100 k,
// spacing 1, 2, 3, with the given direction.
ImageType::Pointer makeImage(const Columns& columns)
{
  auto image = ImageType::New();
  image->SetRegions(ImageType::SizeType{{4, 3, 2}});
  image->Allocate();
  const double spacing[3] = {1, 2, 3};
  image->SetSpacing(spacing);
  const double origin[3] = {5, -7, 11};
  image->SetOrigin(origin);
  ImageType::DirectionType direction;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) direction[r][c] = columns[c][r];
  image->SetDirection(direction);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) image->SetPixel({{i, j, k}}, static_cast<short>(i + 10 * j + 100 * k));
  return image;
}

// The columns of a rotation about z by a, then about y by b, then about x
// by c (degrees), applied to the identity.
Columns rotation(double a, double b = 0, double c = 0)
{
  const double ra = a * Pi / 180, rb = b * Pi / 180, rc = c * Pi / 180;
  const double z[3][3] = {{std::cos(ra), -std::sin(ra), 0}, {std::sin(ra), std::cos(ra), 0}, {0, 0, 1}};
  const double y[3][3] = {{std::cos(rb), 0, std::sin(rb)}, {0, 1, 0}, {-std::sin(rb), 0, std::cos(rb)}};
  const double x[3][3] = {{1, 0, 0}, {0, std::cos(rc), -std::sin(rc)}, {0, std::sin(rc), std::cos(rc)}};
  double zy[3][3] = {}, m[3][3] = {};
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      for (int k = 0; k < 3; ++k) zy[r][col] += z[r][k] * y[k][col];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      for (int k = 0; k < 3; ++k) m[r][col] += zy[r][k] * x[k][col];
  Columns columns;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) columns[col][r] = m[r][col];
  return columns;
}

}  // namespace

// Each patient axis takes a distinct image axis, the largest components
// first; equal ones (exactly 45 degrees) in row, then column order.
TEST(DatabaseAxes, EveryDirectionGivesOneImageAxisPerPatientAxis)
{
  const double h = std::sqrt(0.5);
  struct Case {
    const char* name;
    Columns columns;
    std::array<int, 3> imageAxis;
    std::array<bool, 3> reversed;
  } cases[] = {
      {"axial", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {0, 1, 2}, {false, false, false}},
      {"sagittal", {{{0, 1, 0}, {0, 0, -1}, {1, 0, 0}}}, {2, 0, 1}, {false, false, true}},
      {"coronal", {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, {0, 2, 1}, {false, false, true}},
      {"axial with the rows and columns reversed", {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 1, 2},
       {true, true, false}},
      {"in-plane 45 degrees", {{{h, h, 0}, {-h, h, 0}, {0, 0, 1}}}, {0, 1, 2}, {false, false, false}},
      {"in-plane -45 degrees", {{{h, -h, 0}, {h, h, 0}, {0, 0, 1}}}, {0, 1, 2}, {false, false, false}},
      {"in-plane 44.9 degrees", rotation(44.9), {0, 1, 2}, {false, false, false}},
      {"in-plane 45.1 degrees", rotation(45.1), {1, 0, 2}, {true, false, false}},
      {"tilted 15 degrees", rotation(0, 0, 15), {0, 1, 2}, {false, false, false}},
      {"double oblique", rotation(30, 40, 50), {2, 1, 0}, {false, false, true}},
      {"sagittal at 45 degrees", {{{0, h, -h}, {0, h, h}, {1, 0, 0}}}, {2, 0, 1}, {false, false, false}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ImageType::Pointer image = makeImage(row.columns);
    const lumivex::DatabaseAxisOrder order = lumivex::ChooseDatabaseAxes(image->GetDirection());
    EXPECT_EQ(order.imageAxis, row.imageAxis);
    EXPECT_EQ(order.reversed, row.reversed);

    ImageType::Pointer result = lumivex::ToDatabaseAxes<ImageType>(image);
    const ImageType::SizeType size = result->GetLargestPossibleRegion().GetSize();
    const ImageType::SizeType inSize = image->GetLargestPossibleRegion().GetSize();
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(size[d], inSize[row.imageAxis[d]]) << "axis " << d;
      EXPECT_EQ(result->GetSpacing()[d], image->GetSpacing()[row.imageAxis[d]]) << "axis " << d;
    }
    EXPECT_TRUE(result->GetDirection().GetVnlMatrix().is_identity());
    for (unsigned z = 0; z < size[2]; ++z)
      for (unsigned y = 0; y < size[1]; ++y)
        for (unsigned x = 0; x < size[0]; ++x) {
          const unsigned at[3] = {x, y, z};
          ImageType::IndexType source;
          for (int d = 0; d < 3; ++d) {
            const int k = row.imageAxis[d];
            source[k] = row.reversed[d] ? long(inSize[k]) - 1 - at[d] : at[d];
          }
          ASSERT_EQ(result->GetPixel({{x, y, z}}), image->GetPixel(source)) << x << " " << y << " " << z;
        }
    // The origin is where the voxel now first lies.
    ImageType::IndexType corner;
    for (int d = 0; d < 3; ++d) corner[row.imageAxis[d]] = row.reversed[d] ? long(inSize[row.imageAxis[d]]) - 1 : 0;
    ImageType::PointType expected;
    image->TransformIndexToPhysicalPoint(corner, expected);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(result->GetOrigin()[d], expected[d], 1e-9);

    // Where each image axis has one nearest patient axis of its own, ITK's
    // reorientation stores the same voxels (elsewhere it throws, or keeps
    // a wrong order).
    bool taken[3] = {false, false, false}, distinct = true;
    for (int c = 0; c < 3; ++c) {
      int nearest = 0;
      for (int r = 1; r < 3; ++r)
        if (std::fabs(row.columns[c][r]) >= std::fabs(row.columns[c][nearest])) nearest = r;
      distinct = distinct && !taken[nearest];
      taken[nearest] = true;
    }
    if (!distinct) continue;
    auto orient = itk::OrientImageFilter<ImageType, ImageType>::New();
    orient->UseImageDirectionOn();
    orient->SetDesiredCoordinateOrientation(itk::SpatialOrientation::ITK_COORDINATE_ORIENTATION_RAI);
    orient->SetInput(image);
    ASSERT_NO_THROW(orient->Update());
    ImageType* itkResult = orient->GetOutput();
    ASSERT_EQ(itkResult->GetLargestPossibleRegion().GetSize(), size);
    for (unsigned z = 0; z < size[2]; ++z)
      for (unsigned y = 0; y < size[1]; ++y)
        for (unsigned x = 0; x < size[0]; ++x)
          ASSERT_EQ(result->GetPixel({{x, y, z}}), itkResult->GetPixel({{x, y, z}})) << x << " " << y << " " << z;
  }
}
