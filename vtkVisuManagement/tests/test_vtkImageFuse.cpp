/*
 * Runs vtkImageFuse on small images and compares the voxels with numbers that can be worked out by
 * hand. The pixel tests share one path: build two images, connect them as inputs 0 and 1, choose
 * blend or checkerboard and windowing or colour maps, call Update() and read the output back.
 * Others stop at the information pass, or look at connections, modification times and object
 * lifetime. Expected blends of short images rest on two truncations, first in the clamp and then
 * in the blend, so a change of rounding in either step shifts the numbers.
 */
#include "vtkVisuManagement/vtkImageFuse.h"

#include "vtkVisuManagement/vtkImageClamp.h"
#include "vtkVisuManagement/tests/VtkFilterTestSupport.h"

#include <gtest/gtest.h>

#include <vtkAlgorithmOutput.h>
#include <vtkCallbackCommand.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkTrivialProducer.h>

#include <array>

using filtertest::ErrorRecorder;
using filtertest::imageOf;
using filtertest::valuesOf;

namespace {

// Lets a test watch the internal clamps run.
class FuseProbe : public vtkImageFuse
{
public:
  // Defined by vtkStandardNewMacro below. The New inherited from vtkImageFuse creates a plain
  // vtkImageFuse, which has no clamp().
  static FuseProbe* New();
  vtkTypeMacro(FuseProbe, vtkImageFuse)
  vtkImageClamp* clamp(int i) { return i == 1 ? this->Clamp1 : this->Clamp2; }
};
vtkStandardNewMacro(FuseProbe);

// Gives 0 to 1000 twice, so up to index 1000 the index equals the value. Each of the clamp's 1001
// histogram bins then holds two voxels, which is what places the window at 2..998.
std::vector<double> ramp2002()
{
  std::vector<double> values;
  for (int r = 0; r < 2; ++r)
    for (int v = 0; v <= 1000; ++v) values.push_back(v);
  return values;
}

// 0 at even indices and 1 at odd ones, so neighbouring voxels of the ramp meet opposite values of
// the second image.
std::vector<double> alternating(size_t n)
{
  std::vector<double> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = i % 2;
  return values;
}

vtkSmartPointer<vtkImageData> line(const std::vector<double>& values, int type = VTK_SHORT)
{
  return imageOf(static_cast<int>(values.size()), 1, 1, type, 1, values);
}

// Only the geometry is set and no scalars are allocated, which is enough for a test that goes no
// further than UpdateInformation().
vtkSmartPointer<vtkImageData> emptyVolume(int nx, int ny, int nz, double sx, double sy, double sz)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(sx, sy, sz);
  return image;
}

}  // namespace

TEST(ImageFuse, DefaultBlendsTheWindowedImages)
{
  // Image 1 windows to 0..255 over 2..998; image 2 (0 and 1) to 0 and 255.
  auto first = line(ramp2002());
  auto second = line(alternating(2002));
  vtkNew<vtkImageFuse> fuse;
  fuse->SetInput(0, first);
  fuse->SetInput(1, second);
  auto errors = ErrorRecorder::on(fuse);
  fuse->Update();
  EXPECT_TRUE(errors->messages.empty());
  vtkImageData* output = fuse->GetOutput();
  EXPECT_EQ(VTK_SHORT, output->GetScalarType());
  // Both 500 and 501 window to 127: 498 x 255 / 996 = 127.5 and 499 x 255 / 996 = 127.76 are
  // truncated before blending.
  const std::vector<double> got = valuesOf(output);
  ASSERT_EQ(2002u, got.size());
  // Truncated means: 500 -> 127 with 0; 501 -> 127 with 255; 1000 -> 255 with 0.
  EXPECT_EQ(63, got[500]);
  // 127 x 0.5 + 255 x 0.5 is exactly 191, whereas the 63.5 at index 500 and the 127.5 at index
  // 1000 lose their fraction.
  EXPECT_EQ(191, got[501]);
  EXPECT_EQ(127, got[1000]);
  EXPECT_EQ(0, got[0]);
  // The value 1 lies below the lower bound 2 and windows to 0, which leaves half of 255, truncated
  // to 127.
  EXPECT_EQ(127, got[1]);
}

