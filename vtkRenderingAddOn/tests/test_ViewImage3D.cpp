// The 3-D view in real render windows: what mode 0 and mode 1 draw, the
// cropping box, window/level to colour and opacity functions, the overlay
// blend, modes and flags, and the datasets it shows.
#include "vtkRenderingAddOn/vtkViewImage3D.h"

#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkBoxWidget.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkDoubleArray.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageActor.h>
#include <vtkImageMapToColors.h>
#include <vtkImageSliceMapper.h>
#include <vtkLookupTable.h>
#include <vtkMapper.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkPropCollection.h>
#include <vtkRendererCollection.h>
#include <vtkSphereSource.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cmath>

using namespace viewtest;
using View = Shown<vtkViewImage3D>;

namespace
{
const std::array<int, 3> kBackground = { 230, 230, 230 };

// 32^3 shorts: 1000 inside the cube 4..27, 0 around it.
vtkSmartPointer<vtkImageData> brightCube()
{
  return makeImage<short>(32, 32, 32, VTK_SHORT, [](int i, int j, int k) {
    auto in = [](int c) { return c >= 4 && c <= 27; };
    return in(i) && in(j) && in(k) ? 1000 : 0;
  });
}

vtkSmartPointer<vtkImageData> ramp(double max)
{
  return makeImage<short>(16, 16, 16, VTK_SHORT,
                          [max](int i, int, int) { return i == 15 ? max : 0.0; });
}

vtkSmartPointer<vtkLookupTable> greyTable(int n)
{
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetNumberOfTableValues(n);
  table->SetSaturationRange(0, 0);
  table->SetValueRange(0, 1);
  table->Build();
  return table;
}

std::string stderrOf(const std::function<void()>& f)
{
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

bool allBackground(vtkImageData* shot)
{
  const int* d = shot->GetDimensions();
  const auto box = inkBox(shot, 0, d[0] - 1, 0, d[1] - 1, kBackground);
  return box[0] > box[1];
}
} // namespace

TEST(ViewImage3D, ImageNeedsAnInteractorAndOnlyTheFirstResetsTheCamera)
{
  vtkNew<vtkViewImage3D> alone;
  auto image = brightCube();
  alone->SetImage(image);
  EXPECT_EQ(alone->GetImage(), nullptr);

  View v;
  EXPECT_EQ(v.view->GetBoxWidget()->GetInteractor(), v.rwi());
  EXPECT_EQ(v.view->GetPlaneWidget()->GetInteractor(), v.rwi());
  v.view->SetImage(image);
  ASSERT_EQ(v.view->GetImage(), image.GetPointer());
  vtkCamera* camera = v.w.renderer->GetActiveCamera();
  EXPECT_NEAR(camera->GetFocalPoint()[0], 15.5, 1e-6);

  camera->SetPosition(200, 0, 0);
  camera->SetFocalPoint(100, 0, 0);
  auto second = ramp(10);
  v.view->SetImage(second);
  EXPECT_DOUBLE_EQ(camera->GetPosition()[0], 200);
  EXPECT_DOUBLE_EQ(camera->GetFocalPoint()[0], 100);
  // The props are in the renderer once each.
  EXPECT_TRUE(v.w.renderer->HasViewProp(v.view->GetVolumeActor()));
  EXPECT_TRUE(v.w.renderer->HasViewProp(v.view->GetActorAxial()));
}

TEST(ViewImage3D, ModesAndShowFlags)
{
  View v;
  vtkViewImage3D* view = v.view;
  view->SetImage(brightCube());
  EXPECT_EQ(view->GetRenderingMode(), 1);
  EXPECT_TRUE(view->GetActorAxial()->GetVisibility());
  EXPECT_FALSE(view->GetVolumeActor()->GetVisibility());

  EXPECT_EQ(stderrOf([&] { view->SetRenderingMode(2); }), "Unknown rendering mode!\n");
  EXPECT_EQ(view->GetRenderingMode(), 1);
  EXPECT_TRUE(view->GetActorSagittal()->GetVisibility());

  view->ShowAxialOff();
  EXPECT_FALSE(view->GetActorAxial()->GetVisibility());
  EXPECT_TRUE(view->GetActorCoronal()->GetVisibility());

  // Before the first render mode 0 leaves the box widget as it was.
  view->SetRenderingModeToVolume();
  EXPECT_TRUE(view->GetVolumeActor()->GetVisibility());
  EXPECT_FALSE(view->GetActorCoronal()->GetVisibility());
  EXPECT_FALSE(view->GetBoxWidget()->GetEnabled());
  view->ShowAxialOn();
  EXPECT_EQ(view->GetShowAxial(), 1);
  EXPECT_FALSE(view->GetActorAxial()->GetVisibility());

  v.show();
  view->SetRenderingModeToVolume();
  EXPECT_TRUE(view->GetBoxWidget()->GetEnabled());
  view->SetBoxWidgetVisibility(false);
  EXPECT_FALSE(view->GetBoxWidget()->GetEnabled());
  view->SetBoxWidgetVisibility(true);
  EXPECT_TRUE(view->GetBoxWidget()->GetEnabled());
  // The b key toggles the box, as the interactor delivers it.
  v.key('b', "b");
  EXPECT_FALSE(view->GetBoxWidget()->GetEnabled());

  view->SetRenderingModeToThreePlanes();
  EXPECT_FALSE(view->GetVolumeActor()->GetVisibility());
  EXPECT_TRUE(view->GetActorAxial()->GetVisibility());
  EXPECT_FALSE(view->GetBoxWidget()->GetEnabled());
}

// The volume drawn is cut by the cropping box: only the inside of the box is
// left out.  A box over the low-x half of the cube, through its whole depth,
// leaves that half undrawn and the other half drawn, seen from any side.
TEST(ViewImage3D, TheVolumeIsDrawnWithoutTheInsideOfTheBox)
{
  View v(200);
  vtkViewImage3D* view = v.view;
  v.show();
  view->SetImage(brightCube());
  view->SetWindow(1000);
  view->SetLevel(500);
  view->SetRenderingModeToVolume();
  view->SetBoxWidgetVisibility(false);
  // The widget places its box at half the size of the bounds given: x ends
  // at 15.5, y and z go beyond the image.
  double lowHalf[6] = { -37.75, 33.25, -400, 431, -400, 431 };
  view->GetBoxWidget()->PlaceWidget(lowHalf);
  view->GetBoxWidget()->InvokeEvent(vtkCommand::InteractionEvent);
  v.render();
  const auto shot = screenshot(v.w.window);
  const auto onScreen = [&](double x) {
    v.w.renderer->SetWorldPoint(x, 15.5, 15.5, 1);
    v.w.renderer->WorldToDisplay();
    const double* d = v.w.renderer->GetDisplayPoint();
    return pixel(shot, static_cast<int>(d[0] + 0.5), static_cast<int>(d[1] + 0.5));
  };
  EXPECT_TRUE(near(onScreen(9), kBackground, 15)) << onScreen(9)[0];
  EXPECT_FALSE(near(onScreen(22), kBackground, 15)) << onScreen(22)[0];
}

TEST(ViewImage3D, VolumeDrawsTheCubeAndAnEnclosingBoxHidesIt)
{
  View v(200);
  vtkViewImage3D* view = v.view;
  v.show();
  view->SetImage(brightCube());
  view->SetWindow(1000);
  view->SetLevel(500);
  view->SetRenderingModeToVolume();
  v.render();
  auto shot = screenshot(v.w.window);
  // The rays through the centre cross the cube in front of and behind the
  // box's hole.
  EXPECT_FALSE(near(pixel(shot, 100, 100), kBackground, 15)) << pixel(shot, 100, 100)[0];
  for (auto [x, y] : { std::pair{ 2, 2 }, { 197, 2 }, { 2, 197 }, { 197, 197 } })
  {
    SCOPED_TRACE(x * 1000 + y);
    EXPECT_TRUE(near(pixel(shot, x, y), kBackground));
  }

  // A box larger than the volume: the planes clamp to its bounds and the
  // central region, now all of it, is not drawn.
  vtkBoxWidget* box = view->GetBoxWidget();
  double big[6] = { -100, 131, -100, 131, -100, 131 };
  box->PlaceWidget(big);
  box->InvokeEvent(vtkCommand::InteractionEvent);
  const double* planes = view->GetVolumeMapper()->GetCroppingRegionPlanes();
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(planes[i], i % 2 ? 31 : 0);
  view->SetBoxWidgetVisibility(false);
  v.render();
  EXPECT_TRUE(allBackground(screenshot(v.w.window)));

  // Mode 1 on the same image draws slices through the current point.
  view->ResetCurrentPoint();
  view->SetRenderingModeToThreePlanes();
  v.render();
  EXPECT_FALSE(near(pixel(screenshot(v.w.window), 100, 100), kBackground, 20));
}

TEST(ViewImage3D, CurrentPointPlacesTheSlicesClampedToTheImage)
{
  View v;
  auto image = makeImage<unsigned char>(10, 12, 14, VTK_UNSIGNED_CHAR,
                                        [](int, int, int) { return 1; }, { 2, 2, 2 });
  v.view->SetImage(image);
  // Unsigned char images go straight to the slices.
  EXPECT_EQ(v.view->GetActorAxial()->GetMapper()->GetInput(), image.GetPointer());
  v.view->SetCurrentPoint(5.0, 7.1, 100.0);
  int e[6];
  v.view->GetActorSagittal()->GetDisplayExtent(e);
  EXPECT_EQ(std::vector<int>(e, e + 6), (std::vector<int>{ 2, 2, 0, 11, 0, 13 }));
  v.view->GetActorCoronal()->GetDisplayExtent(e);
  EXPECT_EQ(std::vector<int>(e, e + 6), (std::vector<int>{ 0, 9, 4, 4, 0, 13 }));
  v.view->GetActorAxial()->GetDisplayExtent(e);
  EXPECT_EQ(std::vector<int>(e, e + 6), (std::vector<int>{ 0, 9, 0, 11, 13, 13 }));
  v.view->SetCurrentPoint(-50.0, 0.0, 0.0);
  v.view->GetActorSagittal()->GetDisplayExtent(e);
  EXPECT_EQ(e[0], 0);

  // A point picked in a linked slice view moves the slices too.
  Shown<vtkViewImage2D> axial;
  axial.view->SetImage(image);
  axial.view->AddChild(v.view);
  const double picked[3] = { 9.0, 3.0, 11.0 };
  axial.view->SyncSetCurrentPoint(picked);
  v.view->GetActorSagittal()->GetDisplayExtent(e);
  EXPECT_EQ(e[0], 4);
  v.view->GetActorAxial()->GetDisplayExtent(e);
  EXPECT_EQ(e[4], 5); // 5.5 rounds toward zero
}

// The colour points sit at lo + i (hi - lo) / (n - 1) exactly, one per table
// entry with its colour, for windows whose even steps do not round evenly;
// a window of width zero leaves one point.
TEST(ViewImage3D, ColourPointsSpreadTheTableEvenlyOverTheWindow)
{
  View v;
  vtkViewImage3D* view = v.view;
  view->SetImage(ramp(1000));
  vtkNew<vtkLookupTable> table;
  table->SetNumberOfTableValues(256);
  table->SetHueRange(0.0, 0.7);
  table->Build();
  view->SetLookupTable(table);
  struct Row { double window, level; int points; };
  const Row rows[] = { { 7.3, 3.65, 256 }, { 1010, 495, 256 }, { 4095, 2047.5, 256 },
                       { 1, 0.5, 256 }, { 0, 20, 1 } };
  vtkColorTransferFunction* colour = view->GetColorFunction();
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.window);
    view->SetWindow(row.window);
    view->SetLevel(row.level);
    const double lo = row.level - row.window / 2.0, hi = row.level + row.window / 2.0;
    ASSERT_EQ(colour->GetSize(), row.points);
    for (int i = 0; i < row.points; ++i)
    {
      double node[6];
      colour->GetNodeValue(i, node);
      const double x = row.points > 1 ? lo + static_cast<double>(i) * (hi - lo) / 255.0 : lo;
      const int entry = row.points > 1 ? i : 255;
      ASSERT_EQ(node[0], x) << i;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(node[1 + c], table->GetTableValue(entry)[c]) << i;
    }
  }
}

