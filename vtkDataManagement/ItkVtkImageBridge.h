// Images between VTK and ITK, joined through the export and import callbacks
// of the two libraries.
//
//   lumivex::VTKImageToITKImage<TImage>: a vtkImageExport whose callbacks
//     feed an itk::VTKImageImport.  The ITK output shares the VTK image's
//     scalars; TakeOutput() hands out an ITK image of its own that keeps
//     those scalars alive, so it stays valid after the VTK pipeline is gone.
//   lumivex::ITKImageToVTKImage<TImage>: an itk::VTKImageExport whose
//     callbacks feed a vtkImageImport.  The VTK output shares the ITK
//     image's buffer while the bridge and the image live.
//
// Extent, spacing, origin, direction, scalar type and component count cross
// over.  ITK's import side refuses a VTK image whose scalar type or
// component count differs from TImage's pixel (itk::ExceptionObject on
// Update).  ToITKImage and ToVTKImage are the one-call forms.
#ifndef VTKDATAMANAGEMENT_ITKVTKIMAGEBRIDGE_H
#define VTKDATAMANAGEMENT_ITKVTKIMAGEBRIDGE_H

#include <itkImportImageContainer.h>
#include <itkVTKImageExport.h>
#include <itkVTKImageImport.h>

#include <vtkAlgorithmOutput.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkImageExport.h>
#include <vtkImageImport.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

namespace lumivex {

namespace bridge_detail {

// The pixel container of an ITK image whose voxels are the scalars of a VTK
// image: it holds a reference to the VTK array and never frees the voxels.
template <typename TElement>
class VTKArrayPixelContainer : public itk::ImportImageContainer<itk::SizeValueType, TElement> {
public:
  ITK_DISALLOW_COPY_AND_MOVE(VTKArrayPixelContainer);
  using Self = VTKArrayPixelContainer;
  using Superclass = itk::ImportImageContainer<itk::SizeValueType, TElement>;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self)
  itkTypeMacro(VTKArrayPixelContainer, ImportImageContainer);

  void Share(vtkDataArray* array, TElement* first, itk::SizeValueType count)
  {
    this->SetImportPointer(first, count, false);
    Array = array;
  }

protected:
  VTKArrayPixelContainer() = default;
  ~VTKArrayPixelContainer() override = default;

private:
  vtkSmartPointer<vtkDataArray> Array;
};

// Hands every callback of an export side (VTK's or ITK's) to an import side
// of the other library: both name them alike.
template <typename Importer, typename Exporter>
void ConnectCallbacks(Importer* importer, Exporter* exporter)
{
  importer->SetUpdateInformationCallback(exporter->GetUpdateInformationCallback());
  importer->SetPipelineModifiedCallback(exporter->GetPipelineModifiedCallback());
  importer->SetWholeExtentCallback(exporter->GetWholeExtentCallback());
  importer->SetSpacingCallback(exporter->GetSpacingCallback());
  importer->SetOriginCallback(exporter->GetOriginCallback());
  importer->SetDirectionCallback(exporter->GetDirectionCallback());
  importer->SetScalarTypeCallback(exporter->GetScalarTypeCallback());
  importer->SetNumberOfComponentsCallback(exporter->GetNumberOfComponentsCallback());
  importer->SetPropagateUpdateExtentCallback(exporter->GetPropagateUpdateExtentCallback());
  importer->SetUpdateDataCallback(exporter->GetUpdateDataCallback());
  importer->SetDataExtentCallback(exporter->GetDataExtentCallback());
  importer->SetBufferPointerCallback(exporter->GetBufferPointerCallback());
  importer->SetCallbackUserData(exporter->GetCallbackUserData());
}

}  // namespace bridge_detail

template <typename TImage>
class VTKImageToITKImage {
public:
  using ImageType = TImage;
  using ImporterType = itk::VTKImageImport<TImage>;

  VTKImageToITKImage()
      : Exporter(vtkSmartPointer<vtkImageExport>::New()), Importer(ImporterType::New())
  {
    bridge_detail::ConnectCallbacks(Importer.GetPointer(), Exporter.Get());
    Importer->SetDirectionCallback(&DirectionOrIdentity);
  }
  VTKImageToITKImage(const VTKImageToITKImage&) = delete;
  VTKImageToITKImage& operator=(const VTKImageToITKImage&) = delete;

