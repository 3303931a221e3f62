// The image view base and its synchronizing operations, through a small
// test view whose SetImage only registers the image, on real render windows.
#include "vtkRenderingAddOn/vtkViewImage.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkLookupTable.h>
#include <vtkScalarBarActor.h>
#include <vtkMapper.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPropCollection.h>
#include <vtkSphereSource.h>

#include <cstdint>

using namespace viewtest;

namespace
{
class TestView : public vtkViewImage
{
public:
  static TestView* New();
  vtkTypeMacro(TestView, vtkViewImage)
  void SetImage(vtkImageData* image) override { this->RegisterImage(image); }
  // Only leaves a mark, so that a test can see when the base class calls it relative to the events
  // it fires.
  void UpdatePosition() override { this->Log.push_back("update"); }
  // A null or already listed dataset makes no second actor; the caller gets whatever the lookup
  // finds. The mapper has no input, which is enough for tests that read only its settings.
  vtkActor* AddDataSet(vtkDataSet* dataset, vtkProperty* = nullptr) override
  {
    if (!dataset || this->HasDataSet(dataset)) return this->FindDataSetActor(dataset);
    vtkNew<vtkPolyDataMapper> mapper;
    vtkNew<vtkActor> actor;
    actor->SetMapper(mapper);
    // The local handle goes at the end of the function, so the returned pointer stays valid
    // through the renderer that AddActor puts the actor into. A view without a renderer does not
    // give that guarantee.
    this->AddActor(actor);
    // Dataset and actor are matched by position, so both lists must grow together and in the same
    // order.
    this->DataSetList.push_back(dataset);
    this->ActorList.push_back(actor);
    return actor;
  }
  std::vector<std::string> Log;
};
vtkStandardNewMacro(TestView);

// A test view in a window of its own, counting its events.
struct ShownView
{
  ShownView()
  {
    view->SetRenderWindow(w.window);
    view->SetRenderer(w.renderer);
    // The counters are attached after the window and the renderer, so events fired during the
    // setup are not counted.
    moved = observe(view, vtkViewImage::CurrentPointChangedEvent);
    windowLevel = observe(view, vtkViewImage::WindowLevelChangedEvent);
    zoomed = observe(view, vtkViewImage::ZoomChangedEvent);
  }
  Window w{ 32, 32 };
  vtkNew<TestView> view;
  vtkSmartPointer<EventCounter> moved, windowLevel, zoomed;
};

// Each voxel holds its x index, which fits the unsigned char type for sides of up to 256.
vtkSmartPointer<vtkImageData> cube(int n = 10, std::array<double, 3> spacing = { 1, 1, 1 })
{
  return makeImage<unsigned char>(n, n, n, VTK_UNSIGNED_CHAR,
                                  [](int i, int, int) { return i; }, spacing);
}
} // namespace

TEST(ViewImage, BaseSetImageAndAddDataSetReportTheirMisuse)
{
  vtkNew<vtkViewImage> view;
  // With an observer on ErrorEvent, VTK hands the error text to the observer instead of its output
  // window, where a test could not read it.
  auto errors = observe(view, vtkCommand::ErrorEvent, true);
  auto image = cube();
  view->SetImage(image);
  EXPECT_EQ(view->GetImage(), nullptr);
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  EXPECT_EQ(view->AddDataSet(sphere->GetOutput()), nullptr);
  // Fatal on purpose: the next lines index the first two texts, which must exist.
  ASSERT_EQ(errors->Count, 2);
  EXPECT_NE(errors->Texts[0].find("You should not use this function here\nPlease use "
                                  "vtkViewImage2D or vtkViewImage3D classes instead"),
            std::string::npos);
  EXPECT_NE(errors->Texts[1].find("instead (or any derived class)."), std::string::npos);
  EXPECT_DOUBLE_EQ(view->GetColorWindow(), -1.0);
}

