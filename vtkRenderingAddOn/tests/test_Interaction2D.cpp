// Mouse, wheel and keys of the slice view, driven through the interactor
// with VTK's own events, checked by the views' state.
#include "vtkRenderingAddOn/vtkInteractorStyleImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkImageActor.h>
#include <vtkPlaneSource.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>

#include <cmath>

using namespace viewtest;
using View = Shown<vtkViewImage2D>;

namespace
{
// 64 x 64 x 20, spacing 1, values rising with x.
vtkSmartPointer<vtkImageData> ramp()
{
  // Adding k makes the slices differ by one grey value: the voxel (20, 30, 5) holds 205, and the
  // largest value, 649, fits a short.
  return makeImage<short>(64, 64, 20, VTK_SHORT, [](int i, int, int k) { return i * 10 + k; });
}

// Puts a view into the state the tests compare against: window 100, level 300 and the point (20,
// 30, 5), so slice 5 of an image with spacing 1.
void load(View& v, int size = 200)
{
  v.view->SetImage(ramp());
  v.view->SetWindow(100);
  v.view->SetLevel(300);
  const double p[3] = { 20, 30, 5 };
  v.view->SetCurrentPoint(p);
  // Comes last because show() also zeroes the render counter, so later counts hold only the
  // renders made since loading.
  v.show();
}

// SafeDownCast gives null when the view's style is missing or of another class, and the callers
// use the result unchecked.
vtkInteractorStyleImage2D* styleOf(View& v)
{
  return vtkInteractorStyleImage2D::SafeDownCast(v.view->GetInteractorStyle());
}

// World point of the slice frame under a display position.
std::array<double, 2> frameAt(View& v, int x, int y)
{
  // Display depth 0 is the near clipping plane. The x and y found there hold for the slice only if
  // the camera looks along z with a parallel projection.
  v.w.renderer->SetDisplayPoint(x, y, 0);
  v.w.renderer->DisplayToWorld();
  const double* w = v.w.renderer->GetWorldPoint();
  // The world point is homogeneous, so x and y are divided by its fourth component.
  return { w[0] / w[3], w[1] / w[3] };
}
} // namespace

TEST(Interaction2D, ClickPicksTheCurrentPointOfEveryLinkedView)
{
  View v, linked, refusing;
  v.view->AddChild(linked.view);
  v.view->AddChild(refusing.view);
  // Stays a child of v but opts out of the shared position, so its x must still be the 20 set by
  // load after the click.
  refusing.view->SetLinkPosition(false);
  for (View* x : { &v, &linked, &refusing }) load(*x);
  auto endPick = observe(styleOf(v), vtkCommand::EndPickEvent);
  // A press released at the same place is a pick alone, so this counter must stay at 0.
  auto sliceEvents = observe(styleOf(v), vtkInteractorStyleImage2D::StartSliceMoveEvent);

  v.mouse(vtkCommand::LeftButtonPressEvent, 140, 60);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 140, 60);
  // Taken after the click, with the camera as it stands then. The picked point has to match it
  // within 0.3 of a voxel.
  const auto frame = frameAt(v, 140, 60);
  // Axial, radiological: x = X, y = -Y; z stays.
  EXPECT_NEAR(v.view->GetCurrentPoint()[0], frame[0], 0.3);
  EXPECT_NEAR(v.view->GetCurrentPoint()[1], -frame[1], 0.3);
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[2], 5);
  EXPECT_NEAR(linked.view->GetCurrentPoint()[0], frame[0], 0.3);
  EXPECT_DOUBLE_EQ(refusing.view->GetCurrentPoint()[0], 20);
  EXPECT_EQ(endPick->Count, 1);
  EXPECT_EQ(sliceEvents->Count, 0);
  EXPECT_EQ(styleOf(v)->GetState(), VTKIS_NONE);
  // Locals are destroyed in reverse order, the children before v, so this runs while all three
  // views still exist.
  v.view->Detach();
}

