/*
 * Creates landmarks at a view's current point or from a file, shows them in a list of views and
 * can join them by a helper line in list order. New landmarks pass through AddLandmark, which puts
 * them in the views known at that moment, so views have to be added first. The landmark list holds
 * the lasting reference, and the creating methods drop theirs once the landmark is listed. One
 * callback object serves the views' interactors and the sphere widgets, and is cut off from the
 * manager before the manager goes.
 */
#include "vtkVisuManagement/vtkLandmarkManager.h"

#include "vox/Random15.h"
#include "vox/imagefile/FileSystem.h"
#include "vtkRenderingAddOn/vtkViewImage.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"
#include "vtkVisuManagement/vtkLandmark.h"
#include "vtkVisuManagement/vtkLandmarkFile.h"
#include "vtkVisuManagement/vtkLandmarkManagerCallback.h"
#include "vtkVisuManagement/vtkLookupTables.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkCollection.h>
#include <vtkErrorCode.h>
#include <vtkLookupTable.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSphereWidget.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

vtkObjectFactoryNewMacro(vtkLandmarkManager);

namespace
{
// One size serves as both point size and line width. The caller owns the returned reference.
vtkProperty* newProperty(double r, double g, double b, double size)
{
  vtkProperty* p = vtkProperty::New();
  p->SetColor(r, g, b);
  p->SetPointSize(size);
  p->SetLineWidth(size);
  p->SetRepresentationToSurface();
  return p;
}

// Gives null for an index out of range and also for a listed object that is not a vtkViewImage,
// which AddView accepts. Callers have to test the result.
vtkViewImage* viewAt(vtkCollection* views, int i)
{
  if (i < 0 || i >= views->GetNumberOfItems()) return nullptr;
  return vtkViewImage::SafeDownCast(views->GetItemAsObject(i));
}

template <typename F>
void forEachView(vtkCollection* views, F f)
{
  for (int i = 0; i < views->GetNumberOfItems(); ++i)
    if (vtkViewImage* view = viewAt(views, i)) f(view);
}

[[noreturn]] void fail(const char* what, const char* filename)
{
  std::cerr << what << (filename ? filename : "") << "\n";
  // What is thrown is the enumerator itself, not an exception object: a handler for std::exception
  // or for an integer type does not catch it. Failures to read and to write carry this same code,
  // and only the printed text tells them apart.
  throw vtkErrorCode::CannotOpenFileError;
}
}

vtkLandmarkManager::vtkLandmarkManager()
{
  this->ViewList = vtkCollection::New();
  this->LandmarkList = vtkCollection::New();
  this->Callback = vtkLandmarkManagerCallback::New();
  // The callback works on the manager's own view list, so views added later are in it without
  // another call.
  this->Callback->SetViewList(this->ViewList);
  this->Callback->SetLandmarkManager(this);
  this->Property = newProperty(0, 1, 0, 4);
  this->SelectedProperty = newProperty(1, 0, 0, 6);
  this->HelperPolyData = vtkPolyData::New();
  vtkNew<vtkPoints> points;
  this->HelperPolyData->SetPoints(points);
  this->HelperPolyData->AllocateEstimate(1000, 2);
}

vtkLandmarkManager::~vtkLandmarkManager()
{
  vtkDebugMacro(<< "deleting landmark manager");
  // InteractionOff and Reset walk the view list, and Reset also uses the callback and the helper,
  // so both run before anything is emptied or released.
  this->InteractionOff();
  this->Reset();
  // Sphere widgets of landmarks kept alive elsewhere may still call the
  // callback: it must no longer reach this manager.
  this->Callback->SetLandmarkManager(nullptr);
  this->Callback->SetViewList(nullptr);
  this->ViewList->RemoveAllItems();
  this->Property->Delete();
  this->SelectedProperty->Delete();
  this->Callback->Delete();
  this->ViewList->Delete();
  this->LandmarkList->Delete();
  this->HelperPolyData->Delete();
}

namespace
{
// Stores min(value, max) and tells whether the member changed.
bool storeClamped(unsigned int& member, unsigned int value, unsigned int max)
{
  value = value > max ? max : value;
  if (member == value) return false;
  member = value;
  return true;
}
}

