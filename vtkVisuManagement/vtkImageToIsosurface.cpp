/*
 * Turns one label of an image into a renderable actor through a chain of VTK filters. The
 * constructor links everything from the float cast to the mapper once, SetParameters sets the
 * label and look, and Update connects the image, cropped or whole, to the cast and runs the chain.
 * SetInput and SetParameters may come in either order, but both belong before Update.
 */
#include "vtkVisuManagement/vtkImageToIsosurface.h"

#include <vtkActor.h>
#include <vtkContourFilter.h>
#include <vtkDecimatePro.h>
#include <vtkExtractVOI.h>
#include <vtkImageCast.h>
#include <vtkImageData.h>
#include <vtkImageThreshold.h>
#include <vtkObjectFactory.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkSmoothPolyDataFilter.h>

#include <algorithm>

vtkObjectFactoryNewMacro(vtkImageToIsosurface);

vtkImageToIsosurface::vtkImageToIsosurface()
{
  this->Cropper = vtkExtractVOI::New();
  this->Cast = vtkImageCast::New();
  // Float scalars can hold the half-unit limits that SetParameters uses for the threshold and the
  // contour.
  this->Cast->SetOutputScalarTypeToFloat();
  this->Threshold = vtkImageThreshold::New();
  this->Threshold->SetInputConnection(this->Cast->GetOutputPort());
  // With both replacements on, the contour filter sees just two values, so neighbouring labels
  // cannot bend the surface.
  this->Threshold->ReplaceInOn();
  this->Threshold->ReplaceOutOn();
  this->Contour = vtkContourFilter::New();
  this->Contour->SetInputConnection(this->Threshold->GetOutputPort());
  // Without scalars on the surface, the mapper shows the actor's own colour instead of mapping
  // scalars to colours.
  this->Contour->ComputeScalarsOff();
  this->Smoother = vtkSmoothPolyDataFilter::New();
  this->Smoother->SetInputConnection(this->Contour->GetOutputPort());
  this->Smoother->SetNumberOfIterations(200);
  this->Decimator = vtkDecimatePro::New();
  this->Decimator->SetInputConnection(this->Smoother->GetOutputPort());
  // Aims to remove 90 percent of the triangles, for example 10000 down to about 1000.
  this->Decimator->SetTargetReduction(0.9);
  this->Mapper = vtkPolyDataMapper::New();
  this->Mapper->SetInputConnection(this->Decimator->GetOutputPort());
  this->Actor = vtkActor::New();
  vtkProperty* property = this->Actor->GetProperty();
  property->SetAmbient(0.1);
  property->SetDiffuse(0.6);
  property->SetSpecularPower(10);
  property->SetInterpolationToGouraud();
}

vtkImageToIsosurface::~vtkImageToIsosurface()
{
  // Each Delete gives up only this object's reference; an actor still held by a renderer lives on.
  this->Actor->Delete();
  this->Mapper->Delete();
  this->Decimator->Delete();
  this->Smoother->Delete();
  this->Contour->Delete();
  this->Threshold->Delete();
  this->Cast->Delete();
  this->Cropper->Delete();
  if (this->Input) this->Input->UnRegister(this);
}

void vtkImageToIsosurface::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Input: " << static_cast<void*>(this->Input) << "\n";
}

void vtkImageToIsosurface::SetInput(vtkImageData* image)
{
  vtkDebugMacro(<< this->GetClassName() << " (" << this << "): setting Input to " << image);
  if (image == this->Input) return;
  // The new image is registered before the old one is released, so it cannot be destroyed in
  // between.
  if (image) image->Register(this);
  if (this->Input) this->Input->UnRegister(this);
  this->Input = image;
  this->Modified();
}

void vtkImageToIsosurface::SetParameters(int label, const double colour[4])
{
  // For label 3 the band is 2.5 to 3.5 and the contour lies at 2.5, so between a 0 voxel and a 3
  // voxel the surface sits 2.5 / 3, about 83 percent, of the way towards the label. For label 1 it
  // is halfway.
  const double v = label;
  this->Threshold->ThresholdBetween(v - 0.5, v + 0.5);
  this->Threshold->SetInValue(v);
  this->Threshold->SetOutValue(0);
  this->Contour->SetNumberOfContours(1);
  this->Contour->SetValue(0, v - 0.5);
  this->Actor->GetProperty()->SetColor(colour[0], colour[1], colour[2]);
  this->Actor->GetProperty()->SetOpacity(colour[3]);
}

void vtkImageToIsosurface::SetCropExtent(const int extent[6])
{
  std::copy(extent, extent + 6, this->CropExtent);
  this->Crop = true;
  this->Modified();
}

void vtkImageToIsosurface::Update()
{
  if (!this->Input) return;
  if (this->Crop)
  {
    // The cast's input is set again on each call, so turning cropping on or off takes effect at
    // the next Update.
    this->Cropper->SetInputData(this->Input);
    this->Cropper->SetVOI(this->CropExtent);
    this->Cast->SetInputConnection(this->Cropper->GetOutputPort());
  }
  else
  {
    this->Cast->SetInputData(this->Input);
  }
  this->Mapper->Update();
  // The actor has no mapper, and so draws nothing, until the first Update with an input.
  this->Actor->SetMapper(this->Mapper);
}