// A window/level drag in a linked 2-D view: the 3-D view's colour points,
// read during the drag or through a pointer kept from before it once the
// button is up, and its volume drawn during the drag, are those of a view
// given the same window and level directly.
TEST(ViewImage3D, ColourPointsAndVolumeFollowALinkedWindowLevelDrag)
{
  enum class Read { AskedDuringDrag, KeptPointerAfterDrag, VolumeDrawnDuringDrag };
  for (Read read :
       { Read::AskedDuringDrag, Read::KeptPointerAfterDrag, Read::VolumeDrawnDuringDrag })
  {
    SCOPED_TRACE(static_cast<int>(read));
    auto image = brightCube();
    vtkNew<vtkLookupTable> table;
    table->SetNumberOfTableValues(256);
    table->SetHueRange(0.0, 0.7);
    table->Build();
    Shown<vtkViewImage2D> slice;
    View dragged, direct;
    slice.view->SetImage(image);
    slice.view->SetWindow(1000);
    slice.view->SetLevel(500);
    slice.view->AddChild(dragged.view);
    for (View* v : { &dragged, &direct })
    {
      v->show();
      v->view->SetImage(image);
      v->view->SetLookupTable(table);
      v->view->SetWindow(1000);
      v->view->SetLevel(500);
      if (read == Read::VolumeDrawnDuringDrag) v->view->SetRenderingModeToVolume();
    }
    slice.show();
    slice.view->SetInteractionStyle(vtkViewImage2D::WINDOW_LEVEL_INTERACTION);
    vtkColorTransferFunction* kept = dragged.view->GetColorFunction();
    slice.mouse(vtkCommand::LeftButtonPressEvent, 100, 100);
    slice.mouse(vtkCommand::MouseMoveEvent, 130, 110);
    slice.mouse(vtkCommand::MouseMoveEvent, 150, 90);
    ASSERT_NE(dragged.view->GetWindow(), 1000);
    direct.view->SetWindow(dragged.view->GetWindow());
    direct.view->SetLevel(dragged.view->GetLevel());
    if (read == Read::VolumeDrawnDuringDrag)
    {
      direct.render();
      const auto want = screenshot(direct.w.window), got = screenshot(dragged.w.window);
      const auto* a = static_cast<const unsigned char*>(want->GetScalarPointer());
      const auto* b = static_cast<const unsigned char*>(got->GetScalarPointer());
      EXPECT_TRUE(std::equal(a, a + 3 * 200 * 200, b));
    }
    if (read == Read::KeptPointerAfterDrag)
      slice.mouse(vtkCommand::LeftButtonReleaseEvent, 150, 90);
    vtkColorTransferFunction* colour =
      read == Read::KeptPointerAfterDrag ? kept : dragged.view->GetColorFunction();
    vtkColorTransferFunction* reference = direct.view->GetColorFunction();
    ASSERT_EQ(colour->GetSize(), reference->GetSize());
    for (int i = 0; i < colour->GetSize(); ++i)
    {
      double a[6], b[6];
      colour->GetNodeValue(i, a);
      reference->GetNodeValue(i, b);
      ASSERT_TRUE(std::equal(a, a + 6, b)) << i;
    }
    slice.mouse(vtkCommand::LeftButtonReleaseEvent, 150, 90);
  }
}

