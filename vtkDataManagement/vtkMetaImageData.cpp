#include "vtkDataManagement/vtkMetaImageData.h"

#include "itkAddOn/OutsideImageFile.h"
#include "vtkDataManagement/ItkVtkImageBridge.h"
#include "vox/StagedWrite.h"

#include <itkImageFileWriter.h>
#include <itkImageIOBase.h>
#include <itkUnaryGeneratorImageFilter.h>

#include <vtkAOSDataArrayTemplate.h>
#include <vtkDataSet.h>
#include <vtkErrorCode.h>
#include <vtkImageCast.h>
#include <vtkImageData.h>
#include <vtkBMPReader.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkMatrix3x3.h>
#include <vtkObjectFactory.h>
#include <vtkPNGReader.h>
#include <vtkSmartPointer.h>
#include <vtkTIFFReader.h>
#include <vtkTypeTraits.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

vtkObjectFactoryNewMacro(vtkMetaImageData);

namespace {

// T's value nearest to v, the fraction dropped; NaN gives 0.
template <typename T>
T saturatingCast(float v)
{
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    if (std::isnan(v)) return T(0);
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  }
}

// v as a float; doubles beyond float's range saturate (NaN stays NaN).
template <typename V>
float toFloat(V v)
{
  if constexpr (std::is_floating_point_v<V>) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (v > largest) return std::numeric_limits<float>::max();
    if (v < -largest) return -std::numeric_limits<float>::max();
  }
  return static_cast<float>(v);
}

// The one-component VTK image as an ITK image of T, each value taken to
// float and then saturated to T: the values the float image and its cast
// give.
template <typename T>
itk::SmartPointer<itk::Image<T, 3>> throughFloat(vtkImageData* image)
{
  using Image = itk::Image<T, 3>;
  const int* extent = image->GetExtent();
  typename Image::IndexType index;
  typename Image::SizeType size;
  typename Image::DirectionType direction;
  for (unsigned d = 0; d < 3; ++d) {
    index[d] = extent[2 * d];
    size[d] = static_cast<itk::SizeValueType>(std::max(0, extent[2 * d + 1] - extent[2 * d] + 1));
    for (unsigned e = 0; e < 3; ++e) direction[d][e] = image->GetDirectionMatrix()->GetElement(d, e);
  }
  auto result = Image::New();
  result->SetRegions(typename Image::RegionType(index, size));
  result->SetSpacing(image->GetSpacing());
  result->SetOrigin(image->GetOrigin());
  result->SetDirection(direction);
  result->Allocate();
  T* out = result->GetBufferPointer();
  const vtkIdType count = static_cast<vtkIdType>(result->GetLargestPossibleRegion().GetNumberOfPixels());
  switch (image->GetScalarType()) {
    vtkTemplateMacro({
      const auto* in = static_cast<const VTK_TT*>(image->GetScalarPointer());
      for (vtkIdType i = 0; i < count; ++i) out[i] = saturatingCast<T>(toFloat(in[i]));
    });
    default: std::fill(out, out + count, T(0)); break;
  }
  return result;
}

// The last extension of a name: its final component (after the last "/" or
// "\") from the last "." on; empty when that component has no dot.
std::string lastExtension(const std::string& name)
{
  const size_t slash = name.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot < start ? std::string() : name.substr(dot);
}

// The reader for the component type of a file, none for a type without one.
using ReadMember = void (vtkMetaImageData::*)(lumivex::OutsideImageFile&);

ReadMember readerFor(itk::IOComponentEnum component)
{
  using C = itk::IOComponentEnum;
  switch (component) {
    case C::UCHAR: return &vtkMetaImageData::ReadPrepared<unsigned char>;
    case C::CHAR: return &vtkMetaImageData::ReadPrepared<char>;
    case C::USHORT: return &vtkMetaImageData::ReadPrepared<unsigned short>;
    case C::SHORT: return &vtkMetaImageData::ReadPrepared<short>;
    case C::UINT: return &vtkMetaImageData::ReadPrepared<unsigned int>;
    case C::INT: return &vtkMetaImageData::ReadPrepared<int>;
    // 64-bit integers arrive as ULONG/LONG (NIfTI) or ULONGLONG/LONGLONG
    // (MetaImage); the images hold 32-bit integers.
    case C::ULONG:
    case C::ULONGLONG: return &vtkMetaImageData::ReadPrepared<uint32_t>;
    case C::LONG:
    case C::LONGLONG: return &vtkMetaImageData::ReadPrepared<int32_t>;
    case C::FLOAT: return &vtkMetaImageData::ReadPrepared<float>;
    case C::DOUBLE: return &vtkMetaImageData::ReadPrepared<double>;
    case C::LDOUBLE:
    case C::UNKNOWNCOMPONENTTYPE: break;
  }
  return nullptr;
}

}  // namespace

