// Label surfaces: labels found in order, their colours, the surfaces put in
// and taken out of a real renderer, their geometry, and the cropping that
// leaves them unchanged.
#include "vtkVisuManagement/vtkImageToIsosurface.h"
#include "vtkVisuManagement/vtkIsosurfaceManager.h"
#include "vtkVisuManagement/vtkLookupTables.h"

#include "../../vtkRenderingAddOn/tests/FactoryOverride.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkContourFilter.h>
#include <vtkDecimatePro.h>
#include <vtkImageData.h>
#include <vtkImageThreshold.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkWindowToImageFilter.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Voxels are written straight through the scalar pointer with x fastest, which is the order VTK
// stores them in. Spacing and origin keep their defaults of 1 and 0, so a voxel index is also a
// world coordinate and tests can compare surface points with ball centres directly. The result of
// f is cut to a byte, so labels have to lie in 0 to 255.
vtkSmartPointer<vtkImageData> labels(int n, const std::function<int(int, int, int)>& f)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) *p++ = static_cast<unsigned char>(f(i, j, k));
  return image;
}

// The boundary counts as inside: with centre 8 and radius 4 along one axis, voxel 12 is in and
// voxel 13 is out.
bool inBall(int i, int j, int k, double ci, double cj, double ck, double r)
{
  const double x = i - ci, y = j - cj, z = k - ck;
  return x * x + y * y + z * z <= r * r;
}

// Two balls: label 3 first in memory order, label 1 after it, label 2 last.
vtkSmartPointer<vtkImageData> threeBalls()
{
  // Memory order is decided by the lowest slice of each ball: label 3 starts at k = 4, label 1 at
  // k = 7 and label 2 at k = 18. The balls do not overlap, so the order of these tests does not
  // matter.
  return labels(32, [](int i, int j, int k) {
    if (inBall(i, j, k, 8, 8, 8, 4)) return 3;
    if (inBall(i, j, k, 22, 10, 12, 5)) return 1;
    if (inBall(i, j, k, 16, 22, 22, 4)) return 2;
    return 0;
  });
}

// Members are destroyed in reverse order, so the manager goes first, while the interactor,
// renderer and window still exist.
struct Scene
{
  Scene()
  {
    window->SetSize(160, 160);
    window->SetMultiSamples(0);
    // The interactor is the manager's only link to this scene, so the renderer is put in the
    // window before the interactor is handed over.
    window->AddRenderer(renderer);
    interactor->SetRenderWindow(window);
    manager->SetRenderWindowInteractor(interactor);
  }
  int actors() { return renderer->GetActors()->GetNumberOfItems(); }
  vtkNew<vtkRenderWindow> window;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindowInteractor> interactor;
  vtkNew<vtkIsosurfaceManager> manager;
};

// Runs f and returns the text of each error event that object itself raises meanwhile; errors
// raised by other objects are not collected.
std::vector<std::string> errorsOf(vtkObject* object, const std::function<void()>& f)
{
  std::vector<std::string> texts;
  vtkNew<vtkCallbackCommand> command;
  command->SetClientData(&texts);
  command->SetCallback([](vtkObject*, unsigned long, void* client, void* call) {
    static_cast<std::vector<std::string>*>(client)->emplace_back(static_cast<const char*>(call));
  });
  object->AddObserver(vtkCommand::ErrorEvent, command);
  f();
  // The command points at the local vector, so it must not stay attached: a later error would
  // write into a vector that is gone.
  object->RemoveObserver(command);
  return texts;
}

// Reads the decimator's output without updating it, so Update or GenerateData has to have run. The
// filter keeps ownership of the returned data.
vtkPolyData* surfaceOf(vtkImageToIsosurface* s) { return s->GetDecimator()->GetOutput(); }
} // namespace

TEST(Isosurface, MissingInteractorOrInputIsReported)
{
  vtkNew<vtkIsosurfaceManager> manager;
  manager->SetInput(threeBalls());
  auto texts = errorsOf(manager, [&] { manager->GenerateData(); });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Error: The interactor must be set prior to calling GenerateData()!"),
            std::string::npos);
  EXPECT_TRUE(manager->GetIsosurfaces().empty());

  // The reverse case: the scene supplies the interactor and the input is left out.
  Scene s;
  texts = errorsOf(s.manager, [&] { s.manager->GenerateData(); });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Error: Input is not set!"), std::string::npos);
  EXPECT_EQ(s.actors(), 0);
}

