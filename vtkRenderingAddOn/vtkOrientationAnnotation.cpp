/*
 * The base class lays out all eight texts first, then the first four are moved to the edge middles
 * and justified towards their edge, so that each grows into the view.
 */
#include "vtkRenderingAddOn/vtkOrientationAnnotation.h"

#include <vtkActor2D.h>
#include <vtkObjectFactory.h>
#include <vtkTextMapper.h>
#include <vtkTextProperty.h>

vtkObjectFactoryNewMacro(vtkOrientationAnnotation);

void vtkOrientationAnnotation::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

void vtkOrientationAnnotation::SetTextActorsPosition(const int vsize[2])
{
  // The base also lays out its four extra edge slots (4 to 7); keep those.
  this->Superclass::SetTextActorsPosition(vsize);
  const int halfW = vsize[0] / 2;
  const int halfH = vsize[1] / 2;
  // In a view of 400 by 300 the four anchors are (395, 150), (200, 295), (5, 150) and (200, 5).
  this->TextActor[0]->SetPosition(vsize[0] - EdgeMargin, halfH);
  this->TextActor[1]->SetPosition(halfW, vsize[1] - EdgeMargin);
  this->TextActor[2]->SetPosition(EdgeMargin, halfH);
  this->TextActor[3]->SetPosition(halfW, EdgeMargin);
}

void vtkOrientationAnnotation::SetTextActorsJustification()
{
  this->Superclass::SetTextActorsJustification();
  // Justification and anchor belong together: right-justified, text 0 ends at its anchor, while
  // left-justified it would run out of the view.
  vtkTextProperty* p = this->TextMapper[0]->GetTextProperty();
  p->SetJustificationToRight();
  p->SetVerticalJustificationToCentered();

  p = this->TextMapper[1]->GetTextProperty();
  p->SetJustificationToCentered();
  p->SetVerticalJustificationToTop();

  p = this->TextMapper[2]->GetTextProperty();
  p->SetJustificationToLeft();
  p->SetVerticalJustificationToCentered();

  p = this->TextMapper[3]->GetTextProperty();
  p->SetJustificationToCentered();
  p->SetVerticalJustificationToBottom();
}