vtkMetaImageData::vtkMetaImageData()
    : Converter(std::make_unique<lumivex::VTKImageToITKImage<FloatImageType>>())
{
  Type = 0;
}

vtkMetaImageData::~vtkMetaImageData() = default;

void vtkMetaImageData::Initialize()
{
  ConnectConverter();
}

void vtkMetaImageData::SetDataSet(vtkDataSet* dataset)
{
  if (dataset != DataSet) ItkFloatImage = nullptr;
  vtkMetaDataSet::SetDataSet(dataset);
}

void vtkMetaImageData::CopyInformation(vtkMetaDataSet* source)
{
  vtkMetaDataSet::CopyInformation(source);
  if (auto* image = vtkMetaImageData::SafeDownCast(source)) ImageDictionary = image->ImageDictionary;
}

void vtkMetaImageData::ConnectConverter()
{
  // Without an image the converter lets go of the last one, which would
  // otherwise stay in memory.
  Converter->SetInputData(GetImageData());
}

vtkImageData* vtkMetaImageData::GetImageData()
{
  return vtkImageData::SafeDownCast(DataSet);
}

vtkMetaImageData::FloatImageType::Pointer vtkMetaImageData::GetItkFloatImage()
{
  if (!DataSet) return nullptr;
  vtkImageData* image = GetImageData();
  if (ItkFloatImage && image && image->GetMTime() <= ItkFloatImageTime) return ItkFloatImage;
  ItkFloatImage = nullptr;
  try {
    if (!image) itkGenericExceptionMacro(<< "the dataset is not an image");
    auto cast = vtkSmartPointer<vtkImageCast>::New();
    cast->SetOutputScalarTypeToFloat();
    cast->ClampOverflowOn();  // doubles beyond float's range saturate
    cast->SetInputData(image);
    cast->Update();
    Converter->SetInputConnection(cast->GetOutputPort());
    Converter->Update();
    ItkFloatImage = Converter->TakeOutput();
    ItkFloatImageTime = image->GetMTime();
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    vtkErrorMacro(<< "error when converting\n");
    ConnectConverter();
    return nullptr;
  }
  return ItkFloatImage;
}

template <typename T>
bool vtkMetaImageData::GetItkImage(itk::SmartPointer<ImageType<T>>& output)
{
  vtkImageData* image = GetImageData();
  if (!image) return false;
  // Without a float image at hand, one pass gives the same values as the
  // float image and its cast, without building the float image.
  const bool floatsAtHand = ItkFloatImage && image->GetMTime() <= ItkFloatImageTime;
  try {
    if (!floatsAtHand && image->GetNumberOfScalarComponents() == 1 && image->GetPointData()->GetScalars()) {
      output = throughFloat<T>(image);
      return true;
    }
    FloatImageType::Pointer floats = GetItkFloatImage();
    if (!floats) itkGenericExceptionMacro(<< "no float image to cast from");
    auto cast = itk::UnaryGeneratorImageFilter<FloatImageType, ImageType<T>>::New();
    cast->SetFunctor(&saturatingCast<T>);
    cast->SetInput(floats);
    cast->Update();
    typename ImageType<T>::Pointer result = cast->GetOutput();
    result->DisconnectPipeline();
    output = result;
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    vtkErrorMacro(<< "error when converting\n");
    return false;
  }
  return true;
}

template <typename T>
void vtkMetaImageData::SetItkImage(ImageType<T>* image)
{
  lumivex::ITKImageToVTKImage<ImageType<T>> bridge;
  bridge.SetInput(image);
  bridge.Update();
  auto copy = vtkSmartPointer<vtkImageData>::New();
  copy->DeepCopy(bridge.GetOutput());
  // The views and the Kestrane bridges work in voxel axes: a file's
  // direction stays out of the held image (writing sets its own).
  copy->SetDirectionMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1);
  // The copy is ours alone: it is held as it is, without a second copy.
  HoldImage(copy);
  ConnectConverter();
}

void vtkMetaImageData::HoldImage(vtkImageData* image)
{
  if (image == DataSet) return;
  ItkFloatImage = nullptr;
  if (DataSet) DataSet->UnRegister(this);
  DataSet = image;
  if (DataSet) DataSet->Register(this);
  Initialize();
  Modified();
}

