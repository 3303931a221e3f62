// The held image as ITK images and back, and the VTK-ITK bridge beneath.

#include "vtkDataManagement/ItkVtkImageBridge.h"
#include "vtkDataManagement/vtkMetaImageData.h"

#include "ItkFileSupport.h"
#include "MetaTestSupport.h"

#include <gtest/gtest.h>

#include <itkMultiThreaderBase.h>

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <cmath>
#include <cstdint>
#include <limits>

using metatest::fourPoints;
using metatest::makeImage;
using metatest::MessageLog;
using metatest::raisedBy;

namespace {

template <typename T>
using Image = itk::Image<T, 3>;

// Copies the buffer in memory order, x running fastest. The image must be non-null and buffered
// over its largest region. A double holds 32-bit integers exactly, so the results can be compared
// with ==.
template <typename T>
std::vector<double> valuesOf(const Image<T>* image)
{
  const T* p = image->GetBufferPointer();
  return std::vector<double>(p, p + image->GetLargestPossibleRegion().GetNumberOfPixels());
}

// Lays the values out as a single row along x, so voxel i of a converted image corresponds to
// values[i].
vtkSmartPointer<vtkImageData> floatsOf(const std::vector<float>& values)
{
  return makeImage(VTK_FLOAT, static_cast<int>(values.size()), 1, 1, [&](int i) { return values[i]; });
}

}  // namespace

TEST(ItkConversion, TypedImagesSaturateAtTheirRangeAndDropFractions)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Chosen around the limits of the types: 200.2 fits unsigned char but not signed char, 300 fits
  // neither, and 4e9 fits 32 bits unsigned (up to 4294967295) but not signed. -0.5 must become 0
  // by truncation, and NaN is expected as 0 in the integer types.
  const std::vector<float> values = {3.7f, 200.2f, -5.5f, 300.f, nan, -0.5f, 4e9f, -4e9f};
  // Straight from the held image, and through the cached float image.
  vtkNew<vtkMetaImageData> meta, cached;
  meta->SetDataSet(floatsOf(values));
  cached->SetDataSet(floatsOf(values));
  // This call fills the cache of one object, so its conversions below start from the float image,
  // while the other object has none yet.
  ASSERT_NE(nullptr, cached->GetItkFloatImage().GetPointer());

  // The type of tag selects T and its value is unused.
  auto check = [&](auto tag, std::vector<double> expected) {
    using T = decltype(tag);
    SCOPED_TRACE(typeid(T).name());
    for (vtkMetaImageData* source : {meta.Get(), cached.Get()}) {
      typename Image<T>::Pointer image;
      // Inside a lambda a failed ASSERT returns from the lambda alone, so the checks of the other
      // types still run.
      ASSERT_TRUE(source->GetItkImage<T>(image));
      EXPECT_EQ(expected, valuesOf<T>(image)) << (source == meta.Get() ? "straight" : "through the float image");
    }
  };
  check((unsigned char)0, {3, 200, 0, 255, 0, 0, 255, 0});
  // This row takes char as signed: 200.2 and 300 stop at 127, and -4e9 stops at -128.
  check((char)0, {3, 127, -5, 127, 0, 0, 127, -128});
  check((short)0, {3, 200, -5, 300, 0, 0, 32767, -32768});
  check((unsigned short)0, {3, 200, 0, 300, 0, 0, 65535, 0});
  check(int32_t(0), {3, 200, -5, 300, 0, 0, 2147483647, -2147483648.0});
  // 4e9 is a multiple of 256, the step between floats of that size, so it is stored exactly and
  // survives as 4000000000.
  check(uint32_t(0), {3, 200, 0, 300, 0, 0, 4e9, 0});

  // Floating types take every value as it is, NaN included.
  typename Image<double>::Pointer doubles;
  ASSERT_TRUE(meta->GetItkImage<double>(doubles));
  for (size_t i = 0; i < values.size(); ++i) {
    // NaN is unequal to itself, so index 4 cannot go through EXPECT_EQ.
    if (i == 4) {
      EXPECT_TRUE(std::isnan(doubles->GetBufferPointer()[i]));
    } else {
      EXPECT_EQ(static_cast<double>(values[i]), doubles->GetBufferPointer()[i]);
    }
  }
}

TEST(ItkConversion, ConversionsAreTheSameForAnyNumberOfThreads)
{
  // 24000 voxels leave work for several threads, and an amplitude of 40000 exceeds the short
  // range, so truncation and saturation both occur.
  auto image = makeImage(VTK_DOUBLE, 40, 30, 20, [](int i) { return std::sin(i * 0.001) * 40000.0; });
  std::vector<double> first;
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    // Set before the conversion builds its filters, which take their thread count from this
    // process-wide default.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    // A new object in each pass keeps a float image cached under the previous thread count from
    // being reused.
    vtkNew<vtkMetaImageData> meta;
    meta->SetDataSet(image);
    ASSERT_NE(nullptr, meta->GetItkFloatImage().GetPointer());  // the threaded cast from it
    typename Image<short>::Pointer shorts;
    ASSERT_TRUE(meta->GetItkImage<short>(shorts));
    // The pass with one thread supplies the reference for 3 and 8.
    if (first.empty())
      first = valuesOf<short>(shorts);
    else
      EXPECT_EQ(first, valuesOf<short>(shorts));
  }
}