TEST(Interaction2D, PickOutsideTheImageIsPulledInside)
{
  View v;
  load(v);
  // A prop wider than the image, behind it, so that the pick hits something.
  vtkNew<vtkPlaneSource> plane;
  // The plane spans -100 to 100 in x and y, well past the image, whose x runs from 0 to 63.
  plane->SetOrigin(-100, -100, -1);
  plane->SetPoint1(100, -100, -1);
  plane->SetPoint2(-100, 100, -1);
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(plane->GetOutputPort());
  vtkNew<vtkActor> backdrop;
  backdrop->SetMapper(mapper);
  v.view->AddActor(backdrop);
  // Zoomed out so that the clicks at x = 10 and x = 190 land beside the image, one on each side.
  v.view->SetZoom(0.5);
  v.render();
  v.mouse(vtkCommand::LeftButtonPressEvent, 10, 100);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 10, 100);
  // 64 voxels with spacing 1 reach from 0 to 63, and a point outside is moved to 0.0005 within the
  // nearer end: 0.0005 on the left, 62.9995 on the right.
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[0], 0.0005);
  v.mouse(vtkCommand::LeftButtonPressEvent, 190, 100);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 190, 100);
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[0], 63 - 0.0005);
}

TEST(Interaction2D, DragUpFivePixelsMovesFiveSlices)
{
  View v, linked;
  v.view->AddChild(linked.view);
  load(v);
  // Loaded after v, so that its render counter starts from 0 just before the drag and the exact
  // count below holds.
  load(linked);
  auto steps = observe(styleOf(v), vtkInteractorStyleImage2D::SliceMoveEvent);
  v.mouse(vtkCommand::LeftButtonPressEvent, 100, 100);
  // Read after the press, which picks first, so that only the effect of the move is measured.
  const int start = v.view->GetSlice();
  v.mouse(vtkCommand::MouseMoveEvent, 100, 105);
  EXPECT_EQ(steps->Count, 1);
  // One slice for each pixel, 105 - 100 = 5, reported by a single event rather than by five.
  EXPECT_EQ(styleOf(v)->GetZSliceStep(), 5);
  EXPECT_EQ(v.view->GetSlice(), start + 5);
  EXPECT_EQ(linked.view->GetSlice(), start + 5);
  EXPECT_EQ(linked.w.renders->Count, 2); // once for the pick, once for the move
  // 25 pixels down from slice 10 would give slice -15.
  v.mouse(vtkCommand::MouseMoveEvent, 100, 80); // clamped to slice 0
  EXPECT_EQ(v.view->GetSlice(), 0);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 100, 80);
  EXPECT_EQ(styleOf(v)->GetState(), VTKIS_NONE);
  v.view->Detach();
}

