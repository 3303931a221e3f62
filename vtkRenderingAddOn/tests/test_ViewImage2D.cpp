// The slice view: what it draws (screenshots read back from the window),
// its texts and letters, window/level, camera, and its overlays.
#include "vtkRenderingAddOn/vtkViewImage2D.h"

#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"
#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkAlgorithmOutput.h>
#include <vtkProperty.h>
#include <vtkBox.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkCornerAnnotation.h>
#include <vtkImageActor.h>
#include <vtkImageBlend.h>
#include <vtkImageMapToColors.h>
#include <vtkImageReslice.h>
#include <vtkLookupTable.h>
#include <vtkPlane.h>
#include <vtkPropCollection.h>
#include <vtkSphereSource.h>

#include <cmath>

using namespace viewtest;
using View = Shown<vtkViewImage2D>;

namespace
{
const std::array<int, 3> kWhite = { 255, 255, 255 }, kBlack = { 0, 0, 0 };

// 64 x 64 x 10, white (255) for x >= 32, black elsewhere.
vtkSmartPointer<vtkImageData> halfWhite()
{
  return makeImage<unsigned char>(64, 64, 10, VTK_UNSIGNED_CHAR,
                                  [](int i, int, int) { return i >= 32 ? 255 : 0; });
}

// Window 255 about level 127.5 spans 127.5 - 127.5 = 0 to 127.5 + 127.5 = 255, so the two values
// of halfWhite() land exactly on the black and the white end of the table.
void showGrey(vtkViewImage2D* view, vtkImageData* image)
{
  view->SetImage(image);
  view->SetWindow(255);
  view->SetLevel(127.5);
  view->ResetCurrentPoint();
}

// Finds which stage feeds the slice by asking the first input connection of the reslice for its
// producer. Tests compare the result by address with the window/level, blend or mask stage, so a
// pipeline switch shows without drawing anything. The reslice must already have an input, as the
// connection is used unchecked.
vtkAlgorithm* resliceInput(vtkViewImage2D* view)
{
  return view->GetImageReslice()->GetInputConnection(0, 0)->GetProducer();
}

// Corner 2 of a vtkCornerAnnotation is the upper left and 3 the upper right. The copy into
// std::string makes EXPECT_EQ compare characters rather than pointers.
std::string upperLeft(vtkViewImage2D* v) { return v->GetCornerAnnotation()->GetText(2); }
std::string upperRight(vtkViewImage2D* v) { return v->GetCornerAnnotation()->GetText(3); }
} // namespace

TEST(ViewImage2D, ConventionsPutThePatientsLeftOnEitherSide)
{
  View v;
  EXPECT_TRUE(v.view->IsA("vtkViewImage"));
  showGrey(v.view, halfWhite());
  v.show();
  auto shot = screenshot(v.w.window);
  // Radiological: image x grows to the right of the screen.
  EXPECT_TRUE(near(pixel(shot, 150, 150), kWhite)) << pixel(shot, 150, 150)[0];
  EXPECT_TRUE(near(pixel(shot, 50, 150), kBlack)) << pixel(shot, 50, 150)[0];
  // Texts 0 and 2 hold the left/right pair, texts 1 and 3 the anterior/posterior pair. The pointer
  // is used again after the convention changes, so the same annotation object has to carry the new
  // letters.
  vtkOrientationAnnotation* edges = v.view->GetOrientationAnnotation();
  EXPECT_STREQ(edges->GetText(1), "A");
  EXPECT_STREQ(edges->GetText(3), "P");
  EXPECT_STREQ(edges->GetText(0), "L");
  EXPECT_STREQ(edges->GetText(2), "R");

  // The other convention mirrors the picture from left to right: columns 50 and 150 lie evenly
  // about the centre of the window, so they trade colours, and letters 0 and 2 trade places. A new
  // render and a new screenshot are needed to see it.
  v.view->SetNeurologicalConventions();
  v.render();
  shot = screenshot(v.w.window);
  EXPECT_TRUE(near(pixel(shot, 50, 150), kWhite)) << pixel(shot, 50, 150)[0];
  EXPECT_TRUE(near(pixel(shot, 150, 150), kBlack)) << pixel(shot, 150, 150)[0];
  EXPECT_STREQ(edges->GetText(0), "R");
  EXPECT_STREQ(edges->GetText(2), "L");
  EXPECT_EQ(v.view->GetConventions(), vtkViewImage2D::NEUROLOGICAL);
}

