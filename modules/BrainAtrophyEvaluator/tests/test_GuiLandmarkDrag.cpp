// The width measure's landmarks dragged with the real mouse (XTest) on a
// measurement page's axial view: the middle button takes a landmark where
// it is drawn and puts it where it is released, the measure landmarks follow
// onto the new bisector, and the saved measure is the width between them.
#include "modules/BrainAtrophyEvaluator/tests/PagesTestSupport.h"

#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkVisuManagement/vtkLandmarkFile.h"
#include "vtkVisuManagement/vtkLandmarkManagerCallback.h"
#include "wxVtk/wxVTKRenderWindowInteractor.h"
#include "wxVtk/wxVtkPageView.h"

#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkRenderer.h>

#include <wx/uiaction.h>

#include <array>
#include <cmath>
#include <fstream>

using namespace atrophy_test;
using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;

namespace {

class LandmarkDragTest : public PagesTest
{
protected:
  void openMeasurementPage()
  {
    writeDatabase();
    // Stored matrices: the dates are not registered again.
    const double none[3] = {0, 0, 0};
    for (int d = 0; d < 3; ++d) ASSERT_NO_FATAL_FAILURE(writeStoredReferenceMatrix(d, 0, none));
    // The first date's reference line as an earlier session left it, on
    // the lateral slice and inside the view (the default line reaches past
    // the image's edge).
    std::vector<landmarkfile::Record> line(2);
    const double z = 9 * ReferenceGrid.vz;
    line[0].Name = "R0";
    line[1].Name = "R1";
    for (int i = 0; i < 2; ++i) {
      line[i].Position[0] = 20;
      line[i].Position[1] = i == 0 ? 16 : 40;
      line[i].Position[2] = z;
      line[i].Color[1] = 1;
    }
    std::ofstream(file(0, "LandLaterRef.txt"), std::ios::binary) << landmarkfile::Format(line);
    startWithReference();
    runTool10();
    press(Interactor::LandmarkId);
    page = interactor->GetCurrentPageView();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(references(), nullptr);
    ASSERT_EQ(references()->GetNumberOfLandmarks(), 2);
    ASSERT_EQ(position(references()->GetLandmark(1))[1], 40.0);  // read from the stored file
    ASSERT_EQ(measures()->GetNumberOfLandmarks(), 2);
    ASSERT_TRUE(settleUntil([this] { return page->AxialWindow->GetBoundHandle() != nullptr; }));
    page->AxialView->Render();
    lumivex_test::settle();
    renderer = page->AxialView->GetRenderer();
    vtkCamera* camera = renderer->GetActiveCamera();
    ASSERT_TRUE(camera->GetParallelProjection());
    const double* up = camera->GetViewUp();
    ASSERT_NEAR(up[1], 1.0, 1e-9);  // screen y along the view's y
    height = page->AxialWindow->GetClientSize().GetHeight();
    width = page->AxialWindow->GetClientSize().GetWidth();
    ASSERT_GT(height, 100);
    // Millimetres per screen pixel, the same along both axes.
    mmPerPixel = 2 * camera->GetParallelScale() / height;
  }

  // The client pixel (y down) where a page position is drawn: the axial
  // view shows (x, y) as (x, -y).
  wxPoint pixelOf(const std::vector<double>& p) const
  {
    renderer->SetWorldPoint(p[0], -p[1], p[2], 1);
    renderer->WorldToDisplay();
    const double* d = renderer->GetDisplayPoint();
    return wxPoint(static_cast<int>(std::lround(d[0])), height - 1 - static_cast<int>(std::lround(d[1])));
  }

  // The page position a client pixel shows, from the camera alone.
  std::array<double, 2> positionAt(wxPoint pixel) const
  {
    const double* focal = renderer->GetActiveCamera()->GetFocalPoint();
    const double x = focal[0] + (pixel.x - width / 2.0) * mmPerPixel;
    const double y = focal[1] + (height - 1 - pixel.y - height / 2.0) * mmPerPixel;
    return {x, -y};
  }

  bool inside(wxPoint pixel) const { return pixel.x > 2 && pixel.y > 2 && pixel.x < width - 3 && pixel.y < height - 3; }

