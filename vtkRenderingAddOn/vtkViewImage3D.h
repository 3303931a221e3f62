// The 3-D view: the view's image either volume rendered (mode 0), with a box
// widget that cuts a box-shaped hole into the volume, or as three orthogonal
// slices through the current point (mode 1, the initial mode).  A second
// image can be blended over the slices and the volume; other datasets are
// shown by their outer surface with normals.
//
// The volume mapper is chosen when an image arrives: GPU ray casting when the
// window renders on graphics hardware that supports the volume property,
// else fixed-point ray casting (the faster one on a software rasterizer).
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE3D_H
#define LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE3D_H

#include "vtkRenderingAddOn/vtkViewImage.h"

#include <vtkCommand.h>

#include <array>
#include <vector>

class vtkBoxWidget;
class vtkColorTransferFunction;
class vtkImageActor;
class vtkImageBlend;
class vtkImageMapToColors;
class vtkPiecewiseFunction;
class vtkPlane;
class vtkPlaneWidget;
class vtkVolume;
class vtkVolumeMapper;
class vtkVolumeProperty;

// Turns the box of the box widget that calls it into the cropping planes of
// its volume mapper, clamped to the mapper's bounds.
class vtkImage3DCroppingBoxCallback : public vtkCommand
{
public:
  static vtkImage3DCroppingBoxCallback* New() { return new vtkImage3DCroppingBoxCallback; }
  void Execute(vtkObject* caller, unsigned long event, void* callData) override;
  void SetVolumeMapper(vtkVolumeMapper* mapper) { this->VolumeMapper = mapper; }
  vtkVolumeMapper* GetVolumeMapper() { return this->VolumeMapper; }

private:
  vtkVolumeMapper* VolumeMapper = nullptr; // not held
};

// Copies the plane of its plane widget into Plane when run.
class vtkDataSet3DCroppingPlaneCallback : public vtkCommand
{
public:
  static vtkDataSet3DCroppingPlaneCallback* New() { return new vtkDataSet3DCroppingPlaneCallback; }
  void Execute(vtkObject* caller, unsigned long event, void* callData) override;
  void SetPlaneWidget(vtkPlaneWidget* widget) { this->PlaneWidget = widget; }
  vtkPlaneWidget* GetPlaneWidget() { return this->PlaneWidget; }
  vtkPlane* GetPlane() { return this->Plane; }

protected:
  vtkDataSet3DCroppingPlaneCallback();
  ~vtkDataSet3DCroppingPlaneCallback() override;

private:
  vtkPlaneWidget* PlaneWidget = nullptr; // not held
  vtkPlane* Plane = nullptr;             // owned
};

class vtkViewImage3D : public vtkViewImage
{
public:
  static vtkViewImage3D* New();
  vtkTypeMacro(vtkViewImage3D, vtkViewImage)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  enum RenderingModes { VOLUME_RENDERING = 0, PLANAR_RENDERING = 1 };

  virtual void SetRenderingModeToThreePlanes();
  virtual void SetRenderingModeToVolume();
  virtual int GetRenderingMode() { return this->RenderingMode; }
  virtual void ResetCameraView();
  virtual void SetCameraPosition(double x, double y, double z);
  virtual void SetCameraFocalPoint(double x, double y, double z);
  virtual void SetCameraViewUp(double x, double y, double z);
  virtual bool GetVisibility() { return this->Visibility; }
  virtual bool GetBoxWidgetVisibility() { return this->BoxWidgetVisibility; }
  virtual vtkDataSet3DCroppingPlaneCallback* GetDataSetCallback() { return this->DataSetCallback; }
  virtual vtkImageData* GetOverlappingImage() { return this->OverlappingImage; }
  virtual void RemoveOverlappingImage();
  virtual vtkVolume* GetVolumeActor()
  {
    this->MakePendingColorPoints();
    return this->VolumeActor;
  }
  virtual vtkImageActor* GetActorAxial() { return this->ActorAxial; }
  virtual vtkImageActor* GetActorSagittal() { return this->ActorSagittal; }
  virtual vtkImageActor* GetActorCoronal() { return this->ActorCoronal; }
  virtual vtkPlaneWidget* GetPlaneWidget() { return this->PlaneWidget; }
  virtual vtkVolumeProperty* GetVolumeProperty()
  {
    this->MakePendingColorPoints();
    return this->VolumeProperty;
  }
  virtual vtkBoxWidget* GetBoxWidget() { return this->BoxWidget; }
  virtual int GetShowAxial() { return this->ShowAxial; }
  virtual void ShowAxialOn() { this->SetShowFlag(this->ShowAxial, 1); }
  virtual void ShowAxialOff() { this->SetShowFlag(this->ShowAxial, 0); }
  virtual int GetShowCoronal() { return this->ShowCoronal; }
  virtual void ShowCoronalOn() { this->SetShowFlag(this->ShowCoronal, 1); }
  virtual void ShowCoronalOff() { this->SetShowFlag(this->ShowCoronal, 0); }
  virtual int GetShowSagittal() { return this->ShowSagittal; }
  virtual void ShowSagittalOn() { this->SetShowFlag(this->ShowSagittal, 1); }
  virtual void ShowSagittalOff() { this->SetShowFlag(this->ShowSagittal, 0); }
  // Shows a dataset again through a new surface pipeline, with the same
  // property, so that the surface carries the dataset's current arrays.
  virtual void RebuildDataSet(vtkDataSet* dataset);