TEST(ViewImage2D, OrientationsGiveLettersTextsAndCursorColours)
{
  // 256 x 256 x 60, spacing 0.9375 x 0.9375 x 3.
  auto image = makeImage<unsigned char>(256, 256, 60, VTK_UNSIGNED_CHAR,
                                        [](int, int, int k) { return k; }, { 0.9375, 0.9375, 3 });
  View v(64);
  v.view->SetImage(image);
  // With a z spacing of 3, z = 87 is slice 29. Each voxel holds its own slice index, so the value
  // read at the point must be 29 as well, and the last of 60 slices is number 59.
  const double p[3] = { 10, 10, 29 * 3 };
  v.view->SetCurrentPoint(p);
  EXPECT_EQ(upperLeft(v.view), "Image Size: 256 x 256\nVoxel Size: 0.9375 x 0.9375 mm");
  // The <window> and <level> tags stay as written in the stored text; vtkCornerAnnotation replaces
  // them only in what it draws.
  EXPECT_EQ(upperRight(v.view), "Slice: 29 / 59\nValue: 29\n<window>\n<level>");

  // The letters are listed in the order they are checked, which is texts 1, 3, 0, 2 and not index
  // order. Orientations 0 and 1 give the same size text, so only the letters and line colours tell
  // those two rows apart.
  struct Row { int orientation; const char* letters[4]; double horizontal[3]; double vertical[3];
               const char* size; };
  const Row rows[] = {
    { 0, { "S", "I", "P", "A" }, { 1, 0, 0 }, { 0, 1, 0 }, "Image Size: 256 x 60\nVoxel Size: 0.9375 x 3 mm" },
    { 1, { "S", "I", "L", "R" }, { 1, 0, 0 }, { 0, 0, 1 }, "Image Size: 256 x 60\nVoxel Size: 0.9375 x 3 mm" },
    { 2, { "A", "P", "L", "R" }, { 0, 1, 0 }, { 0, 0, 1 }, "Image Size: 256 x 256\nVoxel Size: 0.9375 x 0.9375 mm" },
  };
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.orientation);
    v.view->SetOrientation(r.orientation);
    vtkOrientationAnnotation* edges = v.view->GetOrientationAnnotation();
    EXPECT_STREQ(edges->GetText(1), r.letters[0]);
    EXPECT_STREQ(edges->GetText(3), r.letters[1]);
    EXPECT_STREQ(edges->GetText(0), r.letters[2]);
    EXPECT_STREQ(edges->GetText(2), r.letters[3]);
    EXPECT_EQ(upperLeft(v.view), r.size);
    EXPECT_EQ(std::string(v.view->GetImageDescription()), r.size);
    const double* h = v.view->GetHorizontalLineActor()->GetProperty()->GetColor();
    const double* vc = v.view->GetVerticalLineActor()->GetProperty()->GetColor();
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_EQ(h[i], r.horizontal[i]);
      EXPECT_EQ(vc[i], r.vertical[i]);
    }
  }
  // Codes outside 0..2 change nothing.
  v.view->SetOrientation(3);
  v.view->SetOrientation(-1);
  // The loop above ended on orientation 2, so that is the value both rejected codes must leave in
  // place.
  EXPECT_EQ(v.view->GetOrientation(), 2);

  v.view->SetShowSliceNumber(false);
  EXPECT_EQ(upperRight(v.view), "");
  v.view->SetShowSliceNumber(true);
  // Switching the slice number back on does not rewrite the text by itself; it returns with the
  // next SetCurrentPoint.
  EXPECT_EQ(upperRight(v.view), "");
  v.view->SetCurrentPoint(p);
  EXPECT_EQ(upperRight(v.view).substr(0, 14), "Slice: 29 / 59");
}