TEST(ItkConversion, AFileImageComesBackWithTheFileValues)
{
  // Steps of 1000 around zero give values that need 16 bits and a sign.
  metatest::writeItkImage<short>("exam.nii.gz", [](int i) { return i * 1000 - 12000; });
  vtkNew<vtkMetaImageData> meta;
  meta->Read("exam.nii.gz");
  typename Image<short>::Pointer image;
  ASSERT_TRUE(meta->GetItkImage<short>(image));
  EXPECT_EQ(metatest::readItkFile("exam.nii.gz").values, valuesOf<short>(image));
  EXPECT_DOUBLE_EQ(2.0, image->GetSpacing()[2]);
  EXPECT_DOUBLE_EQ(3.0, image->GetOrigin()[2]);
}

TEST(ItkConversion, WithoutAnImageThereIsNothingToConvert)
{
  vtkNew<vtkMetaImageData> meta;
  MessageLog log(meta);
  // Serves as a marker: a conversion that fails must leave the caller's pointer as it was, not
  // reset it to null.
  auto kept = Image<short>::New();
  typename Image<short>::Pointer output = kept;
  EXPECT_FALSE(meta->GetItkImage<short>(output));
  EXPECT_EQ(kept.GetPointer(), output.GetPointer());
  EXPECT_EQ(nullptr, meta->GetItkFloatImage().GetPointer());
  // Having no image at all is no error, so nothing is logged, unlike the failed conversions
  // further down.
  EXPECT_TRUE(log.errors.empty());

  // A dataset that is not an image.
  meta->SetDataSet(fourPoints());
  EXPECT_EQ(nullptr, meta->GetImageData());
  EXPECT_FALSE(meta->GetItkImage<short>(output));
  EXPECT_TRUE(log.errors.empty());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, meta->GetItkFloatImage().GetPointer());
  ::testing::internal::GetCapturedStderr();
  // The log was still empty after GetItkImage, so this one report comes from GetItkFloatImage.
  EXPECT_EQ(1, MessageLog::count(log.errors, "error when converting"));

  // Several components per voxel: the float form refuses them.
  meta->SetDataSet(makeImage(VTK_UNSIGNED_CHAR, 3, 2, 1, [](int i) { return i; }, 3));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(meta->GetItkImage<short>(output));
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  // The log spans the whole test, so the count rises from 1 to 3: a single failed GetItkImage call
  // reports twice.
  EXPECT_EQ(3, MessageLog::count(log.errors, "error when converting")) << "two more reports";
  EXPECT_EQ(kept.GetPointer(), output.GetPointer());
}

TEST(ItkConversion, TheFloatImageIsCachedUntilTheHeldImageChanges)
{
  vtkNew<vtkMetaImageData> meta;
  meta->SetDataSet(makeImage(VTK_SHORT, 4, 3, 2, [](int i) { return i; }));
  auto floats = meta->GetItkFloatImage();
  ASSERT_NE(nullptr, floats.GetPointer());
  EXPECT_EQ(floats.GetPointer(), meta->GetItkFloatImage().GetPointer());

  // A new image: later conversions see it, not the old float buffer.
  meta->SetDataSet(makeImage(VTK_SHORT, 5, 2, 1, [](int i) { return -7 * i; }));
  typename Image<short>::Pointer shorts;
  ASSERT_TRUE(meta->GetItkImage<short>(shorts));
  EXPECT_EQ(5u, shorts->GetLargestPossibleRegion().GetSize()[0]);
  // Voxel 4 is -7 * 4 = -28, while the old image held 4 there, so a stale buffer would show.
  EXPECT_EQ(-28, shorts->GetBufferPointer()[4]);
  // The variable floats still owns the old image, so the new one cannot have been given the same
  // address and comparing pointers is meaningful.
  EXPECT_NE(floats.GetPointer(), meta->GetItkFloatImage().GetPointer());
  meta->Write("second.nii");
  EXPECT_EQ(-28, metatest::readItkFile("second.nii").values[4]);

  // The held image changed in place.
  vtkImageData* held = meta->GetImageData();
  held->GetPointData()->GetScalars()->SetTuple1(0, 99);
  // SetTuple1 changes the number without marking the image as changed. This call advances the
  // modification time, so that the change can be noticed.
  held->Modified();
  ASSERT_TRUE(meta->GetItkImage<short>(shorts));
  EXPECT_EQ(99, shorts->GetBufferPointer()[0]);

  // The float image handed out earlier stays whole, also once its dataset
  // is gone.
  meta->SetDataSet(nullptr);
  // The first image had 4 * 3 * 2 = 24 voxels numbered from 0, so its last one is 23.
  EXPECT_EQ(23.0f, floats->GetBufferPointer()[23]);
}