TEST(Interaction2D, WheelAndKeysFollowTheStyleCodes)
{
  View v;
  load(v);
  const double h = 200;
  // One action under one style code. The field slices is the change from slice 5, while window,
  // level and zoom are the values expected afterwards.
  struct Row
  {
    const char* name;
    int code;
    std::function<void(View&)> act;
    int slices;
    double window, level, zoom;
  };
  // Code 1 steps through slices, by 1 for the wheel and the arrows and by 10 for the page keys.
  // With code 2 one step is 4 / 200 of the value: the level goes from 300 to 294, the window from
  // 100 to 102. Code 5 multiplies the zoom by 1.1 squared, 1.21, for a wheel step and by about
  // 0.149 for Page_Down.
  const Row rows[] = {
    { "wheel, code 1", 1, [](View& x) { x.mouse(vtkCommand::MouseWheelForwardEvent, 100, 100); },
      1, 100, 300, 1 },
    { "wheel back, code 1", 1, [](View& x) { x.mouse(vtkCommand::MouseWheelBackwardEvent, 100, 100); },
      -1, 100, 300, 1 },
    { "Page_Up, code 1", 1, [](View& x) { x.key(0, "Page_Up"); }, 10, 100, 300, 1 },
    { "KP_Down, code 1", 1, [](View& x) { x.key(0, "KP_Down"); }, -1, 100, 300, 1 },
    { "Left, code 1", 1, [](View& x) { x.key(0, "Left"); }, 0, 100, 300, 1 },
    { "wheel, code 2: level only", 2,
      [](View& x) { x.mouse(vtkCommand::MouseWheelForwardEvent, 100, 100); }, 0, 100,
      300 - 4.0 / h * 300, 1 },
    { "Right, code 2: window only", 2, [](View& x) { x.key(0, "Right"); }, 0, 100 + 4.0 / h * 100,
      300, 1 },
    { "Up, code 2", 2, [](View& x) { x.key(0, "Up"); }, 0, 100, 300 - 4.0 / h * 300, 1 },
    { "wheel, code 5", 5, [](View& x) { x.mouse(vtkCommand::MouseWheelForwardEvent, 100, 100); },
      0, 100, 300, std::pow(1.1, 2) },
    { "Page_Down, code 5", 5, [](View& x) { x.key(0, "Page_Down"); }, 0, 100, 300,
      std::pow(1.1, -20) },
    { "wheel, code 0", 0, [](View& x) { x.mouse(vtkCommand::MouseWheelForwardEvent, 100, 100); },
      0, 100, 300, 1 },
  };
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.name);
    // Everything a row can change is set again before its action, so no row depends on the ones
    // before it.
    v.view->SetInteractionStyle(r.code);
    v.view->SetWindow(100);
    v.view->SetLevel(300);
    v.view->SetZoom(1);
    const double p[3] = { 20, 30, 5 };
    v.view->SetCurrentPoint(p);
    r.act(v);
    EXPECT_EQ(v.view->GetSlice(), 5 + r.slices);
    EXPECT_NEAR(v.view->GetWindow(), r.window, 1e-9);
    EXPECT_NEAR(v.view->GetLevel(), r.level, 1e-9);
    EXPECT_NEAR(v.view->GetZoom(), r.zoom, 1e-9);
    // No release event follows a key or a wheel step, so the style has to end the action itself.
    EXPECT_EQ(styleOf(v)->GetState(), VTKIS_NONE);
  }
}

TEST(Interaction2D, WindowLevelDragAndItsLimits)
{
  View v;
  load(v);
  v.view->SetInteractionStyle(2);
  // Sets both values before each drag, so every case starts from its own numbers and not from the
  // last result.
  auto drag = [&](double window, double level, int dx, int dy) {
    v.view->SetWindow(window);
    v.view->SetLevel(level);
    v.mouse(vtkCommand::LeftButtonPressEvent, 100, 100);
    v.mouse(vtkCommand::MouseMoveEvent, 100 + dx, 100 + dy);
    v.mouse(vtkCommand::LeftButtonReleaseEvent, 100 + dx, 100 + dy);
  };
  // The change is 4 * pixels / 200 * the size of the starting value: here 4 * 200 / 200 * 100 =
  // 400, and for the next drag 4 * 50 / 200 * 300 = 300.
  drag(100, 300, 200, 0); // the full width: four times the initial window more
  EXPECT_DOUBLE_EQ(v.view->GetWindow(), 500);
  drag(100, 300, 0, 50); // upwards raises the level
  EXPECT_DOUBLE_EQ(v.view->GetLevel(), 600);
  // The starting value counts as 0.01 here, so the drag adds 4 * 100 / 200 * 0.01 = 0.02 to 0.005.
  drag(0.005, 300, 100, 0); // a tiny window moves by steps of 0.01
  EXPECT_DOUBLE_EQ(v.view->GetWindow(), 0.025);
  // The change is 4 * -50 / 200 * 1 = -1, and the window stops at 0.01.
  drag(1, 300, -50, 0); // would become 0
  EXPECT_DOUBLE_EQ(v.view->GetWindow(), 0.01);
  // The size of the level is used without its sign: 4 * 25 / 200 * 300 = 150 is added to -300.
  // With the sign, the same drag would lower the level.
  drag(100, -300, 0, 25); // a negative level still rises upwards
  EXPECT_DOUBLE_EQ(v.view->GetLevel(), -150);
  drag(100, -300, 0, 50); // and becomes 0.01 rather than 0
  EXPECT_DOUBLE_EQ(v.view->GetLevel(), 0.01);
}

