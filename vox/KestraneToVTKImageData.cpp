/*
 * Lets a vtkImageImport read a vox::Kestrane in place. The constructor registers static functions
 * with the import and gives it the exporter as user data; during an update VTK calls them, and
 * each casts the user data back and forwards to the virtual method that reads the current image.
 * SetInput has to come before Update, and GetOutput returns what the last Update imported. Array
 * and string results point into the exporter's members, so they change with the next callback.
 */
#include "vox/KestraneToVTKImageData.h"

#include "vox/Kestrane.h"

#include <vtkImageData.h>
#include <vtkImageImport.h>
#include <vtkType.h>

#include <iostream>

namespace tarn {

namespace {

// The constructor registers a KestraneVTKImageExport pointer, so this cast needs the base to start
// at the object's own address, as it does with a single base.
VTKImageExportBase* exporterOf(void* userData)
{
  return static_cast<VTKImageExportBase*>(userData);
}

// VTK's scalar type name of each word type, by word type.
constexpr const char* kScalarTypeNames[] = {
    "unsigned char",   // 0
    "char",            // 1
    "unsigned short",  // 2
    "short",           // 3
    "unsigned int",    // 4
    "int",             // 5
    "unsigned int",    // 6: 32-bit; VTK's "unsigned long" has 64 bits here
    "int",             // 7: 32-bit; VTK's "long" has 64 bits here
    "float",           // 8
    "double",          // 9
    "unsigned char",   // 10 RGB
    "unsigned char",   // 11 RGBA
    "float",           // 12 float vector
    "double",          // 13 double vector
};

}  // namespace

VTKImageExportBase::~VTKImageExportBase() = default;

void VTKImageExportBase::UpdateInformationCallbackFunction(void* exporter)
{
  exporterOf(exporter)->UpdateInformationCallback();
}
int VTKImageExportBase::PipelineModifiedCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->PipelineModifiedCallback();
}
int* VTKImageExportBase::WholeExtentCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->WholeExtentCallback();
}
double* VTKImageExportBase::SpacingCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->SpacingCallback();
}
double* VTKImageExportBase::OriginCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->OriginCallback();
}
const char* VTKImageExportBase::ScalarTypeCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->ScalarTypeCallback();
}
int VTKImageExportBase::NumberOfComponentsCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->NumberOfComponentsCallback();
}
void VTKImageExportBase::PropagateUpdateExtentCallbackFunction(void* exporter, int* extent)
{
  exporterOf(exporter)->PropagateUpdateExtentCallback(extent);
}
void* VTKImageExportBase::BufferPointerCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->BufferPointerCallback();
}
int* VTKImageExportBase::DataExtentCallbackFunction(void* exporter)
{
  return exporterOf(exporter)->DataExtentCallback();
}
void VTKImageExportBase::UpdateDataCallbackFunction(void* exporter)
{
  exporterOf(exporter)->UpdateDataCallback();
}

int* KestraneVTKImageExport::WholeExtentCallback()
{
  const unsigned sizes[3] = {image_->xdim, image_->ydim, image_->zdim};
  for (int i = 0; i < 3; ++i) {
    wholeExtent_[2 * i] = 0;
    // Extents are inclusive: a 256 x 128 x 1 image gives (0, 255, 0, 127, 0, 0). Converting before
    // the subtraction makes a size of 0 end at -1, an empty range.
    wholeExtent_[2 * i + 1] = static_cast<int>(sizes[i]) - 1;
  }
  return wholeExtent_;
}

double* KestraneVTKImageExport::SpacingCallback()
{
  spacing_[0] = image_->vx;
  spacing_[1] = image_->vy;
  spacing_[2] = image_->vz;
  return spacing_;
}

double* KestraneVTKImageExport::OriginCallback()
{
  origin_[0] = image_->vx;
  origin_[1] = image_->vy;
  origin_[2] = image_->vz;
  return origin_;
}

const char* KestraneVTKImageExport::ScalarTypeCallback()
{
  const unsigned type = image_->wordType;
  if (type < sizeof kScalarTypeNames / sizeof kScalarTypeNames[0])
    scalarTypeName_ = kScalarTypeNames[type];
  else
    std::cerr << "Scalar format not supported." << std::endl;
  // The pointer outlives the call because the string is a member; until a supported word type is
  // seen it reads "double".
  return scalarTypeName_.c_str();
}

int KestraneVTKImageExport::NumberOfComponentsCallback()
{
  switch (image_->wordType) {
    case vox::WT_RGB: return 3;
    case vox::WT_RGBA: return 4;
    case vox::WT_FLOAT_VECTOR:
    case vox::WT_DOUBLE_VECTOR: return static_cast<int>(image_->vdim);
    default: return 1;
  }
}

void* KestraneVTKImageExport::BufferPointerCallback()
{
  // VTK keeps this address, so after the image's buffer is reallocated the output refers to the
  // old one until SetInput and Update run again.
  return image_->data;
}

KestraneToVTKImageData::KestraneToVTKImageData()
    : import_(vtkImageImport::New()), exporter_(std::make_unique<KestraneVTKImageExport>())
{
  import_->SetDataScalarType(VTK_DOUBLE);
  import_->SetWholeExtentCallback(&VTKImageExportBase::WholeExtentCallbackFunction);
  import_->SetSpacingCallback(&VTKImageExportBase::SpacingCallbackFunction);
  import_->SetOriginCallback(&VTKImageExportBase::OriginCallbackFunction);
  import_->SetScalarTypeCallback(&VTKImageExportBase::ScalarTypeCallbackFunction);
  import_->SetNumberOfComponentsCallback(&VTKImageExportBase::NumberOfComponentsCallbackFunction);
  import_->SetDataExtentCallback(&VTKImageExportBase::DataExtentCallbackFunction);
  import_->SetBufferPointerCallback(&VTKImageExportBase::BufferPointerCallbackFunction);
  import_->SetCallbackUserData(exporter_.get());
}

KestraneToVTKImageData::~KestraneToVTKImageData()
{
  // Drops this object's reference while exporter_, the callbacks' user data, still exists; members
  // are destroyed after this body.
  import_->Delete();
}

void KestraneToVTKImageData::SetInput(vox::Kestrane* image)
{
  exporter_->SetImage(image);
  // The import cannot see that the exporter's image changed. Without this mark the next Update
  // would take the output as current and skip the callbacks.
  import_->Modified();
}

void KestraneToVTKImageData::Update()
{
  // The callbacks dereference the image unchecked, so a null input must stop here; the output then
  // keeps its earlier state.
  if (exporter_->GetImage() != nullptr)
    import_->Update();
}

vtkImageData* KestraneToVTKImageData::GetOutput()
{
  return import_->GetOutput();
}

}  // namespace tarn