TEST(ViewImage2D, OrientationBeforeTheImageIsKept)
{
  View v(64);
  v.view->SetOrientation(1);
  EXPECT_EQ(v.view->GetOrientation(), 1);
  // The code is stored at once, but the edge letters stay empty until an image arrives, and
  // SetImage then fills them for the stored orientation.
  EXPECT_STREQ(v.view->GetOrientationAnnotation()->GetText(1), "");
  v.view->SetImage(halfWhite());
  EXPECT_STREQ(v.view->GetOrientationAnnotation()->GetText(1), "S");
  // Orientation 1 shows x against z, hence 64 x 10 instead of 64 x 64.
  EXPECT_EQ(upperLeft(v.view), "Image Size: 64 x 10\nVoxel Size: 1 x 1 mm");
}

TEST(ViewImage2D, InteractionStyleCodes)
{
  View v(32);
  v.view->SetInteractionStyle(2);
  EXPECT_EQ(v.view->GetLeftButtonInteractionStyle(), 2);
  EXPECT_EQ(v.view->GetMiddleButtonInteractionStyle(), 2);
  EXPECT_EQ(v.view->GetRightButtonInteractionStyle(), 2);
  EXPECT_EQ(v.view->GetWheelInteractionStyle(), 2);
  // Once the left button has been given 5 on its own, the common setter moves the right button and
  // the wheel to 1 but leaves the left one at 5. GetInteractionStyle still reports the common
  // code.
  v.view->SetLeftButtonInteractionStyle(5);
  v.view->SetInteractionStyle(1);
  EXPECT_EQ(v.view->GetLeftButtonInteractionStyle(), 5);
  EXPECT_EQ(v.view->GetRightButtonInteractionStyle(), 1);
  EXPECT_EQ(v.view->GetWheelInteractionStyle(), 1);
  EXPECT_EQ(v.view->GetInteractionStyle(), 1);
}

TEST(ViewImage2D, WindowAndLevelSetBothTables)
{
  View v(32);
  v.view->SetImage(halfWhite());
  // A negative window is clamped to zero rather than refused or mirrored.
  v.view->SetWindow(-10);
  EXPECT_DOUBLE_EQ(v.view->GetWindow(), 0.0);
  v.view->SetWindow(200);
  v.view->SetLevel(50);
  // Both the view's own table and the one that colours the slice must span level - window / 2 to
  // level + window / 2: 50 - 100 = -50 and 50 + 100 = 150.
  const double* own = v.view->GetLookupTable()->GetRange();
  const double* mapped = v.view->GetWindowLevel()->GetLookupTable()->GetRange();
  EXPECT_DOUBLE_EQ(own[0], -50);
  EXPECT_DOUBLE_EQ(own[1], 150);
  EXPECT_DOUBLE_EQ(mapped[0], -50);
  EXPECT_DOUBLE_EQ(mapped[1], 150);
  EXPECT_DOUBLE_EQ(v.view->GetColorWindow(), 200);
  EXPECT_DOUBLE_EQ(v.view->GetColorLevel(), 50);

  // What the slice shows: value 255 at level 255 and window 2 is mid grey
  // of the table; value 0 is black.
  v.view->SetWindow(510);
  v.view->SetLevel(255);
  v.view->ResetCurrentPoint();
  v.show();
  auto shot = screenshot(v.w.window);
  auto right = pixel(shot, 24, 24), left = pixel(shot, 6, 24);
  EXPECT_TRUE(near(left, kBlack));
  EXPECT_GT(right[0], 100);
  EXPECT_LT(right[0], 160);
}

TEST(ViewImage2D, CurrentPointSnapsToTheVoxelGrid)
{
  View v(32);
  v.view->SetImage(halfWhite());
  // With unit spacing, z = 4.5 lies exactly between slices 4 and 5, so the test fixes which way a
  // tie is broken.
  const double half[3] = { 10.5, 20.5, 4.5 };
  v.view->SetCurrentPoint(half);
  // The half goes toward zero: slice 4, and the reslice sits on it.
  EXPECT_EQ(v.view->GetSlice(), 4);
  EXPECT_DOUBLE_EQ(v.view->GetImageReslice()->GetResliceAxesOrigin()[2], 4.0);
  EXPECT_DOUBLE_EQ(v.view->GetCurrentPoint()[0], 10.5); // the point itself stays
  // Outside the bounds nothing moves.
  const double outside[3] = { 10, 20, 12 };
  // The image ends at z = 9, so z = 12 rejects the whole point even though its x and y lie inside.
  v.view->SetCurrentPoint(outside);
  EXPECT_DOUBLE_EQ(v.view->GetImageReslice()->GetResliceAxesOrigin()[2], 4.0);
}

