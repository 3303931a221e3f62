// The surface of one label of a label image, as an actor: the label's
// voxels are thresholded out of the image, contoured half a unit below the
// label value, smoothed and decimated.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKIMAGETOISOSURFACE_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKIMAGETOISOSURFACE_H

#include <vtkObject.h>

class vtkActor;
class vtkContourFilter;
class vtkDecimatePro;
class vtkExtractVOI;
class vtkImageCast;
class vtkImageData;
class vtkImageThreshold;
class vtkPolyDataMapper;
class vtkSmoothPolyDataFilter;

class vtkImageToIsosurface : public vtkObject
{
public:
  static vtkImageToIsosurface* New();
  vtkTypeMacro(vtkImageToIsosurface, vtkObject)
  static const char* GetRevisionText() { return "vtkImageToIsosurface $Revision: 477 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetInput(vtkImageData* image);
  virtual vtkImageData* GetInput() { return this->Input; }

  // Label v is kept (as v, the rest 0) and contoured at v - 0.5; the actor
  // takes the colour (c0, c1, c2) and the opacity c3.
  void SetParameters(int label, const double colour[4]);

  // Restricts the work to a sub-extent of the input that holds every voxel
  // of the label and one voxel around it (clamped to the image); the
  // surface is the same as over the whole image.  Off by default.
  void SetCropExtent(const int extent[6]);
  void CropOff() { this->Crop = false; }

  // Runs the pipeline from the input to the actor; without an input nothing
  // happens.
  void Update();

  vtkActor* GetActor() { return this->Actor; }
  vtkImageThreshold* GetThreshold() { return this->Threshold; }
  vtkContourFilter* GetContour() { return this->Contour; }
  vtkSmoothPolyDataFilter* GetSmoother() { return this->Smoother; }
  vtkDecimatePro* GetDecimator() { return this->Decimator; }
  vtkPolyDataMapper* GetMapper() { return this->Mapper; }

protected:
  vtkImageToIsosurface();
  ~vtkImageToIsosurface() override;

  vtkImageData* Input = nullptr;
  vtkExtractVOI* Cropper = nullptr;
  vtkImageCast* Cast = nullptr;
  vtkImageThreshold* Threshold = nullptr;
  vtkContourFilter* Contour = nullptr;
  vtkSmoothPolyDataFilter* Smoother = nullptr;
  vtkDecimatePro* Decimator = nullptr;
  vtkPolyDataMapper* Mapper = nullptr;
  vtkActor* Actor = nullptr;
  bool Crop = false;
  int CropExtent[6] = { 0, -1, 0, -1, 0, -1 };

private:
  vtkImageToIsosurface(const vtkImageToIsosurface&) = delete;
  void operator=(const vtkImageToIsosurface&) = delete;
};

#endif