// Mode 0 gives new landmarks a random colour, 1 a colour from the label table, and 2 leaves the
// landmark's default; a value such as 7 is stored as 2. Modified is called only when the stored
// value changes.
void vtkLandmarkManager::SetColorMode(unsigned int mode)
{
  vtkDebugMacro(<< "setting ColorMode to " << mode);
  if (storeClamped(this->ColorMode, mode, 2)) this->Modified();
}

// Applies to landmarks made from now on; those already listed keep their type.
void vtkLandmarkManager::SetLandmarkType(unsigned int type)
{
  vtkDebugMacro(<< "setting LandmarkType to " << type);
  if (storeClamped(this->LandmarkType, type, 1)) this->Modified();
}

// Null and repeated views are ignored. The order of adding matters: view 0 gives the voxel
// coordinates and carries the helper line, AttachSphereWidget expects the 3-D view at index 3, and
// ViewIdToTrust is an index into the same list.
void vtkLandmarkManager::AddView(vtkObject* view)
{
  if (view && !this->ViewList->IsItemPresent(view)) this->ViewList->AddItem(view);
}

int vtkLandmarkManager::GetNumberOfLandmarks() { return this->LandmarkList->GetNumberOfItems(); }

vtkLandmark* vtkLandmarkManager::GetLandmark(int i)
{
  if (i < 0 || i >= this->LandmarkList->GetNumberOfItems()) return nullptr;
  return vtkLandmark::SafeDownCast(this->LandmarkList->GetItemAsObject(i));
}

// Returns the first match in list order. Names read from a file are not checked for duplicates, so
// a later landmark of the same name is not found this way.
vtkLandmark* vtkLandmarkManager::GetLandmarkByName(const char* name)
{
  if (!name) return nullptr;
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
  {
    vtkLandmark* l = this->GetLandmark(i);
    if (l && std::string(l->GetName()) == name) return l;
  }
  return nullptr;
}

void vtkLandmarkManager::AddLandmark(vtkLandmark* landmark)
{
  if (!landmark) return;
  forEachView(this->ViewList, [&](vtkViewImage* view) {
    if (view->IsA("vtkViewImage2D"))
    {
      // The 2-D views get the unshaded property and a separate actor list, so that Select can give
      // each kind of view its own selected look.
      landmark->AddActor2D(view->AddDataSet(landmark, landmark->GetProperty2D()));
    }
    else if (landmark->GetLandmarkType() != 1)
    {
      // A type-1 landmark is shown in 3-D by its sphere widget.
      landmark->AddActor(view->AddDataSet(landmark, landmark->GetProperty()));
    }
  });
  // The list takes its own reference, which is why callers may Delete theirs afterwards. It does
  // not check for duplicates, so a landmark is to be handed in once.
  this->LandmarkList->AddItem(landmark);
  this->UpdateHelperPolyData();
  // Sent after the landmark is listed and the helper line updated, so observers find both in their
  // new state.
  this->InvokeEvent(LandmarkAddedEvent, landmark);
  landmark->Modified();
  const double* p = landmark->GetPosition();
  const double position[3] = { p[0], p[1], p[2] };
  // Setting the position to itself runs RefreshGlyph, which rebuilds the glyph at the point and
  // moves the sphere widget along. The position is read after the event, so a move made by an
  // observer is kept.
  landmark->SetPosition(position);
  landmark->Modified();
}

vtkLandmark* vtkLandmarkManager::NewLandmarkAt(const double position[3])
{
  vtkLandmark* landmark = vtkLandmark::New();
  // The type comes before the position because SetPosition builds the geometry for the type in
  // force.
  landmark->SetLandmarkType(this->LandmarkType);
  landmark->SetPosition(position);
  std::string name;
  // Takes the lowest free number: with Landmark#0 and Landmark#2 listed, the new one is
  // Landmark#1. The new landmark is not listed yet, so its own default name does not count. The
  // caller has to Delete the result.
  for (long n = 0;; ++n)
  {
    name = "Landmark#" + std::to_string(n);
    if (!this->GetLandmarkByName(name.c_str())) break;
  }
  landmark->SetName(name.c_str());
  return landmark;
}

