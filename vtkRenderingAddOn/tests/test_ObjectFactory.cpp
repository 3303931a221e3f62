// The views, the 2-D style, the annotation and the two filters are made
// through VTK's object factory: an override registered for a class name
// replaces the class everywhere it is made.
#include "vtkRenderingAddOn/vtkFillImageWithPolyData.h"
#include "vtkRenderingAddOn/vtkImageBlendWithMask.h"
#include "vtkRenderingAddOn/vtkInteractorStyleImage2D.h"
#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"
#include "vtkRenderingAddOn/vtkSynchronizedView.h"
#include "vtkRenderingAddOn/vtkViewImage.h"
#include "vtkRenderingAddOn/vtkViewImage2D.h"
#include "vtkRenderingAddOn/vtkViewImage2DWithTracer.h"
#include "vtkRenderingAddOn/vtkViewImage3D.h"

#include "FactoryOverride.h"

#include <gtest/gtest.h>

using factorytest::newAsksTheFactory;

TEST(ObjectFactory, NewAsksTheFactoryFirst)
{
  factorytest::Registered r;
  EXPECT_TRUE(newAsksTheFactory<vtkSynchronizedView>(r, "vtkSynchronizedView"));
  EXPECT_TRUE(newAsksTheFactory<vtkViewImage>(r, "vtkViewImage"));
  EXPECT_TRUE(newAsksTheFactory<vtkViewImage2D>(r, "vtkViewImage2D"));
  EXPECT_TRUE(newAsksTheFactory<vtkViewImage3D>(r, "vtkViewImage3D"));
  EXPECT_TRUE(newAsksTheFactory<vtkViewImage2DWithTracer>(r, "vtkViewImage2DWithTracer"));
  EXPECT_TRUE(newAsksTheFactory<vtkOrientationAnnotation>(r, "vtkOrientationAnnotation"));
  EXPECT_TRUE(newAsksTheFactory<vtkInteractorStyleImage2D>(r, "vtkInteractorStyleImage2D"));
  EXPECT_TRUE(newAsksTheFactory<vtkImageBlendWithMask>(r, "vtkImageBlendWithMask"));
  EXPECT_TRUE(newAsksTheFactory<vtkFillImageWithPolyData>(r, "vtkFillImageWithPolyData"));
}