  void SetInputData(vtkImageData* image) { Exporter->SetInputData(image); }
  void SetInputConnection(vtkAlgorithmOutput* port) { Exporter->SetInputConnection(port); }

  // Pulls the whole VTK image through; throws itk::ExceptionObject when the
  // import side refuses it (scalar type, components) or there is no input.
  void Update()
  {
    if (Exporter->GetNumberOfInputConnections(0) == 0)
      itkGenericExceptionMacro(<< "VTKImageToITKImage: no VTK image to convert");
    Importer->UpdateLargestPossibleRegion();
  }

  // The import side's output: its voxels are the VTK input's scalars.
  TImage* GetOutput() { return Importer->GetOutput(); }

  // After Update: a new ITK image with the output's information and voxels,
  // not connected to the bridge, which keeps the VTK scalars alive itself.
  typename TImage::Pointer TakeOutput()
  {
    using Container = bridge_detail::VTKArrayPixelContainer<typename TImage::PixelType>;
    TImage* imported = Importer->GetOutput();
    auto image = TImage::New();
    image->CopyInformation(imported);
    image->SetBufferedRegion(imported->GetBufferedRegion());
    image->SetRequestedRegion(imported->GetRequestedRegion());
    auto container = Container::New();
    vtkImageData* input = Exporter->GetInput();
    container->Share(input ? input->GetPointData()->GetScalars() : nullptr, imported->GetBufferPointer(),
        imported->GetPixelContainer()->Size());
    image->SetPixelContainer(container);
    return image;
  }

  vtkImageExport* GetExporter() { return Exporter; }
  ImporterType* GetImporter() { return Importer; }

private:
  // VTK 9.1 pipelines do not always carry a direction (an image filter's
  // output may have none, and the export then answers none): the identity.
  static double* DirectionOrIdentity(void* exporter)
  {
    static double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double* direction = static_cast<vtkImageExport*>(exporter)->GetDataDirection();
    return direction ? direction : identity;
  }

  vtkSmartPointer<vtkImageExport> Exporter;
  typename ImporterType::Pointer Importer;
};

template <typename TImage>
class ITKImageToVTKImage {
public:
  using ImageType = TImage;
  using ExporterType = itk::VTKImageExport<TImage>;

  ITKImageToVTKImage()
      : Exporter(ExporterType::New()), Importer(vtkSmartPointer<vtkImageImport>::New())
  {
    bridge_detail::ConnectCallbacks(Importer.Get(), Exporter.GetPointer());
  }
  ITKImageToVTKImage(const ITKImageToVTKImage&) = delete;
  ITKImageToVTKImage& operator=(const ITKImageToVTKImage&) = delete;

  void SetInput(const TImage* image) { Exporter->SetInput(image); }

  // Pulls the whole ITK image through; ITK's exceptions pass to the caller.
  void Update()
  {
    if (Exporter->GetInput() == nullptr)
      itkGenericExceptionMacro(<< "ITKImageToVTKImage: no ITK image to convert");
    Importer->UpdateWholeExtent();
  }

  // The import side's output: its scalars are the ITK input's buffer.
  vtkImageData* GetOutput() { return Importer->GetOutput(); }

  ExporterType* GetExporter() { return Exporter; }
  vtkImageImport* GetImporter() { return Importer; }

private:
  typename ExporterType::Pointer Exporter;
  vtkSmartPointer<vtkImageImport> Importer;
};

// The VTK image as an ITK image sharing its scalars (kept alive by the ITK
// image).  Throws itk::ExceptionObject as VTKImageToITKImage::Update.
template <typename TImage>
typename TImage::Pointer ToITKImage(vtkImageData* image)
{
  VTKImageToITKImage<TImage> bridge;
  bridge.SetInputData(image);
  bridge.Update();
  return bridge.TakeOutput();
}

// A VTK copy of the ITK image, independent of it.
template <typename TImage>
vtkSmartPointer<vtkImageData> ToVTKImage(const TImage* image)
{
  ITKImageToVTKImage<TImage> bridge;
  bridge.SetInput(image);
  bridge.Update();
  auto copy = vtkSmartPointer<vtkImageData>::New();
  copy->DeepCopy(bridge.GetOutput());
  return copy;
}

}  // namespace lumivex

#endif
