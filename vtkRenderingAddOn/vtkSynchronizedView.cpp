/*
 * Wires a renderer, a window, an interactor and a style together, and keeps the tree or ring of
 * linked views. Replacing the renderer, window or interactor follows one order: Uninitialize takes
 * the old set apart while the members still name it, the member is swapped, and Initialize
 * connects the new set. The view holds a reference on each of these objects and on each child,
 * while Parent is a plain pointer back. Drawing goes through Render, which skips windows not yet
 * shown and, while a batch is open, puts the window in a list shared by all views.
 */
#include "vtkRenderingAddOn/vtkSynchronizedView.h"

#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"

#include <vtkCornerAnnotation.h>
#include <vtkFreeTypeTools.h>
#include <vtkInteractorStyleSwitch.h>
#include <vtkObjectFactory.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTextProperty.h>

#include <algorithm>

vtkObjectFactoryNewMacro(vtkSynchronizedView);

namespace
{
enum Corner { UpLeft = 0, UpRight = 1, DownLeft = 2, DownRight = 3 };
enum Edge { North = 0, South = 1, East = 2, West = 3 };

// Swaps a held VTK object for another, keeping one reference on the new one.
template <typename T>
void hold(T*& member, T* value)
{
  // The new object is registered before the old one is released: if both are the same object, or
  // the old one held the last reference to the new, the other order could destroy it.
  if (value) value->Register(nullptr);
  if (member) member->UnRegister(nullptr);
  member = value;
}
// The views' texts (corner texts, edge letters, colour-bar labels) are
// fitted to their windows by trying font sizes, and VTK's font cache keeps
// each face and size tried apart: with its default room for 30 the texts of
// four views evicted each other at every render, and each eviction read the
// font anew.  Room for a few hundred keeps all of them; it must be given
// before the cache is first used, so the first view gives it.
void makeRoomInTheFontCache()
{
  // The initializer of a function-local static runs once per process, so later views pass through
  // here at no cost.
  static const bool done = [] {
    vtkFreeTypeTools* fonts = vtkFreeTypeTools::GetInstance();
    const unsigned int faces = 256;
    // The limits are only raised; an application that has already asked for 256 faces or more
    // keeps its own settings.
    if (fonts->GetMaximumNumberOfFaces() < faces)
    {
      fonts->SetMaximumNumberOfFaces(faces);
      // Twenty sizes for each face, that is 5120 in all.
      fonts->SetMaximumNumberOfSizes(20 * faces);
    }
    return true;
  }();
  (void)done;
}
} // namespace

// Each object made here starts with the one reference that New gives, which the destructor, or
// hold for a replaced style, gives back.
vtkSynchronizedView::vtkSynchronizedView()
{
  makeRoomInTheFontCache();
  this->InteractorStyle = vtkInteractorStyleSwitch::New();
  this->CornerAnnotation = vtkCornerAnnotation::New();
  this->CornerAnnotation->SetNonlinearFontScaleFactor(0.3);
  this->OrientationAnnotation = vtkOrientationAnnotation::New();
  this->OrientationAnnotation->SetNonlinearFontScaleFactor(0.25);
  this->TextProperty = vtkTextProperty::New();
  // The annotation shares this property rather than copying it, so a change to TextProperty shows
  // in the corner texts.
  this->CornerAnnotation->SetTextProperty(this->TextProperty);
}

vtkSynchronizedView::~vtkSynchronizedView()
{
  // The renderer may outlive the view, so it is emptied of the view's props first.
  if (this->Renderer) this->Renderer->RemoveAllViewProps();
  // Children still listed are released here: the reference taken by
  // AddChild would otherwise keep them alive for ever.
  std::vector<vtkSynchronizedView*> children;
  // The list is emptied before any child is released, because a release can run a child's
  // destructor. Each child's Parent is cleared first too, so that a surviving child does not point
  // to a destroyed view.
  children.swap(this->Children);
  for (vtkSynchronizedView* child : children)
  {
    if (child->Parent == this) child->Parent = nullptr;
    child->UnRegister(this);
  }
  this->TextProperty->Delete();
  this->CornerAnnotation->Delete();
  this->OrientationAnnotation->Delete();
  if (this->InteractorStyle) this->InteractorStyle->UnRegister(this);
  if (this->RenderWindowInteractor)
  {
    // The interactor may be in use elsewhere and must stop sending events to this view's style. It
    // has its own reference on the style, which is therefore still alive although the view
    // released its own above.
    this->RenderWindowInteractor->SetInteractorStyle(nullptr);
    this->RenderWindowInteractor->UnRegister(this);
  }
  if (this->Renderer) this->Renderer->UnRegister(this);
  if (this->RenderWindow) this->RenderWindow->UnRegister(this);
}