TEST(ViewImage2D, CameraFitsTheFirstImageAndKeepsThePanForTheNext)
{
  View v(64);
  v.view->SetImage(halfWhite());
  // A parallel scale is half the visible height in world units: 64 voxels at spacing 1 span 63,
  // and half of that is 31.5.
  EXPECT_DOUBLE_EQ(v.view->GetInitialParallelScale(), 31.5);
  vtkCamera* camera = v.w.renderer->GetActiveCamera();
  EXPECT_TRUE(camera->GetParallelProjection());
  EXPECT_DOUBLE_EQ(camera->GetParallelScale(), 31.5);
  EXPECT_TRUE(v.view->GetHorizontalLineActor()->GetVisibility());

  v.view->SetZoom(2.0);
  // Zoom divides the initial scale: 31.5 / 2 = 15.75.
  EXPECT_DOUBLE_EQ(camera->GetParallelScale(), 15.75);
  double focal[3], position[3];
  camera->GetFocalPoint(focal);
  camera->GetPosition(position);
  // Focal point and position move by the same 5 units, which pans the view without turning the
  // camera.
  focal[0] += 5;
  position[0] += 5;
  v.view->SetCameraFocalAndPosition(focal, position);
  v.view->SetImage(halfWhite()); // same geometry: zoom and pan kept
  EXPECT_DOUBLE_EQ(v.view->GetZoom(), 2.0);
  EXPECT_DOUBLE_EQ(camera->GetFocalPoint()[0], focal[0]);

  bool hidden = false;
  v.view->SetCursorVisibility(hidden);
  EXPECT_FALSE(v.view->GetVerticalLineActor()->GetVisibility());
  v.view->SetOrientation(1); // re-initialises the camera: zoom 1, cursor shown
  EXPECT_DOUBLE_EQ(v.view->GetZoom(), 1.0);
  EXPECT_TRUE(v.view->GetVerticalLineActor()->GetVisibility());
}

TEST(ViewImage2D, MaskChecksAndPipelineSwitch)
{
  View v(32);
  auto image = halfWhite();
  v.view->SetImage(image);
  auto errors = observe(v.view, vtkCommand::ErrorEvent, true);
  // The labels run from 0 to 6, seven values, so a table needs at least seven entries. The
  // six-entry table below is short by exactly one.
  auto mask = makeImage<unsigned char>(64, 64, 10, VTK_UNSIGNED_CHAR,
                                       [](int i, int, int) { return i % 7; });
  vtkNew<vtkLookupTable> six, full;
  six->SetNumberOfTableValues(6);
  six->Build();
  full->SetNumberOfTableValues(256);
  full->Build();

  v.view->SetMaskImage(mask, six);
  // This has to be an ASSERT, since the next line indexes the first recorded text.
  ASSERT_EQ(errors->Count, 1);
  EXPECT_NE(errors->Texts[0].find("The number of LUT entries is less than the range of the mask."),
            std::string::npos);
  EXPECT_EQ(v.view->GetMaskImage(), mask.GetPointer()); // still recorded
  // Recording the mask and using it are separate: a mask that fails the check is returned by
  // GetMaskImage, yet the slice is still fed by the window/level stage.
  EXPECT_EQ(resliceInput(v.view), v.view->GetWindowLevel());

  // Label 1 fits the full table, so the width of 32 against 64 is the only thing wrong with this
  // mask.
  auto small = makeImage<unsigned char>(32, 64, 10, VTK_UNSIGNED_CHAR, [](int, int, int) { return 1; });
  v.view->SetMaskImage(small, full);
  ASSERT_EQ(errors->Count, 2);
  EXPECT_NE(errors->Texts[1].find("Dimensions of the mask image do not match"), std::string::npos);
  EXPECT_EQ(resliceInput(v.view), v.view->GetWindowLevel());

  // A valid mask after two rejected ones raises no further error and moves the reslice to the mask
  // stage.
  v.view->SetMaskImage(mask, full);
  EXPECT_EQ(errors->Count, 2);
  EXPECT_EQ(resliceInput(v.view), v.view->GetBlendWithMask());

  // A second image over the slice keeps the mask on top of the blend.
  auto overlay = vtkSmartPointer<vtkImageData>::New();
  // Same grid as the image, with four components per voxel. The voxels are left unset because only
  // the connections are checked here.
  overlay->SetDimensions(64, 64, 10);
  overlay->AllocateScalars(VTK_UNSIGNED_CHAR, 4);
  v.view->SetOverlappingImage(overlay);
  EXPECT_EQ(resliceInput(v.view), v.view->GetBlendWithMask());
  // The order of stages is blend, then mask, then reslice, so labels are laid over both images.
  EXPECT_EQ(v.view->GetBlendWithMask()->GetInputConnection(0, 0)->GetProducer(),
            v.view->GetImageBlend());
  v.view->RemoveMaskImage();
  EXPECT_EQ(v.view->GetMaskImage(), nullptr);
  // Removing the mask steps back one stage only. The second image is still set, so the blend feeds
  // the slice and not the plain window/level stage.
  EXPECT_EQ(resliceInput(v.view), v.view->GetImageBlend());
}

