/*
 * Keeps the glyph of one point, three diamonds or a sphere, as the poly-data of the object itself.
 * A change of position or scale goes through RefreshGlyph, which rewrites the geometry and marks
 * the object modified. Colours live in an ordinary and a selected property for 3-D actors, each
 * with a flat copy for 2-D ones, and selecting swaps the property of the listed actors. The sphere
 * widget has properties, centre and radius of its own, so changes are pushed to it separately.
 */
#include "vtkVisuManagement/vtkLandmark.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCellArray.h>
#include <vtkFollower.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSphereSource.h>
#include <vtkSphereWidget.h>
#include <vtkVectorText.h>

vtkObjectFactoryNewMacro(vtkLandmark);

namespace
{
vtkProperty* newProperty(double r, double g, double b, double lineWidth)
{
  vtkProperty* p = vtkProperty::New();
  p->SetColor(r, g, b);
  p->SetPointSize(4);
  p->SetLineWidth(lineWidth);
  p->SetRepresentationToSurface();
  return p;
}

// A flat-coloured copy for 2-D views.
vtkProperty* newFlatCopy(vtkProperty* source)
{
  // The copy is deep, so a later change to the source does not reach it; SetColor and
  // SetSelectedColor therefore write to both. Full ambient with no diffuse or specular part keeps
  // lights from shading the colour.
  vtkProperty* p = vtkProperty::New();
  p->DeepCopy(source);
  p->SetAmbient(1);
  p->SetDiffuse(0);
  p->SetSpecular(0);
  return p;
}

// The sphere widget refuses a radius of zero or less.
double widgetRadius(double r) { return r <= 0 ? 0.00001 : r; }
}

vtkLandmark::vtkLandmark()
{
  this->Property = newProperty(1, 1, 0, 4);
  this->Property2D = newFlatCopy(this->Property);
  this->SelectedProperty = newProperty(1, 0, 0, 7);
  this->SelectedProperty2D = newFlatCopy(this->SelectedProperty);
  this->SphereWidget = vtkSphereWidget::New();
  this->SphereSource = vtkSphereSource::New();
  this->TextActor = vtkFollower::New();
  this->TextSource = vtkVectorText::New();
  this->Actors3D = vtkActorCollection::New();
  this->Actors2D = vtkActorCollection::New();
  // Comes last because Initialize uses the text source and actor whatever the type.
  this->Initialize();
}

vtkLandmark::~vtkLandmark()
{
  vtkDebugMacro(<< "deleting landmark " << this->Name);
  // Detaching the widget also disables it, so its interactor sends it no more events while the
  // landmark is torn down.
  this->SphereWidget->SetInteractor(nullptr);
  this->Property->Delete();
  this->Property2D->Delete();
  this->SelectedProperty->Delete();
  this->SelectedProperty2D->Delete();
  this->SphereWidget->Delete();
  this->SphereSource->Delete();
  this->TextActor->Delete();
  this->TextSource->Delete();
  this->Actors3D->Delete();
  this->Actors2D->Delete();
}