void vtkSynchronizedView::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Interaction-State = " << this->InteractionOnFlag << "\n";
  os << indent << "Render Window = " << static_cast<void*>(this->RenderWindow) << "\n";
  if (this->RenderWindow) this->RenderWindow->PrintSelf(os, indent.GetNextIndent());
}

// Setting the present window again does nothing, whereas null always takes the wiring apart and
// leaves the view unconnected until another window, renderer or interactor is set.
void vtkSynchronizedView::SetRenderWindow(vtkRenderWindow* window)
{
  if (window == this->RenderWindow && window) return;
  this->Uninitialize();
  hold(this->RenderWindow, window);
  if (!window) return;
  if (window->GetInteractor()) this->SetRenderWindowInteractor(window->GetInteractor());
  // Needed even after the call above: SetRenderWindowInteractor returns at once when the
  // interactor is the one already held, and then nothing has connected the new window yet.
  this->Initialize();
}

void vtkSynchronizedView::SetRenderer(vtkRenderer* renderer)
{
  if (renderer == this->Renderer && renderer) return;
  this->Uninitialize();
  hold(this->Renderer, renderer);
  if (!renderer) return;
  this->Initialize();
}

// Unlike the other two setters, this one runs Initialize for null as well, so the renderer and its
// annotations stay in the window when only the interactor goes.
void vtkSynchronizedView::SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor)
{
  if (interactor == this->RenderWindowInteractor) return;
  this->Uninitialize();
  hold(this->RenderWindowInteractor, interactor);
  this->Initialize();
}

// While interaction is off the new style is only stored; UpdateInteraction gives it to the
// interactor at the next InteractionOn.
void vtkSynchronizedView::SetInteractorStyle(vtkInteractorStyle* style)
{
  if (style == this->InteractorStyle) return;
  hold(this->InteractorStyle, style);
  this->Modified();
  this->UpdateInteraction();
}

// May run twice in a row, since AddRenderer and AddActor ignore what is already present. It also
// puts the background back to light grey, so a colour given through SetBackground has to be given
// again after a change of window, renderer or interactor.
void vtkSynchronizedView::Initialize()
{
  if (this->Renderer) this->Renderer->SetBackground(0.9, 0.9, 0.9);
  if (this->RenderWindow && this->Renderer) this->RenderWindow->AddRenderer(this->Renderer);
  this->AddActor(this->CornerAnnotation);
  this->AddActor(this->OrientationAnnotation);
  if (this->RenderWindowInteractor && this->InteractorStyle)
  {
    this->RenderWindowInteractor->SetInteractorStyle(this->InteractorStyle);
    this->RenderWindowInteractor->SetRenderWindow(this->RenderWindow);
  }
  // The style was installed above without regard to InteractionOnFlag; this call takes it off
  // again when interaction is off.
  this->UpdateInteraction();
}

// Removes every prop of the renderer, including those that callers added through AddActor.
// Initialize puts back only the view's own, so callers must add theirs again.
void vtkSynchronizedView::Uninitialize()
{
  if (this->Renderer) this->Renderer->RemoveAllViewProps();
  if (this->RenderWindow && this->Renderer) this->RenderWindow->RemoveRenderer(this->Renderer);
  if (this->RenderWindowInteractor)
  {
    this->RenderWindowInteractor->SetInteractorStyle(nullptr);
    this->RenderWindowInteractor->SetRenderWindow(nullptr);
  }
}

void vtkSynchronizedView::UpdateInteraction()
{
  if (!this->RenderWindowInteractor) return;
  if (!this->InteractionOnFlag)
    this->RenderWindowInteractor->SetInteractorStyle(nullptr);
  else if (this->InteractorStyle)
    this->RenderWindowInteractor->SetInteractorStyle(this->InteractorStyle);
}

void vtkSynchronizedView::InteractionOn()
{
  this->InteractionOnFlag = true;
  this->UpdateInteraction();
}

