// The four edge texts of a view: a corner annotation whose texts 0 to 3 sit
// in the middle of the right, top, left and bottom edges instead of the
// corners.  The slice views put the anatomical direction letters there.
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKORIENTATIONANNOTATION_H
#define LUMIVEX_VTKRENDERINGADDON_VTKORIENTATIONANNOTATION_H

#include <vtkCornerAnnotation.h>

class vtkOrientationAnnotation : public vtkCornerAnnotation
{
public:
  static vtkOrientationAnnotation* New();
  vtkTypeMacro(vtkOrientationAnnotation, vtkCornerAnnotation)
  static const char* GetRevisionText() { return "vtkOrientationAnnotation $Revision: 477 $"; }
  void PrintSelf(ostream& os, vtkIndent indent) override;

  // Margin in pixels between an edge and the text anchored on it.
  static constexpr int EdgeMargin = 5;

protected:
  vtkOrientationAnnotation() = default;
  ~vtkOrientationAnnotation() override = default;

  // Text 0 middle right, 1 middle top, 2 middle left, 3 middle bottom.
  void SetTextActorsPosition(const int vsize[2]) override;
  void SetTextActorsJustification() override;

private:
  vtkOrientationAnnotation(const vtkOrientationAnnotation&) = delete;
  void operator=(const vtkOrientationAnnotation&) = delete;
};

#endif