void vtkLandmark::Initialize()
{
  // Clearing comes before the guard: a nested call made while this object copies a source still
  // empties the poly-data, but does not start a second build.
  this->vtkPolyData::Initialize();
  if (this->Building) return;
  this->Building = true;
  if (this->LandmarkType == 1)
  {
    this->SphereSource->SetThetaResolution(16);
    this->SphereSource->SetPhiResolution(8);
    this->SphereSource->LatLongTessellationOn();
    this->SphereSource->SetCenter(0, 0, 0);
    this->SphereSource->SetRadius(2.0);
    this->SphereSource->Update();
    this->DeepCopy(this->SphereSource->GetOutput());
    vtkSphereWidget* widget = this->SphereWidget;
    if (widget->GetInteractor()) widget->EnabledOn();
    widget->SetRepresentationToSurface();
    widget->GetSphereProperty()->DeepCopy(this->Property);
    widget->GetSelectedSphereProperty()->DeepCopy(this->SelectedProperty);
    widget->ScaleOff();
    // PlaceWidget fits the sphere to the bounds it is given, so the landmark's own centre and
    // radius are set after it.
    if (widget->GetInteractor()) widget->PlaceWidget(this->GetBounds());
    widget->SetCenter(this->Position[0], this->Position[1], this->Position[2]);
    widget->SetRadius(widgetRadius(this->Scale));
  }
  else
  {
    // Point 0 is the centre and belongs to no cell; points 1-4, 5-8 and 9-12 are the corners of
    // one quad each. This fixes the count and the connections around the origin; UpdateCross moves
    // the points to the landmark's position and scale.
    static const double unit[13][3] = { { 0, 0, 0 }, { -0.5, 0.5, 0 }, { 0.5, 0.5, 0 },
      { 0.5, -0.5, 0 }, { -0.5, -0.5, 0 }, { -0.5, 0, 0.5 }, { 0.5, 0, 0.5 }, { 0.5, 0, -0.5 },
      { -0.5, 0, -0.5 }, { 0, -0.5, 0.5 }, { 0, 0.5, 0.5 }, { 0, 0.5, -0.5 }, { 0, -0.5, -0.5 } };
    vtkNew<vtkPoints> points;
    for (const auto& p : unit) points->InsertNextPoint(p);
    this->SetPoints(points);
    this->AllocateEstimate(1000, 4);
    for (vtkIdType first : { 1, 5, 9 })
    {
      const vtkIdType ids[4] = { first, first + 1, first + 2, first + 3 };
      this->InsertNextCell(VTK_QUAD, 4, ids);
    }
  }
  this->Building = false;

  this->TextSource->SetText(this->Comment.c_str());
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(this->TextSource->GetOutputPort());
  mapper->ScalarVisibilityOff();
  this->TextActor->SetMapper(mapper);
  this->TextActor->GetProperty()->SetColor(0, 0, 0);
  this->TextActor->SetScale(this->Scale, this->Scale, this->Scale);
  this->TextActor->SetPosition(this->Position);
  this->TextActor->SetVisibility(this->UseComment);
}

void vtkLandmark::SetVoxelCoord(const int coord[3])
{
  for (int i = 0; i < 3; ++i) this->VoxelCoord[i] = coord[i];
}

void vtkLandmark::RefreshGlyph()
{
  if (this->LandmarkType == 1)
    this->UpdateSphere();
  else
    this->UpdateCross();
  if (this->UseComment) this->UpdateTextActor();
  this->Modified();
}

void vtkLandmark::SetPosition(const double position[3])
{
  for (int i = 0; i < 3; ++i) this->Position[i] = position[i];
  this->RefreshGlyph();
}

void vtkLandmark::SetScale(double scale)
{
  this->Scale = scale;
  this->RefreshGlyph();
}

// Moves the points in place and keeps the quads from Initialize, so it returns unless there are
// exactly the 13 points built there. At position (10, 20, 30) with scale 2, points 1-4 become (8,
// 20, 30), (10, 22, 30), (12, 20, 30) and (10, 18, 30), a diamond in the plane z = 30; points 5-8
// lie in y = 20 and points 9-12 in x = 10.
void vtkLandmark::UpdateCross()
{
  vtkPoints* points = this->GetPoints();
  if (!points || points->GetNumberOfPoints() != 13) return;
  const double x = this->Position[0], y = this->Position[1], z = this->Position[2];
  const double s = this->Scale;
  const double cross[13][3] = { { x, y, z }, { x - s, y, z }, { x, y + s, z }, { x + s, y, z },
    { x, y - s, z }, { x - s, y, z }, { x, y, z + s }, { x + s, y, z }, { x, y, z - s },
    { x, y - s, z }, { x, y, z + s }, { x, y + s, z }, { x, y, z - s } };
  for (int i = 0; i < 13; ++i) points->SetPoint(i, cross[i]);
  // SetPoint does not raise the modified time of the points, so without this the cached bounds
  // would stay old.
  points->Modified();
}

void vtkLandmark::UpdateSphere()
{
  this->SphereSource->SetCenter(this->Position);
  this->SphereSource->SetRadius(this->Scale);
  this->SphereSource->Update();
  // With Building set, an Initialize called from within the copy stops after clearing instead of
  // building a new glyph.
  this->Building = true;
  this->ShallowCopy(this->SphereSource->GetOutput());
  this->Building = false;
  this->SphereWidget->SetCenter(this->Position);
  this->SphereWidget->SetRadius(widgetRadius(this->Scale));
}

void vtkLandmark::UpdateTextActor()
{
  this->TextActor->SetPosition(this->Position);
  this->TextActor->SetScale(this->Scale, this->Scale, this->Scale);
}

void vtkLandmark::UpdateText()
{
  this->TextSource->SetText(this->Comment.c_str());
  this->TextActor->SetVisibility(this->UseComment);
}

// Names come in the map's sorted order, not the order of setting: "flag-10" comes before "flag-2".
std::vector<std::string> vtkLandmark::GetFlagNames() const
{
  std::vector<std::string> names;
  for (const auto& flag : this->Flags) names.push_back(flag.first);
  return names;
}