void vtkSynchronizedView::InteractionOff()
{
  this->InteractionOnFlag = false;
  this->UpdateInteraction();
}

void vtkSynchronizedView::AddActor(vtkProp* prop)
{
  if (this->Renderer) this->Renderer->AddActor(prop);
}

void vtkSynchronizedView::RemoveActor(vtkProp* prop)
{
  if (this->Renderer) this->Renderer->RemoveActor(prop);
}

void vtkSynchronizedView::SetBackground(double r, double g, double b)
{
  if (this->Renderer) this->Renderer->SetBackground(r, g, b);
}

void vtkSynchronizedView::ResetCamera()
{
  if (this->Renderer) this->Renderer->ResetCamera();
}

// A window counts as rendered after its first Render call. Since Render asks this first, the first
// drawing has to come from the window system or from a direct call on the window.
bool vtkSynchronizedView::HasBeenRendered(vtkRenderWindow* window)
{
  return window && !window->GetNeverRendered();
}

namespace
{
// The open batches and the windows they noted (held, so that a view
// released inside a batch cannot leave a dangling entry).
int openBatches = 0;
std::vector<vtkSmartPointer<vtkRenderWindow>>& notedWindows()
{
  static std::vector<vtkSmartPointer<vtkRenderWindow>> windows;
  return windows;
}
} // namespace

vtkSynchronizedView::RenderBatch::RenderBatch() { ++openBatches; }

vtkSynchronizedView::RenderBatch::~RenderBatch()
{
  // Batches nest by counting: with two open, closing the inner one takes the count from 2 to 1 and
  // draws nothing, and closing the outer one takes it to 0 and draws.
  if (--openBatches > 0) return;
  std::vector<vtkSmartPointer<vtkRenderWindow>> windows;
  // The list is taken out before drawing. The count is already 0, so a Render call set off by one
  // of these drawings draws at once and does not alter the list being walked.
  windows.swap(notedWindows());
  for (vtkRenderWindow* window : windows)
    if (HasBeenRendered(window)) window->Render();
}

void vtkSynchronizedView::Render()
{
  if (!HasBeenRendered(this->RenderWindow)) return;
  if (openBatches == 0)
  {
    this->RenderWindow->Render();
    return;
  }
  auto& noted = notedWindows();
  // Each window is listed once, also when several views share it. If a window step and then a
  // level step both render views A and B, the list stays A, B and two drawings are made instead of
  // four.
  if (std::find(noted.begin(), noted.end(), this->RenderWindow) == noted.end())
    noted.emplace_back(this->RenderWindow);
}

// A parent is drawn before its children. A child whose LinkRender is off is skipped together with
// everything below it; the flag of the view that starts the pass is not asked. In a ring the pass
// stops at the first view that is still marked.
void vtkSynchronizedView::SyncRender()
{
  if (this->IsProcessed) return;
  this->Render();
  this->IsProcessedOn();
  for (std::size_t i = 0; i < this->Children.size(); ++i)
  {
    vtkSynchronizedView* child = this->Children[i];
    if (child && child->IsA("vtkSynchronizedView") && child->GetLinkRender()) child->SyncRender();
  }
  this->IsProcessedOff();
}

// Shares the lower-left slot with SetDownLeftAnnotation, so the later of the two calls wins. This
// text stays visible while annotations are off.
void vtkSynchronizedView::SetInfoText(const char* text)
{
  this->InfoText = text ? text : "";
  this->SetDownLeftAnnotation(this->InfoText.c_str());
}

// The annotation classes number their slots differently from the arrays here: UpLeft is entry 0 of
// CornerStrings but slot 2 of the corner annotation, and East is entry 2 of EdgeStrings but slot
// 0. SetShowAnnotations only stores its flag, so this must be called afterwards for the change to
// show.
void vtkSynchronizedView::UpdateAnnotations()
{
  const bool show = this->ShowAnnotations;
  vtkCornerAnnotation* corner = this->CornerAnnotation;
  corner->SetText(0, this->CornerStrings[DownLeft].c_str());
  corner->SetText(1, show ? this->CornerStrings[DownRight].c_str() : "");
  corner->SetText(2, show ? this->CornerStrings[UpLeft].c_str() : "");
  corner->SetText(3, show ? this->CornerStrings[UpRight].c_str() : "");
  vtkOrientationAnnotation* edges = this->OrientationAnnotation;
  edges->SetText(0, this->EdgeStrings[East].c_str());
  edges->SetText(1, this->EdgeStrings[North].c_str());
  edges->SetText(2, this->EdgeStrings[West].c_str());
  edges->SetText(3, this->EdgeStrings[South].c_str());
}