namespace {

// A VTK image holding the voxels of an ITK image that nobody else holds: the
// buffer changes hands instead of being copied when ITK owns it.  Size,
// spacing and origin cross over; the direction stays the identity.
template <typename T>
vtkSmartPointer<vtkImageData> takeVoxels(itk::Image<T, 3>* image)
{
  const auto region = image->GetBufferedRegion();
  int extent[6];
  for (unsigned d = 0; d < 3; ++d) {
    extent[2 * d] = static_cast<int>(region.GetIndex()[d]);
    extent[2 * d + 1] = static_cast<int>(region.GetIndex()[d] + static_cast<itk::IndexValueType>(region.GetSize()[d])) - 1;
  }
  auto taken = vtkSmartPointer<vtkImageData>::New();
  taken->SetExtent(extent);
  taken->SetSpacing(image->GetSpacing()[0], image->GetSpacing()[1], image->GetSpacing()[2]);
  taken->SetOrigin(image->GetOrigin()[0], image->GetOrigin()[1], image->GetOrigin()[2]);

  auto voxels = vtkSmartPointer<vtkAOSDataArrayTemplate<T>>::New();
  voxels->SetNumberOfComponents(1);
  auto* container = image->GetPixelContainer();
  const vtkIdType count = static_cast<vtkIdType>(region.GetNumberOfPixels());
  if (container->GetContainerManageMemory() && static_cast<vtkIdType>(container->Size()) == count) {
    // ITK allocates with new[]: VTK frees with delete[].
    container->SetContainerManageMemory(false);
    voxels->SetArray(container->GetImportPointer(), count, 0, vtkAbstractArray::VTK_DATA_ARRAY_DELETE);
  } else {
    voxels->SetNumberOfValues(count);
    std::copy(image->GetBufferPointer(), image->GetBufferPointer() + count, voxels->GetPointer(0));
  }
  taken->GetPointData()->SetScalars(voxels);
  return taken;
}

}  // namespace

template <typename T>
void vtkMetaImageData::ReadTyped(const char* fileName)
{
  std::unique_ptr<lumivex::OutsideImageFile> file;
  try {
    file = std::make_unique<lumivex::OutsideImageFile>(fileName ? fileName : "");
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    vtkErrorMacro(<< "cannot read file : " << (fileName ? fileName : "") << "\n");
    throw vtkErrorCode::CannotOpenFileError;
  }
  ReadPrepared<T>(*file);
}

template <typename T>
void vtkMetaImageData::ReadPrepared(lumivex::OutsideImageFile& file)
{
  std::cout << "reading " << file.GetPath() << "... " << std::flush;
  typename ImageType<T>::Pointer image;
  try {
    image = lumivex::ReadOutsideImage<ImageType<T>>(file);
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    vtkErrorMacro(<< "cannot read file : " << file.GetPath() << "\n");
    throw vtkErrorCode::CannotOpenFileError;
  }
  std::cout << "done." << std::endl;
  // The read image is ours alone: its voxels become the held image's.
  HoldImage(takeVoxels<T>(image));
  ConnectConverter();
}

void vtkMetaImageData::Read(const char* fileName)
{
  if (!fileName) {
    std::cerr << "no file name to read" << std::endl;
    throw vtkErrorCode::CannotOpenFileError;
  }
  // Every file from outside goes through the one guarded read: checked
  // once, its IO chosen once, then read as its component type.
  std::unique_ptr<lumivex::OutsideImageFile> file;
  try {
    file = std::make_unique<lumivex::OutsideImageFile>(fileName);
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    throw vtkErrorCode::CannotOpenFileError;
  }
  itk::ImageIOBase* io = file->GetImageIO();
  const ReadMember read = readerFor(io->GetComponentType());
  if (!read) {
    vtkErrorMacro(<< "Unknown component type !\n");
    throw vtkErrorCode::CannotOpenFileError;
  }
  const itk::IOPixelEnum pixel = io->GetPixelType();
  if (pixel == itk::IOPixelEnum::RGB || pixel == itk::IOPixelEnum::RGBA) {
    ReadVtkImage(fileName);
  } else {
    if (pixel != itk::IOPixelEnum::SCALAR)
      vtkWarningMacro(<< "The image type is not scalar, \nrestricting reading to the first component !\n");
    (this->*read)(*file);
  }
  SetFilePath(fileName);
}

void vtkMetaImageData::ReadVtkImage(const char* fileName)
{
  using MakeReader = vtkImageReader2* (*)();
  const MakeReader makers[] = {
      [] { return static_cast<vtkImageReader2*>(vtkPNGReader::New()); },
      [] { return static_cast<vtkImageReader2*>(vtkJPEGReader::New()); },
      [] { return static_cast<vtkImageReader2*>(vtkTIFFReader::New()); },
      [] { return static_cast<vtkImageReader2*>(vtkBMPReader::New()); },
  };
  for (MakeReader make : makers) {
    vtkSmartPointer<vtkImageReader2> reader;
    reader.TakeReference(make());
    if (!reader->CanReadFile(fileName)) continue;
    reader->SetFileName(fileName);
    reader->Update();
    // A file the reader took but could not decode gives no image.
    if (reader->GetErrorCode() != vtkErrorCode::NoError || !reader->GetOutput()->GetPointData() ||
        !reader->GetOutput()->GetPointData()->GetScalars())
      throw vtkErrorCode::CannotOpenFileError;
    SetDataSet(reader->GetOutput());
    return;
  }
  throw vtkErrorCode::CannotOpenFileError;
}

