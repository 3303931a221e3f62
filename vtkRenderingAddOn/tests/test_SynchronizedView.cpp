// The link graph, the render pass and the annotations of the base view, on
// real render windows; renders are counted by EndEvent observers.
#include "vtkRenderingAddOn/vtkSynchronizedView.h"

#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkCornerAnnotation.h>
#include <vtkInteractorStyle.h>
#include <vtkInteractorStyleImage.h>
#include <vtkRendererCollection.h>

#include <memory>

using namespace viewtest;

namespace
{
// A view attached to a window of its own.
struct ShownView
{
  ShownView()
  {
    view->SetRenderWindow(w.window);
    view->SetRenderer(w.renderer);
  }
  // Declared before the view, so it is destroyed after it: the view lets go of the window and
  // renderer while both still exist.
  Window w{ 64, 64 };
  vtkNew<vtkSynchronizedView> view;
};

// Turning the list into a plain vector lets a test compare it with a literal one, which checks
// members, order and duplicates in one go.
std::vector<vtkSynchronizedView*> childrenOf(vtkSynchronizedView* v) { return v->GetChildren(); }
} // namespace

TEST(SynchronizedView, AChildHasOneParent)
{
  vtkNew<vtkSynchronizedView> a, b, c;
  EXPECT_TRUE(a->IsA("vtkSynchronizedView"));
  EXPECT_TRUE(a->IsA("vtkObject"));
  a->AddChild(b);
  // One reference belongs to the vtkNew handle and one to A's child list.
  EXPECT_EQ(b->GetReferenceCount(), 2);
  c->AddChild(b);
  EXPECT_FALSE(a->HasChild(b));
  EXPECT_TRUE(c->HasChild(b));
  EXPECT_EQ(b->GetParent(), c.GetPointer());
  EXPECT_EQ(b->GetReferenceCount(), 2); // A released it, C holds it

  // Itself, none and a second add change nothing.
  c->AddChild(c);
  c->AddChild(nullptr);
  c->AddChild(b);
  EXPECT_EQ(childrenOf(c), std::vector<vtkSynchronizedView*>{ b.GetPointer() });
  // B moved to C when C added it, so A no longer lists it, and the call must not clear the parent
  // link that now points to C.
  a->RemoveChild(b); // not A's child
  EXPECT_EQ(b->GetParent(), c.GetPointer());
  c->RemoveChild(b);
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_EQ(b->GetReferenceCount(), 1);
}

TEST(SynchronizedView, DestroyingAViewReleasesTheChildrenItStillLists)
{
  vtkNew<vtkSynchronizedView> b;
  {
    // A smart pointer in an inner scope makes the parent die at the closing brace while the child
    // lives on, so the child can be inspected afterwards.
    vtkSmartPointer<vtkSynchronizedView> a = vtkSmartPointer<vtkSynchronizedView>::New();
    a->AddChild(b);
    EXPECT_EQ(b->GetReferenceCount(), 2);
  }
  EXPECT_EQ(b->GetReferenceCount(), 1);
  // The link to the parent must be cleared as well as the reference, or the child would keep the
  // address of a destroyed view.
  EXPECT_EQ(b->GetParent(), nullptr);
}