TEST(ViewImage2D, OpaqueLabelIsPureRedInAllThreeLinkedViews)
{
  auto image = makeImage<short>(32, 32, 32, VTK_SHORT, [](int, int, int) { return 0; });
  auto mask = makeImage<unsigned char>(32, 32, 32, VTK_UNSIGNED_CHAR, [](int, int, int) { return 1; });
  vtkNew<vtkLookupTable> table;
  // Two entries are enough for a mask that holds only label 1: entry 0 is fully transparent and
  // entry 1 is opaque red.
  table->SetNumberOfTableValues(2);
  table->SetTableValue(0, 0, 0, 0, 0);
  table->SetTableValue(1, 1, 0, 0, 1);
  View axial(96), coronal(96), sagittal(96);
  // The links form a ring, so a synchronised call made on one view can reach the other two, and it
  // must also end when it comes back to where it began.
  axial.view->AddChild(coronal.view);
  coronal.view->AddChild(sagittal.view);
  sagittal.view->AddChild(axial.view);
  int orientation = 2;
  for (View* v : { &axial, &coronal, &sagittal })
  {
    // The post-decrement hands out 2, 1 and 0 to axial, coronal and sagittal in turn. The
    // orientation is set before the image and has to survive SetImage.
    v->view->SetOrientation(orientation--);
    v->view->SetImage(image);
    v->view->ResetCurrentPoint();
    v->show();
  }
  // Only the axial view is given the mask; the other two must get the same object through the
  // links.
  axial.view->SyncSetMaskImage(mask, table);
  axial.render();
  for (View* v : { &axial, &coronal, &sagittal })
  {
    SCOPED_TRACE(v->view->GetOrientation());
    EXPECT_EQ(v->view->GetMaskImage(), mask.GetPointer());
    auto shot = screenshot(v->w.window);
    EXPECT_TRUE(near(pixel(shot, 20, 20), { 255, 0, 0 })) << pixel(shot, 20, 20)[1];
    EXPECT_TRUE(near(pixel(shot, 70, 30), { 255, 0, 0 }));
  }
  // The ring is undone before the three views go out of scope.
  for (View* v : { &axial, &coronal, &sagittal }) v->view->Detach();
}

TEST(ViewImage2D, HalfTransparentLabelLeavesTheMaskStageWithAlpha191)
{
  View v(32);
  v.view->SetImage(halfWhite());
  v.view->SetWindow(255);
  v.view->SetLevel(127.5);
  auto mask = makeImage<unsigned char>(64, 64, 10, VTK_UNSIGNED_CHAR, [](int, int, int) { return 1; });
  vtkNew<vtkLookupTable> table;
  table->SetNumberOfTableValues(2);
  // Every voxel has label 1, so entry 0 is never looked up and needs no colour here.
  table->SetTableValue(1, 1, 0, 0, 0.5);
  v.view->SetMaskImage(mask, table);
  v.view->ResetCurrentPoint();
  // The stage's output is read directly, so the numbers are those of the mask blend before any
  // reslicing or drawing.
  vtkImageData* out = v.view->GetBlendWithMask()->GetOutput();
  const int* e = out->GetExtent();
  // A white voxel of the shown slice: (floor(255*0.5)*0.5 + 255*0.5) = 191.
  const auto* p = static_cast<const unsigned char*>(out->GetScalarPointer(40, 10, e[4]));
  EXPECT_EQ(p[0], 255);
  // Red mixes 255 with 255 and stays 255. Green mixes the label's 0 with the image's 255: 255 *
  // 0.5 = 127.5, cut to 127.
  EXPECT_EQ(p[1], 127);
  // Alpha by the same numbers: floor(127.5) = 127, then 127 * 0.5 + 127.5 = 191.
  EXPECT_EQ(p[3], 191);
}