// Every generated setter stores its text, with null as an empty string, and then pushes all eight
// texts again, not just the changed one.
#define LUMIVEX_TEXT_SETTER(Name, Array, Slot)                                                     \
  void vtkSynchronizedView::Name(const char* text)                                                 \
  {                                                                                                \
    this->Array[Slot] = text ? text : "";                                                          \
    this->UpdateAnnotations();                                                                     \
  }
LUMIVEX_TEXT_SETTER(SetUpLeftAnnotation, CornerStrings, UpLeft)
LUMIVEX_TEXT_SETTER(SetUpRightAnnotation, CornerStrings, UpRight)
LUMIVEX_TEXT_SETTER(SetDownLeftAnnotation, CornerStrings, DownLeft)
LUMIVEX_TEXT_SETTER(SetDownRightAnnotation, CornerStrings, DownRight)
LUMIVEX_TEXT_SETTER(SetEastAnnotation, EdgeStrings, East)
LUMIVEX_TEXT_SETTER(SetNorthAnnotation, EdgeStrings, North)
LUMIVEX_TEXT_SETTER(SetWestAnnotation, EdgeStrings, West)
LUMIVEX_TEXT_SETTER(SetSouthAnnotation, EdgeStrings, South)
#undef LUMIVEX_TEXT_SETTER

bool vtkSynchronizedView::HasChild(vtkSynchronizedView* view) const
{
  // Only direct children are searched, so AddChild does not refuse an ancestor and rings can form.
  if (!view) return false;
  return std::find(this->Children.begin(), this->Children.end(), view) != this->Children.end();
}

// A view enters the list at most once, so one Register here matches one UnRegister on removal. In
// a ring the views hold each other, and they stay alive until a link is cut.
void vtkSynchronizedView::AddChild(vtkSynchronizedView* child)
{
  if (!child || child == this || this->HasChild(child)) return;
  vtkSynchronizedView* previous = child->Parent;
  // Taken before the old parent lets the child go, whose reference may be the last one.
  child->Register(this);
  child->Parent = this;
  this->Children.push_back(child);
  // The child's Parent already names this view, so the old parent's
  // RemoveChild leaves it alone.
  if (previous && previous != this) previous->RemoveChild(child);
}

void vtkSynchronizedView::AddChildren(const std::vector<vtkSynchronizedView*>& children)
{
  for (vtkSynchronizedView* child : children) this->AddChild(child);
}

void vtkSynchronizedView::RemoveChild(vtkSynchronizedView* view)
{
  if (!view) return;
  auto it = std::find(this->Children.begin(), this->Children.end(), view);
  if (it == this->Children.end()) return;
  this->Children.erase(it);
  // When AddChild moves a child, Parent already names the new parent and must be left alone here.
  if (view->Parent == this) view->Parent = nullptr;
  // This comes last because it may destroy the view.
  view->UnRegister(this);
}

void vtkSynchronizedView::RemoveAllChildren()
{
  std::vector<vtkSynchronizedView*> children;
  children.swap(this->Children);
  for (vtkSynchronizedView* child : children)
  {
    if (child->Parent == this) child->Parent = nullptr;
    child->UnRegister(this);
  }
}

void vtkSynchronizedView::Detach()
{
  if (vtkSynchronizedView* parent = this->Parent)
  {
    // Holding this view keeps it alive while its parent lets it go.
    this->Register(nullptr);
    // A copy is needed: AddChild makes this view drop each child it moves, which would change the
    // list while it is being walked.
    const std::vector<vtkSynchronizedView*> children = this->Children;
    parent->AddChildren(children);
    parent->RemoveChild(this);
    this->Parent = nullptr;
    // Releases what AddChildren refused. In a ring of A and B, detaching B asks A to adopt itself,
    // which AddChild ignores, so A is still in B's list here.
    this->RemoveAllChildren();
    // This may destroy the view, so no member is touched after it.
    this->UnRegister(nullptr);
    return;
  }
  this->RemoveAllChildren();
}