TEST(ViewImage3D, WindowAndLevelSetRangesColoursAndOpacity)
{
  View v;
  vtkViewImage3D* view = v.view;
  view->SetImage(ramp(1000));

  view->SetWindow(-10);
  EXPECT_DOUBLE_EQ(view->GetColorWindow(), 0);

  auto grey = greyTable(256);
  view->SetLookupTable(grey);
  view->SetWindow(100);
  view->SetLevel(50);
  EXPECT_DOUBLE_EQ(grey->GetRange()[0], 0);
  EXPECT_DOUBLE_EQ(grey->GetRange()[1], 100);
  vtkScalarsToColors* sliceTable = view->GetSliceColorMapper(0)->GetLookupTable();
  ASSERT_NE(sliceTable, nullptr);
  EXPECT_NE(sliceTable, grey.GetPointer());
  EXPECT_DOUBLE_EQ(sliceTable->GetRange()[1], 100);

  vtkPiecewiseFunction* opacity = view->GetOpacityFunction();
  EXPECT_DOUBLE_EQ(opacity->GetValue(0), 0);
  EXPECT_DOUBLE_EQ(opacity->GetValue(50), 0.5);
  EXPECT_DOUBLE_EQ(opacity->GetValue(100), 1);
  vtkColorTransferFunction* colour = view->GetColorFunction();
  for (int i : { 0, 1, 128, 254, 255 })
  {
    SCOPED_TRACE(i);
    double rgb[3];
    colour->GetColor(i * 100.0 / 255.0, rgb);
    EXPECT_NEAR(rgb[0], grey->GetTableValue(i)[0], 1e-9);
  }
  // The points follow a change of the table's colours with the window and
  // level unchanged.
  grey->SetTableValue(255, 1, 0, 0, 1);
  view->SetLevel(50);
  double top[3];
  colour->GetColor(100.0, top);
  EXPECT_DOUBLE_EQ(top[1], 0.0);

  // A table of one entry puts its colour at lo.
  auto single = vtkSmartPointer<vtkLookupTable>::New();
  single->SetNumberOfTableValues(1);
  single->SetTableValue(0, 0.2, 0.4, 0.6, 1);
  view->SetLookupTable(single);
  ASSERT_EQ(colour->GetSize(), 1);
  double node[6];
  colour->GetNodeValue(0, node);
  EXPECT_DOUBLE_EQ(node[0], 0);
  EXPECT_DOUBLE_EQ(node[2], 0.4);

  // Any other kind of table stays stored but changes no colours.
  vtkNew<vtkColorTransferFunction> other;
  EXPECT_EQ(stderrOf([&] { view->SetLookupTable(other); }),
            "Error: Cannot cast vtkScalarsToColors to vtkLookupTable.\n");
  EXPECT_EQ(view->GetLookupTable(), other.GetPointer());
  EXPECT_EQ(colour->GetSize(), 1);
}