TEST(ViewImage, PositionsBecomeVoxelIndicesWithTheBoundNudge)
{
  vtkNew<TestView> view;
  // Without an image the limits are huge values of either sign and every position maps to index 0,
  // as the next check shows for (3, 3, 3).
  EXPECT_EQ(view->GetWholeMaxPosition(0), 9.999999680285692e37);
  EXPECT_EQ(view->GetWholeMinPosition(2), -9.999999680285692e37);
  const double p0[3] = { 3, 3, 3 };
  EXPECT_EQ(view->GetVoxelIndexOfPosition(p0, 2), 0);

  // Image: x spacing 1 (bounds 0..9), y spacing 0.015 (0..0.135).
  view->SetImage(makeImage<unsigned char>(10, 10, 10, VTK_UNSIGNED_CHAR,
                                          [](int, int, int) { return 0; }, { 1, 0.015, 1 }));
  // The index is the position divided by the spacing, rounded with halves toward zero: 9.5 gives 9
  // and 2.5 gives 2. With spacing 0.015, -0.01 is -0.67 voxels and gives -1, while -0.004 is -0.27
  // voxels and gives 0.
  struct Row { const char* name; double c; int orientation; int expected; };
  const Row rows[] = {
    { "upper bound", 9.0, 0, 9 },           // pulled to 8.995
    { "0.004 beyond upper", 9.004, 0, 9 },
    { "a half voxel beyond upper", 9.5, 0, 9 },
    { "0.004 below lower, spacing 0.015", -0.004, 1, 0 },
    { "0.004 below lower", -0.004, 0, 0 },
    { "0.01 below lower, spacing 0.015", -0.01, 1, -1 },
    { "far outside, no clamp", 20.0, 0, 20 },
    { "half toward zero", 2.5, 0, 2 },
    { "orientation 7 reads x", 4.0, 7, 4 },
  };
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.name);
    double p[3] = { 0, 0, 0 };
    // The tested coordinate goes on the axis the orientation reads and the others stay 0, so
    // reading a wrong axis would give 0.
    p[vtkViewImage::GetAxisOfOrientation(r.orientation)] = r.c;
    EXPECT_EQ(view->GetVoxelIndexOfPosition(p, r.orientation), r.expected);
  }
}

TEST(ViewImage, PositionForSliceClampsToTheExtent)
{
  vtkNew<TestView> view;
  double untouched[3] = { 7, 7, 7 };
  view->GetPositionForSlice(3, 2, untouched);
  EXPECT_EQ(untouched[2], 7); // no image: output untouched
  // Six slices of spacing 2 from origin 30 lie at z = 30 to 40. Slice 2 is at 30 + 2 x 2 = 34,
  // slice -3 is held at 0 and slice 99 at 5, which is 40.
  view->SetImage(makeImage<unsigned char>(4, 4, 6, VTK_UNSIGNED_CHAR,
                                          [](int, int, int) { return 0; }, { 1, 1, 2 },
                                          { 10, 20, 30 }));
  view->SetCurrentPoint(11.0, 21.0, 33.0);
  struct Row { int slice; double z; };
  for (Row r : { Row{ -3, 30 }, Row{ 2, 34 }, Row{ 99, 40 } })
  {
    SCOPED_TRACE(r.slice);
    // Left unset on purpose of the check: all three components must be written, with x and y taken
    // from the current point.
    double p[3];
    view->GetPositionForSlice(r.slice, 2, p);
    EXPECT_DOUBLE_EQ(p[0], 11);
    EXPECT_DOUBLE_EQ(p[1], 21);
    EXPECT_DOUBLE_EQ(p[2], r.z);
  }
  EXPECT_EQ(view->GetSliceForOrientation(2), 1); // 1.5 voxels: the half goes toward zero
}