TEST(ViewImage2D, DataSetsAreCutOrClippedAtTheSlice)
{
  View v(64);
  auto image = makeImage<unsigned char>(40, 40, 40, VTK_UNSIGNED_CHAR, [](int, int, int) { return 0; });
  vtkNew<vtkSphereSource> sphere;
  sphere->SetCenter(20, 20, 20);
  sphere->SetRadius(15);
  sphere->Update();
  EXPECT_EQ(v.view->AddDataSet(sphere->GetOutput()), nullptr); // no image yet
  v.view->SetImage(image);

  const double at30[3] = { 20, 20, 30 };
  // The sphere spans z = 5 to 35, so slice 30 crosses it and gives a real outline.
  v.view->SetCurrentPoint(at30);
  vtkActor* cut = v.view->AddDataSet(sphere->GetOutput());
  ASSERT_NE(cut, nullptr);
  // Adding the same dataset again returns the actor it already has instead of making a second one.
  EXPECT_EQ(v.view->AddDataSet(sphere->GetOutput()), cut);
  EXPECT_FALSE(cut->GetPickable());
  // The point is set again now that the actor is listed, because this call is what moves the
  // listed actors along with the slice.
  v.view->SetCurrentPoint(at30);
  // The outline is cut at z = 30 and its actor shifted by -29, which puts it at z = 1 in the
  // scene. The cut plane itself stays in image coordinates at 30.
  EXPECT_DOUBLE_EQ(cut->GetPosition()[2], -29.0);
  EXPECT_DOUBLE_EQ(v.view->GetCutPlane()->GetOrigin()[2], 30.0);

  vtkNew<vtkSphereSource> other;
  other->SetCenter(20, 20, 10);
  other->Update();
  const double at10[3] = { 20, 20, 10 };
  v.view->SetCurrentPoint(at10);
  vtkActor* clipped = v.view->AddClippedDataSet(other->GetOutput(), nullptr, 4);
  ASSERT_NE(clipped, nullptr);
  double box[6];
  v.view->GetClipBox()->GetBounds(box);
  // When the dataset is added, the thickness of 4 is centred on the slice: 10 - 2 = 8 and 10 + 2 =
  // 12.
  EXPECT_DOUBLE_EQ(box[4], 8);
  EXPECT_DOUBLE_EQ(box[5], 12);
  const double at11[3] = { 20, 20, 11 };
  v.view->SetCurrentPoint(at11);
  v.view->GetClipBox()->GetBounds(box);
  // After a move the box starts at the slice and extends the full thickness upward, 11 to 11 + 4 =
  // 15, unlike the centred box at adding. In x it keeps the image bounds, 0 to 39.
  EXPECT_DOUBLE_EQ(box[4], 11);
  EXPECT_DOUBLE_EQ(box[5], 15);
  EXPECT_DOUBLE_EQ(box[0], 0);
  EXPECT_DOUBLE_EQ(box[1], 39);

  // An image dataset replaces the view's image.
  auto next = makeImage<unsigned char>(40, 40, 40, VTK_UNSIGNED_CHAR, [](int, int, int) { return 1; });
  // Null does not always mean refusal: an image is accepted but has no actor to return, so the
  // next line checks GetImage instead.
  EXPECT_EQ(v.view->AddDataSet(next), nullptr);
  EXPECT_EQ(v.view->GetImage(), next.GetPointer());
  v.view->RemoveAllDataSets();
  EXPECT_FALSE(v.w.renderer->GetViewProps()->IsItemPresent(cut));
}