TEST(ViewImage3D, OverlappingImageBlendsAndMapsOpacityToBytes)
{
  View v;
  vtkViewImage3D* view = v.view;
  auto image = ramp(1000);
  view->SetImage(image);
  auto overlay = makeImage<unsigned char>(16, 16, 16, VTK_UNSIGNED_CHAR,
                                          [](int, int, int) { return 7; });
  view->SetOverlappingImage(overlay);
  EXPECT_EQ(view->GetOverlappingImage(), overlay.GetPointer());
  EXPECT_FALSE(view->GetVolumeProperty()->GetIndependentComponents());
  EXPECT_NE(view->GetVolumeMapper()->GetInputDataObject(0, 0), image.GetPointer());

  struct Row { double window, level, lo, hi; };
  for (const Row& r : { Row{ 200, 500, 102, 153 }, Row{ 200, 1000, 229.5, 255 } })
  {
    SCOPED_TRACE(r.level);
    view->SetWindow(r.window);
    view->SetLevel(r.level);
    vtkPiecewiseFunction* opacity = view->GetOpacityFunction();
    EXPECT_NEAR(opacity->GetValue(r.lo), 0, 1e-9);
    EXPECT_NEAR(opacity->GetValue(r.hi), 1, 1e-9);
    EXPECT_NEAR(opacity->GetValue((r.lo + r.hi) / 2), 0.5, 1e-9);
  }
  v.show();
  v.view->SetRenderingModeToVolume();
  v.render();

  view->RemoveOverlappingImage();
  EXPECT_EQ(view->GetOverlappingImage(), nullptr);
  EXPECT_EQ(view->GetVolumeMapper()->GetInputDataObject(0, 0), image.GetPointer());
  EXPECT_TRUE(view->GetVolumeProperty()->GetIndependentComponents());

  // A flat image has no range: its window maps to 0, never to NaN.
  view->SetImage(ramp(0));
  view->SetOverlappingImage(overlay);
  view->SetWindow(10);
  for (int i = 0; i < view->GetOpacityFunction()->GetSize(); ++i)
  {
    double node[4];
    view->GetOpacityFunction()->GetNodeValue(i, node);
    EXPECT_EQ(node[0], 0.0);
  }
}