// Listed actors share the property objects and need no visit; the widget draws with a property of
// its own and has to be told.
void vtkLandmark::SetColor(double r, double g, double b)
{
  this->Property->SetColor(r, g, b);
  this->Property2D->SetColor(r, g, b);
  this->SphereWidget->GetSphereProperty()->SetColor(r, g, b);
}

void vtkLandmark::SetSelectedColor(double r, double g, double b)
{
  this->SelectedProperty->SetColor(r, g, b);
  this->SelectedProperty2D->SetColor(r, g, b);
  this->SphereWidget->GetSelectedSphereProperty()->SetColor(r, g, b);
}

double* vtkLandmark::GetColor() { return this->Property->GetColor(); }
double* vtkLandmark::GetSelectedColor() { return this->SelectedProperty->GetColor(); }

// A null actor is ignored, so the result of a view's AddDataSet can be passed on unchecked. The
// actor gets the ordinary property even if the landmark is selected; the next Select changes that.
void vtkLandmark::AddActor(vtkActor* actor)
{
  if (!actor) return;
  actor->PickableOn();
  actor->DragableOn();
  actor->SetProperty(this->Property);
  this->Actors3D->AddItem(actor);
}

void vtkLandmark::AddActor2D(vtkActor* actor)
{
  if (!actor) return;
  actor->PickableOn();
  actor->DragableOn();
  actor->SetProperty(this->Property2D);
  this->Actors2D->AddItem(actor);
}

void vtkLandmark::RemoveActor(vtkActor* actor)
{
  this->Actors3D->RemoveItem(actor);
  this->Actors2D->RemoveItem(actor);
}

// Only forgets the actors; taking them out of the views is left to the caller, as the manager's
// RemoveAllLandmarks does.
void vtkLandmark::RemoveAllActors()
{
  this->Actors3D->RemoveAllItems();
  this->Actors2D->RemoveAllItems();
}

namespace
{
void setAll(vtkActorCollection* actors, vtkProperty* property)
{
  actors->InitTraversal();
  while (vtkActor* actor = actors->GetNextActor()) actor->SetProperty(property);
}
}

void vtkLandmark::Select(bool takeSelectedColor)
{
  if (!takeSelectedColor)
  {
    // The selected properties take the ordinary colour but keep their line width of 7, against 4.
    this->SelectedProperty->SetColor(this->Property->GetColor());
    this->SelectedProperty2D->SetColor(this->Property2D->GetColor());
  }
  setAll(this->Actors3D, this->SelectedProperty);
  setAll(this->Actors2D, this->SelectedProperty2D);
  this->SphereWidget->GetSphereProperty()->SetColor(this->SelectedProperty->GetColor());
  this->Selected = true;
}

void vtkLandmark::UnSelect()
{
  setAll(this->Actors3D, this->Property);
  setAll(this->Actors2D, this->Property2D);
  this->SphereWidget->GetSphereProperty()->SetColor(this->Property->GetColor());
  this->Selected = false;
}

void vtkLandmark::SetLandmarkType(unsigned int type)
{
  // Larger values become 1. The geometry is not rebuilt here: after a change from 0 to 1, the next
  // SetPosition or SetScale makes the sphere.
  this->LandmarkType = type > 1 ? 1 : type;
  this->Modified();
}

void vtkLandmark::SetComment(const char* comment)
{
  this->Comment = comment ? comment : "";
  this->UpdateText();
}

void vtkLandmark::UseCommentOn()
{
  this->UseComment = 1;
  this->UpdateText();
}

void vtkLandmark::UseCommentOff()
{
  this->UseComment = 0;
  this->UpdateText();
}

void vtkLandmark::PrintSelf(ostream& os, vtkIndent indent)
{
  os << indent << "Name : " << this->Name << "\n";
  os << indent << "Scale : " << this->Scale << "\n";
  os << indent << "Select Flag : " << this->Selected << "\n";
  os << indent << "Position : [ " << this->Position[0] << "; " << this->Position[1] << "; "
     << this->Position[2] << " ]\n";
  os << indent << "Voxel coord : [ " << this->VoxelCoord[0] << "; " << this->VoxelCoord[1]
     << "; " << this->VoxelCoord[2] << " ]\n";
  os << indent << "Flags :\n";
  for (const auto& flag : this->Flags) os << indent << flag.first << " " << flag.second << "\n";
  os << indent << "DataSet :\n";
  this->vtkPolyData::PrintSelf(os, indent.GetNextIndent());
}
