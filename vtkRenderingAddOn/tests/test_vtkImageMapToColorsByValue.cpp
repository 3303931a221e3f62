#include "vtkRenderingAddOn/vtkImageMapToColorsByValue.h"

#include "vtkVisuManagement/tests/VtkFilterTestSupport.h"

#include <gtest/gtest.h>

#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <string>
#include <vector>

using filtertest::imageOf;

namespace {

// A 7x5x3 image whose values run from `first` by `step`, wrapping after
// `count` values, so every row mixes values below, inside and above the
// tables' ranges.
vtkSmartPointer<vtkImageData> steppedImage(int type, double first, double step, int count)
{
  std::vector<double> values(7 * 5 * 3);
  for (size_t i = 0; i < values.size(); ++i) values[i] = first + step * static_cast<double>(i % count);
  return imageOf(7, 5, 3, type, 1, values);
}

// The output's bytes over extent (the whole output when null): an output
// may hold more than was asked of it.
std::vector<unsigned char> bytesOf(vtkImageData* image, const int* extent)
{
  const int* e = extent ? extent : image->GetExtent();
  const int n = image->GetNumberOfScalarComponents();
  std::vector<unsigned char> bytes;
  for (int k = e[4]; k <= e[5]; ++k)
    for (int j = e[2]; j <= e[3]; ++j)
      for (int i = e[0]; i <= e[1]; ++i) {
        auto* p = static_cast<unsigned char*>(image->GetScalarPointer(i, j, k));
        bytes.insert(bytes.end(), p, p + n);
      }
  return bytes;
}

// Maps image through table with the plain filter and with ours, both asked
// for the same extent; returns the two outputs' bytes.
std::pair<std::vector<unsigned char>, std::vector<unsigned char>>
mapBoth(vtkImageData* image, vtkScalarsToColors* table, int format, const int* extent,
        vtkImageMapToColorsByValue* ours)
{
  vtkNew<vtkImageMapToColors> plain;
  // A colour function builds its table on first use, unguarded: split over
  // threads, the plain filter races on it and now and then leaves a piece
  // of its output unwritten.
  plain->SetEnableSMP(false);
  plain->SetNumberOfThreads(1);
  for (vtkImageMapToColors* f : { static_cast<vtkImageMapToColors*>(plain), static_cast<vtkImageMapToColors*>(ours) })
  {
    f->SetInputData(image);
    f->SetLookupTable(table);
    f->SetOutputFormat(format);
    if (extent)
      f->UpdateExtent(extent);
    else
      f->Update();
  }
  return { bytesOf(plain->GetOutput(), extent), bytesOf(ours->GetOutput(), extent) };
}

vtkSmartPointer<vtkLookupTable> rampTable(double lo, double hi)
{
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetRange(lo, hi);
  table->Build();
  return table;
}

}  // namespace

