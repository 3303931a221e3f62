/*
 * Runs a filter that fills a polygon into one slice of an image, and compares the voxels it sets
 * with results worked out by hand or by a slower reference rule. A list of points becomes
 * poly-data, an image supplies the grid, and fill() joins both in a filter that has not run yet. A
 * test then attaches an error recorder if it needs one, calls Update and reads the output. The
 * input scalars are allocated but never written, so no expected value may depend on them.
 */
#include "vtkRenderingAddOn/vtkFillImageWithPolyData.h"

#include "vtkVisuManagement/tests/VtkFilterTestSupport.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>

using filtertest::ErrorRecorder;
using filtertest::valuesOf;

namespace {

using Point = std::array<double, 3>;

// Only points are stored, no cells, so the outline is given by the order of the points alone. The
// first point is not repeated at the end; the closing edge from last to first is implied.
vtkSmartPointer<vtkPolyData> contour(const std::vector<Point>& points)
{
  vtkNew<vtkPoints> vertices;
  for (const Point& p : points) vertices->InsertNextPoint(p.data());
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(vertices);
  return polyData;
}

// Spacing and origin keep VTK's defaults of 1 and 0, so voxel indices equal world coordinates
// unless a test changes them.
vtkSmartPointer<vtkImageData> geometry(int nx, int ny, int nz, int type = VTK_SHORT)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->AllocateScalars(type, 1);
  return image;
}

// The filter is returned before any Update, which lets a test attach its ErrorRecorder first; one
// attached after Update would miss the errors of that run.
vtkSmartPointer<vtkFillImageWithPolyData> fill(vtkImageData* image, vtkPolyData* polygon, int direction,
                                               double inside = 1)
{
  auto filter = vtkSmartPointer<vtkFillImageWithPolyData>::New();
  filter->SetInputData(image);
  filter->SetPolyData(polygon);
  filter->SetExtractionDirection(direction);
  filter->SetInsidePixelValue(inside);
  return filter;
}

// The square (2, 2), (8, 2), (8, 8), (2, 8) in the plane normal to `axis`,
// at `height` along it, counter-clockwise in the plane's (u, v).
std::vector<Point> square(int axis, double height, bool clockwise = false)
{
  const double corners[4][2] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
  std::vector<Point> points;
  for (int i = 0; i < 4; ++i) {
    // Reading the corners backwards gives (2, 8), (8, 8), (8, 2), (2, 2): the same outline with
    // the opposite turn.
    const double* c = corners[clockwise ? 3 - i : i];
    Point p;
    p[axis] = height;
    // The two remaining axes are taken in ascending order: (y, z) for axis 0, (x, z) for axis 1
    // and (x, y) for axis 2.
    p[axis == 0 ? 1 : 0] = c[0];
    p[axis == 2 ? 1 : 2] = c[1];
    points.push_back(p);
  }
  return points;
}

// Voxels of `output` that are not 0, as (x, y, z, value).
std::vector<std::array<int, 4>> nonZero(vtkImageData* output)
{
  std::vector<std::array<int, 4>> found;
  const int* e = output->GetExtent();
  // Has to keep the same nesting as block(), z outermost and x innermost, because the tests
  // compare the two vectors element by element.
  for (int z = e[4]; z <= e[5]; ++z)
    for (int y = e[2]; y <= e[3]; ++y)
      for (int x = e[0]; x <= e[1]; ++x) {
        const int v = static_cast<int>(output->GetScalarComponentAsDouble(x, y, z, 0));
        if (v != 0) found.push_back({x, y, z, v});
      }
  return found;
}

// The block lo..hi on the two axes other than `axis`, at `slice` along it.
std::vector<std::array<int, 4>> block(int axis, int slice, int lo, int hi, int value)
{
  std::vector<std::array<int, 4>> voxels;
  // The bound 11 is fixed here, so the result only fits images made by geometry(11, 11, 11).
  for (int z = 0; z < 11; ++z)
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 11; ++x) {
        const int index[3] = {x, y, z};
        bool in = index[axis] == slice;
        for (int a = 0; a < 3; ++a)
          if (a != axis) in = in && index[a] >= lo && index[a] <= hi;
        if (in) voxels.push_back({x, y, z, value});
      }
  return voxels;
}

}  // namespace