TEST(SynchronizedView, DetachKeepsTheRestOfTheGraphLinked)
{
  {
    SCOPED_TRACE("ring A -> B -> C -> A, A leaves");
    vtkNew<vtkSynchronizedView> a, b, c;
    a->AddChild(b);
    b->AddChild(c);
    c->AddChild(a);
    // A's parent is C and its child is B, so B moves below C. The link from B to C is not touched,
    // which leaves a smaller ring of two.
    a->Detach();
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_TRUE(childrenOf(a).empty());
    EXPECT_EQ(childrenOf(b), std::vector<vtkSynchronizedView*>{ c.GetPointer() });
    EXPECT_EQ(childrenOf(c), std::vector<vtkSynchronizedView*>{ b.GetPointer() });
    EXPECT_EQ(b->GetParent(), c.GetPointer());
    EXPECT_EQ(c->GetParent(), b.GetPointer());
    EXPECT_EQ(a->GetReferenceCount(), 1);
    b->Detach(); // break the remaining ring so that nothing leaks
    c->Detach();
  }
  {
    SCOPED_TRACE("children go below the parent, after its own, in order");
    vtkNew<vtkSynchronizedView> p, own, v, x, y;
    p->AddChild(own);
    p->AddChild(v);
    v->AddChild(x);
    v->AddChild(y);
    v->Detach();
    // V stood second in P's list. Its place is not reused: V is taken out, then X and Y are
    // appended in the order V held them.
    EXPECT_EQ(childrenOf(p), (std::vector<vtkSynchronizedView*>{ own.GetPointer(), x.GetPointer(),
                                                                 y.GetPointer() }));
    EXPECT_EQ(x->GetParent(), p.GetPointer());
    EXPECT_EQ(v->GetReferenceCount(), 1);
  }
  {
    SCOPED_TRACE("without a parent the children are only dropped");
    vtkNew<vtkSynchronizedView> v, x;
    v->AddChild(x);
    v->Detach();
    EXPECT_EQ(x->GetParent(), nullptr);
    EXPECT_EQ(x->GetReferenceCount(), 1);
  }
}

TEST(SynchronizedView, RenderWaitsForTheFirstPaint)
{
  ShownView s;
  s.view->Render();
  EXPECT_EQ(s.w.renders->Count, 0);
  // The count after the next Render is 1 and not 2, so neither the refused call before nor the
  // first paint itself shows up in it.
  s.w.firstPaint();
  s.view->Render();
  EXPECT_EQ(s.w.renders->Count, 1);
}

TEST(SynchronizedView, RingRendersEveryViewOnce)
{
  ShownView a, b, c;
  a.view->AddChild(b.view);
  b.view->AddChild(c.view);
  c.view->AddChild(a.view);
  for (ShownView* s : { &a, &b, &c }) s->w.firstPaint();
  // The pass comes back to A through C, and the processed flag is what tells a view already
  // visited. It has to be down again afterwards, since a view with the flag up counts as being
  // inside a pass.
  a.view->SyncRender();
  for (ShownView* s : { &a, &b, &c })
  {
    EXPECT_EQ(s->w.renders->Count, 1);
    EXPECT_FALSE(s->view->GetIsProcessed());
  }
  // In a ring each view is referenced by its parent's list, so the views would outlive their
  // handles if the links were not broken first.
  for (ShownView* s : { &a, &b, &c }) s->view->Detach();
}

TEST(SynchronizedView, LinkRenderOffStopsThePassBelowTheView)
{
  // A -> B -> D and A -> C; B refuses renders.  D is reached only through B,
  // unless C also lists it.
  ShownView a, b, c, d;
  a.view->AddChild(b.view);
  a.view->AddChild(c.view);
  b.view->AddChild(d.view);
  // The flag stops B's own render and also the walk to its children, so D stays at 0 although its
  // own flag was never changed.
  b.view->SetLinkRender(false);
  for (ShownView* s : { &a, &b, &c, &d }) s->w.firstPaint();
  a.view->SyncRender();
  EXPECT_EQ(a.w.renders->Count, 1);
  EXPECT_EQ(b.w.renders->Count, 0);
  EXPECT_EQ(c.w.renders->Count, 1);
  EXPECT_EQ(d.w.renders->Count, 0);
  // A child has one parent, so this also takes D out of B's list. The next pass reaches D through
  // C alone and renders it once.
  c.view->AddChild(d.view); // another path to D
  a.view->SyncRender();
  EXPECT_EQ(d.w.renders->Count, 1);
  EXPECT_EQ(b.w.renders->Count, 0);
}

