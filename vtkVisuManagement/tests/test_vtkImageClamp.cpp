/*
 * Runs the clamp filter on small images built from lists of numbers, and checks both the input
 * window it derives from the histogram and the voxels it writes. An image goes in, the settings
 * are made, and Update must run before the bounds or the output are read. The window leaves out a
 * percentage of the voxels at each end of the first component's histogram; values inside it are
 * mapped linearly to the output range, and values outside take its minimum or maximum. Further
 * tests cover output types and saturation, empty and uniform images, refused input and the split
 * into threads.
 */
#include "vtkVisuManagement/vtkImageClamp.h"

#include "vtkVisuManagement/tests/VtkFilterTestSupport.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>

using filtertest::ErrorRecorder;
using filtertest::imageOf;
using filtertest::valuesOf;

namespace {

// Values first..last, each `repeat` times: every histogram bin of width 1
// then holds the same count.
std::vector<double> ramp(int first, int last, int repeat)
{
  // The values are laid out as whole sweeps, not as runs of equal numbers, so in a ramp from 0 the
  // voxel at index 500 holds 500. ramp(0, 1000, 2) has 2002 entries.
  std::vector<double> values;
  for (int r = 0; r < repeat; ++r)
    for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

vtkSmartPointer<vtkImageData> lineImage(const std::vector<double>& values, int type = VTK_SHORT)
{
  return imageOf(static_cast<int>(values.size()), 1, 1, type, 1, values);
}

// The fusion filter's settings: short output, range 0 to 255.
vtkSmartPointer<vtkImageClamp> fusionClamp(vtkImageData* input)
{
  // The clamp ratio and the overflow switch stay at the filter's defaults unless a test sets them.
  auto clamp = vtkSmartPointer<vtkImageClamp>::New();
  clamp->SetInputData(input);
  clamp->SetOutputScalarType(VTK_SHORT);
  clamp->SetClampMinimumValue(0);
  clamp->SetClampMaximumValue(255);
  return clamp;
}

// Output value of the first voxel holding `value` in `input`.
double outputAt(vtkImageData* input, vtkImageData* output, double value)
{
  const std::vector<double> in = valuesOf(input), out = valuesOf(output);
  // Matches voxels by index, so this suits images of one component. The at() call throws if the
  // output is shorter than the input.
  for (size_t i = 0; i < in.size(); ++i)
    if (in[i] == value) return out.at(i);
  ADD_FAILURE() << "no voxel of value " << value;
  // NaN equals nothing, so the caller's comparison fails as well instead of passing on a made-up
  // number.
  return std::nan("");
}

}  // namespace

TEST(ImageClamp, WindowFollowsTheHistogramTails)
{
  struct Probe {
    double in, out;
  };
  struct Case {
    const char* name;
    std::vector<double> values;
    double ratio;
    double lower, upper;
    std::vector<Probe> probes;
  };
  // The range is divided into steps of a thousandth, which is 1 for a ramp from 0 to 1000. With
  // one bin per tail the window is 2..998, and 500 maps to (500 - 2) / 996 * 255 = 127.5, stored
  // as 127 in a short. With ratio 60 the bounds cross at 602 and 398; 500 lies above the upper and
  // below the lower bound and takes the maximum.
  const Case cases[] = {
      // All voxels in bins 0 and 1000, which are never counted: crossed
      // bounds, and neither value takes the linear branch.
      {"two values", {0, 1, 1, 0, 1, 0}, 0.01, 0.999, 0.0, {{0, 0}, {1, 255}}},
      // Each bin holds 0.0999 % of the voxels: one bin per tail.
      {"equal counts 0..1000", ramp(0, 1000, 2), 0.01, 2, 998,
       {{500, 127}, {1, 0}, {2, 0}, {999, 255}, {998, 255}, {1000, 255}, {0, 0}}},
      {"equal counts 100..1100", ramp(100, 1100, 2), 0.01, 102, 1098, {{600, 127}, {1099, 255}}},
      // No tail scanned: one bin width inside each end.
      {"ratio 0", ramp(0, 1000, 2), 0.0, 1, 999, {{1, 0}, {500, 127}, {999, 255}}},
      {"negative ratio", ramp(0, 1000, 2), -3.0, 1, 999, {{500, 127}}},
      // Tails longer than half the image: crossed bounds, no linear branch.
      {"ratio 60", ramp(0, 1000, 2), 60.0, 602, 398, {{0, 0}, {500, 255}, {1000, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = lineImage(c.values);
    auto clamp = fusionClamp(input);
    clamp->SetClampRatio(c.ratio);
    // The recorder has to be attached before Update, or errors raised while the filter runs would
    // be missed.
    auto errors = ErrorRecorder::on(clamp);
    clamp->Update();
    EXPECT_TRUE(errors->messages.empty());
    EXPECT_NEAR(c.lower, clamp->GetInputLowerBound(), 1e-9);
    EXPECT_NEAR(c.upper, clamp->GetInputUpperBound(), 1e-9);
    vtkImageData* output = clamp->GetOutput();
    EXPECT_EQ(VTK_SHORT, output->GetScalarType());
    for (const Probe& p : c.probes)
      EXPECT_EQ(p.out, outputAt(input, output, p.in)) << "input value " << p.in;
  }
}

TEST(ImageClamp, ImageOfOneValueTakesTheMinimum)
{
  // A range of width 0 builds no histogram: both bounds at the value, and
  // every voxel becomes ClampMinimumValue instead of dividing 0 by 0.
  for (int type : {VTK_UNSIGNED_CHAR, VTK_FLOAT, VTK_INT}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    auto input = imageOf(4, 3, 2, type, 1, std::vector<double>(24, 7));
    auto clamp = fusionClamp(input);
    // The limits 10 and 20 both differ from the input value 7, so an output of 10 can be neither a
    // copied input nor the maximum.
    clamp->SetClampMinimumValue(10);
    clamp->SetClampMaximumValue(20);
    auto errors = ErrorRecorder::on(clamp);
    clamp->Update();
    EXPECT_TRUE(errors->messages.empty());
    EXPECT_EQ(7, clamp->GetInputLowerBound());
    EXPECT_EQ(7, clamp->GetInputUpperBound());
    EXPECT_EQ(std::vector<double>(24, 10), valuesOf(clamp->GetOutput()));
  }
}

TEST(ImageClamp, ImageWithoutVoxelsGivesAnEmptyOutput)
{
  auto input = vtkSmartPointer<vtkImageData>::New();
  // An extent that ends at -1 and starts at 0 is VTK's way of describing an image without voxels.
  input->SetExtent(0, -1, 0, -1, 0, -1);
  input->AllocateScalars(VTK_SHORT, 1);
  auto clamp = fusionClamp(input);
  auto errors = ErrorRecorder::on(clamp);
  clamp->Update();
  EXPECT_TRUE(errors->messages.empty());
  EXPECT_EQ(0, clamp->GetOutput()->GetNumberOfPoints());
}

TEST(ImageClamp, StoresResultsInTheOutputType)
{
  struct Case {
    const char* name;
    int outputType;
    int overflow;
    double minimum, maximum;
    std::vector<double> expected;  // of the input 0..1000 probed at 0, 500, 1000
  };
  // Window 2..998 on the input ramp(0, 1000, 2).
  const Case cases[] = {
      {"overflow on, unsigned char", VTK_UNSIGNED_CHAR, 1, 0, 300, {0, 150, 255}},
      // Without ClampOverflow a result beyond the type saturates too,
      // instead of an undefined cast.
      {"overflow off, unsigned char", VTK_UNSIGNED_CHAR, 0, -50, 300, {0, 125, 255}},
      {"overflow off, signed char", VTK_SIGNED_CHAR, 0, -1000, 1000, {-128, 0, 127}},
      {"overflow on, signed char", VTK_SIGNED_CHAR, 1, -1000, 1000, {-128, 0, 127}},
      {"double is unrounded", VTK_DOUBLE, 0, 0, 255, {0, 127.5, 255}},
      {"float", VTK_FLOAT, 0, 0, 255, {0, 127.5, 255}},
      {"short truncates toward zero", VTK_SHORT, 0, -255, 0, {-255, -127, 0}},
      {"unsigned int", VTK_UNSIGNED_INT, 0, 0, 4e9, {0, 2e9, 4e9}},
      {"64-bit unsigned", VTK_UNSIGNED_LONG, 0, 0, 1e19, {0, 5e18, 1e19}},
      {"64-bit saturates", VTK_LONG_LONG, 0, 0, 1e30,
       {0, static_cast<double>(std::numeric_limits<long long>::max()),
        static_cast<double>(std::numeric_limits<long long>::max())}},
  };
  auto input = lineImage(ramp(0, 1000, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clamp = fusionClamp(input);
    clamp->SetOutputScalarType(c.outputType);
    clamp->SetClampOverflow(c.overflow);
    clamp->SetClampMinimumValue(c.minimum);
    clamp->SetClampMaximumValue(c.maximum);
    clamp->Update();
    vtkImageData* output = clamp->GetOutput();
    EXPECT_EQ(c.outputType, output->GetScalarType());
    const std::vector<double> got = {outputAt(input, output, 0), outputAt(input, output, 500),
                                     outputAt(input, output, 1000)};
    EXPECT_EQ(c.expected, got);
  }
}

TEST(ImageClamp, EveryPairOfScalarTypes)
{
  const int types[] = {VTK_CHAR,          VTK_SIGNED_CHAR, VTK_UNSIGNED_CHAR, VTK_SHORT,
                       VTK_UNSIGNED_SHORT, VTK_INT,         VTK_UNSIGNED_INT,  VTK_LONG,
                       VTK_UNSIGNED_LONG, VTK_ID_TYPE,     VTK_LONG_LONG,     VTK_UNSIGNED_LONG_LONG,
                       VTK_FLOAT,         VTK_DOUBLE};
  // Values 10, 20 and 30, tails of 10 %: both stop at the bin of 20, giving
  // the crossed window 20.02..19.98.
  const std::vector<double> values = {10, 20, 30, 10, 20, 30};
  for (int in : types)
    for (int out : types) {
      SCOPED_TRACE(testing::Message() << "input type " << in << ", output type " << out);
      auto clamp = vtkSmartPointer<vtkImageClamp>::New();
      clamp->SetInputData(lineImage(values, in));
      clamp->SetOutputScalarType(out);
      // 1 and 100 fit even into a signed char, so no output type saturates and all pairs must give
      // the same numbers.
      clamp->SetClampMinimumValue(1);
      clamp->SetClampMaximumValue(100);
      clamp->SetClampRatio(10);
      clamp->Update();
      EXPECT_EQ(out, clamp->GetOutput()->GetScalarType());
      // 20 lies above the upper bound 19.98 and becomes 100, although it is also below the lower
      // bound 20.02.
      EXPECT_EQ((std::vector<double>{1, 100, 100, 1, 100, 100}), valuesOf(clamp->GetOutput()));
    }
}

TEST(ImageClamp, LookedUpValuesEqualComputedOnes)
{
  // A short image small in range is windowed through a table of its values;
  // the same values as doubles are windowed voxel by voxel.
  std::vector<double> values = ramp(-300, 700, 3);
  // Makes the histogram uneven. The range stays -300..700, because -300 is already the lowest
  // value and some voxels of 700 remain.
  for (size_t i = 0; i < values.size(); i += 7) values[i] = -300;
  for (int out : {VTK_UNSIGNED_CHAR, VTK_SHORT, VTK_FLOAT, VTK_DOUBLE})
    for (int overflow : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "output type " << out << ", overflow " << overflow);
      std::vector<double> outputs[2];
      int k = 0;
      for (int in : {VTK_SHORT, VTK_DOUBLE}) {
        auto clamp = fusionClamp(lineImage(values, in));
        clamp->SetOutputScalarType(out);
        clamp->SetClampOverflow(overflow);
        // The fractional minimum below 0 and the maximum above 255 bring rounding and saturation
        // into the comparison, which is exact.
        clamp->SetClampMinimumValue(-20.5);
        clamp->SetClampMaximumValue(301);
        clamp->SetClampRatio(2);
        clamp->Update();
        outputs[k++] = valuesOf(clamp->GetOutput());
      }
      EXPECT_EQ(outputs[0], outputs[1]);
    }
}

TEST(ImageClamp, WindowFollowsTheFirstComponent)
{
  // Component 0 runs 0..1000, component 1 is noise far outside that range.
  std::vector<double> values;
  // The components are interleaved, so voxel i has its values at 2 * i and 2 * i + 1. The second
  // component runs from 5000 to 8000.
  for (double v : ramp(0, 1000, 2)) {
    values.push_back(v);
    values.push_back(5000 + v * 3);
  }
  auto input = imageOf(2002, 1, 1, VTK_INT, 2, values);
  auto clamp = fusionClamp(input);
  clamp->Update();
  EXPECT_NEAR(2, clamp->GetInputLowerBound(), 1e-9);
  EXPECT_NEAR(998, clamp->GetInputUpperBound(), 1e-9);
  vtkImageData* output = clamp->GetOutput();
  EXPECT_EQ(2, output->GetNumberOfScalarComponents());
  // Both components go through the same window.
  const std::vector<double> got = valuesOf(output);
  EXPECT_EQ(127, got[2 * 500]);
  // The second component of this voxel is 5000 + 3 * 500 = 6500, far above the upper bound 998.
  EXPECT_EQ(255, got[2 * 500 + 1]);
}

TEST(ImageClamp, RefusesWhatItCannotProcess)
{
  {
    SCOPED_TRACE("bit input");
    auto input = vtkSmartPointer<vtkImageData>::New();
    input->SetDimensions(8, 2, 1);
    input->AllocateScalars(VTK_BIT, 1);
    auto clamp = fusionClamp(input);
    auto errors = ErrorRecorder::on(clamp);
    clamp->Update();
    EXPECT_TRUE(errors->saw("ThreadedRequestData: Unknown input ScalarType"));
  }
  {
    SCOPED_TRACE("string output type");
    auto clamp = fusionClamp(lineImage({1, 2, 3}));
    clamp->SetOutputScalarType(VTK_STRING);
    auto errors = ErrorRecorder::on(clamp);
    clamp->Update();
    EXPECT_TRUE(errors->saw("ThreadedRequestData: Unknown output ScalarType"));
    // After a refused output type the output still has its three values, and they read as 0.
    EXPECT_EQ((std::vector<double>{0, 0, 0}), valuesOf(clamp->GetOutput()));
  }
  {
    SCOPED_TRACE("infinite values");
    // An infinite voxel leaves no finite range to divide into bins, so an error is expected in
    // place of a window.
    auto clamp = fusionClamp(lineImage({1, std::numeric_limits<double>::infinity(), 3}, VTK_FLOAT));
    auto errors = ErrorRecorder::on(clamp);
    clamp->Update();
    EXPECT_TRUE(errors->saw("no finite range"));
  }
}

TEST(ImageClamp, SameOutputForAnyThreadCountAndFirstPieceReports)
{
  // The fixed seed gives the same image on each run.
  std::mt19937 random(7);
  std::normal_distribution<double> intensity(400, 150);
  // 2 MB of output: large enough for four pieces.
  std::vector<double> values(128 * 128 * 64);
  // The values are rounded to whole numbers before they are stored as short.
  for (double& v : values) v = std::round(intensity(random));
  auto input = imageOf(128, 128, 64, VTK_SHORT, 1, values);

  // A function that builds the filter is passed instead of a filter, so the helper can start each
  // run with a fresh one that has no earlier result to reuse.
  filtertest::expectSameOutputForAnyThreadCount([&] { return fusionClamp(input); });
}
