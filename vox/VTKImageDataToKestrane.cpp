#include "vox/VTKImageDataToKestrane.h"

#include "vox/Kestrane.h"

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkImageExport.h>
#include <vtkPointData.h>

#include <cstring>
#include <memory>

namespace tarn {

namespace {

constexpr const char kUpdate[] = "VTKImageDataToKestrane::Update";

// VTK scalar type names that have a word type of the same layout.  VTK's
// "long" and "unsigned long" are 64-bit here, while word types 6 and 7 hold
// 32 bits: they are refused like every name outside the table.
struct ScalarTypeRow {
  const char* name;
  vox::WORD_TYPE type;
};
constexpr ScalarTypeRow kScalarTypes[] = {
    {"double", vox::WT_DOUBLE},        {"float", vox::WT_FLOAT},
    {"int", vox::WT_SIGNED_INT},       {"unsigned int", vox::WT_UNSIGNED_INT},
    {"short", vox::WT_SIGNED_SHORT},   {"unsigned short", vox::WT_UNSIGNED_SHORT},
    {"char", vox::WT_SIGNED_CHAR},     {"unsigned char", vox::WT_UNSIGNED_CHAR},
};

// An image over a buffer that VTK owns.  Every way the image has to drop or
// replace its buffer (destructor, allocate, deallocate, setData, and resize,
// setWords, interlace and deinterlace through them) leaves the borrowed one
// to VTK; a buffer installed afterwards is the image's own as usual.
class BorrowingKestrane final : public vox::Kestrane {
public:
  BorrowingKestrane(unsigned x, unsigned y, unsigned z, vox::WORD_TYPE type, unsigned v, float vx,
                    float vy, float vz)
      : Kestrane(x, y, z, type, v, VM_INTERLACED, vx, vy, vz)
  {}
  ~BorrowingKestrane() override { forgetBorrowed(); }

  // Installs buffer, borrowed, and releases the image's own.
  void borrow(void* buffer)
  {
    releaseBytes(setData(buffer));
    borrowed_ = buffer;
  }

  void allocate() override
  {
    forgetBorrowed();
    Kestrane::allocate();
  }
  void deallocate() override
  {
    forgetBorrowed();
    Kestrane::deallocate();
  }
  // The borrowed buffer is never handed back: callers release what setData
  // returns.
  void* setData(void* buffer) override
  {
    void* previous = Kestrane::setData(buffer);
    if (previous == nullptr || previous != borrowed_) return previous;
    borrowed_ = nullptr;
    return nullptr;
  }

private:
  void forgetBorrowed()
  {
    if (borrowed_ != nullptr && data == borrowed_) {
      index.reset();
      data = nullptr;
    }
    borrowed_ = nullptr;
  }