  // 0 volume rendering, 1 three slices; any other value is refused.
  void SetRenderingMode(int mode);
  void SetBoxWidgetVisibility(bool visible);

  void SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor) override;
  void UpdatePosition() override;
  void SetImage(vtkImageData* image) override;
  void SetLookupTable(vtkScalarsToColors* table) override;
  void SetWindow(double window) override;
  void SetLevel(double level) override;
  double GetColorWindow() override { return this->Window; }
  double GetColorLevel() override { return this->Level; }
  void SetOverlappingImage(vtkImageData* image) override;
  // While a linked 2-D view drags the window and level, the volume's colour
  // points wait as long as the volume is not drawn: they are made when the
  // drag ends, when the volume is shown, or when the function, the volume
  // property or the volume is asked for.
  void SetWindowLevelDragging(bool dragging) override;
  vtkActor* AddDataSet(vtkDataSet* dataset, vtkProperty* property = nullptr) override;
  void ColorDataSetByArray(vtkDataSet* dataset, const char* arrayName,
                           vtkScalarsToColors* table) override;
  void Initialize() override;

  // The mapper that draws the volume now (fixed-point or GPU ray casting).
  vtkVolumeMapper* GetVolumeMapper() { return this->VolumeMapper; }
  vtkPiecewiseFunction* GetOpacityFunction() { return this->OpacityFunction; }
  vtkColorTransferFunction* GetColorFunction()
  {
    this->MakePendingColorPoints();
    return this->ColorFunction;
  }
  vtkImageMapToColors* GetSliceColorMapper(int i) { return this->SliceColorMapper[i]; }
  vtkImage3DCroppingBoxCallback* GetCroppingBoxCallback() { return this->CroppingBoxCallback; }

protected:
  vtkViewImage3D();
  ~vtkViewImage3D() override;

  // Lookup-table ranges, colour points and opacity points from the stored
  // window and level.
  void UpdateWindowLevel();
  void SetShowFlag(int& flag, int value);
  // Makes the colour points left waiting, if any.
  void MakePendingColorPoints();
  // Picks the mapper for the window as it is now and moves the cropping
  // state and the callback over to it.
  void ChooseVolumeMapper();
  std::array<vtkImageBlend*, 4> AllBlends()
  {
    return { this->SliceBlend[0], this->SliceBlend[1], this->SliceBlend[2], this->VolumeBlend };
  }
  // Slice actors fed by the image (unsigned char) or their colour mappers.
  void ConnectSlicesToImage();

  vtkImageData* OverlappingImage = nullptr; // not held
  vtkVolumeMapper* VolumeMapper = nullptr;
  vtkVolumeProperty* VolumeProperty = nullptr;
  vtkVolume* VolumeActor = nullptr;
  vtkPiecewiseFunction* OpacityFunction = nullptr;
  vtkColorTransferFunction* ColorFunction = nullptr;
  vtkImageMapToColors* SliceColorMapper[3] = { nullptr, nullptr, nullptr };
  vtkImageActor* ActorSagittal = nullptr;
  vtkImageActor* ActorCoronal = nullptr;
  vtkImageActor* ActorAxial = nullptr;
  vtkBoxWidget* BoxWidget = nullptr;
  bool BoxWidgetVisibility = true;
  bool Visibility = true;
  vtkPlaneWidget* PlaneWidget = nullptr;
  vtkImage3DCroppingBoxCallback* CroppingBoxCallback = nullptr;
  vtkDataSet3DCroppingPlaneCallback* DataSetCallback = nullptr;
  vtkImageBlend* SliceBlend[3] = { nullptr, nullptr, nullptr };
  vtkImageBlend* VolumeBlend = nullptr;
  int RenderingMode = PLANAR_RENDERING;
  int ShowAxial = 1;
  int ShowCoronal = 1;
  int ShowSagittal = 1;
  int FirstImage = 1;
  // What the colour points were last made or left waiting from (table, its
  // time, range) and the points' own time: a drag step that sets the window
  // and then an unchanged level refills them once.
  vtkLookupTable* ColorPointsTable = nullptr; // not held, only compared
  vtkMTimeType ColorPointsTableTime = 0;
  vtkMTimeType ColorPointsTime = 0;
  double ColorPointsRange[2] = { 0.0, 0.0 };
  // The colours of the points left waiting (taken from the table when its
  // range was set) and whether there are such points.
  std::vector<double> PendingColours;
  bool ColorPointsPending = false;
  bool WindowLevelDragging = false;

private:
  vtkViewImage3D(const vtkViewImage3D&) = delete;
  void operator=(const vtkViewImage3D&) = delete;
};

#endif