TEST(ViewImage, ResetWindowLevelReadsTheHistogram)
{
  // 10000 voxels of range (0, 1000): 1 % of them in bin 99 and 1 % in bin
  // 901, the rest at 500: L = 100, U = 900.
  auto image = makeImage<float>(100, 100, 1, VTK_FLOAT, [](int i, int j, int) {
    // Voxels 0 and 1 fix the range, 2 to 101 are the hundred low values and 102 to 201 the hundred
    // high ones. The window is 900 - 100 = 800 and the level is halfway, (100 + 900) / 2 = 500.
    const int n = j * 100 + i;
    if (n == 0) return 0.0;
    if (n == 1) return 1000.0;
    if (n < 102) return 99.5;
    if (n < 202) return 901.5;
    return 500.0;
  });
  vtkNew<TestView> view;
  view->SetImage(image);
  view->ResetWindowLevel();
  EXPECT_DOUBLE_EQ(view->GetWindow(), 800.0);
  EXPECT_DOUBLE_EQ(view->GetLevel(), 500.0);

  // Shift and scale: the stored values are handed back through them.
  view->SetShift(10);
  view->SetScale(2);
  view->ResetWindowLevel();
  // The shift is taken off and the result divided by the scale, for the window as well as for the
  // level: (800 - 10) / 2 = 395 and (500 - 10) / 2 = 245.
  EXPECT_DOUBLE_EQ(view->GetWindow(), 395.0);
  EXPECT_DOUBLE_EQ(view->GetLevel(), 245.0);
}

TEST(ViewImage, ResetWindowLevelFollowsTheVoxelsOfTheImage)
{
  // Views of one image read one histogram; a change of the voxels, of the
  // voxel array or of the image gives a new reading.
  auto ramp = [](double top) {
    // The last of the 100 voxels has i = 99 and so holds exactly the top value. Ramps with
    // different tops have the same histogram shape, and their windows differ by the ratio of the
    // tops.
    return [top](int i, int, int) { return i * top / 99.0; };
  };
  auto image = makeImage<float>(100, 1, 1, VTK_FLOAT, ramp(1000.0));
  vtkNew<TestView> first, second;
  first->SetImage(image);
  second->SetImage(image);
  first->ResetWindowLevel();
  second->ResetWindowLevel();
  EXPECT_DOUBLE_EQ(second->GetWindow(), first->GetWindow());
  EXPECT_DOUBLE_EQ(second->GetLevel(), first->GetLevel());
  const double window = first->GetWindow();

  auto* voxels = static_cast<float*>(image->GetScalarPointer());
  for (int i = 0; i < 100; ++i) voxels[i] *= 2.0f;
  // Writing through the raw pointer leaves the modified time as it was. This call is what makes
  // the change visible to a reading kept from before.
  image->GetPointData()->GetScalars()->Modified();
  second->ResetWindowLevel();
  EXPECT_DOUBLE_EQ(second->GetWindow(), 2.0 * window);

  auto other = makeImage<float>(100, 1, 1, VTK_FLOAT, ramp(4000.0));
  // The image object stays and gets another voxel array. Its values run to 4000 instead of 1000,
  // hence four times the first window.
  image->GetPointData()->SetScalars(other->GetPointData()->GetScalars());
  first->ResetWindowLevel();
  EXPECT_DOUBLE_EQ(first->GetWindow(), 4.0 * window);

  auto third = makeImage<float>(100, 1, 1, VTK_FLOAT, ramp(3000.0));
  // Only the first view changes its image here; its next reading must come from the new one and
  // not from the one it shared.
  first->SetImage(third);
  first->ResetWindowLevel();
  EXPECT_DOUBLE_EQ(first->GetWindow(), 3.0 * window);
}

TEST(ViewImage, ResetWindowLevelLeavesSomeImagesAlone)
{
  auto rgb = vtkSmartPointer<vtkImageData>::New();
  rgb->SetDimensions(4, 4, 1);
  rgb->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
  auto grey = makeImage<short>(4, 4, 1, VTK_SHORT, [](int i, int, int) { return i * 100; });
  auto constant = makeImage<short>(4, 4, 1, VTK_SHORT, [](int, int, int) { return 7; });
  auto empty = vtkSmartPointer<vtkImageData>::New();
  // An upper bound below the lower one gives an extent without points, so there is no value to
  // build a histogram from.
  empty->SetExtent(0, -1, 0, -1, 0, -1);
  empty->AllocateScalars(VTK_SHORT, 1);
  struct Row { const char* name; vtkImageData* image; bool processed; };
  const Row rows[] = { { "RGB", rgb, false },
                       { "processed", grey, true },
                       { "constant", constant, false },
                       { "no voxels", empty, false } };
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.name);
    vtkNew<TestView> view;
    auto errors = observe(view, vtkCommand::ErrorEvent);
    view->SetImage(r.image);
    // The grey image has a usable range of 0 to 300, so in that row the flag alone is what stops
    // the reset.
    view->SetIsProcessed(r.processed);
    view->ResetWindowLevel();
    // These are the values a new view starts with. An image that cannot be read leaves them in
    // place, without raising an error.
    EXPECT_DOUBLE_EQ(view->GetWindow(), 255.0);
    EXPECT_DOUBLE_EQ(view->GetLevel(), 128.0);
    EXPECT_EQ(errors->Count, 0);
  }
}

