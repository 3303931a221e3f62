// A named point of the patient's space and its glyph: three orthogonal
// diamonds around the point (type 0) or a sphere (type 1).  The landmark is
// itself the poly-data of its glyph, so a view shows it like any other
// dataset; it lists the actors the views made for it, and carries named
// numeric flags, an optional comment text and a sphere widget that moves a
// type-1 landmark in a 3-D view.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARK_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKLANDMARK_H

#include <vtkPolyData.h>

#include <map>
#include <string>
#include <vector>

class vtkActor;
class vtkActorCollection;
class vtkFollower;
class vtkProperty;
class vtkSphereSource;
class vtkSphereWidget;
class vtkVectorText;

class vtkLandmark : public vtkPolyData
{
public:
  static vtkLandmark* New();
  vtkTypeMacro(vtkLandmark, vtkPolyData)
  static const char* GetRevisionText() { return "vtkLandmark $Revision: 938 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetName(const char* name) { this->Name = name ? name : ""; }
  virtual const char* GetName() { return this->Name.c_str(); }
  virtual const int* GetVoxelCoord() { return this->VoxelCoord; }
  virtual void SetVoxelCoord(const int coord[3]);
  virtual const double* GetPosition() { return this->Position; }
  virtual void SetPosition(const double position[3]);
  void SetPosition(double x, double y, double z)
  {
    const double p[3] = { x, y, z };
    this->SetPosition(p);
  }
  virtual vtkProperty* GetProperty() { return this->Property; }
  virtual vtkProperty* GetSelectedProperty() { return this->SelectedProperty; }
  virtual vtkProperty* GetProperty2D() { return this->Property2D; }
  virtual vtkProperty* GetSelectedProperty2D() { return this->SelectedProperty2D; }
  virtual void SetFlag(const std::string& name, double value) { this->Flags[name] = value; }
  // A name not present yet is added with the value 0.
  virtual double GetFlag(const std::string& name) { return this->Flags[name]; }
  virtual bool HasFlag(const std::string& name) const { return this->Flags.count(name) != 0; }
  virtual std::vector<std::string> GetFlagNames() const;
  virtual void SetColor(double r, double g, double b);
  virtual void SetSelectedColor(double r, double g, double b);
  virtual double* GetColor();
  virtual double* GetSelectedColor();
  virtual void AddActor(vtkActor* actor);
  virtual void AddActor2D(vtkActor* actor);
  virtual void RemoveActor(vtkActor* actor);
  virtual void RemoveAllActors();
  virtual void SetScale(double scale);
  virtual double GetScale() { return this->Scale; }
  // With takeSelectedColor false, selection changes the line width only.
  virtual void Select(bool takeSelectedColor = true);
  virtual void UnSelect();
  virtual bool GetSelected() const { return this->Selected; }
  virtual unsigned int GetLandmarkType() { return this->LandmarkType; }
  virtual void SetLandmarkType(unsigned int type);
  virtual unsigned int GetLandmarkTypeMinValue() { return 0; }
  virtual unsigned int GetLandmarkTypeMaxValue() { return 1; }
  virtual vtkSphereWidget* GetSphereWidget() { return this->SphereWidget; }
  virtual const char* GetComment() { return this->Comment.c_str(); }
  virtual void SetComment(const char* comment);
  virtual int GetUseComment() { return this->UseComment; }
  virtual void UseCommentOn();
  virtual void UseCommentOff();
  virtual vtkFollower* GetTextActor() { return this->TextActor; }
  virtual void UpdateCross();
  virtual void UpdateSphere();
  virtual void UpdateTextActor();
  virtual void UpdateText();

  // Builds the glyph of the current type and places the text actor.
  void Initialize() override;

  vtkActorCollection* GetActors3D() { return this->Actors3D; }
  vtkActorCollection* GetActors2D() { return this->Actors2D; }

protected:
  vtkLandmark();
  ~vtkLandmark() override;

private:
  void RefreshGlyph();

  // Set while the landmark copies a source's output into itself, whose copy
  // may call Initialize again.
  bool Building = false;

  std::string Name = "Landmark#0";
  double Position[3] = { 0, 0, 0 };
  int VoxelCoord[3] = { 0, 0, 0 };
  double Scale = 2.0;
  unsigned int LandmarkType = 0;
  std::map<std::string, double> Flags;
  std::string Comment;
  int UseComment = 0;
  bool Selected = false;
  vtkProperty* Property;
  vtkProperty* Property2D;
  vtkProperty* SelectedProperty;
  vtkProperty* SelectedProperty2D;
  vtkSphereWidget* SphereWidget;
  vtkSphereSource* SphereSource;
  vtkFollower* TextActor;
  vtkVectorText* TextSource;
  vtkActorCollection* Actors3D;
  vtkActorCollection* Actors2D;

  vtkLandmark(const vtkLandmark&) = delete;
  void operator=(const vtkLandmark&) = delete;
};

#endif