TEST(FillImageWithPolyData, FillsTheSquareOnItsSliceOnly)
{
  struct Case {
    const char* name;
    int direction;
    double height;
    int slice;  // -1: nothing filled
  };
  // The corners lie at 2 and 8, yet the expected block is 3..7: with this vertex order, pixels on
  // the outline itself count as outside.
  const Case cases[] = {
      {"axial", 2, 3, 3},
      {"coronal", 1, 4, 4},
      {"sagittal", 0, 6, 6},
      // An exact half goes toward zero.
      {"half above", 2, 2.5, 2},
      {"half below zero", 2, -2.5, -1},
      {"nearest slice", 2, 4.6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = fill(geometry(11, 11, 11), contour(square(c.direction, c.height)), c.direction);
    auto errors = ErrorRecorder::on(filter);
    filter->Update();
    EXPECT_TRUE(errors->messages.empty());
    vtkImageData* output = filter->GetOutput();
    EXPECT_EQ(VTK_UNSIGNED_CHAR, output->GetScalarType());
    EXPECT_EQ(1, output->GetNumberOfScalarComponents());
    // The -1 is a marker, not a slice index. Height -2.5 rounds to -2, which lies below the
    // image's slices 0..10, so the output must stay zero, and without any error message.
    if (c.slice < 0)
      EXPECT_TRUE(nonZero(output).empty());
    else
      EXPECT_EQ(block(c.direction, c.slice, 3, 7, 1), nonZero(output));
  }
}

TEST(FillImageWithPolyData, VertexOrderDoesNotChangeTheInterior)
{
  auto filter = fill(geometry(11, 11, 6), contour(square(2, 3, true)), 2);
  filter->Update();
  vtkImageData* output = filter->GetOutput();
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
      const double v = output->GetScalarComponentAsDouble(x, y, 3, 0);
      // Pixels on the outline, with x or y at 2 or 8, are left unasserted because the angle rule
      // depends on the vertex order there. By angleSumInside, pixel (5, 2) sums to 0
      // counter-clockwise, so outside, but to a full turn clockwise, so inside.
      if (x >= 3 && x <= 7 && y >= 3 && y <= 7) {
        EXPECT_EQ(1, v);
      } else if (x < 2 || x > 8 || y < 2 || y > 8) {
        EXPECT_EQ(0, v);
      }
    }
  // ASSERT ends the test at the first stray voxel, where EXPECT could print one failure for each
  // of the 605 voxels checked here.
  for (int z : {0, 1, 2, 4, 5})
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(0, output->GetScalarComponentAsDouble(x, y, z, 0));
}

TEST(FillImageWithPolyData, InsideValueIsTruncatedToItsLowByte)
{
  // The fraction is dropped first, then the value wraps modulo 256: 300 - 256 = 44, and -1 becomes
  // 255. A value whose low byte is 0, such as 256, cannot join this table, since nonZero() would
  // skip the voxels that block() lists.
  const std::pair<double, int> cases[] = {{6, 6}, {2.9, 2}, {300, 44}, {-1, 255}, {255.99, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "inside value " << c.first);
    auto filter = fill(geometry(11, 11, 11), contour(square(2, 3)), 2, c.first);
    filter->Update();
    EXPECT_EQ(block(2, 3, 3, 7, c.second), nonZero(filter->GetOutput()));
  }
}