namespace
{
void giveColor(vtkLandmark* landmark, unsigned int mode, int countBefore)
{
  if (mode == 0)
  {
    vox::Random15 random(static_cast<std::uint32_t>(std::clock()));
    int r[3];
    // Integer arithmetic maps a 15-bit draw to 1..100: 16384 gives 1 + 1638400 / 32768 = 51. The
    // first number also picks which channel is set to full, so the colour is never dark: 1-32 and
    // 100 pick red, 33-65 green and 66-99 blue. With 51 first, the colour is (0.51, 1, b).
    for (int& v : r) v = 1 + (100 * random.next()) / 32768;
    if (r[0] <= 32 || r[0] == 100)
      landmark->SetColor(1, r[1] / 100.0, r[2] / 100.0);
    else if (r[0] <= 65)
      landmark->SetColor(r[0] / 100.0, 1, r[2] / 100.0);
    else
      landmark->SetColor(r[0] / 100.0, r[1] / 100.0, 1);
  }
  else if (mode == 1)
  {
    vtkLookupTable* table = CreateLabelLookupTable();
    const vtkIdType size = table->GetNumberOfTableValues();
    // Besides skipping a table without label colours, this keeps the modulo below from dividing by
    // zero; the landmark then keeps its default colour.
    if (size > 1)
    {
      // Entry 0 is the background; the label colours follow from entry 1.
      const vtkIdType entry = 1 + countBefore % (size - 1);
      double rgba[4];
      table->GetTableValue(entry, rgba);
      landmark->SetColor(rgba[0], rgba[1], rgba[2]);
    }
    table->Delete();
  }
}
}

// Returns null when the trusted view does not exist or a landmark already sits at exactly the same
// coordinates; the comparison has no tolerance, so 10.0 and 10.0001 are different places. The
// returned pointer is borrowed: the list keeps the landmark alive.
vtkLandmark* vtkLandmarkManager::CreateAndAddLandmark()
{
  vtkViewImage* view = viewAt(this->ViewList, this->ViewIdToTrust);
  if (!view) return nullptr;
  const double* current = view->GetCurrentPoint();
  const double position[3] = { current[0], current[1], current[2] };
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
  {
    const double* p = this->GetLandmark(i)->GetPosition();
    if (p[0] == position[0] && p[1] == position[1] && p[2] == position[2]) return nullptr;
  }
  vtkLandmark* landmark = this->NewLandmarkAt(position);
  int voxel[3] = { 0, 0, 0 };
  view->GetVoxelCoordinates(position, voxel);
  landmark->SetVoxelCoord(voxel);
  // The count is taken before the landmark is listed, so in mode 1 the first landmark gets table
  // entry 1.
  giveColor(landmark, this->ColorMode, this->GetNumberOfLandmarks());
  landmark->SetScale(this->Scale);
  this->AddLandmark(landmark);
  if (this->AutoSelect) this->SelectLandmark(landmark);
  if (landmark->GetLandmarkType() == 1) this->AttachSphereWidget(landmark);
  landmark->Delete();
  return landmark;
}

// Visits the whole list, so at most the given landmark stays selected; null unselects them all.
void vtkLandmarkManager::SelectLandmark(vtkLandmark* landmark)
{
  this->LastPickedLandmark = landmark;
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
  {
    vtkLandmark* l = this->GetLandmark(i);
    if (l == landmark)
      l->Select(this->ChangeColorOnSelected != 0);
    else
      l->UnSelect();
  }
  if (landmark) landmark->Modified();
}

void vtkLandmarkManager::RemoveAllLandmarks()
{
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
  {
    vtkLandmark* l = this->GetLandmark(i);
    l->RemoveAllActors();
    forEachView(this->ViewList, [&](vtkViewImage* view) { view->RemoveDataSet(l); });
    // The test is needed because a VTK widget without an interactor reports an error when it is
    // switched on or off.
    if (l->GetSphereWidget()->GetInteractor()) l->GetSphereWidget()->EnabledOff();
    if (l->GetUseComment()) l->UseCommentOff();
  }
  // Emptied only after the loop, since this may drop the last reference to a landmark. The drag
  // and the last picked landmark are cleared next so that neither refers to a deleted object.
  this->LandmarkList->RemoveAllItems();
  this->Callback->CancelDrag();
  this->LastPickedLandmark = nullptr;
  this->UpdateHelperPolyData();
}