TEST(ViewImage3D, DataSetsAreShownOnceAndRebuiltForNewArrays)
{
  View v;
  vtkViewImage3D* view = v.view;
  view->SetImage(brightCube());
  vtkNew<vtkSphereSource> source;
  source->Update();
  vtkNew<vtkPolyData> sphere;
  sphere->DeepCopy(source->GetOutput());
  vtkNew<vtkProperty> property;
  vtkActor* actor = view->AddDataSet(sphere, property);
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->GetProperty(), property.GetPointer());
  EXPECT_TRUE(v.w.renderer->HasViewProp(actor));
  EXPECT_EQ(view->AddDataSet(sphere), actor);
  EXPECT_EQ(view->AddDataSet(brightCube()), nullptr);
  v.show();

  // An array added after the surface was made: the surface is made again
  // and coloured by it.
  vtkNew<vtkDoubleArray> values;
  values->SetName("thickness");
  values->SetNumberOfTuples(sphere->GetNumberOfPoints());
  values->FillValue(3.0);
  sphere->GetPointData()->AddArray(values);
  vtkNew<vtkLookupTable> table;
  view->ColorDataSetByArray(sphere, "thickness", table);
  vtkActor* rebuilt = view->FindDataSetActor(sphere);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->GetProperty(), property.GetPointer());
  EXPECT_EQ(rebuilt->GetMapper()->GetLookupTable(), table.GetPointer());
  EXPECT_EQ(v.w.renderer->GetViewProps()->IsItemPresent(rebuilt) > 0, true);
  v.render();
}

