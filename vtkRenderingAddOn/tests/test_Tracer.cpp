// The contour tracer: 'j' switches it, a closed square drawn with the mouse
// is painted with the current label by 'v', into the mask of every linked
// view.
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"

#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkCornerAnnotation.h>
#include <vtkImageTracerWidget.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdint>

using namespace viewtest;
using Tracer = Shown<vtkViewImage2DWithTracer>;

namespace
{
// With every voxel 0 the image adds no colour of its own, so any colour in a blended output comes
// from the mask.
vtkSmartPointer<vtkImageData> black() // 32 x 32 x 8
{
  return makeImage<short>(32, 32, 8, VTK_SHORT, [](int, int, int) { return 0; });
}

void load(Tracer& t, vtkImageData* image)
{
  t.view->SetImage(image);
  // The point selects slice 4 of an axial view and slice 15 along y of a coronal one, which are
  // the places the tests read back.
  const double p[3] = { 15, 15, 4 };
  t.view->SetCurrentPoint(p);
  t.show();
}

std::string lowerRight(vtkViewImage2DWithTracer* v) { return v->GetCornerAnnotation()->GetText(1); }

// Switches the tracer on and draws a closed square from display (60, 60)
// to (140, 140): voxels 10 to 21 along x and y of the shown axial slice.
void drawSquare(Tracer& t)
{
  // The key is a toggle, so pressing it with the tracer already on would switch it off.
  if (!t.view->GetTracerWidget()->GetEnabled()) t.key('j', "j");
  ASSERT_TRUE(t.view->GetTracerWidget()->GetEnabled());
  t.mouse(vtkCommand::LeftButtonPressEvent, 60, 60);
  // Only the first element names its type; the other braces take std::pair from it.
  for (auto [x, y] : { std::pair{ 100, 60 }, { 140, 60 }, { 140, 100 }, { 140, 140 },
                       { 100, 140 }, { 60, 140 }, { 60, 100 } })
    t.mouse(vtkCommand::MouseMoveEvent, x, y);
  // The button goes up 40 pixels short of the start at (60, 60), so the last stretch of the left
  // side is not drawn by the mouse and the fill depends on the contour being closed there.
  t.mouse(vtkCommand::LeftButtonReleaseEvent, 60, 100);
}

int valueAt(vtkImageData* mask, int i, int j, int k)
{
  return static_cast<int>(mask->GetScalarComponentAsDouble(i, j, k, 0));
}

// Reads the buffer as one byte a voxel, so it fits only single-component 8-bit masks; valueAt goes
// through double and takes other scalar types too.
int countOf(vtkImageData* mask, int value)
{
  int n = 0;
  const auto* p = static_cast<const uint8_t*>(mask->GetScalarPointer());
  for (vtkIdType i = 0; i < mask->GetNumberOfPoints(); ++i) n += p[i] == value;
  return n;
}
} // namespace

TEST(Tracer, JKeyTogglesTheTracerAndSaysSo)
{
  Tracer t;
  load(t, black());
  EXPECT_EQ(lowerRight(t.view), "Tracer: Off");
  t.key('j', "j");
  // The comparison is exact, and the text for the switched-on state ends in a space.
  EXPECT_EQ(lowerRight(t.view), "Tracer: On ");
  EXPECT_TRUE(t.view->GetTracerWidget()->GetEnabled());
  t.view->SetNeurologicalConventions(); // keeps it enabled
  EXPECT_TRUE(t.view->GetTracerWidget()->GetEnabled());
  t.key('j', "j");
  EXPECT_EQ(lowerRight(t.view), "Tracer: Off");
  EXPECT_FALSE(t.view->GetTracerWidget()->GetEnabled());
}

TEST(Tracer, LabelTable)
{
  vtkNew<vtkViewImage2DWithTracer> view;
  vtkLookupTable* lut = view->GetLUT();
  ASSERT_EQ(lut->GetNumberOfTableValues(), 256);
  double c[4];
  lut->GetTableValue(42, c);
  // The table keeps its colours as bytes: within half a step of 1/255.
  const double step = 0.5 / 255 + 1e-12;
  // For label 42 this is (50 + 98.82) / 255 = 148.82 / 255. The nearest byte is 149, which is 0.18
  // of a byte step away and so within the half step allowed.
  const double ramp = (50 + 200 * 42 / 85.0) / 255;
  EXPECT_NEAR(c[0], ramp, step);
  EXPECT_NEAR(c[1], ramp, step);
  EXPECT_NEAR(c[2], 0, step);
  EXPECT_NEAR(c[3], 0.5, step);
  lut->GetTableValue(0, c);
  // Label 0 is fully transparent, so voxels without a label show the image unchanged.
  EXPECT_NEAR(c[3], 0, step);
  lut->GetTableValue(3, c);
  EXPECT_NEAR(c[2], 1, step);
  lut->GetTableValue(200, c);
  EXPECT_NEAR(c[0], (50 + 200 * 30 / 85.0) / 255, step);
  EXPECT_NEAR(c[2], (50 + 200 * 55 / 85.0) / 255, step);
  EXPECT_DOUBLE_EQ(view->GetCurrentLabel(), 1.0);
}