void vtkLandmarkManager::Reset()
{
  this->RemoveAllLandmarks();
  // UpdateHelperPolyData only deals with the first view and only while the helper is shown, so the
  // line is taken out of each view here. The views themselves stay listed, ready for new
  // landmarks.
  forEachView(this->ViewList, [&](vtkViewImage* view) { view->RemoveDataSet(this->HelperPolyData); });
}

// Uses view 0, whereas CreateAndAddLandmark asks the view at ViewIdToTrust. Returns the number of
// landmarks updated, 0 when there is no usable first view.
int vtkLandmarkManager::UpdateVoxelCoordinates()
{
  if (this->ViewList->GetNumberOfItems() == 0) return 0;
  vtkViewImage* first = viewAt(this->ViewList, 0);
  const int n = this->GetNumberOfLandmarks();
  if (!first || n == 0) return 0;
  for (int i = 0; i < n; ++i)
  {
    vtkLandmark* l = this->GetLandmark(i);
    int voxel[3] = { 0, 0, 0 };
    first->GetVoxelCoordinates(l->GetPosition(), voxel);
    l->SetVoxelCoord(voxel);
  }
  return n;
}

namespace
{
void setActorVisibility(vtkCollection* views, vtkDataSet* dataset, bool visible)
{
  forEachView(views, [&](vtkViewImage* view) {
    // Views that hold no actor for the dataset are passed over. The actor stays in its view while
    // hidden, so it can be shown again without adding the dataset anew.
    if (vtkActor* actor = view->FindDataSetActor(dataset)) actor->SetVisibility(visible);
  });
}
}

void vtkLandmarkManager::ShowLandmarks()
{
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
    setActorVisibility(this->ViewList, this->GetLandmark(i), true);
}

void vtkLandmarkManager::HideLandmarks()
{
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
    setActorVisibility(this->ViewList, this->GetLandmark(i), false);
}

void vtkLandmarkManager::SetScale(double scale)
{
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i) this->GetLandmark(i)->SetScale(scale);
  // Kept for landmarks made later; those read from a current-layout file use the scale stored
  // there instead.
  this->Scale = scale;
}

void vtkLandmarkManager::ShowHelperPolyData()
{
  this->HelperShown = true;
  setActorVisibility(this->ViewList, this->HelperPolyData, true);
}

void vtkLandmarkManager::AddPointToHelperPolyData(vtkLandmark* landmark)
{
  if (!landmark) return;
  vtkPolyData* helper = this->HelperPolyData;
  if (!helper->GetPoints())
  {
    vtkNew<vtkPoints> points;
    helper->SetPoints(points);
  }
  if (!helper->GetLines())
  {
    vtkNew<vtkCellArray> lines;
    helper->SetLines(lines);
  }
  // The new point's index decides on the line: the first point gets 0 and no segment, the third
  // gets 2 and the segment 1-2. Points therefore have to be added in list order.
  const vtkIdType id = helper->GetPoints()->InsertNextPoint(landmark->GetPosition());
  if (id >= 1)
  {
    const vtkIdType line[2] = { id - 1, id };
    helper->GetLines()->InsertNextCell(2, line);
  }
  helper->GetPoints()->Modified();
  helper->Modified();
}

void vtkLandmarkManager::UpdateHelperPolyData()
{
  if (!this->HelperShown) return;
  vtkPolyData* helper = this->HelperPolyData;
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  // Starting from fresh containers rather than appending drops the points of removed landmarks and
  // picks up moved ones.
  helper->SetPoints(points);
  helper->SetLines(lines);
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
    this->AddPointToHelperPolyData(this->GetLandmark(i));
  const vtkIdType n = helper->GetNumberOfPoints();
  vtkViewImage* first = viewAt(this->ViewList, 0);
  if (!first) return;
  // A line needs two points. While the helper is shown and landmarks are added one at a time, the
  // count passes through 2, which adds the dataset once; further points only change its contents.
  if (n <= 1)
    first->SyncRemoveDataSet(helper);
  else if (n == 2)
    first->SyncAddDataSet(helper, this->SelectedProperty);
}