TEST(ViewImage2D, ANewImageOfAnotherGeometryDropsTheMask)
{
  View v(32);
  v.view->SetImage(halfWhite());
  auto mask = makeImage<unsigned char>(64, 64, 10, VTK_UNSIGNED_CHAR, [](int, int, int) { return 1; });
  vtkNew<vtkLookupTable> table;
  table->Build();
  v.view->SetMaskImage(mask, table);
  // A different image object, but with equal size and spacing, so the mask still fits voxel for
  // voxel.
  v.view->SetImage(halfWhite()); // same geometry: kept
  EXPECT_EQ(v.view->GetMaskImage(), mask.GetPointer());
  EXPECT_EQ(resliceInput(v.view), v.view->GetBlendWithMask());
  // The dimensions are unchanged and only the z spacing goes from 1 to 2, which shows that spacing
  // counts as geometry. The mask is forgotten and the slice returns to the window/level stage.
  v.view->SetImage(makeImage<unsigned char>(64, 64, 10, VTK_UNSIGNED_CHAR,
                                            [](int, int, int) { return 0; }, { 1, 1, 2 }));
  EXPECT_EQ(v.view->GetMaskImage(), nullptr);
  EXPECT_EQ(resliceInput(v.view), v.view->GetWindowLevel());
}

TEST(ViewImage2D, ATableThatIsNotALookupTableIsKeptButNotUsedForColours)
{
  View v(32);
  v.view->SetImage(halfWhite());
  v.view->SetWindow(100);
  v.view->SetLevel(50);
  // Remembered by address, to show later that the slice still uses this very table.
  vtkScalarsToColors* used = v.view->GetWindowLevel()->GetLookupTable();
  vtkNew<vtkColorTransferFunction> function;
  // Capture surrounds just the one call, since the message goes to stderr and is compared in full.
  testing::internal::CaptureStderr();
  v.view->SetLookupTable(function);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Cannot cast vtkScalarsToColors to vtkLookupTable.\n");
  EXPECT_EQ(v.view->GetLookupTable(), function.GetPointer());
  EXPECT_EQ(v.view->GetWindowLevel()->GetLookupTable(), used);
  v.view->SetLookupTable(nullptr); // ignored
  EXPECT_EQ(v.view->GetLookupTable(), function.GetPointer());
}

// Only the renderer holds a dataset's actor: a view without one keeps no
// dataset, and a view that loses its renderer forgets the datasets it drew.
TEST(ViewImage2D, DataSetsLiveOnlyWhileARendererHoldsTheirActors)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetCenter(20, 20, 20);
  sphere->SetRadius(15);
  sphere->Update();
  auto image = makeImage<unsigned char>(40, 40, 40, VTK_UNSIGNED_CHAR, [](int, int, int) { return 0; });
  const double at30[3] = { 20, 20, 30 };

  vtkNew<vtkViewImage2D> bare;
  bare->SetImage(image);
  // The image is set, so the missing renderer alone makes both calls return null, and nothing is
  // recorded.
  EXPECT_EQ(bare->AddDataSet(sphere->GetOutput()), nullptr);
  EXPECT_EQ(bare->AddClippedDataSet(sphere->GetOutput(), nullptr, 4), nullptr);
  EXPECT_FALSE(bare->HasDataSet(sphere->GetOutput()));
  bare->SetCurrentPoint(at30); // moves the listed actors: none

  View v(64);
  v.view->SetImage(image);
  ASSERT_NE(v.view->AddDataSet(sphere->GetOutput()), nullptr);
  vtkNew<vtkRenderer> other;
  // Replacing the renderer empties the view's dataset list, so the lookup finds no actor, and the
  // following SetCurrentPoint has none to move.
  v.view->SetRenderer(other);
  EXPECT_FALSE(v.view->HasDataSet(sphere->GetOutput()));
  EXPECT_EQ(v.view->FindDataSetActor(sphere->GetOutput()), nullptr);
  v.view->SetCurrentPoint(at30);
  // The sphere can be added afresh after the swap, and its actor then belongs to the new renderer.
  ASSERT_NE(v.view->AddDataSet(sphere->GetOutput()), nullptr);
  EXPECT_TRUE(other->HasViewProp(v.view->FindDataSetActor(sphere->GetOutput())));
}