  void* borrowed_ = nullptr;
};

}  // namespace

// What the callbacks of the vtkImageExport give, and the image built from it.
struct VTKImageDataToKestrane::Record {
  vtkImageExport::SpacingCallbackType spacingCallback = nullptr;
  vtkImageExport::OriginCallbackType originCallback = nullptr;
  vtkImageExport::ScalarTypeCallbackType scalarTypeCallback = nullptr;
  vtkImageExport::NumberOfComponentsCallbackType numberOfComponentsCallback = nullptr;
  vtkImageExport::WholeExtentCallbackType wholeExtentCallback = nullptr;
  vtkImageExport::BufferPointerCallbackType bufferPointerCallback = nullptr;
  void* callbackUserData = nullptr;
  vox::WORD_TYPE wordType = vox::WT_DOUBLE;
  double spacing[3] = {1.0, 1.0, 1.0};
  double origin[3] = {0.0, 0.0, 0.0};  // read, not used
  int numberOfComponents = 1;
  int sizes[3] = {0, 0, 0};
  void* buffer = nullptr;
  vox::Kestrane* output = nullptr;
};

VTKImageDataToKestrane::VTKImageDataToKestrane()
    : export_(vtkImageExport::New()), record_(std::make_unique<Record>())
{
  record_->spacingCallback = export_->GetSpacingCallback();
  record_->originCallback = export_->GetOriginCallback();
  record_->scalarTypeCallback = export_->GetScalarTypeCallback();
  record_->numberOfComponentsCallback = export_->GetNumberOfComponentsCallback();
  record_->wholeExtentCallback = export_->GetWholeExtentCallback();
  record_->bufferPointerCallback = export_->GetBufferPointerCallback();
  record_->callbackUserData = export_->GetCallbackUserData();
}

VTKImageDataToKestrane::~VTKImageDataToKestrane()
{
  export_->Delete();
}

void VTKImageDataToKestrane::SetInput(vtkImageData* input)
{
  input_ = input;
  export_->SetInputData(input);
}

vox::Kestrane* VTKImageDataToKestrane::GetOutput() const
{
  return record_->output;
}

void VTKImageDataToKestrane::Update()
{
  Record& r = *record_;
  r.output = nullptr;
  if (input_ == nullptr)
    throw vox::Kestrane::InvalidArguments(kUpdate, "no input image");
  export_->UpdateInformation();
  void* user = r.callbackUserData;

  if (r.wholeExtentCallback) {
    const int* e = r.wholeExtentCallback(user);
    for (int i = 0; i < 3; ++i)
      r.sizes[i] = e[2 * i + 1] - e[2 * i] + 1;
  }
  if (r.spacingCallback)
    std::memcpy(r.spacing, r.spacingCallback(user), sizeof r.spacing);
  if (r.originCallback)
    std::memcpy(r.origin, r.originCallback(user), sizeof r.origin);
  if (r.scalarTypeCallback) {
    const char* name = r.scalarTypeCallback(user);
    const ScalarTypeRow* found = nullptr;
    for (const ScalarTypeRow& row : kScalarTypes)
      if (std::strcmp(name, row.name) == 0)
        found = &row;
    if (found == nullptr)
      throw vox::Kestrane::UnknownType(kUpdate);
    r.wordType = found->type;
  }
  if (r.numberOfComponentsCallback)
    r.numberOfComponents = r.numberOfComponentsCallback(user);
  if (r.bufferPointerCallback)
    r.buffer = r.bufferPointerCallback(user);

  // Unsigned bytes with 3 or 4 components are colours; several float or
  // double components a vector type.
  vox::WORD_TYPE type = r.wordType;
  if (type == vox::WT_UNSIGNED_CHAR && r.numberOfComponents == 3)
    type = vox::WT_RGB;
  else if (type == vox::WT_UNSIGNED_CHAR && r.numberOfComponents == 4)
    type = vox::WT_RGBA;
  else if (type == vox::WT_FLOAT && r.numberOfComponents > 1)
    type = vox::WT_FLOAT_VECTOR;
  else if (type == vox::WT_DOUBLE && r.numberOfComponents > 1)
    type = vox::WT_DOUBLE_VECTOR;
  r.wordType = type;

  vtkDataArray* scalars = input_->GetPointData()->GetScalars();
  if (r.sizes[0] < 1 || r.sizes[1] < 1 || r.sizes[2] < 1 || r.numberOfComponents < 1 || r.buffer == nullptr ||
      scalars == nullptr)
    throw vox::Kestrane::InvalidArguments(kUpdate, "empty input image");
  // The buffer must hold the whole image as the new image will see it.
  size_t bytes = vox::wordTypeSize(type);
  const int counts[4] = {r.sizes[0], r.sizes[1], r.sizes[2], r.numberOfComponents};
  for (int count : counts)
    if (__builtin_mul_overflow(bytes, static_cast<size_t>(count), &bytes))
      throw vox::Kestrane::InvalidArguments(kUpdate, "input image too large");
  const size_t available = static_cast<size_t>(scalars->GetNumberOfValues()) *
                           static_cast<size_t>(scalars->GetDataTypeSize());
  if (bytes > available)
    throw vox::Kestrane::InvalidArguments(kUpdate, "input scalars smaller than the image");

  std::unique_ptr<BorrowingKestrane> image;
  try {
    image = std::make_unique<BorrowingKestrane>(
        r.sizes[0], r.sizes[1], r.sizes[2], type, r.numberOfComponents,
        static_cast<float>(r.spacing[0]), static_cast<float>(r.spacing[1]),
        static_cast<float>(r.spacing[2]));
    // A scalar word type is made with one component; VTK's components of a
    // voxel lie side by side.
    if (image->vdim != static_cast<unsigned>(r.numberOfComponents)) {
      image->vdim = static_cast<unsigned>(r.numberOfComponents);
      image->vectorialMode = VM_INTERLACED;
    }
    image->borrow(r.buffer);
  } catch (vox::Exception& e) {
    e.addStack(kUpdate);
    throw;
  }
  r.output = image.release();
}

}  // namespace tarn
