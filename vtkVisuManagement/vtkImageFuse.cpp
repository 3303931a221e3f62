/*
 * Fuses two images by running a small pipeline of owned VTK filters and handing on its result.
 * Changing an input with SetInput or toggling a mapping flag rewires that pipeline through
 * BuildPipeline, while the blend opacity and the tile counts are pushed into it only when data is
 * requested. On an update, RequestInformation declares the output scalars and, for the
 * checkerboard, derives the tile counts from the input geometry; RequestData then runs the blend
 * or the checkerboard. Both are kept wired to the same two ports, so switching FuseMode needs no
 * rewiring.
 */
#include "vtkVisuManagement/vtkImageFuse.h"

#include "vtkVisuManagement/vtkImageClamp.h"
#include "vtkVisuManagement/vtkLookupTables.h"
#include "vox/RoundHalfTowardZero.h"

#include <vtkAlgorithmOutput.h>
#include <vtkGarbageCollector.h>
#include <vtkImageBlend.h>
#include <vtkImageCheckerboard.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkLookupTable.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkTrivialProducer.h>

#include <cmath>

vtkStandardNewMacro(vtkImageFuse);

// Take adopts the reference that each table-creating function returns; plain assignment would add
// a second one and leak the table.
vtkImageFuse::vtkImageFuse()
  : Checkerboard(vtkSmartPointer<vtkImageCheckerboard>::New())
  , Blender(vtkSmartPointer<vtkImageBlend>::New())
  , Clamp1(vtkSmartPointer<vtkImageClamp>::New())
  , Clamp2(vtkSmartPointer<vtkImageClamp>::New())
  , ColorMapper1(vtkSmartPointer<vtkImageMapToColors>::New())
  , ColorMapper2(vtkSmartPointer<vtkImageMapToColors>::New())
  , ColorMap1(vtkSmartPointer<vtkLookupTable>::Take(CreateGrayLookupTable()))
  , ColorMap2(vtkSmartPointer<vtkLookupTable>::Take(CreateColorLookupTable()))
  , UseClamp(1)
  , UseColorMaps(0)
  , FuseMode(1)
  , BlendAlpha(0.5)
  , CheckerAlpha(0.5)
  , NumberOfDivisions{2, 2, 2}
{
  this->Blender->SetBlendModeToNormal();
  for (vtkImageClamp* clamp : {this->Clamp1.Get(), this->Clamp2.Get()})
  {
    // Both clamps get the same type, so RequestInformation can ask Clamp1 alone for the type it
    // declares.
    clamp->SetOutputScalarType(VTK_SHORT);
    clamp->SetClampMinimumValue(0);
    clamp->SetClampMaximumValue(255);
    // In a 256 x 256 x 256 image, 0.01 percent lets each tail leave out about 1677 of the 16777216
    // voxels.
    clamp->SetClampRatio(0.01);
  }
  // RGBA means four unsigned char components, which is what RequestInformation declares when
  // colour maps are on.
  this->ColorMapper1->SetOutputFormatToRGBA();
  this->ColorMapper1->SetLookupTable(this->ColorMap1);
  this->ColorMapper2->SetOutputFormatToRGBA();
  this->ColorMapper2->SetLookupTable(this->ColorMap2);
}

vtkImageFuse::~vtkImageFuse()
{
  this->Checkerboard = nullptr;
  this->Blender = nullptr;
  this->Clamp1 = nullptr;
  this->Clamp2 = nullptr;
  this->ColorMapper1 = nullptr;
  this->ColorMapper2 = nullptr;
  this->ColorMap1 = nullptr;
  this->ColorMap2 = nullptr;
}

void vtkImageFuse::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "FuseMode: " << this->FuseMode << "\n";
  os << indent << "UseClamp: " << this->UseClamp << "\n";
  os << indent << "UseColorMaps: " << this->UseColorMaps << "\n";
  os << indent << "BlendAlpha: " << this->BlendAlpha << "\n";
  os << indent << "CheckerAlpha: " << this->CheckerAlpha << "\n";
  os << indent << "NumberOfDivisions: " << this->NumberOfDivisions[0] << " "
     << this->NumberOfDivisions[1] << " " << this->NumberOfDivisions[2] << "\n";
}

void vtkImageFuse::ReportReferences(vtkGarbageCollector* collector)
{
  this->Superclass::ReportReferences(collector);
  this->Checkerboard.Report(collector, "Checkerboard");
  this->Blender.Report(collector, "Blender");
  this->Clamp1.Report(collector, "Clamp1");
  this->Clamp2.Report(collector, "Clamp2");
  this->ColorMapper1.Report(collector, "ColorMapper1");
  this->ColorMapper2.Report(collector, "ColorMapper2");
}

