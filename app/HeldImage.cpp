#include "app/HeldImage.h"

#include "app/DatabaseAxes.h"
#include "itkAddOn/OutsideImageFile.h"
#include "StdPkgs/ImagePkg/ItkImageIO/KestraneImageIOFactory.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"
#include "vox/WordTypeDispatch.h"

#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkNiftiImageIOFactory.h>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkUnsignedShortArray.h>

#include <cmath>
#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <type_traits>
#include <typeinfo>

namespace lumivex {

namespace {

// A value as the messages print it: whole numbers in full (24500000, not
// 2.45e+07), others to six digits; a zero is 0, never -0.
std::string printed(double value)
{
  std::ostringstream text;
  text.imbue(std::locale::classic());
  if (value == std::trunc(value) && std::fabs(value) < 1e15)
    text << static_cast<long long>(value);
  else
    text << value;
  return text.str();
}

std::string voxels(unsigned long long count)
{
  return std::to_string(count) + (count == 1 ? " voxel is" : " voxels are");
}

const char* const StoredRange = "unsigned 16-bit whole numbers from 0 to 65535";

[[noreturn]] void refuse(const std::string& description)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, description, "ReadHeldImage");
}

// Whether the file states where the patient lies.  The guarded read knows
// for the formats whose header says so or not: a NIfTI file with an
// orientation code, an NRRD file with space directions, a DICOM file with
// Image Orientation (Patient), and MetaImage files do; Analyze 7.5 headers,
// NIfTI files whose qform and sform codes are both 0, NRRD files without
// space directions and DICOM files without that attribute do not (the IO
// makes a direction up for some of them), so they, like Kestrane files,
// keep their voxel order and the free acquisition choice.  For other
// formats, any direction the IO gave counts.
bool fileGivesDirection(const OutsideImageInfo& info, const itk::Matrix<double, 3, 3>& direction)
{
  if (info.orientationKnown) return info.statesOrientation;
  itk::Matrix<double, 3, 3> identity;
  identity.SetIdentity();
  return direction != identity;
}

// The image's unsigned 16-bit voxels handed to VTK without a copy, when its
// buffer is plain memory of ITK's own container (it frees it with delete[],
// as VTK then will); null otherwise.
vtkSmartPointer<vtkUnsignedShortArray> takeBuffer(itk::Image<uint16_t, 3>& image)
{
  using Container = itk::ImportImageContainer<itk::SizeValueType, uint16_t>;
  Container* container = image.GetPixelContainer();
  if (!container || typeid(*container) != typeid(Container) || !container->GetContainerManageMemory())
    return nullptr;
  auto array = vtkSmartPointer<vtkUnsignedShortArray>::New();
  const auto count = static_cast<vtkIdType>(container->Size());
  container->SetContainerManageMemory(false);
  array->SetArray(container->GetBufferPointer(), count, 0, vtkAbstractArray::VTK_DATA_ARRAY_DELETE);
  return array;
}

// The file is closed once read: some IOs (NIfTI's) keep a copy of the
// voxels as long as they live.
template <typename T>
HeldImage readAs(std::unique_ptr<OutsideImageFile> file, const ClampQuestion& ask)
{
  using ImageType = itk::Image<T, 3>;
  const std::string path = file->GetPath();
  // The guarded read gives the first value of each voxel of a file of
  // several, and the first volume of a file of more dimensions.
  typename ImageType::Pointer image = ReadOutsideImage<ImageType>(*file);
  const OutsideImageInfo info = file->GetInfo();
  file.reset();
  HeldImage held;
  if (info.components > 1)
    held.note = path + " holds " + std::to_string(info.components) +
                " values per voxel: only the first value of each voxel is imported.";
  if (info.volumes > 1) {
    if (!held.note.empty()) held.note += "\n";
    held.note += path + " holds " + std::to_string(info.volumes) + " volumes: only the first volume is imported.";
  }

  const std::size_t count = image->GetBufferedRegion().GetNumberOfPixels();
  // Unsigned 8- and 16-bit values are held as they are: nothing to check.
  constexpr bool heldAsTheyAre = std::is_same_v<T, unsigned char> || std::is_same_v<T, uint16_t>;
  HeldValueCheck check;
  if constexpr (!heldAsTheyAre) check = CheckHeldValues(image->GetBufferPointer(), count);
  if (check.flattened)
    refuse(path + " cannot be read: its values lie between " + printed(check.lowest) + " and " +
           printed(check.highest) + ", and the program holds images as " + StoredRange +
           ", which would make them all " + printed(HeldValue(check.lowest)) + ".");
  if (check.outside) {
    std::ostringstream question;
    question.imbue(std::locale::classic());
    question << "The values of " << path << " lie between " << printed(check.lowest) << " and "
             << printed(check.highest) << ", and the program holds images as " << StoredRange << ": "
             << voxels(check.below) << " below 0 and " << voxels(check.above)
             << " above 65535. They will be read as 0 and 65535.\nDo you want to read the image ?";
    if (!ask || !ask(question.str())) return HeldImage{};
  }

  held.inDatabaseAxes = fileGivesDirection(info, image->GetDirection());
  DatabaseAxisOrder order;
  if (held.inDatabaseAxes) order = ChooseDatabaseAxes(image->GetDirection());
  const DatabaseAxesLayout<ImageType> layout(*image, order);

  vtkSmartPointer<vtkUnsignedShortArray> scalars;
  if constexpr (std::is_same_v<T, uint16_t>)
    if (layout.unchanged) scalars = takeBuffer(*image);
  if (!scalars) {
    scalars = vtkSmartPointer<vtkUnsignedShortArray>::New();
    scalars->SetNumberOfValues(static_cast<vtkIdType>(count));
    if constexpr (heldAsTheyAre)
      layout.Copy(image->GetBufferPointer(), scalars->GetPointer(0), [](T value) { return uint16_t(value); });
    else
      layout.Copy(image->GetBufferPointer(), scalars->GetPointer(0),
                  [](T value) { return static_cast<uint16_t>(HeldValue(static_cast<double>(value))); });
  }
  image = nullptr;  // its voxels are the scalars' now, or copied

  held.image = vtkSmartPointer<vtkImageData>::New();
  held.image->SetDimensions(static_cast<int>(layout.size[0]), static_cast<int>(layout.size[1]),
                            static_cast<int>(layout.size[2]));
  held.image->SetSpacing(layout.spacing[0], layout.spacing[1], layout.spacing[2]);
  held.image->SetOrigin(layout.origin[0], layout.origin[1], layout.origin[2]);
  scalars->SetName("scalars");
  held.image->GetPointData()->SetScalars(scalars);
  return held;
}

}  // namespace