TEST(ImageFuse, BlendAlphaWeighsTheSecondImageWithinZeroToOne)
{
  auto first = line(ramp2002());
  auto second = line(alternating(2002));
  vtkNew<FuseProbe> fuse;
  fuse->SetInput(0, first);
  fuse->SetInput(1, second);
  // This first run executes both clamps. The observers are attached only afterwards, so the count
  // covers just the alpha changes below.
  fuse->Update();
  int clampRuns = 0;
  vtkNew<vtkCallbackCommand> counter;
  counter->SetClientData(&clampRuns);
  // SetCallback takes a plain function pointer, so the lambda can capture nothing and the counter
  // arrives through the client data.
  counter->SetCallback([](vtkObject*, unsigned long, void* runs, void*) { ++*static_cast<int*>(runs); });
  fuse->clamp(1)->AddObserver(vtkCommand::StartEvent, counter);
  fuse->clamp(2)->AddObserver(vtkCommand::StartEvent, counter);

  struct Case {
    double alpha;
    double at500, at501;  // windowed: first 127 and 127, second 0 and 255
  };
  // At 0.25 the blend is 0.75 x 127 = 95.25, stored as 95, and 95.25 + 0.25 x 255 = 159. Alphas of
  // 1.5 and -0.2 act like 1 and 0.
  const Case cases[] = {{0, 127, 127}, {1, 0, 255}, {1.5, 0, 255}, {-0.2, 127, 127}, {0.25, 95, 159}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
    fuse->SetBlendAlpha(c.alpha);
    // The getter returns the number as it was set, even 1.5 or -0.2; the limit to 0..1 shows only
    // in the blended voxels.
    EXPECT_EQ(c.alpha, fuse->GetBlendAlpha());
    fuse->Update();
    const std::vector<double> got = valuesOf(fuse->GetOutput());
    EXPECT_EQ(c.at500, got[500]);
    EXPECT_EQ(c.at501, got[501]);
  }
  // A slider step re-runs the blend alone.
  EXPECT_EQ(0, clampRuns);
}