int vtkImageFuse::FillInputPortInformation(int port, vtkInformation* info)
{
  if (!this->Superclass::FillInputPortInformation(port, info))
    return 0;
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkImageData");
  // Repeatable lets port 0 hold both images as separate connections, which SetInput and
  // BuildPipeline count on.
  info->Set(vtkAlgorithm::INPUT_IS_REPEATABLE(), 1);
  return 1;
}

void vtkImageFuse::SetInput(int index, vtkDataObject* image)
{
  if (index < 0)
  {
    vtkErrorMacro("SetInput: index " << index << " is negative.");
    return;
  }
  // SetNthInputConnection refuses an index beyond the current count, so the port grows first.
  // SetInput(1, image) on a fresh filter leaves connection 0 empty until the first image arrives.
  if (this->GetNumberOfInputConnections(0) <= index)
    this->SetNumberOfInputConnections(0, index + 1);
  if (image)
  {
    // The connection keeps its own reference to the producer, which therefore outlives this scope.
    vtkNew<vtkTrivialProducer> producer;
    producer->SetOutput(image);
    this->SetNthInputConnection(0, index, producer->GetOutputPort());
  }
  else
  {
    this->SetNthInputConnection(0, index, nullptr);
  }
  this->BuildPipeline();
}

void vtkImageFuse::ReplaceNthInputConnection(int idx, vtkAlgorithmOutput* input)
{
  const int count = this->GetNumberOfInputConnections(0);
  if (idx < 0 || idx >= count)
  {
    vtkErrorMacro("Attempt to replace connection idx " << idx << " of input port " << 0
                                                       << ", which has only " << count
                                                       << " connections.");
    return;
  }
  if (!input || !input->GetProducer())
  {
    vtkErrorMacro("Attempt to replace connection index "
                  << idx << " for input port " << 0 << " with "
                  << (!input ? "a null input." : "an input with no producer."));
    return;
  }
  // The internal filters keep the ports they got from the last BuildPipeline, so they read the new
  // producer only once that is called again.
  this->SetNthInputConnection(0, idx, input);
}

void vtkImageFuse::UseClampOn()
{
  // The choice of ports is made in BuildPipeline and not during an update, so each flag change has
  // to rewire. While colour maps are on, this flag leaves the wiring as it is.
  this->UseClamp = 1;
  this->BuildPipeline();
}

void vtkImageFuse::UseClampOff()
{
  this->UseClamp = 0;
  this->BuildPipeline();
}

void vtkImageFuse::UseColorMapsOn()
{
  this->UseColorMaps = 1;
  this->BuildPipeline();
}

void vtkImageFuse::UseColorMapsOff()
{
  // The wiring falls back to the clamps if UseClamp is still set, otherwise to the raw inputs.
  this->UseColorMaps = 0;
  this->BuildPipeline();
}

void vtkImageFuse::SetBlendAlpha(double alpha)
{
  // RequestData hands the value to the blend filter. The wiring does not depend on it, so no
  // rebuild is needed.
  this->BlendAlpha = alpha;
  this->Modified();
}

vtkLookupTable* vtkImageFuse::GetColorMap1()
{
  return this->ColorMap1;
}

vtkLookupTable* vtkImageFuse::GetColorMap2()
{
  return this->ColorMap2;
}

void vtkImageFuse::BuildPipeline()
{
  const int count = this->GetNumberOfInputConnections(0);
  // A missing connection or data that is not a vtkImageData gives null here, and the early return
  // then keeps the earlier wiring.
  vtkImageData* first = count >= 1 ? vtkImageData::SafeDownCast(this->GetInputDataObject(0, 0)) : nullptr;
  vtkImageData* second = count >= 2 ? vtkImageData::SafeDownCast(this->GetInputDataObject(0, 1)) : nullptr;
  if (!first || !second)
    return;

  // The internal filters read the images through the producers of this
  // filter's own connections, so an upstream filter stays in the pipeline.
  vtkAlgorithmOutput* port1 = this->GetInputConnection(0, 0);
  vtkAlgorithmOutput* port2 = this->GetInputConnection(0, 1);
  if (this->UseColorMaps)
  {
    this->ColorMapper1->SetInputConnection(port1);
    this->ColorMapper2->SetInputConnection(port2);
    port1 = this->ColorMapper1->GetOutputPort();
    port2 = this->ColorMapper2->GetOutputPort();
  }
  else if (this->UseClamp)
  {
    this->Clamp1->SetInputConnection(port1);
    this->Clamp2->SetInputConnection(port2);
    port1 = this->Clamp1->GetOutputPort();
    port2 = this->Clamp2->GetOutputPort();
  }
  // SetInputConnection drops all earlier connections of the port before the second image is
  // appended, so repeated rebuilds do not pile up inputs. The order matters: RequestData sets the
  // opacity of index 1, the second image.
  this->Blender->SetInputConnection(0, port1);
  this->Blender->AddInputConnection(0, port2);
  // Unlike the blend, the checkerboard takes its images on two separate ports.
  this->Checkerboard->SetInputConnection(0, port1);
  this->Checkerboard->SetInputConnection(1, port2);
  this->Modified();
}

