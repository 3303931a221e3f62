/* A colour bar drawn as vtkScalarBarActor draws it, pixel for pixel, that
 * keeps its label actors from one layout to the next.  The bar lays itself
 * out again whenever its table's range changes, at every window/level step
 * of a drag; vtkScalarBarActor then makes a new text actor for each label,
 * with its own texture and drawing resources, and frees the old ones.  Here
 * the same actors take the new labels: each is set up exactly as a new one
 * would be (text, the label text property copied, property, reference
 * coordinate) before the font size is searched, so the sizes, positions and
 * pixels stay those of vtkScalarBarActor.  Actors kept from a layout made
 * for another window are released and replaced. */
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKSCALARBARACTORKEEPINGLABELS_H
#define LUMIVEX_VTKRENDERINGADDON_VTKSCALARBARACTORKEEPINGLABELS_H

#include <vtkScalarBarActor.h>
#include <vtkSmartPointer.h>
#include <vtkWeakPointer.h>

#include <vector>

class vtkTextActor;
class vtkWindow;

class vtkScalarBarActorKeepingLabels : public vtkScalarBarActor
{
public:
  static vtkScalarBarActorKeepingLabels* New();
  vtkTypeMacro(vtkScalarBarActorKeepingLabels, vtkScalarBarActor)

  /* How many label actors were made since the bar was built. */
  int GetNumberOfLabelActorsMade() const { return this->LabelActorsMade; }

protected:
  vtkScalarBarActorKeepingLabels();
  ~vtkScalarBarActorKeepingLabels() override;

  void FreeLayoutStorage() override;
  void LayoutTicks() override;

private:
  vtkScalarBarActorKeepingLabels(const vtkScalarBarActorKeepingLabels&) = delete;
  void operator=(const vtkScalarBarActorKeepingLabels&) = delete;

  /* Releases the drawing resources of the set-aside actors from `first` on
   * and drops them. */
  void DropKeptLabels(std::size_t first);

  // The label actors set aside while the layout is rebuilt, and the window
  // they were last laid out for.
  std::vector<vtkSmartPointer<vtkTextActor>> KeptLabels;
  vtkWeakPointer<vtkWindow> LabelsWindow;
  int LabelActorsMade = 0;
};

#endif
