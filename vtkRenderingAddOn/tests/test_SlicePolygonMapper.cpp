// The slice polygon mapper in real render windows: an image actor drawn
// through it shows the plain image actor's pixels, byte for byte, through
// new slice images and changes of what the shaders depend on, and builds
// its shaders again only for the latter.
#include "vtkRenderingAddOn/vtkSlicePolygonMapper.h"

#include "ViewTestSupport.h"

#include <gtest/gtest.h>
#include <vtkImageActor.h>
#include <vtkImageMapper3D.h>
#include <vtkImageProperty.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace viewtest;

namespace
{
// 24 x 20 x 3 bytes of `components` each, a pattern moved by `shift`.
vtkSmartPointer<vtkImageData> pattern(int components, int shift)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(24, 20, 3);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, components);
  auto* p = static_cast<unsigned char*>(image->GetScalarPointer());
  for (vtkIdType i = 0; i < image->GetNumberOfPoints() * components; ++i)
    p[i] = static_cast<unsigned char>((i * 37 + shift * 11) % 256);
  return image;
}

// An image actor alone in a window of its own, the camera on its slice.
struct Scene
{
  Scene()
  {
    w.window->AddRenderer(w.renderer);
    w.renderer->AddActor(actor);
    w.renderer->SetBackground(0.2, 0.3, 0.4);
  }
  void show(vtkImageData* image)
  {
    actor->GetMapper()->SetInputData(image);
    w.renderer->ResetCamera();
    w.window->Render();
  }
  Window w{ 120, 100 };
  vtkNew<vtkImageActor> actor;
};

bool samePixels(vtkRenderWindow* a, vtkRenderWindow* b)
{
  auto x = screenshot(a), y = screenshot(b);
  const auto* p = static_cast<const unsigned char*>(x->GetScalarPointer());
  const auto* q = static_cast<const unsigned char*>(y->GetScalarPointer());
  return std::equal(p, p + 3 * 120 * 100, q);
}
} // namespace

TEST(SlicePolygonMapper, DrawsThePlainSliceAndBuildsShadersOnlyForAChangeOfKind)
{
  Scene plain, kept;
  vtkSlicePolygonMapper* mapper = vtkSlicePolygonMapper::InstallOn(kept.actor);
  ASSERT_NE(mapper, nullptr);
  EXPECT_EQ(vtkSlicePolygonMapper::InstallOn(kept.actor), mapper);
  for (Scene* s : { &plain, &kept }) s->show(pattern(3, 0));
  EXPECT_FALSE(near(pixel(screenshot(kept.w.window), 60, 50), { 51, 76, 102 }, 3));
  EXPECT_TRUE(samePixels(plain.w.window, kept.w.window));
  const int first = mapper->GetNumberOfShaderBuilds();
  EXPECT_GE(first, 1);

  struct Step
  {
    std::string name;
    std::function<void(Scene&)> change;
    bool rebuilds;
  };
  const Step steps[] = {
    { "new images of the same kind", [](Scene& s) { s.show(pattern(3, 1)); }, false },
    { "another slice", [](Scene& s) { s.actor->SetDisplayExtent(0, 23, 0, 19, 2, 2); }, false },
    { "the interpolation",
      [](Scene& s) { s.actor->GetProperty()->SetInterpolationTypeToNearest(); }, false },
    { "four components", [](Scene& s) { s.show(pattern(4, 2)); }, true },
    { "one component through the window and level",
      [](Scene& s) {
        s.actor->GetProperty()->SetColorWindow(120);
        s.actor->GetProperty()->SetColorLevel(90);
        s.show(pattern(1, 3));
      },
      true },
    { "the opacity", [](Scene& s) { s.actor->GetProperty()->SetOpacity(0.5); }, true },
    { "new images of the same kind, translucent", [](Scene& s) { s.show(pattern(1, 4)); }, false },
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.name);
    const int before = mapper->GetNumberOfShaderBuilds();
    for (Scene* s : { &plain, &kept })
    {
      step.change(*s);
      s->w.window->Render();
    }
    EXPECT_TRUE(samePixels(plain.w.window, kept.w.window));
    if (step.rebuilds)
      EXPECT_GT(mapper->GetNumberOfShaderBuilds(), before);
    else
      EXPECT_EQ(mapper->GetNumberOfShaderBuilds(), before);
  }
}