TEST(FillImageWithPolyData, RefusesWhatItCannotFill)
{
  struct Case {
    const char* name;
    vtkSmartPointer<vtkPolyData> polygon;
    int type;
    const char* message;
  };
  const Case cases[] = {
      {"no poly-data", nullptr, VTK_SHORT, "PolyData not set"},
      {"two points", contour({{2, 2, 3}, {8, 8, 3}}), VTK_SHORT, "PolyData must have more than 2 points."},
      {"bit image", contour(square(2, 3)), VTK_BIT, "Execute: Unknown ScalarType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = fill(geometry(11, 11, 11, c.type), c.polygon, 2);
    auto errors = ErrorRecorder::on(filter);
    filter->Update();
    EXPECT_TRUE(errors->saw(c.message));
    // Holds for a zeroed output as well as for one with an empty extent; what matters is that a
    // refused run leaves no filled voxel.
    EXPECT_TRUE(nonZero(filter->GetOutput()).empty());
  }
}

TEST(FillImageWithPolyData, AcceptsEveryNumericInputType)
{
  for (int type : {VTK_CHAR, VTK_SIGNED_CHAR, VTK_UNSIGNED_CHAR, VTK_SHORT, VTK_UNSIGNED_SHORT, VTK_INT,
                   VTK_UNSIGNED_INT, VTK_LONG, VTK_UNSIGNED_LONG, VTK_ID_TYPE, VTK_LONG_LONG,
                   VTK_UNSIGNED_LONG_LONG, VTK_FLOAT, VTK_DOUBLE}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    auto filter = fill(geometry(11, 11, 11, type), contour(square(2, 3)), 2);
    filter->Update();
    // The block 3..7 on both axes holds 5 * 5 = 25 voxels. VTK_BIT is missing from the list
    // because the filter refuses it, as tested above.
    EXPECT_EQ(25u, nonZero(filter->GetOutput()).size());
  }
}

TEST(FillImageWithPolyData, UnknownDirectionFillsSliceZeroFromTheYZOutline)
{
  // The square lies in the y-z plane at x = 6; direction 5 reports and then
  // fills slice x = 0.
  auto filter = fill(geometry(11, 11, 11), contour(square(0, 6)), 5);
  auto errors = ErrorRecorder::on(filter);
  filter->Update();
  // Unlike the refusals above, this error does not stop the run: the message is reported and a
  // slice is still filled.
  EXPECT_TRUE(errors->saw("Dont know extraction direction."));
  EXPECT_EQ(block(0, 0, 3, 7, 1), nonZero(filter->GetOutput()));
}

TEST(FillImageWithPolyData, PointOutsideTheBoundsIsZero)
{
  // A thin triangle whose bounding box stops short of the pixels beside it;
  // spacing and origin move the pixel centres off the integer grid.
  auto image = geometry(20, 20, 3);
  // Index i now lies at i * 0.5 - 1 in x and y, and slice k at 2 * k, so the triangle's height of
  // 2 falls on slice 1.
  image->SetSpacing(0.5, 0.5, 2);
  image->SetOrigin(-1, -1, 0);
  auto filter = fill(image, contour({{0.1, 0.1, 2}, {4.9, 0.1, 2}, {4.9, 4.9, 2}}), 2, 9);
  filter->Update();
  for (const auto& v : nonZero(filter->GetOutput())) {
    const double x = v[0] * 0.5 - 1, y = v[1] * 0.5 - 1;
    EXPECT_EQ(1, v[2]);
    EXPECT_GT(x, y);
    EXPECT_GE(x, 0.1);
    EXPECT_LE(x, 4.9);
    EXPECT_GE(y, 0.1);
  }
  // The loop above would also pass on an empty output, so the count is pinned too. Indices 3 to 11
  // give centres 0.5 to 4.5, nine per axis, and those with x > y number 9 * 8 / 2 = 36; the
  // diagonal x = y lies on an edge and stays out.
  EXPECT_EQ(36u, nonZero(filter->GetOutput()).size());
}

namespace {

// The turning-angle rule written out once more, pixel by pixel, as the
// reference the row-wise fill must match exactly.
bool angleSumInside(const std::vector<Point>& polygon, double U, double V)
{
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (const Point& p : polygon)
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  // The box is inclusive, so pixels on its border still go through the angle sum. An empty polygon
  // would leave lo above hi and return false here.
  if (U < lo[0] || U > hi[0] || V < lo[1] || V > hi[1]) return false;
  double sum = 0;
  for (size_t k = 0; k < polygon.size(); ++k) {
    const Point& a = polygon[k];
    // The modulo closes the outline by joining the last vertex to the first.
    const Point& b = polygon[(k + 1) % polygon.size()];
    // An edge passing through the pixel turns by half a turn, and the two folds below, in this
    // order, always leave it near +pi. As atan2 takes the x offset first, counter-clockwise edges
    // turn negatively: on a square's side the others add up to -pi, the total is 0 and the pixel
    // is outside. Clockwise they add up to +pi, giving 2 pi, inside. Changing the constants or the
    // order of the folds would move such pixels.
    double theta = std::atan2(b[0] - U, b[1] - V) - std::atan2(a[0] - U, a[1] - V);
    while (theta > 3.14159265358979) theta -= 6.28318530717959;
    while (theta < -3.14159265358979) theta += 6.28318530717959;
    sum += theta;
  }
  // Away from edges the sum is 2 pi times the winding number, so pi separates 0 from 1 with the
  // widest margin for rounding. The absolute value makes both turning directions count, and
  // winding number 2 gives 4 pi, also inside.
  return std::fabs(sum) >= 3.14159265358979;
}

}  // namespace

TEST(FillImageWithPolyData, MatchesTheAngleSumOnEveryPixel)
{
  std::mt19937 random(5);
  std::uniform_int_distribution<int> grid(0, 47);
  // Reaches past the pixel range 0..47 on both sides, so these polygons can also be cut off by the
  // image border.
  std::uniform_real_distribution<double> real(-2.0, 50.0);
  std::vector<std::pair<std::string, std::vector<Point>>> polygons = {
      {"square ccw", square(2, 0)},
      {"square cw", square(2, 0, true)},
      // A pentagram: its centre has winding number 2, still inside.
      {"pentagram", {{24, 44, 0}, {36, 6, 0}, {4, 30, 0}, {44, 30, 0}, {12, 6, 0}}},
      // Horizontal and vertical edges through pixel centres, a vertex peak on a row.
      {"staircase", {{5, 5, 0}, {20, 5, 0}, {20, 12, 0}, {30, 12, 0}, {30, 30, 0}, {18, 40, 0}, {5, 30, 0}}},
  };
  for (int n : {3, 7, 30, 300}) {
    // Vertices on pixel centres (many pixels on edges) and off the grid.
    std::vector<Point> onGrid, offGrid;
    for (int k = 0; k < n; ++k) {
      onGrid.push_back({double(grid(random)), double(grid(random)), 0});
      offGrid.push_back({real(random), real(random), 0});
    }
    polygons.emplace_back("grid " + std::to_string(n), onGrid);
    polygons.emplace_back("real " + std::to_string(n), offGrid);
  }
  for (const auto& [name, polygon] : polygons) {
    SCOPED_TRACE(name);
    auto filter = fill(geometry(48, 48, 1), contour(polygon), 2, 1);
    filter->Update();
    vtkImageData* output = filter->GetOutput();
    int mismatches = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        // With unit spacing and zero origin, the pixel index can be passed directly as the point
        // to test.
        const bool expected = angleSumInside(polygon, x, y);
        if (expected != (output->GetScalarComponentAsDouble(x, y, 0, 0) != 0)) {
          // Prints at most five pixels per polygon, while the count goes on so that the final
          // check shows the full extent of a mismatch.
          if (++mismatches <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << " expected " << expected;
        }
      }
    EXPECT_EQ(0, mismatches);
  }
}

TEST(FillImageWithPolyData, SameOutputForAnyThreadCountAndFirstPieceReports)
{
  std::vector<Point> polygon;
  for (int k = 0; k < 60; ++k) {
    // The radius 4 * r swings between 20 and 60, so the five-lobed star around (64, 64) stays
    // within 4..124 and is not cut by the image.
    const double angle = 2 * 3.14159265358979 * k / 60, r = 10 + 5 * std::sin(5 * angle);
    polygon.push_back({3.0, 64 + 4 * r * std::cos(angle), 64 + 4 * r * std::sin(angle)});
  }
  // A sagittal slice: the polygon test runs on every row, which makes work
  // enough for eight pieces, the slice crossing all of them.
  const std::vector<double> reference = filtertest::expectSameOutputForAnyThreadCount(
      [&] { return fill(geometry(128, 128, 128), contour(polygon), 0, 4); });
  size_t filled = 0;
  for (double v : reference) filled += v == 4;
  // Guards against outputs that agree only because they are all empty. The star covers roughly
  // 5,560 pixels, so 5,000 leaves room for edge pixels.
  EXPECT_LT(5000u, filled);
}