TEST(SynchronizedView, AnnotationsOffKeepOnlyTheInfoText)
{
  vtkNew<vtkSynchronizedView> v;
  v->SetUpLeftAnnotation("ul");
  v->SetUpRightAnnotation("ur");
  v->SetDownRightAnnotation("dr");
  v->SetInfoText("info");
  v->SetNorthAnnotation("N");
  v->SetSouthAnnotation("S");
  v->SetEastAnnotation("E");
  v->SetWestAnnotation("W");
  vtkCornerAnnotation* corners = v->GetCornerAnnotation();
  vtkOrientationAnnotation* edges = v->GetOrientationAnnotation();
  // Corner texts follow the numbering of vtkCornerAnnotation: 0 lower left, 1 lower right, 2 upper
  // left, 3 upper right. The info text therefore sits in the lower left. The edge texts run 0
  // east, 1 north, 2 west, 3 south.
  EXPECT_STREQ(corners->GetText(2), "ul");
  EXPECT_STREQ(corners->GetText(3), "ur");
  EXPECT_STREQ(corners->GetText(1), "dr");
  EXPECT_STREQ(corners->GetText(0), "info");
  EXPECT_STREQ(v->GetInfoText(), "info");
  EXPECT_STREQ(edges->GetText(0), "E");
  EXPECT_STREQ(edges->GetText(1), "N");
  EXPECT_STREQ(edges->GetText(2), "W");
  EXPECT_STREQ(edges->GetText(3), "S");

  v->SetShowAnnotations(false);
  EXPECT_STREQ(corners->GetText(2), "ul"); // not refreshed until a text setter runs
  // Setting one edge text refreshes the corners too, and only then does the flag blank three of
  // them. The edge texts ignore the flag: the new east text and the old north text both show.
  v->SetEastAnnotation("L");
  EXPECT_STREQ(corners->GetText(2), "");
  EXPECT_STREQ(corners->GetText(3), "");
  EXPECT_STREQ(corners->GetText(1), "");
  EXPECT_STREQ(corners->GetText(0), "info");
  EXPECT_STREQ(edges->GetText(0), "L");
  EXPECT_STREQ(edges->GetText(1), "N");
}

TEST(SynchronizedView, SettersAttachAndDetachTheRenderingObjects)
{
  Window w(64, 64);
  vtkNew<vtkSynchronizedView> v;
  // Here the renderer comes before the window, the reverse of ShownView, so the view has to
  // connect the two whichever arrives first.
  v->SetRenderer(w.renderer);
  v->SetRenderWindow(w.window); // the window's interactor comes with it
  EXPECT_EQ(v->GetRenderWindowInteractor(), w.interactor.GetPointer());
  EXPECT_EQ(w.interactor->GetInteractorStyle(), v->GetInteractorStyle());
  EXPECT_TRUE(w.window->HasRenderer(w.renderer));
  EXPECT_EQ(w.renderer->GetViewProps()->GetNumberOfItems(), 2); // corner and edge texts
  double bg[3];
  w.renderer->GetBackground(bg);
  EXPECT_DOUBLE_EQ(bg[0], 0.9);

  // The modified time is the witness: a setter that detached and attached the renderer again, or
  // set its background, would raise it.
  const vtkMTimeType before = w.renderer->GetMTime();
  v->SetRenderWindow(w.window); // same again: nothing
  v->SetRenderer(w.renderer);
  EXPECT_EQ(w.renderer->GetMTime(), before);

  v->InteractionOff();
  EXPECT_EQ(w.interactor->GetInteractorStyle(), nullptr);
  v->InteractionOn();
  EXPECT_EQ(w.interactor->GetInteractorStyle(), v->GetInteractorStyle());
  vtkNew<vtkInteractorStyleImage> style;
  // Interaction is on at this point, so the new style has to reach the interactor at once and not
  // only at the next InteractionOn.
  v->SetInteractorStyle(style);
  EXPECT_EQ(w.interactor->GetInteractorStyle(), style.GetPointer());

  v->SetRenderWindowInteractor(nullptr); // uninitialised, initialised again without one
  EXPECT_EQ(w.interactor->GetInteractorStyle(), nullptr);
  EXPECT_TRUE(w.window->HasRenderer(w.renderer));
  v->SetRenderer(nullptr); // uninitialised and left so
  // Taking the renderer away undoes what attaching did: it leaves the window, and the two
  // annotation props leave the renderer.
  EXPECT_FALSE(w.window->HasRenderer(w.renderer));
  EXPECT_EQ(w.renderer->GetViewProps()->GetNumberOfItems(), 0);
  v->SetRenderWindow(nullptr);
  EXPECT_EQ(v->GetRenderWindow(), nullptr);
}