TEST(Interaction2D, DragZoomAndShiftPan)
{
  View v(400), follower(400), other(400);
  v.view->AddChild(follower.view);
  v.view->AddChild(other.view);
  // Only this child follows the camera. The other one keeps the default and shows that panning is
  // not passed on unasked.
  follower.view->SetLinkCameraFocalAndPosition(true);
  for (View* x : { &v, &follower, &other }) load(*x);
  v.view->SetInteractionStyle(5);

  v.mouse(vtkCommand::LeftButtonPressEvent, 200, 200);
  v.mouse(vtkCommand::MouseMoveEvent, 200, 210);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 200, 210);
  // Ten pixels upwards give half a power of 1.1, a zoom of about 1.049.
  EXPECT_NEAR(v.view->GetZoom(), std::pow(1.1, 0.5), 1e-12);
  EXPECT_DOUBLE_EQ(follower.view->GetZoom(), 1.0); // LinkZoom is off

  // Taken between the zoom and the pan. The first entry belongs to other and the second to
  // follower; the third is only filler.
  const double before[3] = { other.w.renderer->GetActiveCamera()->GetFocalPoint()[0],
                             follower.w.renderer->GetActiveCamera()->GetFocalPoint()[0], 0 };
  // Shift turns the drag into a pan although the left button has the zoom code 5.
  v.mouse(vtkCommand::LeftButtonPressEvent, 200, 200, true);
  v.mouse(vtkCommand::MouseMoveEvent, 240, 200, true);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 240, 200, true);
  const double panned = v.w.renderer->GetActiveCamera()->GetFocalPoint()[0];
  // The follower's old focal point stands in for v's own, as both views were loaded alike in
  // windows of the same size.
  EXPECT_LT(panned, before[1] - 1); // dragged right: the camera moved left
  EXPECT_DOUBLE_EQ(follower.w.renderer->GetActiveCamera()->GetFocalPoint()[0], panned);
  EXPECT_DOUBLE_EQ(other.w.renderer->GetActiveCamera()->GetFocalPoint()[0], before[0]);
  v.view->Detach();
}

TEST(Interaction2D, ResetKeyFollowsTheControlsCodes)
{
  View v;
  load(v);
  // The reset covers just what some control is set to change: code 2 brings in window and level,
  // code 1 the point. No control has code 5, so the zoom of 3 must survive.
  v.view->SetLeftButtonInteractionStyle(2);
  v.view->SetWheelInteractionStyle(1);
  v.view->SetRightButtonInteractionStyle(0);
  v.view->SetMiddleButtonInteractionStyle(0);
  v.view->SetZoom(3);
  v.key('r', "r");
  // Window and level from the histogram, the point at the centre, the zoom kept.
  EXPECT_NE(v.view->GetWindow(), 100);
  // The middle of 0 to 63.
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[0], 31.5);
  EXPECT_DOUBLE_EQ(v.view->GetZoom(), 3);

  // Now the zoom is the only thing a control changes, so the capital R resets it to 1 and leaves
  // the window alone.
  v.view->SetLeftButtonInteractionStyle(5);
  v.view->SetWheelInteractionStyle(0);
  v.view->SetWindow(100);
  v.key('R', "R");
  EXPECT_DOUBLE_EQ(v.view->GetZoom(), 1);
  EXPECT_DOUBLE_EQ(v.view->GetWindow(), 100);
}

