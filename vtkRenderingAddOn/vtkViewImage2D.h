// The two-dimensional slice view: one axial, coronal or sagittal cut through
// the current point, coloured through a window/level lookup table, with a
// two-line cursor, corner texts (image and voxel size, slice, value, window
// and level) and the direction letters on the edges.  Mouse and keys come
// from vtkInteractorStyleImage2D and vtkViewImage2DCommand, which the view
// creates for itself.  Overlays: a label mask, a second image blended over
// the slice, and datasets cut by (or clipped around) the slice.
//
// Pipeline: image -> map to colours -> [blend with a second image] ->
// [blend with the mask] -> reslice -> image actor.  Colour images (unsigned
// char, 3 or 4 components) skip the colour map.  The reslice asks only for
// the shown slice, so a change maps one slice.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE2D_H
#define LUMIVEX_VTKRENDERINGADDON_VTKVIEWIMAGE2D_H

#include "vtkRenderingAddOn/vtkViewImage.h"
#include "vtkRenderingAddOn/vtkViewImage2DCommand.h"

#include <vtkWeakPointer.h>

class vtkAlgorithmOutput;
class vtkBox;
class vtkImageActor;
class vtkImageBlend;
class vtkImageBlendWithMask;
class vtkImageMapToColors;
class vtkImageMapToWindowLevelColors;
class vtkImageReslice;
class vtkLineSource;
class vtkMatrix4x4;
class vtkPlane;
class vtkTrivialProducer;