TEST(Isosurface, OneSurfacePerLabelInOrderWithTheTableColours)
{
  Scene s;
  s.manager->SetInput(threeBalls());
  s.manager->GenerateData();
  EXPECT_EQ(s.manager->GetLabels(), (std::vector<int>{ 3, 1, 2 }));
  ASSERT_EQ(s.manager->GetIsosurfaces().size(), 3u);
  EXPECT_EQ(s.actors(), 3);

  // The index is a place in the found order 3, 1, 2 and not a label: index 1 is label 1 (red),
  // index 2 is label 2 (green).
  struct Row { std::size_t index; double r, g, b, opacity; };
  for (const Row& row : { Row{ 1, 1, 0, 0, 0.5 }, Row{ 2, 0, 1, 0, 0.5 } })
  {
    SCOPED_TRACE(row.index);
    vtkProperty* p = s.manager->GetIsosurfaces()[row.index]->GetActor()->GetProperty();
    const double* c = p->GetColor();
    // The table keeps its colours as bytes.
    EXPECT_NEAR(c[0], row.r, 1.0 / 255);
    EXPECT_NEAR(c[1], row.g, 1.0 / 255);
    EXPECT_NEAR(c[2], row.b, 1.0 / 255);
    EXPECT_NEAR(p->GetOpacity(), row.opacity, 1.0 / 255);
  }

  // A table of two entries has no colour for label 2: red, opaque.
  vtkNew<vtkLookupTable> small;
  // Two entries cover only the values 0 and 1, so label 2, still at index 2, falls outside the
  // table.
  small->SetNumberOfTableValues(2);
  small->Build();
  s.manager->SetLUT(small);
  s.manager->GenerateData();
  // Still three actors and not six: a second run has to take the earlier surfaces out of the
  // renderer.
  EXPECT_EQ(s.actors(), 3);
  vtkProperty* p = s.manager->GetIsosurfaces()[2]->GetActor()->GetProperty();
  EXPECT_DOUBLE_EQ(p->GetColor()[0], 1);
  EXPECT_DOUBLE_EQ(p->GetColor()[1], 0);
  EXPECT_DOUBLE_EQ(p->GetOpacity(), 1);

  // Hidden surfaces stay hidden when rebuilt; zeros empty the renderer.
  s.manager->SetVisibility(0);
  EXPECT_FALSE(s.manager->GetIsosurfaces()[0]->GetActor()->GetVisibility());
  s.manager->GenerateData();
  EXPECT_EQ(s.manager->Visibility, 0);
  for (vtkImageToIsosurface* surface : s.manager->GetIsosurfaces())
    EXPECT_FALSE(surface->GetActor()->GetVisibility());
  s.manager->SetInput(labels(8, [](int, int, int) { return 0; }));
  s.manager->GenerateData();
  EXPECT_TRUE(s.manager->GetLabels().empty());
  EXPECT_EQ(s.actors(), 0);
}

// Label 5 is isolated by the band 4.5 to 5.5 and rewritten as 5 on a background of 0. The contour
// at 4.5 then lies nine tenths of the way from an outside voxel to an inside one, close to the
// label's own voxels. Opacity comes from the fourth colour component.
TEST(Isosurface, ThresholdAndContourOfALabel)
{
  vtkNew<vtkImageToIsosurface> surface;
  const double colour[4] = { 0.1, 0.2, 0.3, 0.4 };
  surface->SetParameters(5, colour);
  EXPECT_DOUBLE_EQ(surface->GetThreshold()->GetLowerThreshold(), 4.5);
  EXPECT_DOUBLE_EQ(surface->GetThreshold()->GetUpperThreshold(), 5.5);
  EXPECT_DOUBLE_EQ(surface->GetThreshold()->GetInValue(), 5);
  EXPECT_DOUBLE_EQ(surface->GetThreshold()->GetOutValue(), 0);
  EXPECT_DOUBLE_EQ(surface->GetContour()->GetValue(0), 4.5);
  EXPECT_DOUBLE_EQ(surface->GetActor()->GetProperty()->GetOpacity(), 0.4);
  surface->Update(); // no input: nothing happens
  EXPECT_EQ(surface->GetActor()->GetMapper(), nullptr);
}

TEST(Isosurface, SurfaceOfABallLiesWithinOneVoxelOfIt)
{
  const double r = 6.0;
  // The centre 11.5 is the middle of the 24 voxels, and the ball spans 5.5 to 17.5, so its surface
  // closes without touching the border.
  auto image = labels(24, [&](int i, int j, int k) { return inBall(i, j, k, 11.5, 11.5, 11.5, r) ? 4 : 0; });
  vtkNew<vtkImageToIsosurface> surface;
  const double colour[4] = { 1, 1, 1, 1 };
  surface->SetParameters(4, colour);
  surface->SetInput(image);
  surface->Update();
  vtkPolyData* poly = surfaceOf(surface);
  // Guards the loop below, which would pass without checking anything on an empty surface.
  ASSERT_GT(poly->GetNumberOfPoints(), 20);
  for (vtkIdType n = 0; n < poly->GetNumberOfPoints(); ++n)
  {
    const double* x = poly->GetPoint(n);
    const double d = std::sqrt((x[0] - 11.5) * (x[0] - 11.5) + (x[1] - 11.5) * (x[1] - 11.5) +
                               (x[2] - 11.5) * (x[2] - 11.5));
    ASSERT_NEAR(d, r, 1.0) << n;
  }
}