void vtkLandmarkManager::AttachSphereWidget(vtkLandmark* landmark)
{
  if (!landmark) return;
  vtkViewImage* view = viewAt(this->ViewList, 3);
  if (!view || !view->IsA("vtkViewImage3D")) return;
  vtkSphereWidget* widget = landmark->GetSphereWidget();
  // The interactor must be set before EnabledOn, which VTK refuses without one.
  widget->SetInteractor(view->GetRenderWindowInteractor());
  if (widget->GetInteractor()) widget->EnabledOn();
  if (vtkActor* actor = view->FindDataSetActor(landmark))
  {
    // The widget draws the sphere in this view, so an actor of the same landmark would show it
    // twice.
    view->RemoveDataSet(landmark);
    landmark->RemoveActor(actor);
  }
  for (unsigned long event : { vtkCommand::StartInteractionEvent, vtkCommand::InteractionEvent,
                               vtkCommand::EndInteractionEvent })
    if (!widget->HasObserver(event, this->Callback)) widget->AddObserver(event, this->Callback, 0);
  // With the interactor in place, Initialize can enable and place the widget and give it the
  // landmark's centre, radius and properties.
  landmark->Initialize();
}

void vtkLandmarkManager::InteractionOn()
{
  forEachView(this->ViewList, [&](vtkViewImage* view) {
    vtkRenderWindowInteractor* interactor = view->GetRenderWindowInteractor();
    // The middle-button observer stands for all four, which are added together. This makes a
    // repeated call harmless and registers the callback once on an interactor that several views
    // share.
    if (!interactor || interactor->HasObserver(vtkCommand::MiddleButtonPressEvent, this->Callback))
      return;
    for (unsigned long event :
         { vtkCommand::MiddleButtonPressEvent, vtkCommand::MiddleButtonReleaseEvent,
           vtkCommand::RightButtonPressEvent, vtkCommand::RightButtonReleaseEvent })
      interactor->AddObserver(event, this->Callback, 0);
  });
  // A separate pass, because the first returns early for views whose interactor is already
  // observed. The 2-D views' own middle and right button actions are turned off so that they do
  // not compete with the callback.
  forEachView(this->ViewList, [&](vtkViewImage* view) {
    if (auto* view2D = vtkViewImage2D::SafeDownCast(view))
    {
      view2D->SetMiddleButtonInteractionStyle(vtkViewImage2D::NO_INTERACTION);
      view2D->SetRightButtonInteractionStyle(vtkViewImage2D::NO_INTERACTION);
    }
  });
}

void vtkLandmarkManager::InteractionOff()
{
  forEachView(this->ViewList, [&](vtkViewImage* view) {
    // Removes the callback for all events of the interactor at once. Observers on the sphere
    // widgets are not touched.
    if (vtkRenderWindowInteractor* interactor = view->GetRenderWindowInteractor())
      interactor->RemoveObserver(this->Callback);
    if (auto* view2D = vtkViewImage2D::SafeDownCast(view))
    {
      view2D->SetMiddleButtonInteractionStyle(view2D->GetInteractionStyle());
      view2D->SetRightButtonInteractionStyle(view2D->GetInteractionStyle());
    }
  });
}

void vtkLandmarkManager::WriteFile(const char* filename)
{
  if (!filename || !*filename) fail("Unable to open file: ", filename);
  std::vector<landmarkfile::Record> records;
  for (int i = 0; i < this->GetNumberOfLandmarks(); ++i)
  {
    vtkLandmark* l = this->GetLandmark(i);
    landmarkfile::Record r;
    r.Name = l->GetName();
    for (int k = 0; k < 3; ++k)
    {
      r.Position[k] = l->GetPosition()[k];
      // GetColor reads the ordinary property, so a selected landmark is stored in its unselected
      // colour.
      r.Color[k] = l->GetColor()[k];
    }
    r.Scale = l->GetScale();
    for (const std::string& name : l->GetFlagNames()) r.Flags.emplace_back(name, l->GetFlag(name));
    records.push_back(std::move(r));
  }
  // Numbers keep six significant digits, so a coordinate of 123.4567 comes back as 123.457. Type,
  // comment and voxel coordinates are not stored.
  const std::string text = landmarkfile::Format(records);

  // Written beside the file and renamed over it, so that a failed write
  // leaves the stored file as it was.
  if (imagefile::WriteFileThroughTemporary(filename, text) != imagefile::WriteStatus::Written)
    fail("Unable to open file: ", filename);
}