TEST(ViewImage, EventsFollowTheChanges)
{
  ShownView s;
  s.view->SetZoom(1.0);
  s.view->SetZoom(1.0);
  EXPECT_EQ(s.zoomed->Count, 2); // fired even when unchanged
  s.view->SetZoom(3.0);
  s.view->ResetZoom();
  // The third event belongs to SetZoom(3.0): ResetZoom brings the value back to 1 without firing
  // one.
  EXPECT_EQ(s.zoomed->Count, 3);
  EXPECT_DOUBLE_EQ(s.view->GetZoom(), 1.0);

  // The handler writes to the same log as UpdatePosition, so the log shows the order: the position
  // is updated before observers hear of it. Setting an equal point goes through both steps again.
  s.moved->OnEvent = [&] { s.view->Log.push_back("1001"); };
  s.view->SetCurrentPoint(1.0, 2.0, 3.0);
  s.view->SetCurrentPoint(1.0, 2.0, 3.0);
  EXPECT_EQ(s.view->Log, (std::vector<std::string>{ "update", "1001", "update", "1001" }));
  s.view->SetWindow(10);
  s.view->SetLevel(-5);
  EXPECT_EQ(s.windowLevel->Count, 2);
  EXPECT_DOUBLE_EQ(s.view->GetLevel(), -5); // stored as given in the base
}

TEST(ViewImage, CurrentPointValueByScalarType)
{
  // A scalar type the view does not read answers -1, the same as no image or a point outside it.
  // Signed char and long long are such types here, and their stored values differ from -1 so that
  // the two cases cannot be confused. The rows of five thousand million need a 64-bit long.
  struct Row { const char* name; int type; double stored; double expected; };
  const Row rows[] = {
    { "char", VTK_CHAR, -5, -5 },
    { "signed char", VTK_SIGNED_CHAR, -5, -1 },
    { "unsigned short", VTK_UNSIGNED_SHORT, 60000, 60000 },
    { "int", VTK_INT, -70000, -70000 },
    { "unsigned int", VTK_UNSIGNED_INT, 4000000000.0, 4000000000.0 },
    { "long (64-bit)", VTK_LONG, -5000000000.0, -5000000000.0 },
    { "unsigned long (64-bit)", VTK_UNSIGNED_LONG, 5000000000.0, 5000000000.0 },
    { "long long", VTK_LONG_LONG, 5, -1 },
    { "float", VTK_FLOAT, 2.5, 2.5 },
    { "double", VTK_DOUBLE, -2.25, -2.25 },
  };
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.name);
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(3, 3, 3);
    image->AllocateScalars(r.type, 1);
    // All other voxels are 0, so reading a wrong one would not give the stored value.
    image->GetPointData()->GetScalars()->FillComponent(0, 0);
    image->SetScalarComponentFromDouble(1, 2, 1, 0, r.stored);
    vtkNew<TestView> view;
    EXPECT_DOUBLE_EQ(view->GetCurrentPointDoubleValue(), -1.0);
    view->SetImage(image);
    // Default origin and spacing make positions equal to indices, so this is voxel (1, 2, 1). In
    // the next step y = 5 is beyond the last index 2.
    view->SetCurrentPoint(1.0, 2.0, 1.0);
    EXPECT_DOUBLE_EQ(view->GetCurrentPointDoubleValue(), r.expected);
    view->SetCurrentPoint(1.0, 5.0, 1.0); // outside the image
    EXPECT_DOUBLE_EQ(view->GetCurrentPointDoubleValue(), -1.0);
  }
}

