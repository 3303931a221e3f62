// Base of the image views (2-D slice view, 3-D view): the image shown, its
// lookup table, window and level, zoom, the current point in world
// coordinates, a label mask, the extra datasets shown with their actors, a
// colour bar, and the flags saying which changes a view accepts from its
// parent.  The Sync* operations apply one change to this view and pass it
// down the link graph to the views that accept it; the view they are called
// on is changed but not rendered (the caller renders it), the linked views
// reached are rendered.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE_H
#define LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE_H

#include "vtkRenderingAddOn/vtkSynchronizedView.h"

#include <vtkCommand.h>

#include <string>
#include <vector>

class vtkActor;
class vtkDataSet;
class vtkImageData;
class vtkLookupTable;
class vtkProperty;
class vtkScalarBarActor;
class vtkScalarsToColors;
class vtkAbstractTransform;
class vtkThreadedImageAlgorithm;

class vtkViewImage : public vtkSynchronizedView
{
public:
  static vtkViewImage* New();
  vtkTypeMacro(vtkViewImage, vtkSynchronizedView)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Events fired on the view, without call data.
  enum ViewEvents
  {
    CurrentPointChangedEvent = vtkCommand::UserEvent + 1,
    WindowLevelChangedEvent = vtkCommand::UserEvent + 2,
    ZoomChangedEvent = vtkCommand::UserEvent + 3
  };

  // Orientations: 0 sagittal (normal to x), 1 coronal (y), 2 axial (z).
  enum Orientation { SAGITTAL = 0, CORONAL = 1, AXIAL = 2 };

  virtual void GetCurrentVoxelCoordinates(int out[3]);
  // The first component of the voxel under the current point; -1 without an
  // image, outside the image or for a scalar type not shown.
  virtual double GetCurrentPointDoubleValue();
  virtual void UpdatePosition() {}
  virtual vtkImageData* GetImage() { return this->Image; }
  virtual void SetImage(vtkImageData* image);
  virtual void Update() {}
  virtual void SetTransform(vtkAbstractTransform* transform);
  virtual vtkAbstractTransform* GetTransform() { return this->Transform; }
  virtual vtkScalarBarActor* GetScalarBar() { return this->ScalarBar; }
  virtual void SetLookupTable(vtkScalarsToColors* table);
  virtual vtkScalarsToColors* GetLookupTable() { return this->LookupTable; }
  virtual void SetWindow(double window);
  virtual double GetWindow() { return this->Window; }
  virtual void SetLevel(double level);
  virtual double GetLevel() { return this->Level; }
  // Told when a drag of the window and level starts and ends in a linked
  // view: work needed only for what the view does not show may wait for the
  // end.  Views have none by default.
  virtual void SetWindowLevelDragging(bool) {}
  virtual void SetZoom(double zoom);
  virtual double GetZoom() { return this->Zoom; }
  virtual void SetSlice(int) {}
  virtual void SetCurrentPoint(const double point[3]);
  void SetCurrentPoint(double x, double y, double z)
  {
    const double p[3] = { x, y, z };
    this->SetCurrentPoint(p);
  }
  virtual const double* GetCurrentPoint() { return this->CurrentPoint; }
  virtual double GetColorWindow() { return -1.0; }
  virtual double GetColorLevel() { return -1.0; }
  virtual void SetWindowLevelFrom(vtkViewImage* other);
  virtual void ResetWindowLevel();
  virtual void ResetCurrentPoint();
  virtual void ResetZoom();
  virtual void Reset();
  vtkSetMacro(LinkWindowLevel, bool)
  virtual bool GetLinkWindowLevel() { return this->LinkWindowLevel; }
  vtkSetMacro(LinkPosition, bool)
  virtual bool GetLinkPosition() { return this->LinkPosition; }
  vtkSetMacro(LinkZoom, bool)
  virtual bool GetLinkZoom() { return this->LinkZoom; }
  vtkSetMacro(Shift, double)
  virtual double GetShift() { return this->Shift; }
  vtkSetMacro(Scale, double)
  virtual double GetScale() { return this->Scale; }
  virtual const char* GetImageDescription() { return this->ImageDescription.c_str(); }
  virtual void SetImageDescription(const char* text) { this->ImageDescription = text ? text : ""; }
  virtual void SetMaskImage(vtkImageData* mask, vtkLookupTable* table);
  virtual vtkImageData* GetMaskImage() { return this->MaskImage; }
  virtual vtkLookupTable* GetMaskLookupTable() { return this->MaskLookupTable; }
  virtual void RemoveMaskImage() {}
  virtual void SetOverlappingImage(vtkImageData*) {}
  virtual vtkActor* AddDataSet(vtkDataSet* dataset, vtkProperty* property = nullptr);
  virtual void RemoveDataSet(vtkDataSet* dataset);
  virtual void RemoveAllDataSets();
  virtual bool HasDataSet(vtkDataSet* dataset);
  virtual void ColorDataSetByArray(vtkDataSet* dataset, const char* arrayName,
                                   vtkScalarsToColors* table);
  virtual void SetDataSetColorByCells(vtkDataSet* dataset, bool byCells);
  vtkSetMacro(WindowLevelPercentage, double)
  virtual double GetWindowLevelPercentage() { return this->WindowLevelPercentage; }
  // Holds the image (one reference) without updating anything else.
  virtual void RegisterImage(vtkImageData* image);

