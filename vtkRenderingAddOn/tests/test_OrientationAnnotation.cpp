// The edge texts sit in the middle of the four edges: checked by where the
// text pixels fall in a 301 x 200 window.
#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkTextProperty.h>

using namespace viewtest;

TEST(OrientationAnnotation, TextsAreAnchoredInTheMiddleOfTheEdges)
{
  Window w(301, 200);
  w.renderer->SetBackground(0, 0, 0);
  w.window->AddRenderer(w.renderer);
  vtkNew<vtkOrientationAnnotation> annotation;
  EXPECT_TRUE(annotation->IsA("vtkCornerAnnotation"));
  annotation->SetNonlinearFontScaleFactor(0.25);
  annotation->GetTextProperty()->SetColor(1, 1, 1);
  // Set before anything was drawn: laid out at the next render.
  annotation->SetText(0, "E");
  annotation->SetText(1, "N");
  annotation->SetText(2, "W");
  annotation->SetText(3, "");
  w.renderer->AddViewProp(annotation);
  w.window->Render();
  auto shot = screenshot(w.window);
  const std::array<int, 3> black = { 0, 0, 0 };

  // Text 0: right-justified at x = 296, centred on y = 100.
  auto east = inkBox(shot, 200, 300, 0, 199, black);
  ASSERT_LE(east[0], east[1]);
  EXPECT_LE(east[1], 297);
  EXPECT_GE(east[1], 290);
  EXPECT_NEAR((east[2] + east[3]) / 2.0, 100, 3);
  // Text 1: centred on x = 150, its top at y = 195.
  auto north = inkBox(shot, 100, 200, 150, 199, black);
  ASSERT_LE(north[0], north[1]);
  EXPECT_NEAR((north[0] + north[1]) / 2.0, 150, 3);
  EXPECT_LE(north[3], 196);
  EXPECT_GE(north[3], 189);
  // Text 2: left-justified at x = 5.
  auto west = inkBox(shot, 0, 100, 0, 199, black);
  ASSERT_LE(west[0], west[1]);
  EXPECT_GE(west[0], 4); // anti-aliased edge of the glyph
  EXPECT_LE(west[0], 10);
  EXPECT_NEAR((west[2] + west[3]) / 2.0, 100, 3);
  // An empty text 3 shows nothing at the bottom.
  auto south = inkBox(shot, 100, 200, 0, 50, black);
  EXPECT_GT(south[0], south[1]);

  annotation->SetText(3, "S");
  w.window->Render();
  shot = screenshot(w.window);
  south = inkBox(shot, 100, 200, 0, 50, black);
  ASSERT_LE(south[0], south[1]);
  EXPECT_NEAR((south[0] + south[1]) / 2.0, 150, 3);
  EXPECT_GE(south[2], 4);
  EXPECT_LE(south[2], 10);
}