TEST(Interaction2D, OtherKeysDoNothingButIToggleInterpolation)
{
  View v;
  load(v);
  vtkCamera* camera = v.w.renderer->GetActiveCamera();
  const double scale = camera->GetParallelScale();
  auto exits = observe(v.rwi(), vtkCommand::ExitEvent);
  // VTK's own interactor styles bind these characters: q and e exit, w and s switch between
  // wireframe and surface, 3 toggles stereo and p picks. The checks below look for those effects.
  for (char c : { 'q', 'e', 'w', 's', '3', 'p' })
  {
    SCOPED_TRACE(c);
    const char sym[2] = { c, 0 };
    v.key(c, sym);
    EXPECT_EQ(camera->GetParallelScale(), scale);
    EXPECT_EQ(v.view->GetHorizontalLineActor()->GetProperty()->GetRepresentation(), VTK_SURFACE);
    EXPECT_FALSE(v.w.window->GetStereoRender());
    EXPECT_EQ(exits->Count, 0);
    EXPECT_EQ(v.view->GetSlice(), 5);
  }
  const int interpolation = v.view->GetInterpolation();
  v.key('i', "i");
  // Written as a toggle between 0 and 1, so it holds whichever of them the view starts with.
  EXPECT_EQ(v.view->GetInterpolation(), (interpolation + 1) % 2);
}

TEST(Interaction2D, ViewWithoutImageIgnoresEveryRequest)
{
  View v;
  v.show();
  v.view->SetInteractionStyle(2);
  v.mouse(vtkCommand::LeftButtonPressEvent, 100, 100);
  v.mouse(vtkCommand::MouseMoveEvent, 150, 150);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 150, 150);
  v.key('r', "r");
  // The test sets neither value, so 255 and 128 are what a new view holds, untouched by the drag
  // and the reset key.
  EXPECT_DOUBLE_EQ(v.view->GetWindow(), 255);
  EXPECT_DOUBLE_EQ(v.view->GetLevel(), 128);
}

TEST(Interaction2D, MeasureAndNotifyCodesFireTheStyleEvents)
{
  View v;
  load(v);
  v.view->SetLeftButtonInteractionStyle(4);
  v.view->SetRightButtonInteractionStyle(3);
  auto start = observe(styleOf(v), vtkInteractorStyleImage2D::StartMeasureEvent);
  auto end = observe(styleOf(v), vtkInteractorStyleImage2D::EndMeasureEvent);
  auto notify = observe(styleOf(v), vtkInteractorStyleImage2D::ButtonPressEvent);
  // Started after the setup, because the captured text is compared as a whole and any other output
  // would make it differ.
  testing::internal::CaptureStdout();
  v.mouse(vtkCommand::LeftButtonPressEvent, 100, 100);
  v.mouse(vtkCommand::MouseMoveEvent, 120, 100);
  v.mouse(vtkCommand::LeftButtonReleaseEvent, 120, 100);
  v.mouse(vtkCommand::RightButtonPressEvent, 100, 100);
  v.mouse(vtkCommand::RightButtonReleaseEvent, 100, 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "StartMeasureEvent\nEndMeasureEvent\n");
  EXPECT_EQ(start->Count, 1);
  EXPECT_EQ(end->Count, 1);
  // Two buttons were pressed, but only the right one has code 3; the measuring press does not
  // count here.
  EXPECT_EQ(notify->Count, 1);
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[0], 20); // nothing picked
}

TEST(Interaction2D, AStyleHeldElsewhereOutlivesItsViewSafely)
{
  vtkSmartPointer<vtkInteractorStyleImage2D> style;
  Window w(64, 64);
  {
    vtkNew<vtkViewImage2D> view;
    view->SetRenderWindow(w.window);
    view->SetRenderer(w.renderer);
    view->SetImage(ramp());
    // The smart pointer holds a reference of its own, so the style lives on when the view is
    // destroyed at the end of this block.
    style = vtkInteractorStyleImage2D::SafeDownCast(view->GetInteractorStyle());
  }
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->GetView(), nullptr);
  EXPECT_EQ(w.interactor->GetInteractorStyle(), nullptr);
  // Attached again by hand, so that the events below reach a style without a view. Nothing is
  // checked after them: the test passes if they run through without a crash.
  style->SetInteractor(w.interactor);
  w.interactor->SetEventInformation(10, 10);
  w.interactor->InvokeEvent(vtkCommand::LeftButtonPressEvent);
  w.interactor->InvokeEvent(vtkCommand::MouseWheelForwardEvent);
  // Fired on the style itself, so that an observer left behind by the destroyed view would be
  // called.
  style->InvokeEvent(vtkInteractorStyleImage2D::SliceMoveEvent);
  w.interactor->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
}