TEST(Isosurface, CroppingToTheLabelBoxKeepsEverySurfacePoint)
{
  Scene s;
  auto image = threeBalls();
  // A ball touching the image border keeps its border side too.
  auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
  // The block fills x 27 to 31, y 0 to 4 and z 26 to 31, so it touches three faces of the image.
  // Its first slice, 26, comes after the first slice of each ball, hence label 9 is found last.
  for (int k = 26; k < 32; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 27; i < 32; ++i) p[(k * 32 + j) * 32 + i] = 9;
  s.manager->SetInput(image);
  s.manager->GenerateData();
  ASSERT_EQ(s.manager->GetLabels(), (std::vector<int>{ 3, 1, 2, 9 }));
  for (std::size_t n = 0; n < s.manager->GetLabels().size(); ++n)
  {
    SCOPED_TRACE(s.manager->GetLabels()[n]);
    // The reference surface is built from the full image with the same label; the colour has no
    // bearing on geometry.
    vtkNew<vtkImageToIsosurface> whole;
    const double colour[4] = { 1, 1, 1, 1 };
    whole->SetParameters(s.manager->GetLabels()[n], colour);
    whole->SetInput(image);
    whole->Update();
    vtkPolyData* a = surfaceOf(whole);
    vtkPolyData* b = surfaceOf(s.manager->GetIsosurfaces()[n]);
    // Two empty surfaces would compare equal, so the reference must have points.
    ASSERT_GT(a->GetNumberOfPoints(), 0);
    ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
    ASSERT_EQ(a->GetNumberOfCells(), b->GetNumberOfCells());
    // Points are compared index by index, so cropping must keep their order as well as their
    // positions, up to rounding.
    for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(a->GetPoint(i)[c], b->GetPoint(i)[c], 1e-5) << i;
  }
}

TEST(Isosurface, SurfacesAreDrawnInTheLabelColour)
{
  Scene s;
  s.renderer->SetBackground(0, 0, 0);
  s.manager->SetInput(labels(24, [](int i, int j, int k) { return inBall(i, j, k, 11.5, 11.5, 11.5, 8) ? 2 : 0; }));
  s.manager->GenerateData();
  // The camera is fitted once the actor exists, which puts the ball at the middle of the window,
  // where pixel (80, 80) is read.
  s.renderer->ResetCamera();
  s.window->Render();
  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(s.window);
  // Reads the back buffer as the Render call above left it, without the filter drawing the scene
  // again.
  grab->ReadFrontBufferOff();
  grab->ShouldRerenderOff();
  grab->Update();
  const auto* c = static_cast<unsigned char*>(grab->GetOutput()->GetScalarPointer(80, 80, 0));
  // Green at half opacity over black.
  EXPECT_LT(c[0], 30);
  EXPECT_GT(c[1], 40);
  EXPECT_LT(c[2], 30);
  s.manager->SetVisibility(0);
  s.window->Render();
  // Rendering does not mark the filter as changed, so without this Update would keep the old
  // pixels. The pointer is fetched again afterwards because the output may have been reallocated.
  grab->Modified();
  grab->Update();
  c = static_cast<unsigned char*>(grab->GetOutput()->GetScalarPointer(80, 80, 0));
  EXPECT_EQ(c[1], 0);
}

TEST(Isosurface, NewAsksTheFactoryFirstAndTheClassesNameTheirRevision)
{
  factorytest::Registered r;
  EXPECT_TRUE(factorytest::newAsksTheFactory<vtkImageToIsosurface>(r, "vtkImageToIsosurface"));
  EXPECT_TRUE(factorytest::newAsksTheFactory<vtkIsosurfaceManager>(r, "vtkIsosurfaceManager"));
  // The texts are compared whole, so changing the revision in either class means changing it here
  // too.
  EXPECT_STREQ(vtkImageToIsosurface::GetRevisionText(), "vtkImageToIsosurface $Revision: 477 $");
  EXPECT_STREQ(vtkIsosurfaceManager::GetRevisionText(), "vtkIsosurfaceManager $Revision: 899 $");
}
