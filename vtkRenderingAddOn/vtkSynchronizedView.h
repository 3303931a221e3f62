// Base of every view: one renderer in one render window with its interactor
// and interaction style, a corner annotation and four edge texts, and the
// graph of linked views.  Each view lists its children in order and has at
// most one parent; rings are allowed.  A change made through a view's
// synchronizing operations is applied to the view and then handed down to
// its children, exactly once per view per pass: the IsProcessed flag marks
// the views a running pass has already reached.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKSYNCHRONIZEDVIEW_H
#define LUMIVEX_VTKRENDERINGADDON_VTKSYNCHRONIZEDVIEW_H

#include <vtkObject.h>

#include <string>
#include <vector>

class vtkCornerAnnotation;
class vtkInteractorStyle;
class vtkOrientationAnnotation;
class vtkProp;
class vtkRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;
class vtkTextProperty;

class vtkSynchronizedView : public vtkObject
{
public:
  static vtkSynchronizedView* New();
  vtkTypeMacro(vtkSynchronizedView, vtkObject)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetRenderWindow(vtkRenderWindow* window);
  virtual void SetRenderer(vtkRenderer* renderer);
  virtual void SetRenderWindowInteractor(vtkRenderWindowInteractor* interactor);
  virtual vtkRenderWindow* GetRenderWindow() { return this->RenderWindow; }
  virtual vtkRenderer* GetRenderer() { return this->Renderer; }
  virtual vtkRenderWindowInteractor* GetRenderWindowInteractor()
  {
    return this->RenderWindowInteractor;
  }

  // Props go to the renderer; without one nothing happens.
  virtual void AddActor(vtkProp* prop);
  virtual void RemoveActor(vtkProp* prop);

  virtual bool GetInteractionOn() { return this->InteractionOnFlag; }
  virtual vtkInteractorStyle* GetInteractorStyle() { return this->InteractorStyle; }
  void SetInteractorStyle(vtkInteractorStyle* style);
  // Mouse and keys on or off: the interactor gets the style or none.
  void InteractionOn();
  void InteractionOff();

  virtual void SetBackground(double r, double g, double b);

  virtual const char* GetInfoText() { return this->InfoText.c_str(); }
  virtual void SetInfoText(const char* text);
  vtkSetMacro(ShowAnnotations, bool)
  virtual bool GetShowAnnotations() { return this->ShowAnnotations; }
  virtual vtkCornerAnnotation* GetCornerAnnotation() { return this->CornerAnnotation; }
  virtual vtkOrientationAnnotation* GetOrientationAnnotation()
  {
    return this->OrientationAnnotation;
  }
  // Pushes every stored text to its slot; the three corners other than the
  // lower-left one are empty while annotations are off.
  virtual void UpdateAnnotations();

  void SetUpLeftAnnotation(const char* text);
  void SetUpRightAnnotation(const char* text);
  void SetDownLeftAnnotation(const char* text);
  void SetDownRightAnnotation(const char* text);
  // Edge texts 0 (middle right), 1 (top), 2 (middle left), 3 (bottom).
  void SetEastAnnotation(const char* text);
  void SetNorthAnnotation(const char* text);
  void SetWestAnnotation(const char* text);
  void SetSouthAnnotation(const char* text);

  // Renders the window, but only once the window system has drawn it once:
  // views can be set up before they are shown.  While a RenderBatch is
  // open the window is only noted, and drawn when the batch closes.
  virtual void Render();

  // One gesture often changes several linked views and renders each of them
  // more than once (a window/level step sets the window and then the level,
  // each along the links, and the view under the mouse renders last).  While
  // a batch is open, Render notes the window instead of drawing it; when the
  // outermost batch closes, every noted window is drawn once, in the order
  // first noted, with the state it then has.  GUI thread only.
  class RenderBatch
  {
  public:
    RenderBatch();
    ~RenderBatch();
    RenderBatch(const RenderBatch&) = delete;
    RenderBatch& operator=(const RenderBatch&) = delete;
  };
  // Renders this view and every view below it whose LinkRender is on, each
  // once per pass.
  virtual void SyncRender();
  virtual void ResetCamera();

  virtual void Initialize();

  vtkSetMacro(IsProcessed, bool)
  virtual bool GetIsProcessed() { return this->IsProcessed; }
  void IsProcessedOn() { this->SetIsProcessed(true); }
  void IsProcessedOff() { this->SetIsProcessed(false); }

  vtkSetMacro(LinkRender, bool)
  virtual bool GetLinkRender() { return this->LinkRender; }

  virtual void Uninitialize();
  virtual void UpdateInteraction();

  // Links.  A child has one parent: adding it to a second view takes it out
  // of the first one's list.
  void AddChild(vtkSynchronizedView* child);
  void AddChildren(const std::vector<vtkSynchronizedView*>& children);
  bool HasChild(vtkSynchronizedView* view) const;
  void RemoveChild(vtkSynchronizedView* view);
  void RemoveAllChildren();
  // Leaves the graph: the children move below the parent, after its own.
  void Detach();

  vtkSynchronizedView* GetParent() const { return this->Parent; }
  const std::vector<vtkSynchronizedView*>& GetChildren() const { return this->Children; }

protected:
  vtkSynchronizedView();
  ~vtkSynchronizedView() override;

  // The render gate shared by Render and the synchronizing passes.
  static bool HasBeenRendered(vtkRenderWindow* window);

  vtkSynchronizedView* Parent = nullptr;
  std::vector<vtkSynchronizedView*> Children;

  vtkRenderWindow* RenderWindow = nullptr;
  vtkRenderer* Renderer = nullptr;
  vtkRenderWindowInteractor* RenderWindowInteractor = nullptr;
  vtkInteractorStyle* InteractorStyle = nullptr;
  vtkCornerAnnotation* CornerAnnotation = nullptr;
  vtkOrientationAnnotation* OrientationAnnotation = nullptr;
  vtkTextProperty* TextProperty = nullptr;

  // Upper-left, upper-right, lower-left, lower-right.
  std::string CornerStrings[4];
  // Edge texts 1, 3, 0, 2 (north, south, east, west).
  std::string EdgeStrings[4];
  std::string InfoText;

  bool ShowAnnotations = true;
  bool IsProcessed = false;
  bool InteractionOnFlag = true;
  bool LinkRender = true;

private:
  vtkSynchronizedView(const vtkSynchronizedView&) = delete;
  void operator=(const vtkSynchronizedView&) = delete;
};

#endif
