// The landmarks of one set of linked views: made at a view's current point,
// named, coloured, shown in every view, selected one at a time, joined by a
// helper poly-line, moved with the mouse (vtkLandmarkManagerCallback) and
// saved to and restored from landmark files.
//
// The views are reached through the vtkViewImage interface of the rendering
// library, which links this one: a program using the manager links both.
//
// Events (VTK user events): LandmarkMovedEvent with the landmark,
// LandmarkAddedEvent with the landmark, SelectionChangedEvent without data.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARKMANAGER_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARKMANAGER_H

#include <vtkObject.h>

class vtkCollection;
class vtkLandmark;
class vtkLandmarkManagerCallback;
class vtkPolyData;
class vtkProperty;

class vtkLandmarkManager : public vtkObject
{
public:
  static vtkLandmarkManager* New();
  vtkTypeMacro(vtkLandmarkManager, vtkObject)
  static const char* GetRevisionText() { return "vtkLandmarkManager $Revision: 938 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  enum EventIds
  {
    LandmarkMovedEvent = 1100,
    LandmarkAddedEvent = 1101,
    SelectionChangedEvent = 1102
  };

  vtkSetMacro(ViewIdToTrust, int)
  virtual int GetViewIdToTrust() { return this->ViewIdToTrust; }
  virtual vtkProperty* GetProperty() { return this->Property; }
  virtual vtkProperty* GetSelectedProperty() { return this->SelectedProperty; }
  virtual vtkCollection* GetViewList() { return this->ViewList; }
  vtkGetMacro(ChangeColorOnSelected, int)
  vtkSetClampMacro(ChangeColorOnSelected, int, 0, 1)
  vtkBooleanMacro(ChangeColorOnSelected, int)
  vtkGetMacro(AutoSelect, int)
  vtkSetClampMacro(AutoSelect, int, 0, 1)
  vtkBooleanMacro(AutoSelect, int)
  vtkGetMacro(ColorMode, unsigned int)
  virtual void SetColorMode(unsigned int mode);
  virtual unsigned int GetColorModeMinValue() { return 0; }
  virtual unsigned int GetColorModeMaxValue() { return 2; }
  virtual double GetScale() { return this->Scale; }
  virtual vtkLandmark* GetLandmarkBeingRemoved() { return nullptr; }
  virtual vtkLandmark* GetLastPickedLandmark() { return this->LastPickedLandmark; }
  vtkGetMacro(LandmarkType, unsigned int)
  virtual void SetLandmarkType(unsigned int type);
  virtual unsigned int GetLandmarkTypeMinValue() { return 0; }
  virtual unsigned int GetLandmarkTypeMaxValue() { return 1; }

  // Appends a view (a vtkViewImage) unless it is in the list already.
  void AddView(vtkObject* view);

  vtkLandmark* GetLandmark(int i);
  vtkLandmark* GetLandmarkByName(const char* name);
  int GetNumberOfLandmarks();

  // Shows the landmark in every view, appends it (taking a reference) and
  // fires LandmarkAddedEvent.
  void AddLandmark(vtkLandmark* landmark);
  // A new landmark at the current point of the view ViewIdToTrust, or none
  // without such a view or when a landmark already sits at that point.
  vtkLandmark* CreateAndAddLandmark();
  void RemoveAllLandmarks();
  // RemoveAllLandmarks, and the helper line leaves the views.
  void Reset();
  void SelectLandmark(vtkLandmark* landmark);
  // Voxel coordinates of every landmark in the first view; returns the
  // number of landmarks, 0 without a usable first view.
  int UpdateVoxelCoordinates();

  void ShowLandmarks();
  void HideLandmarks();
  void SetScale(double scale);

  void ShowHelperPolyData();
  void AddPointToHelperPolyData(vtkLandmark* landmark);
  void UpdateHelperPolyData();
  vtkPolyData* GetHelperPolyData() { return this->HelperPolyData; }

  // For type-1 landmarks: the sphere widget goes to the 3-D view at index 3.
  void AttachSphereWidget(vtkLandmark* landmark);

  // Observers on the views' interactors for the mouse handling.
  void InteractionOn();
  void InteractionOff();
  vtkLandmarkManagerCallback* GetCallback() { return this->Callback; }

  // Landmark files.  Failures write "Unable to open file: " or "Unable to
  // read in file: " and the name to the error stream and throw
  // vtkErrorCode::CannotOpenFileError; the manager is then unchanged
  // (ReadFile) or keeps what was read (ReadFileOldVersion).
  void WriteFile(const char* filename);
  void ReadFile(const char* filename);
  void ReadFileOldVersion(const char* filename);

protected:
  vtkLandmarkManager();
  ~vtkLandmarkManager() override;

private:
  vtkLandmark* NewLandmarkAt(const double position[3]);

  vtkCollection* ViewList;
  vtkCollection* LandmarkList;
  vtkLandmarkManagerCallback* Callback;
  vtkProperty* Property;
  vtkProperty* SelectedProperty;
  int AutoSelect = 1;
  int ChangeColorOnSelected = 1;
  unsigned int ColorMode = 2;
  vtkPolyData* HelperPolyData;
  bool HelperShown = false;
  double Scale = 2.0;
  vtkLandmark* LastPickedLandmark = nullptr;
  int ViewIdToTrust = 0;
  unsigned int LandmarkType = 0;

  vtkLandmarkManager(const vtkLandmarkManager&) = delete;
  void operator=(const vtkLandmarkManager&) = delete;
};

#endif