TEST(ViewImage, RingWithA3DViewBelowChangesAndRendersEachViewOnce)
{
  // All four are the same test class. The last differs only in its place: a leaf below the first
  // view, outside the ring.
  ShownView axial, coronal, sagittal, volume;
  axial.view->AddChild(coronal.view);
  coronal.view->AddChild(sagittal.view);
  sagittal.view->AddChild(axial.view);
  axial.view->AddChild(volume.view);
  ShownView* all[] = { &axial, &coronal, &sagittal, &volume };
  for (ShownView* s : all)
  {
    s->view->SetImage(cube());
    s->w.firstPaint();
  }
  const double p[3] = { 1, 2, 3 };
  // The starting view changes itself and then passes the point down: sagittal, axial, and from
  // there volume. When axial meets coronal again, the processed flag keeps the point from being
  // set twice.
  coronal.view->SyncSetCurrentPoint(p);
  for (ShownView* s : all)
  {
    EXPECT_EQ(s->moved->Count, 1);
    EXPECT_EQ(s->w.renders->Count, 1); // coronal itself by axial's loop
    EXPECT_FALSE(s->view->GetIsProcessed());
    EXPECT_DOUBLE_EQ(s->view->GetCurrentPoint()[2], 3.0);
  }
  for (ShownView* s : all) s->view->Detach();
}

TEST(ViewImage, LinkFlagsFilterTheChanges)
{
  ShownView parent, child, hidden;
  parent.view->AddChild(child.view);
  parent.view->AddChild(hidden.view);
  parent.w.firstPaint();
  child.w.firstPaint(); // hidden's window is never shown

  parent.view->SyncSetZoom(2.0); // LinkZoom is off by default
  // The filter sits on the receiving side: a child whose own flag is off is neither changed nor
  // rendered for that kind of change.
  EXPECT_EQ(child.zoomed->Count, 0);
  EXPECT_DOUBLE_EQ(child.view->GetZoom(), 1.0);
  EXPECT_EQ(parent.w.renders->Count, 0); // the caller renders its own view

  const double p[3] = { 4, 5, 6 };
  parent.view->SyncSetCurrentPoint(p);
  EXPECT_EQ(child.moved->Count, 1);
  EXPECT_EQ(child.w.renders->Count, 1);
  EXPECT_EQ(hidden.moved->Count, 1); // changed, but never rendered
  EXPECT_EQ(hidden.w.renders->Count, 0);

  // The two flags now differ from each other, so the following calls show that each kind of change
  // has its own filter.
  child.view->SetLinkWindowLevel(false);
  child.view->SetLinkZoom(true);
  parent.view->SyncSetWindow(42);
  parent.view->SyncSetLevel(21);
  parent.view->SyncSetZoom(3.0);
  EXPECT_DOUBLE_EQ(child.view->GetWindow(), 255.0);
  EXPECT_DOUBLE_EQ(hidden.view->GetWindow(), 42.0);
  EXPECT_DOUBLE_EQ(hidden.view->GetLevel(), 21.0);
  EXPECT_DOUBLE_EQ(child.view->GetZoom(), 3.0);
  EXPECT_DOUBLE_EQ(hidden.view->GetZoom(), 1.0);
  // Up by one although three calls were made: window and level were filtered out for this child,
  // and only the zoom led to a render.
  EXPECT_EQ(child.w.renders->Count, 2);

  // A view that is being processed ignores the call.
  parent.view->SetIsProcessed(true);
  parent.view->SyncSetWindow(1);
  EXPECT_DOUBLE_EQ(hidden.view->GetWindow(), 42.0);
  // Set by hand above, so it has to be cleared by hand; left up, it would make the view ignore
  // later synchronized calls.
  parent.view->SetIsProcessed(false);
}