void vtkLandmarkManager::ReadFile(const char* filename)
{
  std::ifstream in(filename ? filename : "", std::ios::binary);
  if (!filename || !in) fail("Unable to open file: ", filename);
  // The whole file is parsed before the manager changes, so a current-layout file that cannot be
  // read leaves the present landmarks in place.
  const landmarkfile::Contents contents = landmarkfile::Parse(in);
  in.close();
  if (contents.FileLayout == landmarkfile::Layout::Older)
  {
    this->ReadFileOldVersion(filename);
    return;
  }
  if (contents.Result != landmarkfile::Outcome::Complete) fail("Unable to read in file: ", filename);

  this->Reset();
  for (const landmarkfile::Record& r : contents.Records)
  {
    vtkLandmark* landmark = vtkLandmark::New();
    // The type is not in the file and comes from the manager. It is set before the position, which
    // builds the glyph.
    landmark->SetLandmarkType(this->LandmarkType);
    landmark->SetName(r.Name.c_str());
    landmark->SetPosition(r.Position);
    landmark->SetColor(r.Color[0], r.Color[1], r.Color[2]);
    landmark->SetScale(r.Scale);
    for (const auto& flag : r.Flags) landmark->SetFlag(flag.first, flag.second);
    this->AddLandmark(landmark);
    if (landmark->GetLandmarkType() == 1) this->AttachSphereWidget(landmark);
    landmark->Delete();
  }
  // Voxel coordinates are not stored either, so they are worked out again from the first view.
  this->UpdateVoxelCoordinates();
}

void vtkLandmarkManager::ReadFileOldVersion(const char* filename)
{
  std::ifstream in(filename ? filename : "", std::ios::binary);
  if (!filename || !in) fail("Unable to open file: ", filename);
  const landmarkfile::Contents contents = landmarkfile::ParseOlder(in);
  in.close();

  // Unlike ReadFile, this goes on after a parse error: the landmarks read before it replace the
  // old ones, and the failure is reported at the very end.
  this->Reset();
  for (const landmarkfile::Record& r : contents.Records)
  {
    // Made at the position read, with the naming, colour, scale, type and
    // selection of CreateAndAddLandmark but without its refusal of an
    // occupied position, so every stored landmark comes back.
    vtkLandmark* landmark = this->NewLandmarkAt(r.Position);
    giveColor(landmark, this->ColorMode, this->GetNumberOfLandmarks());
    // The older layout stores neither colour nor scale, so both come from the manager's settings.
    landmark->SetScale(this->Scale);
    this->AddLandmark(landmark);
    if (this->AutoSelect) this->SelectLandmark(landmark);
    if (landmark->GetLandmarkType() == 1) this->AttachSphereWidget(landmark);
    landmark->Delete();
    this->UpdateHelperPolyData();
    for (const auto& flag : r.Flags) landmark->SetFlag(flag.first, flag.second);
  }
  this->UpdateVoxelCoordinates();
  if (contents.Result != landmarkfile::Outcome::Complete) fail("Unable to read in file: ", filename);
}

void vtkLandmarkManager::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Landmarks: " << this->GetNumberOfLandmarks() << "\n";
  os << indent << "AutoSelect: " << this->AutoSelect << "\n";
  os << indent << "ChangeColorOnSelected: " << this->ChangeColorOnSelected << "\n";
  os << indent << "ColorMode: " << this->ColorMode << "\n";
  os << indent << "Scale: " << this->Scale << "\n";
  os << indent << "ViewIdToTrust: " << this->ViewIdToTrust << "\n";
  os << indent << "LandmarkType: " << this->LandmarkType << "\n";
}