int vtkImageFuse::RequestInformation(vtkInformation*, vtkInformationVector** inputVector,
                                     vtkInformationVector* outputVector)
{
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  // Without input information blend mode still succeeds, since it needs nothing from the input
  // here; checkerboard mode fails because its tile counts depend on the extent.
  if (!inInfo)
    return this->FuseMode != 0;

  // Declare the scalars the internal pipeline gives, so that consumers see
  // the type of the data they will receive.
  if (this->UseColorMaps)
    vtkDataObject::SetPointDataActiveScalarInfo(outInfo, VTK_UNSIGNED_CHAR, 4);
  else if (this->UseClamp)
    vtkDataObject::SetPointDataActiveScalarInfo(outInfo, this->Clamp1->GetOutputScalarType(), -1);

  if (this->FuseMode != 0)
    return 1;

  // The geometry comes from the pipeline information rather than the data,
  // which an upstream filter has not produced yet at this stage.
  int extent[6];
  double spacing[3];
  inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
  if (inInfo->Has(vtkDataObject::SPACING()))
    inInfo->Get(vtkDataObject::SPACING(), spacing);
  else
    spacing[0] = spacing[1] = spacing[2] = 1.0;

  // Finds the axis with the fewest voxels. The strict comparison keeps the first such axis on a
  // tie.
  int reference = 0;
  int smallest = 9999999;
  double physical[3];
  for (int i = 0; i < 3; ++i)
  {
    const int n = extent[2 * i + 1] - extent[2 * i] + 1;
    // Length between the first and last voxel centres, hence n - 1 steps; fabs keeps it positive
    // for a negative spacing.
    physical[i] = (n - 1) * std::fabs(spacing[i]);
    if (n < smallest)
    {
      smallest = n;
      reference = i;
    }
  }
  // Scales the reference axis's tile count by physical length, so that tiles come out about
  // equally long on each axis. With 256 x 256 x 100 voxels, spacing 1, 1, 2 and CheckerAlpha 0.5,
  // the lengths are 255, 255 and 198; z gets 0.5 * 100 = 50 tiles, x and y 255 * 50 / 198, about
  // 64.4 before conversion to int.
  for (int i = 0; i < 3; ++i)
  {
    // One voxel along the reference axis: no finite count exists, and the
    // checkerboard shows the first image alone.
    this->NumberOfDivisions[i] =
      physical[reference] == 0
        ? 0
        : lumivexTruncToInt32(physical[i] * (this->CheckerAlpha * smallest) / physical[reference]);
  }
  return 1;
}

int vtkImageFuse::RequestData(vtkInformation*, vtkInformationVector**,
                              vtkInformationVector* outputVector)
{
  vtkImageData* output = vtkImageData::GetData(outputVector);
  if (!output)
    return 0;

  vtkImageAlgorithm* fuser = this->FuseMode != 0 ? static_cast<vtkImageAlgorithm*>(this->Blender)
                                                 : static_cast<vtkImageAlgorithm*>(this->Checkerboard);
  if (fuser->GetNumberOfInputConnections(0) == 0)
  {
    // Not wired yet (fewer than two images so far): an empty output.
    output->Initialize();
    // Success rather than failure, so that a consumer can update before both images are set.
    return 1;
  }

  // Drop the output's share of the previous result first: the internal
  // filter then finds its arrays unshared and refills them in place instead
  // of allocating new ones at every slider step.
  output->GetPointData()->Initialize();

  if (this->UseColorMaps)
  {
    this->ColorMapper1->Update();
    this->ColorMapper2->Update();
  }
  if (this->FuseMode != 0)
  {
    // Index 1 is the image added second in BuildPipeline; the first keeps the blend's default
    // opacity.
    this->Blender->SetOpacity(1, this->BlendAlpha);
  }
  else
  {
    // These counts come from RequestInformation, which the pipeline runs before this pass.
    this->Checkerboard->SetNumberOfDivisions(this->NumberOfDivisions);
  }
  // Pulls the whole internal chain; stages whose inputs and settings have not changed keep their
  // results.
  fuser->Update();
  vtkImageData* result = fuser->GetOutput();

  // Share the result's arrays instead of copying them.
  output->CopyStructure(result);
  output->SetExtent(result->GetExtent());
  output->GetPointData()->PassData(result->GetPointData());
  output->GetPointData()->Modified();
  output->Modified();
  return 1;
}