template <typename T>
void vtkMetaImageData::WriteTyped(const char* fileName)
{
  typename ImageType<T>::Pointer image;
  // Values of these types pass through float unchanged: an image already
  // of T is written from its own voxels, which ITK only reads.
  if constexpr (sizeof(T) <= 2 || std::is_same_v<T, float>) {
    vtkImageData* held = GetImageData();
    if (held && held->GetNumberOfScalarComponents() == 1 && held->GetScalarType() == vtkTypeTraits<T>::VTK_TYPE_ID) {
      try {
        image = lumivex::ToITKImage<ImageType<T>>(held);
      } catch (const itk::ExceptionObject&) {
        image = nullptr;  // the conversion below reports
      }
    }
  }
  if (!image && !GetItkImage<T>(image)) {
    vtkErrorMacro(<< "cannot convert image !\n");
    throw vtkErrorCode::UserError;
  }
  std::string name = fileName;
  if (lastExtension(name).empty()) name += ".hdr";

  // The held image is in the database's axes (x towards the patient's left,
  // y towards the back, z upwards): the identity direction.
  typename ImageType<T>::DirectionType direction;
  direction.SetIdentity();
  image->SetDirection(direction);

  // Written beside the target and moved into place with its companion file:
  // a failure leaves the files already there as they were.
  vox::StagedWrite staged(name);
  auto writer = itk::ImageFileWriter<ImageType<T>>::New();
  writer->SetInput(image);
  std::cout << "writing " << name << "... " << std::flush;
  try {
    if (staged.Name().empty()) itkGenericExceptionMacro(<< "cannot create files beside " << name);
    writer->SetFileName(staged.Name());
    writer->Update();
    std::string error;
    if (!staged.Commit(error)) itkGenericExceptionMacro(<< "cannot move the written file into place: " << error);
  } catch (const itk::ExceptionObject& e) {
    std::cerr << e << std::endl;
    vtkErrorMacro(<< "cannot write file : " << name << "\n");
    throw vtkErrorCode::CannotOpenFileError;
  }
  std::cout << "done." << std::endl;
}

void vtkMetaImageData::Write(const char* fileName)
{
  vtkImageData* image = GetImageData();
  if (!image) {
    std::cerr << "no image in metadataset !" << std::endl;
    throw vtkErrorCode::UserError;
  }
  if (!fileName) {
    vtkErrorMacro(<< "cannot write file : (no name)\n");
    throw vtkErrorCode::CannotOpenFileError;
  }
  switch (image->GetScalarType()) {
    case VTK_CHAR: WriteTyped<char>(fileName); break;
    case VTK_UNSIGNED_CHAR: WriteTyped<unsigned char>(fileName); break;
    case VTK_SHORT: WriteTyped<short>(fileName); break;
    case VTK_UNSIGNED_SHORT: WriteTyped<unsigned short>(fileName); break;
    case VTK_INT: WriteTyped<int>(fileName); break;
    case VTK_UNSIGNED_INT: WriteTyped<unsigned int>(fileName); break;
    // VTK's long types are 64-bit here; the images hold 32-bit integers.
    case VTK_LONG: WriteTyped<int32_t>(fileName); break;
    case VTK_UNSIGNED_LONG: WriteTyped<uint32_t>(fileName); break;
    case VTK_FLOAT: WriteTyped<float>(fileName); break;
    case VTK_DOUBLE: WriteTyped<double>(fileName); break;
    default: WriteTyped<float>(fileName); break;
  }
  SetFilePath(fileName);
}

#define LUMIVEX_META_IMAGE_INSTANCES(T)                                                     \
  template bool vtkMetaImageData::GetItkImage<T>(itk::SmartPointer<ImageType<T>>&);         \
  template void vtkMetaImageData::SetItkImage<T>(ImageType<T>*);                            \
  template void vtkMetaImageData::ReadTyped<T>(const char*);                                \
  template void vtkMetaImageData::ReadPrepared<T>(lumivex::OutsideImageFile&);             \
  template void vtkMetaImageData::WriteTyped<T>(const char*);
LUMIVEX_META_IMAGE_INSTANCES(unsigned char)
LUMIVEX_META_IMAGE_INSTANCES(char)
LUMIVEX_META_IMAGE_INSTANCES(unsigned short)
LUMIVEX_META_IMAGE_INSTANCES(short)
LUMIVEX_META_IMAGE_INSTANCES(unsigned int)
LUMIVEX_META_IMAGE_INSTANCES(int)
LUMIVEX_META_IMAGE_INSTANCES(float)
LUMIVEX_META_IMAGE_INSTANCES(double)
#undef LUMIVEX_META_IMAGE_INSTANCES