TEST(ImageMapToColorsByValue, GivesThePlainColourMappingByteForByte)
{
  const int slice[6] = { 0, 6, 0, 4, 1, 1 };
  // One voxel wide in x, as a sagittal slice; in y, as a coronal one.
  const int sagittal[6] = { 3, 3, 0, 4, 0, 2 };
  const int coronal[6] = { 0, 6, 2, 2, 0, 2 };
  struct Row {
    std::string name;
    vtkSmartPointer<vtkImageData> image;
    std::function<vtkSmartPointer<vtkScalarsToColors>()> table;
    int format;
    const int* extent;
    bool byValue;  // whether the kept colours are used
  };
  const std::vector<Row> rows = {
    { "unsigned short, grey ramp, clamped both ends", steppedImage(VTK_UNSIGNED_SHORT, 0, 37, 40),
      [] { return rampTable(100, 900); }, VTK_RGBA, nullptr, true },
    { "short, negative values, below and above range colours",
      steppedImage(VTK_SHORT, -90, 7, 29),
      [] {
        auto t = rampTable(-50, 50);
        t->SetBelowRangeColor(0, 0, 1, 1);
        t->UseBelowRangeColorOn();
        t->SetAboveRangeColor(1, 0, 0, 1);
        t->UseAboveRangeColorOn();
        return t;
      },
      VTK_RGBA, nullptr, true },
    { "unsigned char, table alpha one half, RGB", steppedImage(VTK_UNSIGNED_CHAR, 0, 9, 29),
      [] {
        auto t = rampTable(10, 200);
        t->SetAlpha(0.5);
        return t;
      },
      VTK_RGB, nullptr, true },
    { "int, log scale with zero and negative values", steppedImage(VTK_INT, -5, 31, 33),
      [] {
        auto t = vtkSmartPointer<vtkLookupTable>::New();
        t->SetScaleToLog10();
        t->SetRange(1, 1000);
        t->Build();
        return t;
      },
      VTK_RGBA, nullptr, true },
    { "signed char, a window of width zero, luminance", steppedImage(VTK_SIGNED_CHAR, -100, 13, 16),
      [] { return rampTable(20, 20); }, VTK_LUMINANCE, nullptr, true },
    { "unsigned int, set table values, luminance and alpha, one slice",
      steppedImage(VTK_UNSIGNED_INT, 3, 11, 35),
      [] {
        auto t = vtkSmartPointer<vtkLookupTable>::New();
        t->SetNumberOfTableValues(5);
        for (int i = 0; i < 5; ++i) t->SetTableValue(i, 0.2 * i, 1 - 0.2 * i, 0.1 * i, 0.25 * i);
        t->SetRange(50, 300);
        return t;
      },
      VTK_LUMINANCE_ALPHA, slice, true },
    { "unsigned short, a sagittal slice", steppedImage(VTK_UNSIGNED_SHORT, 0, 37, 40),
      [] { return rampTable(100, 900); }, VTK_RGBA, sagittal, true },
    { "short, a coronal slice, RGB", steppedImage(VTK_SHORT, -90, 7, 29),
      [] { return rampTable(-50, 50); }, VTK_RGB, coronal, true },
    { "unsigned short through a colour function", steppedImage(VTK_UNSIGNED_SHORT, 0, 29, 35),
      [] {
        auto f = vtkSmartPointer<vtkColorTransferFunction>::New();
        f->AddRGBPoint(100, 0, 0, 1);
        f->AddRGBPoint(500, 1, 1, 0);
        f->AddRGBPoint(900, 1, 0, 0);
        return f;
      },
      VTK_RGBA, nullptr, true },
    { "float takes the plain path", steppedImage(VTK_FLOAT, -0.5, 13.25, 40),
      [] { return rampTable(0, 400); }, VTK_RGBA, nullptr, false },
    { "values far apart take the plain path", steppedImage(VTK_INT, 0, 1e8, 20),
      [] { return rampTable(0, 1e9); }, VTK_RGBA, nullptr, false },
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vtkNew<vtkImageMapToColorsByValue> ours;
    auto [plain, mine] = mapBoth(row.image, row.table(), row.format, row.extent, ours);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain, mine);
    EXPECT_EQ(row.byValue ? 1 : 0, ours->GetNumberOfColourRefills());
  }
}

TEST(ImageMapToColorsByValue, AsksTheTableAgainOnlyWhenTheTableOrTheValuesChange)
{
  auto image = steppedImage(VTK_UNSIGNED_SHORT, 200, 10, 50);
  auto table = rampTable(300, 500);
  vtkNew<vtkImageMapToColorsByValue> ours;
  auto expectPlain = [&](const char* step, int refills, const int* extent = nullptr) {
    SCOPED_TRACE(step);
    auto [plain, mine] = mapBoth(image, table, VTK_RGBA, extent, ours);
    EXPECT_EQ(plain, mine);
    EXPECT_EQ(refills, ours->GetNumberOfColourRefills());
  };
  expectPlain("first map", 1);
  image->Modified();
  expectPlain("the image touched, same values", 1);
  const int slice[6] = { 0, 6, 0, 4, 2, 2 };
  expectPlain("one slice inside the kept values", 1, slice);
  table->SetRange(250, 450);
  expectPlain("the table's range changed", 2);
  table->SetTableValue(0, 1, 0, 1, 1);
  expectPlain("a colour of the table changed", 3);
  // A value written without marking the array modified leaves the array's
  // range as it was: that value is asked of the table alone.
  image->SetScalarComponentFromDouble(3, 2, 1, 0, 1500);
  image->SetScalarComponentFromDouble(4, 2, 1, 0, 0);
  image->Modified();
  expectPlain("values outside the kept ones, the array's range not updated", 3);
  const int onlyX3[6] = { 3, 3, 0, 4, 0, 2 };
  const int onlyX4[6] = { 4, 4, 0, 4, 0, 2 };
  expectPlain("the same in a sagittal slice through one of them", 3, onlyX3);
  expectPlain("the same in a sagittal slice through the other", 3, onlyX4);
  image->GetPointData()->GetScalars()->Modified();
  image->Modified();
  expectPlain("values outside the kept ones", 4);
  table = rampTable(250, 450);
  expectPlain("another table of the same settings", 5);
}