  void Initialize() override;
  // The renderer is emptied: the datasets whose actors it held leave the
  // dataset list with them.
  void Uninitialize() override;

  // Moves the current point to a slice of the given orientation.
  void SetSliceOfOrientation(int orientation, int slice);

  // Positions, voxels and slices.
  double GetWholeMinPosition(int axis);
  double GetWholeMaxPosition(int axis);
  int GetVoxelIndexOfPosition(const double point[3], int orientation);
  void GetVoxelCoordinates(const double point[3], int out[3]);
  int GetSliceForOrientation(int orientation);
  void GetPositionForSlice(int slice, int orientation, double out[3]);
  static int GetAxisOfOrientation(int orientation);

  vtkActor* FindDataSetActor(vtkDataSet* dataset);
  vtkDataSet* FindActorDataSet(vtkActor* actor);

  // Synchronizing operations.
  void SyncSetCurrentPoint(const double point[3]);
  void SyncSetSlice(int orientation, int slice);
  void SyncResetCurrentPoint();
  void SyncSetWindow(double window);
  void SyncSetLevel(double level);
  void SyncSetWindowLevelDragging(bool dragging);
  void SyncResetWindowLevel();
  void SyncSetZoom(double zoom);
  void SyncResetZoom();
  vtkActor* SyncAddDataSet(vtkDataSet* dataset, vtkProperty* property = nullptr);
  void SyncRemoveDataSet(vtkDataSet* dataset);
  void SyncSetMaskImage(vtkImageData* mask, vtkLookupTable* table);

protected:
  vtkViewImage();
  ~vtkViewImage() override;

  // Which link flag a synchronizing pass reads on each child.
  enum class Link { Position, WindowLevel, Zoom, Any };
  // Steps 3 to 5 of every synchronizing pass: marks this view, calls
  // `onChild` on each image-view child that accepts the change, renders it
  // when asked, and clears the mark.
  template <typename F>
  void PassToChildren(Link link, bool renderChildren, F onChild);

  // The filters that colour and cut the slices shown work on a slice at a
  // time, again at every window/level step: on the calling thread they
  // finish sooner, and cost less processor time, than split over the
  // thread pool, whose workers keep spinning after each short job.
  static void RunOnCallingThread(vtkThreadedImageAlgorithm* filter);

  // The pair of lists: the dataset at index i is shown by the actor at i.
  std::vector<vtkDataSet*> DataSetList;
  std::vector<vtkActor*> ActorList;

  vtkImageData* Image = nullptr;
  vtkImageData* MaskImage = nullptr;
  vtkLookupTable* MaskLookupTable = nullptr;
  double CurrentPoint[3] = { 0.0, 0.0, 0.0 };
  vtkAbstractTransform* Transform = nullptr;
  vtkScalarsToColors* LookupTable = nullptr;
  vtkScalarBarActor* ScalarBar = nullptr;
  bool LinkWindowLevel = true;
  bool LinkPosition = true;
  bool LinkZoom = false;
  double Scale = 1.0;
  double Shift = 0.0;
  double Window = 255.0;
  double Level = 128.0;
  double Zoom = 1.0;
  std::string ImageDescription;
  double WindowLevelPercentage = 0.1;

private:
  vtkViewImage(const vtkViewImage&) = delete;
  void operator=(const vtkViewImage&) = delete;
};

#endif