TEST(ItkConversion, SetItkImageHoldsAnIndependentVtkCopy)
{
  auto image = Image<int>::New();
  image->SetRegions(Image<int>::SizeType{{4, 5, 6}});
  image->Allocate();
  const double spacing[3] = {1, 1, 2}, origin[3] = {-3, 0, 7.5};
  image->SetSpacing(spacing);
  image->SetOrigin(origin);
  Image<int>::DirectionType direction;
  direction.SetIdentity();
  // Flips the y axis. The VTK image is expected to have an identity direction all the same, with
  // voxels and origin taken over as they are.
  direction[1][1] = -1;
  image->SetDirection(direction);
  for (int i = 0; i < 120; ++i) image->GetBufferPointer()[i] = 100000 * i - 7;

  vtkNew<vtkMetaImageData> meta;
  vtkNew<vtkActor> actor;
  // Added before the image is set, to show that replacing the dataset leaves the actor list alone.
  meta->GetActorList()->AddItem(actor);
  meta->SetItkImage<int>(image);
  vtkImageData* held = meta->GetImageData();
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(1, meta->GetActorList()->GetNumberOfItems()) << "an image dataset keeps its actors";
  EXPECT_EQ(VTK_INT, held->GetScalarType());
  EXPECT_EQ(1, held->GetNumberOfScalarComponents());
  const int* dims = held->GetDimensions();
  EXPECT_EQ((std::vector<int>{4, 5, 6}), std::vector<int>(dims, dims + 3));
  EXPECT_EQ((std::vector<double>{1, 1, 2}), std::vector<double>(held->GetSpacing(), held->GetSpacing() + 3));
  EXPECT_EQ((std::vector<double>{-3, 0, 7.5}), std::vector<double>(held->GetOrigin(), held->GetOrigin() + 3));
  EXPECT_TRUE(held->GetDirectionMatrix()->IsIdentity()) << "voxel axes in VTK";

  // Changing the source and then releasing it would expose a shared buffer: voxel 5 must still be
  // 499993.
  image->GetBufferPointer()[5] = 0;
  image = nullptr;
  EXPECT_EQ(100000 * 5 - 7, held->GetPointData()->GetScalars()->GetTuple1(5));
}

TEST(ItkConversion, BridgeCarriesEveryPixelTypeBothWays)
{
  // The voxels hold 1 to 24, which fits the narrowest type, and index 23 is the last. Spacing and
  // origin are exact in binary, so they come back unchanged.
  auto roundTrip = [](auto tag, int vtkType) {
    using T = decltype(tag);
    SCOPED_TRACE(vtkImageScalarTypeNameMacro(vtkType));
    auto source = makeImage(vtkType, 3, 4, 2, [](int i) { return i + 1; });
    source->SetSpacing(0.5, 0.25, 3);
    source->SetOrigin(10, -20, 30);
    auto itkImage = lumivex::ToITKImage<Image<T>>(source);
    source = nullptr;  // the ITK image keeps the voxels it shares
    ASSERT_EQ(24u, itkImage->GetLargestPossibleRegion().GetNumberOfPixels());
    EXPECT_EQ(T(24), itkImage->GetBufferPointer()[23]);
    EXPECT_DOUBLE_EQ(0.25, itkImage->GetSpacing()[1]);
    EXPECT_DOUBLE_EQ(-20, itkImage->GetOrigin()[1]);

    auto back = lumivex::ToVTKImage<Image<T>>(itkImage);
    // The VTK image must hold or keep alive its own voxels, since the ITK image they came from is
    // released before they are read.
    itkImage = nullptr;
    EXPECT_EQ(vtkType, back->GetScalarType());
    EXPECT_DOUBLE_EQ(24, back->GetPointData()->GetScalars()->GetTuple1(23));
    EXPECT_DOUBLE_EQ(3, back->GetSpacing()[2]);
    EXPECT_DOUBLE_EQ(30, back->GetOrigin()[2]);
  };
  roundTrip((unsigned char)0, VTK_UNSIGNED_CHAR);
  roundTrip((char)0, VTK_CHAR);
  roundTrip((unsigned short)0, VTK_UNSIGNED_SHORT);
  roundTrip((short)0, VTK_SHORT);
  roundTrip((unsigned int)0, VTK_UNSIGNED_INT);
  roundTrip((int)0, VTK_INT);
  roundTrip(0.0f, VTK_FLOAT);
  roundTrip(0.0, VTK_DOUBLE);

  // The import side refuses another scalar type and, without input, says so.
  auto shorts = makeImage(VTK_SHORT, 2, 2, 2, [](int i) { return i; });
  EXPECT_THROW(lumivex::ToITKImage<Image<float>>(shorts), itk::ExceptionObject);
  lumivex::VTKImageToITKImage<Image<float>> empty;
  // A filter without input has to raise an ITK exception on Update instead of dereferencing a null
  // image.
  EXPECT_THROW(empty.Update(), itk::ExceptionObject);
  lumivex::ITKImageToVTKImage<Image<float>> none;
  EXPECT_THROW(none.Update(), itk::ExceptionObject);
}