  // Drags with the middle button from one client pixel to another; true
  // once the landmark has moved.  Another program briefly covering the
  // frame can swallow an event: the whole drag is then tried again.
  bool drag(vtkLandmark* landmark, wxPoint from, wxPoint to)
  {
    const std::vector<double> before = position(landmark);
    wxUIActionSimulator mouse;
    for (int attempt = 0; attempt < 3 && position(landmark) == before; ++attempt) {
      frame->Raise();
      mouse.MouseMove(page->AxialWindow->ClientToScreen(from));
      wxPoint pointer;
      if (!settleUntil([&] { return wxFindWindowAtPointer(pointer) == page->AxialWindow; })) continue;
      mouse.MouseDown(wxMOUSE_BTN_MIDDLE);
      const bool taken = settleUntil([&] {
        return references()->GetCallback()->GetMovingLandmark() == landmark ||
               measures()->GetCallback()->GetMovingLandmark() == landmark;
      });
      mouse.MouseMove(page->AxialWindow->ClientToScreen(to));
      mouse.MouseUp(wxMOUSE_BTN_MIDDLE);
      if (taken) settleUntil([&] { return position(landmark) != before; });
      else settleUntil([&] { return page->AxialWindow->GetPressedButton() == wxEVT_NULL; });
    }
    return position(landmark) != before;
  }

  // Whether the view draws a coloured (landmark) pixel at or right next to
  // that client pixel: the image itself is grey.
  bool colouredNear(wxPoint pixel)
  {
    page->AxialView->Render();
    const vtkSmartPointer<vtkImageData> shot = grabWindow(page->AxialView->GetRenderWindow());
    int dims[3];
    shot->GetDimensions(dims);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = pixel.x + dx, y = height - 1 - pixel.y + dy;
        if (x < 0 || y < 0 || x >= dims[0] || y >= dims[1]) continue;
        const auto* rgb = static_cast<unsigned char*>(shot->GetScalarPointer(x, y, 0));
        if (std::abs(rgb[0] - rgb[1]) > 40 || std::abs(rgb[1] - rgb[2]) > 40) return true;
      }
    return false;
  }

  wxVtkPageView* page = nullptr;
  vtkRenderer* renderer = nullptr;
  int width = 0, height = 0;
  double mmPerPixel = 0;
};

TEST_F(LandmarkDragTest, DraggedReferenceLineSetsTheMeasuredWidth)
{
  ASSERT_NO_FATAL_FAILURE(openMeasurementPage());
  vtkLandmark* r0 = references()->GetLandmark(0);
  vtkLandmark* r1 = references()->GetLandmark(1);
  const double z = position(r0)[2];

  // R0 goes to (14, 12) mm, R1 to R0 + n pixels along both axes, n pixels
  // being 30 mm rounded to whole pixels: the line R0R1 then runs at 45
  // degrees exactly, whatever the window's size.
  const int n = static_cast<int>(std::lround(30.0 / mmPerPixel));
  const wxPoint a = pixelOf({14, 12, z});
  const wxPoint b(a.x + n, a.y + n);  // screen y grows as the page's y does
  for (wxPoint pixel : {pixelOf(position(r0)), pixelOf(position(r1)), a, b})
    ASSERT_TRUE(inside(pixel)) << pixel.x << "," << pixel.y << " in " << width << "x" << height;
  EXPECT_FALSE(colouredNear(b));

  ASSERT_TRUE(drag(r0, pixelOf(position(r0)), a));
  ASSERT_TRUE(drag(r1, pixelOf(position(r1)), b));
  const std::array<double, 2> atA = positionAt(a), atB = positionAt(b);
  const std::vector<double> p0 = position(r0), p1 = position(r1);
  EXPECT_NEAR(p0[0], atA[0], 1e-3);
  EXPECT_NEAR(p0[1], atA[1], 1e-3);
  EXPECT_NEAR(p1[0], atB[0], 1e-3);
  EXPECT_NEAR(p1[1], atB[1], 1e-3);
  EXPECT_NEAR(p1[2], z, 1e-5);  // the slice's position, from float voxel sizes
  EXPECT_NEAR(p1[0] - p0[0], 30.0, mmPerPixel / 2 + 1e-6);
  EXPECT_NEAR(p1[1] - p0[1], p1[0] - p0[0], 1e-6);
  EXPECT_TRUE(colouredNear(b));  // the landmark is drawn where it was dropped

  // The measure landmarks sit on the bisector of the dragged line.
  for (int m = 0; m < 2; ++m) {
    const std::vector<double> q = position(measures()->GetLandmark(m));
    const double along = (q[0] - (p0[0] + p1[0]) / 2) * (p1[0] - p0[0]) + (q[1] - (p0[1] + p1[1]) / 2) * (p1[1] - p0[1]);
    EXPECT_NEAR(along, 0.0, 1e-6) << m;
  }

  ShownMessage box;
  wxTEST_DIALOG(press(Interactor::MeasureId), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.caption, "Measurement");
  EXPECT_EQ(box.message, "Brain width: 56.57 mm");
  EXPECT_NEAR(std::stod(readFile(file(0, "_BrainDistance"))), 40 * std::sqrt(2.0), 1e-6);
}

}  // namespace
