// The colour bar that keeps its label actors: after every change of range,
// label count or orientation, and after moving to another window, it draws
// exactly what a new vtkScalarBarActor draws for the same settings, while
// making label actors only when it needs more than its last layout had.
#include "vtkRenderingAddOn/vtkScalarBarActorKeepingLabels.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkCoordinate.h>
#include <vtkLookupTable.h>
#include <vtkTextProperty.h>

#include <algorithm>
#include <cstring>

using namespace viewtest;

namespace
{
// The colour bar of the views: white labels, plain, sized to fit.
void setUpAsTheViews(vtkScalarBarActor* bar, vtkLookupTable* table)
{
  bar->GetLabelTextProperty()->SetColor(1, 1, 1);
  bar->GetTitleTextProperty()->SetColor(1, 1, 1);
  bar->GetLabelTextProperty()->BoldOff();
  bar->GetLabelTextProperty()->ShadowOff();
  bar->GetLabelTextProperty()->ItalicOff();
  bar->GetLabelTextProperty()->SetFontSize(1);
  bar->SetNumberOfLabels(3);
  bar->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  bar->SetWidth(0.1);
  bar->SetHeight(0.5);
  bar->SetPosition(0.9, 0.3);
  bar->SetLookupTable(table);
}

vtkSmartPointer<vtkLookupTable> greyTable()
{
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetSaturationRange(0, 0);
  table->SetHueRange(0, 0);
  table->SetValueRange(0, 1);
  table->Build();
  return table;
}

bool samePixels(vtkImageData* a, vtkImageData* b)
{
  const int* da = a->GetDimensions();
  const int* db = b->GetDimensions();
  if (da[0] != db[0] || da[1] != db[1]) return false;
  const std::size_t bytes = static_cast<std::size_t>(da[0]) * da[1] * 3;
  return std::memcmp(a->GetScalarPointer(), b->GetScalarPointer(), bytes) == 0;
}

int inkedPixels(vtkImageData* shot)
{
  const int* d = shot->GetDimensions();
  int n = 0;
  for (int y = 0; y < d[1]; ++y)
    for (int x = 0; x < d[0]; ++x)
      if (!near(pixel(shot, x, y), { 0, 0, 0 }, 0)) ++n;
  return n;
}

// What a new vtkScalarBarActor with the same settings draws in `w`.
vtkSmartPointer<vtkImageData> freshBarShot(Window& w, double low, double high, int labels,
                                           int orientation, double grey = 1.0)
{
  auto table = greyTable();
  table->SetRange(low, high);
  vtkNew<vtkScalarBarActor> bar;
  setUpAsTheViews(bar, table);
  bar->SetNumberOfLabels(labels);
  bar->SetOrientation(orientation);
  bar->GetLabelTextProperty()->SetColor(grey, grey, grey);
  w.renderer->AddActor2D(bar);
  w.window->Render();
  auto shot = screenshot(w.window);
  w.renderer->RemoveActor2D(bar);
  return shot;
}

struct Step
{
  const char* name;
  double low, high;
  int labels;
  int orientation;
  double grey; // of the labels
};
} // namespace

TEST(ScalarBarActorKeepingLabels, DrawsWhatANewBarDrawsAfterEveryChange)
{
  // A window/level drag widening the window, labels of other lengths and
  // formats, fewer and more labels, another label colour, the other
  // orientation.
  const Step steps[] = {
    { "first layout", 5.0, 995.0, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "window 1000", 0.0, 1000.0, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "window 1010", -5.0, 1005.0, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "window 1030", -15.0, 1015.0, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "window 1100", -50.0, 1050.0, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "long labels", -123456.7, 0.001, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "small range", 0.25, 0.5, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "five labels", 0.0, 255.0, 5, VTK_ORIENT_VERTICAL, 1.0 },
    { "two labels", 10.0, 20.0, 2, VTK_ORIENT_VERTICAL, 1.0 },
    { "no labels", 10.0, 20.0, 0, VTK_ORIENT_VERTICAL, 1.0 },
    { "three again", 100.0, 900.0, 3, VTK_ORIENT_VERTICAL, 1.0 },
    { "grey labels", 100.0, 900.0, 3, VTK_ORIENT_VERTICAL, 0.5 },
    { "horizontal", 100.0, 900.0, 3, VTK_ORIENT_HORIZONTAL, 0.5 },
  };
  Window kept(200, 200), fresh(200, 200);
  for (Window* w : { &kept, &fresh })
  {
    w->window->AddRenderer(w->renderer);
    w->renderer->SetBackground(0, 0, 0);
    w->firstPaint();
  }
  auto table = greyTable();
  vtkNew<vtkScalarBarActorKeepingLabels> bar;
  setUpAsTheViews(bar, table);
  kept.renderer->AddActor2D(bar);
  int made = 0, had = 0;
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.name);
    table->SetRange(step.low, step.high);
    bar->SetNumberOfLabels(step.labels);
    bar->SetOrientation(step.orientation);
    bar->GetLabelTextProperty()->SetColor(step.grey, step.grey, step.grey);
    kept.window->Render();
    auto shot = screenshot(kept.window);
    auto expected = freshBarShot(fresh, step.low, step.high, step.labels, step.orientation, step.grey);
    EXPECT_GT(inkedPixels(expected), 100);
    EXPECT_TRUE(samePixels(shot, expected));
    // A label actor is made only for a label the last layout did not have.
    made += std::max(0, step.labels - had);
    had = step.labels;
    EXPECT_EQ(bar->GetNumberOfLabelActorsMade(), made);
  }

  // In another window the kept actors are released and made again.
  Window other(200, 200);
  other.window->AddRenderer(other.renderer);
  other.renderer->SetBackground(0, 0, 0);
  other.firstPaint();
  kept.renderer->RemoveActor2D(bar);
  other.renderer->AddActor2D(bar);
  table->SetRange(0.0, 990.0);
  bar->SetOrientation(VTK_ORIENT_VERTICAL);
  bar->GetLabelTextProperty()->SetColor(1, 1, 1);
  other.window->Render();
  EXPECT_TRUE(samePixels(screenshot(other.window),
                         freshBarShot(fresh, 0.0, 990.0, 3, VTK_ORIENT_VERTICAL)));
  EXPECT_EQ(bar->GetNumberOfLabelActorsMade(), made + 3);
}
