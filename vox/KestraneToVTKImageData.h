// Shows a vox::Kestrane in VTK without copying its voxels.
//
// A vtkImageImport pulls the image's extent, spacing, origin, scalar type,
// component count and buffer through the callbacks of a
// tarn::KestraneVTKImageExport; its output vtkImageData then shares the
// image's buffer, which VTK neither copies nor releases.  The image must
// outlive the output.  VTK reads the components of a voxel side by side, so
// a vector image is shown correctly only in the interlaced layout.
#ifndef VOX_KESTRANETOVTKIMAGEDATA_H
#define VOX_KESTRANETOVTKIMAGEDATA_H

#include <memory>
#include <string>

class vtkImageData;
class vtkImageImport;

namespace vox {
class Kestrane;
}

namespace tarn {

// A source of image information for a vtkImageImport: one virtual operation
// per import callback, and for each a static function of the signature the
// import expects, which takes the callback user data as the exporter.
class VTKImageExportBase {
public:
  VTKImageExportBase() = default;
  VTKImageExportBase(const VTKImageExportBase&) = delete;
  VTKImageExportBase& operator=(const VTKImageExportBase&) = delete;
  virtual ~VTKImageExportBase();

  virtual void UpdateInformationCallback() = 0;
  virtual int PipelineModifiedCallback() = 0;
  virtual int* WholeExtentCallback() = 0;
  virtual double* SpacingCallback() = 0;
  virtual double* OriginCallback() = 0;
  virtual const char* ScalarTypeCallback() = 0;
  virtual int NumberOfComponentsCallback() = 0;
  virtual void PropagateUpdateExtentCallback(int* extent) = 0;
  virtual void* BufferPointerCallback() = 0;
  virtual int* DataExtentCallback() = 0;
  virtual void UpdateDataCallback() = 0;

  static void UpdateInformationCallbackFunction(void* exporter);
  static int PipelineModifiedCallbackFunction(void* exporter);
  static int* WholeExtentCallbackFunction(void* exporter);
  static double* SpacingCallbackFunction(void* exporter);
  static double* OriginCallbackFunction(void* exporter);
  static const char* ScalarTypeCallbackFunction(void* exporter);
  static int NumberOfComponentsCallbackFunction(void* exporter);
  static void PropagateUpdateExtentCallbackFunction(void* exporter, int* extent);
  static void* BufferPointerCallbackFunction(void* exporter);
  static int* DataExtentCallbackFunction(void* exporter);
  static void UpdateDataCallbackFunction(void* exporter);
};

// Exports one vox::Kestrane (not owned).  Each array callback refills its
// member from the image and returns it; the import copies the values at once.
class KestraneVTKImageExport : public VTKImageExportBase {
public:
  void SetImage(vox::Kestrane* image) { image_ = image; }
  vox::Kestrane* GetImage() const { return image_; }

  // Nothing to do: the image is always up to date.
  void UpdateInformationCallback() override {}
  // 0: the image is never reported as modified.
  int PipelineModifiedCallback() override { return 0; }
  // (0, x - 1, 0, y - 1, 0, z - 1).
  int* WholeExtentCallback() override;
  // The voxel sizes.
  double* SpacingCallback() override;
  // The voxel sizes as well: the origin VTK sees is (vx, vy, vz), which the
  // views rely on.
  double* OriginCallback() override;
  // VTK's name of the word type's component type; 6 and 7 are 32-bit
  // integers and are named "unsigned int" and "int".  A word type beyond 13
  // prints "Scalar format not supported." and keeps the previous name.
  const char* ScalarTypeCallback() override;
  // 3 for RGB, 4 for RGBA, v for the float and double vector types, else 1.
  int NumberOfComponentsCallback() override;
  void PropagateUpdateExtentCallback(int*) override {}
  // The image's voxel buffer itself.
  void* BufferPointerCallback() override;
  int* DataExtentCallback() override { return WholeExtentCallback(); }
  void UpdateDataCallback() override {}

private:
  vox::Kestrane* image_ = nullptr;
  std::string scalarTypeName_ = "double";
  int wholeExtent_[6] = {0, 0, 0, 0, 0, 0};
  double spacing_[3] = {1.0, 1.0, 1.0};
  double origin_[3] = {0.0, 0.0, 0.0};
};

class KestraneToVTKImageData {
public:
  // Creates the import and the exporter and connects them.
  KestraneToVTKImageData();
  KestraneToVTKImageData(const KestraneToVTKImageData&) = delete;
  KestraneToVTKImageData& operator=(const KestraneToVTKImageData&) = delete;
  virtual ~KestraneToVTKImageData();

  // The image to show (not owned); it must outlive the output.
  void SetInput(vox::Kestrane* image);
  // Pulls everything through the callbacks; nothing without an input.
  void Update();
  // The import's output; it shares the image's buffer.
  vtkImageData* GetOutput();

private:
  vtkImageImport* import_;
  std::unique_ptr<KestraneVTKImageExport> exporter_;
};

}  // namespace tarn

#endif