class vtkViewImage2D : public vtkViewImage
{
public:
  static vtkViewImage2D* New();
  vtkTypeMacro(vtkViewImage2D, vtkViewImage)
  static const char* GetRevisionText() { return "vtkViewImage2D $Revision: 752 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Conventions: 0 radiological (the patient's left on the right of the
  // screen), 1 neurological.
  enum Conventions { RADIOLOGICAL = 0, NEUROLOGICAL = 1 };
  // Style codes of a mouse control.
  enum InteractionStyleCode
  {
    NO_INTERACTION = 0,
    SELECT_INTERACTION = 1,
    WINDOW_LEVEL_INTERACTION = 2,
    NOTIFY_INTERACTION = 3,
    MEASURE_INTERACTION = 4,
    ZOOM_INTERACTION = 5
  };

  // The convention new views take; 0 unless changed.
  static void SetDefaultConventions(int conventions);
  static int GetDefaultConventions();

  virtual bool GetShowDirections() { return this->ShowDirections; }
  virtual bool GetShowCurrentPoint() { return this->ShowCurrentPoint; }
  virtual bool GetShowSliceNumber() { return this->ShowSliceNumber; }
  virtual vtkImageActor* GetImageActor() { return this->ImageActor; }
  virtual int GetOrientation() { return this->Orientation; }
  virtual vtkImageMapToColors* GetWindowLevel() { return this->WindowLevel; }
  virtual vtkImageReslice* GetImageReslice() { return this->ImageReslice; }
  vtkSetMacro(LeftButtonInteractionStyle, int)
  virtual int GetLeftButtonInteractionStyle() { return this->LeftButtonInteractionStyle; }
  vtkSetMacro(RightButtonInteractionStyle, int)
  virtual int GetRightButtonInteractionStyle() { return this->RightButtonInteractionStyle; }
  vtkSetMacro(MiddleButtonInteractionStyle, int)
  virtual int GetMiddleButtonInteractionStyle() { return this->MiddleButtonInteractionStyle; }
  vtkSetMacro(WheelInteractionStyle, int)
  virtual int GetWheelInteractionStyle() { return this->WheelInteractionStyle; }
  virtual int GetInteractionStyle() { return this->InteractionStyle; }
  virtual vtkImageData* GetOverlappingImage() { return this->OverlappingImage; }
  virtual void SetVisibility(int visible);
  virtual int GetVisibility();
  vtkSetMacro(LinkCameraFocalAndPosition, bool)
  virtual bool GetLinkCameraFocalAndPosition() { return this->LinkCameraFocalAndPosition; }
  virtual vtkActor* SyncAddClippedDataSet(vtkDataSet* dataset, vtkProperty* property,
                                          double thickness);
  virtual vtkActor* AddClippedDataSet(vtkDataSet* dataset, vtkProperty* property,
                                      double thickness);
  virtual void SetRadiologicalConventions();
  virtual void SetNeurologicalConventions();
  virtual int GetConventions() { return this->ConventionsValue; }

  void SetOrientation(int orientation);
  vtkSetMacro(ShowDirections, bool)
  void SetShowSliceNumber(bool show);
  void SetShowCurrentPoint(bool show);
  void SetCursorVisibility(const bool& visible);
  void SetInterpolation(int interpolation);
  int GetInterpolation();
  // Gives every control that still has the last overall code the new one.
  void SetInteractionStyle(const int& code);
  int GetSlice();
  // The point of the image shown at a position picked in the slice's frame:
  // the current point with the slice's two axes taken from the pick (x
  // mirrored under neurological conventions), pulled inside the image.
  void GetPointOfPickedPosition(const double picked[3], double point[3]);

  void SetCameraFocalAndPosition(const double focal[3], const double position[3]);
  void SyncSetCameraFocalAndPosition(const double focal[3], const double position[3]);

  double GetThickness() const { return this->Thickness; }
  vtkPlane* GetCutPlane() { return this->CutPlane; }
  vtkBox* GetClipBox() { return this->ClipBox; }
  vtkImageBlendWithMask* GetBlendWithMask() { return this->BlendWithMask; }
  vtkImageBlend* GetImageBlend() { return this->ImageBlend; }
  double GetInitialParallelScale() const { return this->InitialParallelScale; }
  vtkActor* GetHorizontalLineActor() { return this->HorizontalLineActor; }
  vtkActor* GetVerticalLineActor() { return this->VerticalLineActor; }

  // vtkViewImage
  void UpdatePosition() override;
  void SetImage(vtkImageData* image) override;
  void Update() override;
  void SetTransform(vtkAbstractTransform* transform) override;
  void SetLookupTable(vtkScalarsToColors* table) override;
  void SetWindow(double window) override;
  void SetLevel(double level) override;
  void SetZoom(double zoom) override;
  void SetSlice(int slice) override;
  double GetColorWindow() override { return this->GetWindow(); }
  double GetColorLevel() override { return this->GetLevel(); }
  void ResetZoom() override;
  void SetMaskImage(vtkImageData* mask, vtkLookupTable* table) override;
  void RemoveMaskImage() override;
  void SetOverlappingImage(vtkImageData* image) override;
  vtkActor* AddDataSet(vtkDataSet* dataset, vtkProperty* property = nullptr) override;
  void Initialize() override;

protected:
  vtkViewImage2D();
  ~vtkViewImage2D() override;

  // What the stages of a position update share: the current point snapped
  // to its voxel, the image's bounds, and the slice's axis.
  struct PositionState
  {
    double Point[3] = { 0, 0, 0 };
    double Bounds[6] = { 0, 0, 0, 0, 0, 0 };
    int Axis = 2;
  };
  // False when there is no image or the current point lies outside it.
  bool SnapCurrentPoint(PositionState& state);
  void MoveSlice(const PositionState& state);
  void PlaceCursor(const PositionState& state);
  void UpdateCornerText(const PositionState& state);
  void PlaceOverlays(const PositionState& state);
  // Direction cosines, texts, cursor colours and letters of the orientation.
  void UpdateOrientation();
  void ChangeConventions(int conventions);
  void InitializeCamera();
  // Resets the camera depth while keeping the pan and the zoom.
  void RefitKeepingView();
  // The port that holds the coloured image: the colour map's output, or the
  // image itself for a colour image.
  vtkAlgorithmOutput* ColoredPort();
  // The reslice's input: the last overlay stage in use.
  void ConnectReslice();
  void UpdateLookupTableRanges();
  // Rows: the slice's X axis, Y axis and normal.
  void GetResliceAxes(double axes[3][3]);
  vtkMatrix4x4* NewSliceFrameMatrix();

  // The command the style holds (not owned here): told when the view goes.
  vtkWeakPointer<vtkViewImage2DCommand> Command;
  bool ColorImageInput = false;
  vtkTrivialProducer* ColorProducer = nullptr;
  vtkImageData* OverlappingImage = nullptr;
  vtkImageMapToWindowLevelColors* AnnotationWindowLevel = nullptr;
  vtkImageMapToColors* WindowLevel = nullptr;
  vtkImageReslice* ImageReslice = nullptr;
  vtkImageBlendWithMask* BlendWithMask = nullptr;
  vtkImageBlend* ImageBlend = nullptr;
  vtkImageActor* ImageActor = nullptr;
  vtkActor* HorizontalLineActor = nullptr;
  vtkLineSource* HorizontalLineSource = nullptr;
  vtkActor* VerticalLineActor = nullptr;
  vtkLineSource* VerticalLineSource = nullptr;
  int CameraResetPending = 1;
  bool ShowCurrentPoint = true;
  bool ShowDirections = true;
  bool ShowSliceNumber = true;
  bool LinkCameraFocalAndPosition = false;
  int Orientation = AXIAL;
  int InteractionStyle = SELECT_INTERACTION;
  vtkPlane* CutPlane = nullptr;
  vtkBox* ClipBox = nullptr;
  double Thickness = 2.0;
  int LeftButtonInteractionStyle = SELECT_INTERACTION;
  int RightButtonInteractionStyle = SELECT_INTERACTION;
  int MiddleButtonInteractionStyle = SELECT_INTERACTION;
  int WheelInteractionStyle = SELECT_INTERACTION;
  double InitialParallelScale = 1.0;
  int ConventionsValue = RADIOLOGICAL;
  int FirstImage = 1;

private:
  vtkViewImage2D(const vtkViewImage2D&) = delete;
  void operator=(const vtkViewImage2D&) = delete;
};

#endif