// The 3-D view first shows the axial slice as the 2-D axial view does: a
// bright block anterior and on the image's low-x side lands in the same
// corner of both windows.
TEST(ViewImage3D, TheAxialSliceFacesTheWayTheAxialViewShowsIt)
{
  auto image = makeImage<unsigned char>(20, 20, 10, VTK_UNSIGNED_CHAR, [](int i, int j, int) {
    return i >= 2 && i <= 5 && j >= 2 && j <= 5 ? 255 : 0;
  });
  // The white pixels' box centre, as fractions of the window from its
  // lower-left corner.
  const auto whiteCentre = [](vtkImageData* shot) {
    const int* d = shot->GetDimensions();
    std::array<double, 2> sum = { 0, 0 };
    int n = 0;
    for (int y = 0; y < d[1]; ++y)
      for (int x = 0; x < d[0]; ++x)
        if (near(pixel(shot, x, y), { 255, 255, 255 }, 5))
        {
          sum[0] += x;
          sum[1] += y;
          ++n;
        }
    EXPECT_GT(n, 0);
    return std::array<double, 2>{ sum[0] / std::max(n, 1) / d[0], sum[1] / std::max(n, 1) / d[1] };
  };

  Shown<vtkViewImage2D> axial;
  axial.view->SetImage(image);
  axial.view->SetWindow(255);
  axial.view->SetLevel(127.5);
  axial.view->ResetCurrentPoint();
  axial.show();
  const auto inAxial = whiteCentre(screenshot(axial.w.window));

  View v;
  v.view->SetImage(image);
  v.view->ShowSagittalOff();
  v.view->ShowCoronalOff();
  v.show();
  const auto in3D = whiteCentre(screenshot(v.w.window));
  for (const auto& centre : { inAxial, in3D })
  {
    EXPECT_LT(centre[0], 0.5); // low x on the left
    EXPECT_GT(centre[1], 0.5); // anterior at the top
  }
}