TEST(Tracer, PaintedSquareShowsInEveryLinkedView)
{
  Tracer axial, coronal;
  axial.view->AddChild(coronal.view);
  coronal.view->AddChild(axial.view);
  coronal.view->SetOrientation(1);
  auto image = black();
  load(axial, image);
  load(coronal, image);

  drawSquare(axial);
  axial.view->SetCurrentLabel(3);
  axial.key('v', "v");
  vtkImageData* mask = axial.view->GetMaskImage();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(axial.view->GetTracing(), mask);
  // The same pointer, not an equal copy: later strokes in one view change the very voxels the
  // other one shows.
  EXPECT_EQ(coronal.view->GetMaskImage(), mask);
  EXPECT_EQ(valueAt(mask, 16, 16, 4), 3);
  EXPECT_EQ(valueAt(mask, 11, 20, 4), 3);
  EXPECT_EQ(valueAt(mask, 5, 16, 4), 0);
  EXPECT_EQ(valueAt(mask, 16, 16, 3), 0);
  EXPECT_EQ(valueAt(mask, 16, 16, 5), 0);
  // A side of 12 voxels gives 12 x 12 = 144. The slack of 24 is two rows of 12, for border voxels
  // that may fall on either side of the contour.
  EXPECT_NEAR(countOf(mask, 3), 144, 24);

  // Blue at half opacity over black, at the coronal view's mask stage (the
  // table holds alpha 0.5 as the byte 128: 255 x 128/255 = 128).
  coronal.render();
  vtkImageData* out = coronal.view->GetBlendWithMask()->GetOutput();
  // Voxel (16, 15, 4) lies on the coronal slice y = 15 and inside the square in x and z, so it
  // carries label 3.
  const auto* px = static_cast<const unsigned char*>(out->GetScalarPointer(16, 15, 4));
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[2], 128);
  // Alpha is weighted like the colours: 128 x 128/255 + 255 x 127/255 = 191.25, cut to 191.
  EXPECT_EQ(px[3], 191);

  // Erasing with 255 the same square sets it back to 0.
  axial.view->SetCurrentLabel(255);
  // The square is not drawn again: the contour outlives the first painting and is filled a second
  // time.
  axial.key('v', "v");
  EXPECT_EQ(axial.view->GetMaskImage(), mask);
  EXPECT_EQ(countOf(mask, 3), 0);
  // Every voxel is 0 again, so 255 acts as a command to erase and is never stored as a label.
  EXPECT_EQ(countOf(mask, 0), static_cast<int>(mask->GetNumberOfPoints()));
  // Both links of a ring of two involve this view, so detaching it alone breaks the ring.
  axial.view->Detach();
}

TEST(Tracer, WithoutAMaskPaintingMakesOneAndErasingAnEmptyOne)
{
  for (double label : { 2.0, 255.0 })
  {
    SCOPED_TRACE(label);
    // A new view for each label, so that the second round does not find the mask made by the
    // first.
    Tracer t;
    load(t, black());
    drawSquare(t);
    t.view->SetCurrentLabel(label);
    // This key fills the contour as 'v' does, with the current label and not with label 1: the
    // last count leaves room for zeros and twos only.
    t.key('1', "1");
    vtkImageData* mask = t.view->GetMaskImage();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->GetScalarType(), VTK_UNSIGNED_CHAR);
    EXPECT_EQ(countOf(mask, 255), 0);
    if (label == 2)
    {
      EXPECT_GT(countOf(mask, 2), 100);
    }
    EXPECT_EQ(countOf(mask, 0) + countOf(mask, 2), static_cast<int>(mask->GetNumberOfPoints()));
  }
}

TEST(Tracer, ShortContourOrNoneFillsNothing)
{
  Tracer t;
  load(t, black());
  t.key('v', "v"); // no contour yet
  EXPECT_EQ(t.view->GetMaskImage(), nullptr);
  vtkPolyData* contour = t.view->GetTracerCallback()->GetContour();
  // Two points enclose no area. They are put straight into the callback's contour, as a mouse
  // stroke would leave more of them.
  vtkNew<vtkPoints> two;
  two->InsertNextPoint(5, 5, 4);
  two->InsertNextPoint(20, 20, 4);
  contour->SetPoints(two);
  t.key('v', "v");
  EXPECT_EQ(t.view->GetMaskImage(), nullptr);
}

TEST(Tracer, AMaskThatIsNotOneByteALabelIsReplacedNotWritten)
{
  Tracer t;
  load(t, black());
  auto wide = makeImage<short>(32, 32, 8, VTK_SHORT, [](int, int, int) { return 1000; });
  vtkNew<vtkLookupTable> table;
  // Label 1000 needs entry 1000, hence 1001 entries.
  table->SetNumberOfTableValues(1001);
  table->Build();
  drawSquare(t);
  t.view->SetMaskImage(wide, table);
  // Makes sure that the view accepted the wide mask, so that the replacement checked below comes
  // from painting and not from the setter.
  ASSERT_EQ(t.view->GetMaskImage(), wide.GetPointer());
  t.view->SetCurrentLabel(4);
  t.key('v', "v");
  // The caller's mask is untouched; a new one-byte mask took its place.
  const auto* p = static_cast<const short*>(wide->GetScalarPointer());
  bool untouched = true;
  for (vtkIdType i = 0; i < wide->GetNumberOfPoints(); ++i) untouched = untouched && p[i] == 1000;
  EXPECT_TRUE(untouched);
  vtkImageData* mask = t.view->GetMaskImage();
  ASSERT_NE(mask, wide.GetPointer());
  EXPECT_EQ(mask->GetScalarType(), VTK_UNSIGNED_CHAR);
  EXPECT_GT(countOf(mask, 4), 100);
  // The new mask starts from zeros: none of the old labels of 1000 is carried over in any form.
  EXPECT_EQ(countOf(mask, 4) + countOf(mask, 0), static_cast<int>(mask->GetNumberOfPoints()));
}
