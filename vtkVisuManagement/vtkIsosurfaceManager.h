// One smooth surface per non-zero label of a label image, in the label's
// colour and opacity, shown in the renderer under an interactor's last
// event position and shown or hidden together.
//
// The label image is read as unsigned char values, one per point.  Each
// label's pipeline works on the label's bounding box plus one voxel, found
// for every label in one scan of the image, which gives the same surface as
// the whole image at a small part of the cost.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKISOSURFACEMANAGER_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKISOSURFACEMANAGER_H

#include <vtkObject.h>

#include <vector>

class vtkImageData;
class vtkImageToIsosurface;
class vtkLookupTable;
class vtkRenderWindowInteractor;
class vtkRenderer;

class vtkIsosurfaceManager : public vtkObject
{
public:
  static vtkIsosurfaceManager* New();
  vtkTypeMacro(vtkIsosurfaceManager, vtkObject)
  static const char* GetRevisionText() { return "vtkIsosurfaceManager $Revision: 899 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetInput(vtkImageData* image);
  virtual vtkImageData* GetInput() { return this->Input; }
  virtual void SetLUT(vtkLookupTable* table);
  virtual vtkLookupTable* GetLUT() { return this->LUT; }
  virtual void SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor);
  virtual vtkRenderWindowInteractor* GetRenderWindowInteractor()
  {
    return this->RenderWindowInteractor;
  }

  // Replaces the surfaces by one per distinct non-zero label of the input,
  // in order of first appearance; renders nothing.
  void GenerateData();
  // Shows or hides every surface; renders nothing.
  void SetVisibility(int visible);
  int GetVisibility() { return this->Visibility; }
  // Takes the surfaces out of the renderer and deletes them.
  void ResetData();

  const std::vector<int>& GetLabels() const { return this->Labels; }
  const std::vector<vtkImageToIsosurface*>& GetIsosurfaces() const { return this->Isosurfaces; }
  // Colour of a label that the lookup table has no entry for.
  const double* GetDefaultColor() const { return this->DefaultColor; }

  int Visibility = 1;

protected:
  vtkIsosurfaceManager();
  ~vtkIsosurfaceManager() override;

  vtkRenderer* FindRenderer();

  vtkRenderWindowInteractor* RenderWindowInteractor = nullptr;
  vtkImageData* Input = nullptr;
  vtkLookupTable* LUT = nullptr;
  std::vector<vtkImageToIsosurface*> Isosurfaces;
  std::vector<int> Labels;
  double DefaultColor[4] = { 1.0, 0.0, 0.0, 1.0 };

private:
  vtkIsosurfaceManager(const vtkIsosurfaceManager&) = delete;
  void operator=(const vtkIsosurfaceManager&) = delete;
};

#endif