TEST(ViewImage, SyncSetSliceMovesEachViewInItsOwnImage)
{
  ShownView a, b, c;
  a.view->AddChild(b.view);
  a.view->AddChild(c.view);
  // The slice number is what is passed on, not the position: slice 10 is z = 10 x 1 here and 10 x
  // 2.5 = 25 in the second view. The third has slices 0 to 7 and stops at 7.
  a.view->SetImage(cube(20, { 1, 1, 1 }));
  b.view->SetImage(cube(20, { 1, 1, 2.5 }));
  c.view->SetImage(cube(8, { 1, 1, 1 })); // 8 slices: clamped to 7
  a.view->SetCurrentPoint(1.0, 2.0, 0.0);
  b.view->SetCurrentPoint(3.0, 4.0, 0.0);
  a.view->SyncSetSlice(2, 10);
  EXPECT_DOUBLE_EQ(a.view->GetCurrentPoint()[2], 10.0);
  EXPECT_DOUBLE_EQ(b.view->GetCurrentPoint()[2], 25.0);
  // Only the coordinate along the slice axis is replaced; each view keeps its own x and y.
  EXPECT_DOUBLE_EQ(b.view->GetCurrentPoint()[0], 3.0);
  EXPECT_DOUBLE_EQ(b.view->GetCurrentPoint()[1], 4.0);
  EXPECT_DOUBLE_EQ(c.view->GetCurrentPoint()[2], 7.0);

  vtkNew<TestView> empty; // without an image nothing moves
  a.view->AddChild(empty);
  a.view->SyncSetSlice(2, 3);
  EXPECT_DOUBLE_EQ(empty->GetCurrentPoint()[2], 0.0);
}

TEST(ViewImage, DataSetListsStayPaired)
{
  ShownView parent, child;
  parent.view->AddChild(child.view);
  // Both flags are off to show that adding and removing datasets does not depend on them.
  child.view->SetLinkPosition(false);
  child.view->SetLinkWindowLevel(false);
  parent.w.firstPaint();
  child.w.firstPaint();
  vtkNew<vtkSphereSource> s1, s2, s3;
  for (vtkSphereSource* s : { s1.GetPointer(), s2.GetPointer(), s3.GetPointer() }) s->Update();
  vtkActor* a1 = parent.view->SyncAddDataSet(s1->GetOutput());
  vtkActor* a2 = parent.view->SyncAddDataSet(s2->GetOutput());
  vtkActor* a3 = parent.view->SyncAddDataSet(s3->GetOutput());
  EXPECT_EQ(a1, parent.view->FindDataSetActor(s1->GetOutput()));
  EXPECT_TRUE(child.view->HasDataSet(s3->GetOutput())); // whatever its link flags
  EXPECT_EQ(child.w.renders->Count, 0);                 // rendered by none

  // The middle entry is removed because this exposes a mismatch: if only one list shrank, the
  // third dataset would be paired with a neighbour's actor.
  parent.view->SyncRemoveDataSet(s2->GetOutput());
  EXPECT_EQ(parent.view->FindDataSetActor(s1->GetOutput()), a1);
  EXPECT_EQ(parent.view->FindDataSetActor(s3->GetOutput()), a3);
  EXPECT_EQ(parent.view->FindActorDataSet(a3), s3->GetOutput());
  EXPECT_EQ(parent.view->FindDataSetActor(s2->GetOutput()), nullptr);
  // Only the address is compared; the actor itself may already be gone after the removal.
  EXPECT_FALSE(parent.w.renderer->GetViewProps()->IsItemPresent(a2));
  EXPECT_FALSE(child.view->HasDataSet(s2->GetOutput()));
  EXPECT_TRUE(child.view->HasDataSet(s1->GetOutput()));

  parent.view->RemoveAllDataSets();
  EXPECT_FALSE(parent.w.renderer->GetViewProps()->IsItemPresent(a1));
  EXPECT_EQ(parent.view->FindActorDataSet(a1), nullptr);
  parent.view->Detach();
}