TEST(ImageFuse, CheckerboardDivisionsFollowTheThinnestAxis)
{
  struct Case {
    const char* name;
    int n[3];
    double spacing[3];
    std::array<int, 3> divisions;
  };
  // The extent e of an axis is (n - 1) x spacing, and the axis with the smallest e gets n / 2
  // divisions. The others are scaled by their extent and truncated: for 10 x 40 x 20 voxels, axis
  // 0 gets 5, axis 1 gets 39 x 5 / 18 = 10.83, so 10, and axis 2 gets 19 x 5 / 18 = 5.28, so 5.
  const Case cases[] = {
      // 255 x 30 / 147.5 = 51.86, truncated.
      {"anisotropic", {256, 256, 60}, {1, 1, 2.5}, {51, 51, 30}},
      {"cubic, tie to axis 0", {128, 128, 128}, {1, 1, 1}, {64, 64, 64}},
      {"thinnest axis first", {10, 40, 20}, {2, 1, 1}, {5, 10, 5}},  // e = 18, 39, 19
      // One voxel along the thinnest axis: e[k] = 0, every count 0.
      {"single slice", {64, 64, 1}, {1, 1, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<vtkImageFuse> fuse;
    fuse->SetInput(0, emptyVolume(c.n[0], c.n[1], c.n[2], c.spacing[0], c.spacing[1], c.spacing[2]));
    fuse->SetInput(1, emptyVolume(c.n[0], c.n[1], c.n[2], c.spacing[0], c.spacing[1], c.spacing[2]));
    fuse->SetFuseMode(0);
    // The division counts must be ready after the information pass, before any voxel data exists.
    fuse->UpdateInformation();
    const int* d = fuse->GetNumberOfDivisions();
    EXPECT_EQ(c.divisions, (std::array<int, 3>{d[0], d[1], d[2]}));
  }
}

namespace {

// Checkerboard of two constant images, without windowing.
vtkSmartPointer<vtkImageFuse> rawCheckerboard(int nx, int ny, int nz, int type, double first, double second)
{
  const std::vector<double>::size_type n = static_cast<size_t>(nx) * ny * nz;
  auto fuse = vtkSmartPointer<vtkImageFuse>::New();
  fuse->SetInput(0, imageOf(nx, ny, nz, type, 1, std::vector<double>(n, first)));
  fuse->SetInput(1, imageOf(nx, ny, nz, type, 1, std::vector<double>(n, second)));
  // A constant image has a window of zero width and maps to the clamp's minimum, so with windowing
  // on the two images could not be told apart.
  fuse->UseClampOff();
  fuse->SetFuseMode(0);
  fuse->Update();
  return fuse;
}

}  // namespace

TEST(ImageFuse, CheckerboardAlternatesTilesFromTheFirstImage)
{
  // 4^3 voxels: two tiles of two voxels per axis.
  auto fuse = rawCheckerboard(4, 4, 4, VTK_FLOAT, 10, 20);
  vtkImageData* output = fuse->GetOutput();
  EXPECT_EQ(VTK_FLOAT, output->GetScalarType());
  // With tiles of two voxels, the tile index is the coordinate halved. An even sum of the three
  // indices shows the first image, an odd sum the second: (2, 0, 0) is in tile (1, 0, 0), hence
  // 20, and (3, 0, 3) is in tile (1, 0, 1), hence 10.
  auto at = [&](int x, int y, int z) { return output->GetScalarComponentAsDouble(x, y, z, 0); };
  EXPECT_EQ(10, at(0, 0, 0));
  EXPECT_EQ(10, at(1, 1, 1));
  EXPECT_EQ(20, at(2, 0, 0));
  EXPECT_EQ(20, at(0, 3, 1));
  EXPECT_EQ(10, at(2, 2, 0));
  EXPECT_EQ(20, at(2, 2, 2));
  EXPECT_EQ(10, at(3, 0, 3));
}

TEST(ImageFuse, SingleSliceCheckerboardShowsTheFirstImage)
{
  // One voxel along z gives division counts of 0. The output must then be the first image
  // throughout, here 16 voxels of 3.
  auto fuse = rawCheckerboard(4, 4, 1, VTK_SHORT, 3, 9);
  EXPECT_EQ(std::vector<double>(16, 3), valuesOf(fuse->GetOutput()));
}

TEST(ImageFuse, ColorMapsPlaceValuesWithinZeroToOne)
{
  // Values at or below 0 take the first entries (black, magenta), at or
  // above 1 the last ones (white, red).
  const std::vector<double> values = {-1, 0, 1, 2};
  auto first = line(values, VTK_FLOAT);
  auto second = line(values, VTK_FLOAT);
  vtkNew<vtkImageFuse> fuse;
  fuse->SetInput(0, first);
  fuse->SetInput(1, second);
  fuse->UseColorMapsOn();
  fuse->UseClampOn();  // ignored while colour maps are on
  using Rgb = std::array<double, 3>;
  struct Case {
    double alpha;
    Rgb low, high;
  };
  // Alpha 0 shows only the first image's map and alpha 1 only the second's, so each map is checked
  // unmixed.
  const Case cases[] = {{0, {0, 0, 0}, {255, 255, 255}}, {1, {255, 0, 255}, {255, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
    fuse->SetBlendAlpha(c.alpha);
    fuse->Update();
    vtkImageData* output = fuse->GetOutput();
    EXPECT_EQ(VTK_UNSIGNED_CHAR, output->GetScalarType());
    ASSERT_EQ(4, output->GetNumberOfScalarComponents());
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << "value " << values[x]);
      // The fourth component is left out of the comparison.
      Rgb got = {output->GetScalarComponentAsDouble(x, 0, 0, 0), output->GetScalarComponentAsDouble(x, 0, 0, 1),
                 output->GetScalarComponentAsDouble(x, 0, 0, 2)};
      EXPECT_EQ(x < 2 ? c.low : c.high, got);
    }
  }
}

TEST(ImageFuse, OneImageGivesAnEmptyOutput)
{
  vtkNew<vtkImageFuse> fuse;
  fuse->SetInput(0, line({1, 2, 3}));
  auto errors = ErrorRecorder::on(fuse);
  // With one input, Update() must neither report an error nor leave points in the output.
  fuse->Update();
  EXPECT_TRUE(errors->messages.empty());
  EXPECT_EQ(0, fuse->GetOutput()->GetNumberOfPoints());
  // The second image wires the pipeline.
  fuse->SetInput(1, line({1, 2, 3}));
  // Without windowing, an equal mix of two identical images gives the values back: 0.5 x 3 + 0.5 x
  // 3 = 3.
  fuse->UseClampOff();
  fuse->Update();
  EXPECT_EQ((std::vector<double>{1, 2, 3}), valuesOf(fuse->GetOutput()));
}

TEST(ImageFuse, ReplaceNthInputConnectionRefusesBadConnections)
{
  vtkNew<vtkImageFuse> fuse;
  fuse->SetInput(0, line({1, 2}));
  fuse->SetInput(1, line({3, 4}));
  // Kept to prove that a refused call leaves the existing connection in place.
  vtkAlgorithmOutput* before = fuse->GetInputConnection(0, 1);
  vtkNew<vtkAlgorithmOutput> orphan;
  vtkNew<vtkTrivialProducer> producer;
  producer->SetOutput(line({5, 6}));
  struct Case {
    const char* name;
    int index;
    vtkAlgorithmOutput* input;
    const char* message;
  };
  const Case cases[] = {
      {"index past the end", 5, producer->GetOutputPort(),
       "Attempt to replace connection idx 5 of input port 0, which has only 2 connections."},
      {"negative index", -1, producer->GetOutputPort(),
       "Attempt to replace connection idx -1 of input port 0, which has only 2 connections."},
      {"null input", 1, nullptr, "Attempt to replace connection index 1 for input port 0 with a null input."},
      {"no producer", 1, orphan,
       "Attempt to replace connection index 1 for input port 0 with an input with no producer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto errors = ErrorRecorder::on(fuse);
    fuse->ReplaceNthInputConnection(c.index, c.input);
    EXPECT_TRUE(errors->saw(c.message));
    EXPECT_EQ(2, fuse->GetNumberOfInputConnections(0));
    EXPECT_EQ(before, fuse->GetInputConnection(0, 1));
    // Each case attaches a recorder of its own, so the old one is removed before the next.
    fuse->RemoveObservers(vtkCommand::ErrorEvent);
  }
  // A sound replacement takes effect once the pipeline is rebuilt.
  fuse->ReplaceNthInputConnection(1, producer->GetOutputPort());
  EXPECT_EQ(producer->GetOutputPort(), fuse->GetInputConnection(0, 1));
  fuse->UseClampOff();
  // At alpha 1 the output is the second image alone, so 5 and 6 can only come from the new
  // producer.
  fuse->SetBlendAlpha(1);
  fuse->Update();
  EXPECT_EQ((std::vector<double>{5, 6}), valuesOf(fuse->GetOutput()));
}

TEST(ImageFuse, SettersMarkTheFilterModifiedAsDocumented)
{
  vtkNew<vtkImageFuse> fuse;
  EXPECT_EQ(1, fuse->GetFuseMode());
  EXPECT_EQ(1, fuse->GetUseClamp());
  EXPECT_EQ(0, fuse->GetUseColorMaps());
  EXPECT_EQ(0.5, fuse->GetBlendAlpha());
  EXPECT_EQ(0.5, fuse->GetCheckerAlpha());
  // Both calls below repeat the default value, yet they differ: the same fuse mode leaves the
  // modification time alone, while the same blend alpha still raises it.
  vtkMTimeType t = fuse->GetMTime();
  fuse->SetFuseMode(1);
  EXPECT_EQ(t, fuse->GetMTime());
  fuse->SetBlendAlpha(0.5);
  EXPECT_LT(t, fuse->GetMTime());
  // The colour maps stay the filter's own: grey and rainbow.
  double rgba[4];
  fuse->GetColorMap1()->GetTableValue(255, rgba);
  EXPECT_EQ((std::array<double, 4>{1, 1, 1, 1}), (std::array<double, 4>{rgba[0], rgba[1], rgba[2], rgba[3]}));
  fuse->GetColorMap2()->GetTableValue(0, rgba);
  EXPECT_EQ((std::array<double, 4>{1, 0, 1, 1}), (std::array<double, 4>{rgba[0], rgba[1], rgba[2], rgba[3]}));
}

TEST(ImageFuse, IsFreedWithItsInternalPipeline)
{
  // The internal filters consume the same producers as the filter itself:
  // a loop that must not keep the images alive once the filter is gone.
  bool deleted = false;
  vtkNew<vtkCallbackCommand> onDelete;
  onDelete->SetClientData(&deleted);
  onDelete->SetCallback([](vtkObject*, unsigned long, void* flag, void*) { *static_cast<bool*>(flag) = true; });
  // A raw pointer lets the test choose the moment of release, which must fall between the two
  // checks of the flag.
  vtkImageFuse* fuse = vtkImageFuse::New();
  {
    // The test's own reference ends with this block, so from then on the image lives only through
    // the filter.
    auto image = line({1, 2, 3});
    image->AddObserver(vtkCommand::DeleteEvent, onDelete);
    fuse->SetInput(0, image);
    fuse->SetInput(1, image);
  }
  // One update runs with the clamps and one with the colour maps, so both arrangements have been
  // used before the release.
  fuse->Update();
  fuse->UseColorMapsOn();
  fuse->Update();
  EXPECT_FALSE(deleted);
  fuse->Delete();
  EXPECT_TRUE(deleted);
}