HeldValueCheck CheckHeldValues(vtkImageData* image)
{
  vtkDataArray* scalars = image ? image->GetPointData()->GetScalars() : nullptr;
  if (!scalars || scalars->GetNumberOfComponents() != 1 || scalars->GetDataType() == VTK_UNSIGNED_SHORT)
    return HeldValueCheck{};
  HeldValueCheck check;
  switch (scalars->GetDataType()) {
    vtkTemplateMacro(check = CheckHeldValues(static_cast<const VTK_TT*>(scalars->GetVoidPointer(0)),
                                             static_cast<std::size_t>(scalars->GetNumberOfTuples())));
    default: break;
  }
  return check;
}

std::string StoreClampQuestion(const HeldValueCheck& check)
{
  if (!check.outside) return std::string();
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "The image's values lie between " << printed(check.lowest) << " and " << printed(check.highest)
       << ", and the database stores " << StoredRange << ": " << voxels(check.below) << " below 0 and "
       << voxels(check.above) << " above 65535. They will be stored as 0 and 65535.\n"
       << "Do you want to store the image ?";
  return text.str();
}

std::string StoreRefusal(const HeldValueCheck& check)
{
  if (!check.flattened) return std::string();
  return "The image cannot be stored: its values lie between " + printed(check.lowest) + " and " +
         printed(check.highest) + ", and the database stores " + StoredRange + ", which would make them all " +
         printed(HeldValue(check.lowest)) + ".";
}

HeldImage ReadHeldImage(const std::string& path, const ClampQuestion& ask)
{
  // Analyze 7.5 is read by the NIfTI IO; the Kestrane IO reads our own files.
  itk::NiftiImageIOFactory::RegisterOneFactory();
  itk::KestraneImageIOFactory::RegisterOneFactory();
  auto file = std::make_unique<OutsideImageFile>(path);
  using Component = itk::IOComponentEnum;
  const Component type = file->GetImageIO()->GetComponentType();
  switch (type) {
    case Component::UCHAR: return readAs<unsigned char>(std::move(file), ask);
    case Component::CHAR: return readAs<signed char>(std::move(file), ask);
    case Component::USHORT: return readAs<unsigned short>(std::move(file), ask);
    case Component::SHORT: return readAs<short>(std::move(file), ask);
    case Component::UINT: return readAs<unsigned int>(std::move(file), ask);
    case Component::INT: return readAs<int>(std::move(file), ask);
    case Component::ULONG: return readAs<unsigned long>(std::move(file), ask);
    case Component::LONG: return readAs<long>(std::move(file), ask);
    case Component::ULONGLONG: return readAs<unsigned long long>(std::move(file), ask);
    case Component::LONGLONG: return readAs<long long>(std::move(file), ask);
    case Component::FLOAT: return readAs<float>(std::move(file), ask);
    case Component::DOUBLE: return readAs<double>(std::move(file), ask);
    default: break;
  }
  refuse(path + " cannot be read: its voxels are of a value type this program does not read (" +
         itk::ImageIOBase::GetComponentTypeAsString(type) + ").");
}

void WriteHeldImage(vtkImageData* image, const std::string& path, bool clamp)
{
  tarn::VTKImageDataToKestrane converter;
  converter.SetInput(image);
  converter.Update();
  // The converter's image borrows the VTK image's voxels.
  std::unique_ptr<vox::Kestrane> stored(converter.GetOutput());
  if (clamp && stored->vdim == 1) {
    const std::size_t count = std::size_t(stored->xdim) * stored->ydim * stored->zdim;
    vox::dispatchWordType(stored->wordType, [&](auto tag) {
      using T = vox::ComponentOf<decltype(tag)::value>;
      if constexpr (vox::WordTypeTraits<decltype(tag)::value>::components == 1) {
        T* values = static_cast<T*>(stored->data);
        for (std::size_t i = 0; i < count; ++i) {
          const double value = static_cast<double>(values[i]);
          if (value < 0) values[i] = T(0);
          else if (value > 65535) values[i] = static_cast<T>(65535);
        }
      }
    });
  }
  // Plain casts, no scaling: what the database has always held.
  stored->convertType(vox::WT_UNSIGNED_SHORT);
  stored->write(path.c_str());
}

}  // namespace lumivex