TEST(ViewImage, ColorDataSetByArrayPrefersCellData)
{
  ShownView shown; // the renderer keeps the dataset's actor alive
  TestView* view = shown.view;
  vtkNew<vtkSphereSource> sphere;
  sphere->Update();
  vtkPolyData* data = sphere->GetOutput();
  // Both arrays carry the same name but different values: 3 to 9 on the cells and 1 throughout on
  // the points. The scalar range of the mapper thus tells which one was chosen.
  vtkNew<vtkFloatArray> cells, points;
  cells->SetName("label");
  cells->SetNumberOfValues(data->GetNumberOfCells());
  cells->FillValue(3);
  cells->SetValue(0, 9);
  points->SetName("label");
  points->SetNumberOfValues(data->GetNumberOfPoints());
  points->FillValue(1);
  data->GetCellData()->AddArray(cells);
  data->GetPointData()->AddArray(points);
  vtkActor* actor = view->AddDataSet(data);
  vtkMapper* mapper = actor->GetMapper();
  vtkNew<vtkLookupTable> table;

  view->ColorDataSetByArray(data, "label", table);
  EXPECT_EQ(mapper->GetScalarMode(), VTK_SCALAR_MODE_USE_CELL_FIELD_DATA);
  EXPECT_DOUBLE_EQ(mapper->GetScalarRange()[0], 3);
  EXPECT_DOUBLE_EQ(mapper->GetScalarRange()[1], 9);
  EXPECT_TRUE(mapper->GetInterpolateScalarsBeforeMapping());
  EXPECT_STREQ(mapper->GetArrayName(), "label");

  // An unknown name must undo the earlier colouring, or the mapper would go on looking for the
  // previous array.
  view->ColorDataSetByArray(data, "missing", table);
  EXPECT_EQ(mapper->GetScalarMode(), VTK_SCALAR_MODE_DEFAULT);
  EXPECT_FALSE(mapper->GetInterpolateScalarsBeforeMapping());

  view->SetDataSetColorByCells(data, true);
  EXPECT_EQ(mapper->GetScalarMode(), VTK_SCALAR_MODE_USE_CELL_DATA);
  view->SetDataSetColorByCells(data, false);
  EXPECT_EQ(mapper->GetScalarMode(), VTK_SCALAR_MODE_USE_POINT_DATA);
}

// Every change of window, renderer or interactor gives the view a new grey
// ramp over (0, 1), in place of whatever table was set before, and the
// colour bar shows it.
TEST(ViewImage, InitializeGivesAFreshGreyTable)
{
  ShownView s;
  vtkNew<vtkLookupTable> colours;
  // A saturated single hue, so that this table could not pass the grey check below if it were
  // kept.
  colours->SetHueRange(0.6, 0.6);
  colours->SetSaturationRange(1, 1);
  colours->SetTableRange(0, 255);
  colours->Build();
  // The fatal assertion leaves only the lambda, not the test, and requires it to return nothing.
  const auto expectGreyRamp = [&s](vtkScalarsToColors* table) {
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(s.view->GetScalarBar()->GetLookupTable(), table);
    // Starts below 0 so that black, the first sample, also passes the strict comparison.
    double last = -1;
    for (double v : { 0.0, 0.25, 0.5, 0.75, 1.0 })
    {
      SCOPED_TRACE(v);
      double rgb[3];
      table->GetColor(v, rgb);
      EXPECT_DOUBLE_EQ(rgb[1], rgb[0]);
      EXPECT_DOUBLE_EQ(rgb[2], rgb[0]);
      EXPECT_GT(rgb[0], last); // black to white
      if (v == 0.0) { EXPECT_DOUBLE_EQ(rgb[0], 0); }
      if (v == 1.0) { EXPECT_DOUBLE_EQ(rgb[0], 1); }
      last = rgb[0];
    }
  };
  expectGreyRamp(s.view->GetLookupTable());

  s.view->SetLookupTable(colours);
  vtkNew<vtkRenderer> other;
  s.view->SetRenderer(other);
  vtkScalarsToColors* fresh = s.view->GetLookupTable();
  // The test still holds the old table, so its address cannot have been reused and a different
  // pointer does mean a different table.
  EXPECT_NE(fresh, colours.GetPointer());
  expectGreyRamp(fresh);
  // The colour bar has to follow into the new renderer, otherwise it would show the new table in a
  // renderer the view has left.
  EXPECT_TRUE(other->GetViewProps()->IsItemPresent(s.view->GetScalarBar()));
}
