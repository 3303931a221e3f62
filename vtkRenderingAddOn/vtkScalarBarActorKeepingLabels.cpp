/*
 * Lays out a scalar bar's labels with the text actors of the previous layout instead of new ones
 * each time. FreeLayoutStorage sets the actors aside in KeptLabels; the next LayoutTicks takes
 * them back by index, makes those still lacking and drops the surplus. LabelsWindow remembers the
 * window they were laid out for, and a change of window or an indexed table drops them all.
 */
#include "vtkRenderingAddOn/vtkScalarBarActorKeepingLabels.h"

#include <vtkCoordinate.h>
#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkScalarBarActorInternal.h>
#include <vtkScalarsToColors.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkViewport.h>
#include <vtkWindow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

vtkObjectFactoryNewMacro(vtkScalarBarActorKeepingLabels);

vtkScalarBarActorKeepingLabels::vtkScalarBarActorKeepingLabels() = default;

vtkScalarBarActorKeepingLabels::~vtkScalarBarActorKeepingLabels() = default;

// Removes the kept actors from index first on, so 0 empties the list and an index past the end
// does nothing. Graphics resources are released against the window they belong to, which has to
// happen before the actors go.
void vtkScalarBarActorKeepingLabels::DropKeptLabels(std::size_t first)
{
  if (vtkWindow* window = this->LabelsWindow)
    for (std::size_t i = first; i < this->KeptLabels.size(); ++i)
      this->KeptLabels[i]->ReleaseGraphicsResources(window);
  if (first < this->KeptLabels.size())
    this->KeptLabels.erase(this->KeptLabels.begin() + static_cast<std::ptrdiff_t>(first),
                           this->KeptLabels.end());
}

void vtkScalarBarActorKeepingLabels::FreeLayoutStorage()
{
  // The base class would release the label actors and drop them: they are
  // taken out first, and the rest of the storage goes as before.
  this->DropKeptLabels(0);
  // The actors have to be held here before TextActors is cleared. A second call with no layout in
  // between finds TextActors empty and so keeps none.
  this->KeptLabels.assign(this->P->TextActors.begin(), this->P->TextActors.end());
  this->P->TextActors.clear();
  this->Superclass::FreeLayoutStorage();
}

// vtkScalarBarActor::LayoutTicks of VTK 9.1, step for step, except that the
// label actors come from the set-aside ones while there are any.  Being
// derived from VTK's source, this function is under VTK's BSD 3-clause
// licence and its copyright notice (Copyright.txt of the VTK sources).
void vtkScalarBarActorKeepingLabels::LayoutTicks()
{
  vtkWindow* window = this->P->Viewport ? this->P->Viewport->GetVTKWindow() : nullptr;
  // The old window is still in LabelsWindow at this point, and the release needs it, so the drop
  // comes before the assignment.
  if (window != this->LabelsWindow) this->DropKeptLabels(0);
  this->LabelsWindow = window;
  if (this->LookupTable->GetIndexedLookup())
  {
    // The base class makes its own actors for an indexed table, so the kept ones have no use.
    this->DropKeptLabels(0);
    this->Superclass::LayoutTicks();
    return;
  }

  const double* range = this->LookupTable->GetRange();
  char text[512];
  if (this->UseCustomLabels)
    this->NumberOfLabelsBuilt =
      this->CustomLabels != nullptr ? this->CustomLabels->GetNumberOfTuples() : 0;
  else
    this->NumberOfLabelsBuilt = this->NumberOfLabels;

  this->P->TextActors.resize(this->NumberOfLabelsBuilt);
  this->P->TextActorAnchors.resize(this->NumberOfLabelsBuilt);

  const int isLogTable = this->LookupTable->UsingLogScale();
  // Start and length of the range, in powers of ten for a log table: 1 to 1000 gives offset 0 and
  // rng 3.
  double offset, rng;
  if (isLogTable)
  {
    offset = std::log10(range[0]);
    rng = std::log10(range[1]) - offset;
  }
  else
  {
    offset = range[0];
    rng = range[1] - offset;
  }
  for (int i = 0; i < this->NumberOfLabelsBuilt; i++)
  {
    const std::size_t slot = static_cast<std::size_t>(i);
    // With three actors kept and five labels wanted, slots 0 to 2 are reused and 3 and 4 are made.
    if (slot < this->KeptLabels.size())
    {
      this->P->TextActors[i] = this->KeptLabels[slot];
    }
    else
    {
      // New returns an actor already holding one reference; a plain assignment would add a second
      // and leak it.
      this->P->TextActors[i].TakeReference(vtkTextActor::New());
      ++this->LabelActorsMade;
    }
    double val;
    if (this->UseCustomLabels)
    {
      val = this->CustomLabels != nullptr ? this->CustomLabels->GetValue(i) : 1.0;
      // The anchor is the label's fraction along the bar: 50 in a range of 0 to 200 gives 0.25,
      // and values outside the range fall outside 0 to 1. An empty range cannot be divided by, so
      // only a value equal to its start gets a place, the middle.
      if (rng > 0)
      {
        if (isLogTable)
          this->P->TextActorAnchors[i] = val > 0 ? (std::log10(val) - offset) / rng : -1.;
        else
          this->P->TextActorAnchors[i] = (val - offset) / rng;
      }
      else if (val == range[0])
      {
        this->P->TextActorAnchors[i] = 0.5;
      }
      else
      {
        this->P->TextActorAnchors[i] = -1.;
      }
    }
    else
    {
      // Five labels sit at 0, 0.25, 0.5, 0.75 and 1; a single one goes to the middle, which also
      // avoids dividing by zero. The anchor is stored before val becomes the number to print: on a
      // log table from 1 to 1000, four labels read 1, 10, 100 and 1000.
      val = this->NumberOfLabelsBuilt > 1
              ? static_cast<double>(i) / (this->NumberOfLabelsBuilt - 1)
              : 0.5;
      this->P->TextActorAnchors[i] = val;
      val = offset + val * rng;
      if (isLogTable) val = std::pow(10., val);
    }

    // LabelFormat has to take exactly one double. A text too long for the buffer is cut short.
    std::snprintf(text, 511, this->LabelFormat, val);
    this->P->TextActors[i]->SetInput(text);
    // The copy also gives a kept actor back the label font size, where the
    // size search of a new actor starts.
    this->P->TextActors[i]->GetTextProperty()->ShallowCopy(this->LabelTextProperty);
    this->P->TextActors[i]->SetProperty(this->GetProperty());
    this->P->TextActors[i]->GetPositionCoordinate()->SetReferenceCoordinate(
      this->PositionCoordinate);
  }
  // When five labels shrink to three, the last two actors are released here. The others are in
  // TextActors by now and still in use, so the list is cleared without releasing them.
  this->DropKeptLabels(static_cast<std::size_t>(std::max(this->NumberOfLabelsBuilt, 0)));
  this->KeptLabels.clear();

  // The sizes below are divided by the number of labels.
  if (this->NumberOfLabelsBuilt <= 0) return;
  int labelSize[2] = { 0, 0 };
  int targetWidth, targetHeight;
  this->P->TickBox.Posn = this->P->ScalarBarBox.Posn;
  if (this->Orientation == VTK_ORIENT_VERTICAL)
  {
    this->P->TickBox.Size[0] =
      this->P->Frame.Size[0] - this->P->ScalarBarBox.Size[0] - this->TextPad * 3;
    this->P->TickBox.Size[1] = this->P->Frame.Size[1] - this->P->TitleBox.Size[1] -
                               3 * this->TextPad - this->VerticalTitleSeparation;
    if (this->DrawNanAnnotation)
      this->P->TickBox.Size[1] = static_cast<int>(
        this->P->TickBox.Size[1] - (this->P->NanBox.Size[1] + this->P->SwatchPad));
    if (this->DrawBelowRangeSwatch)
      this->P->TickBox.Size[1] = static_cast<int>(
        this->P->TickBox.Size[1] - (this->P->BelowRangeSwatchBox.Size[1] + this->P->SwatchPad));
    if (this->DrawAboveRangeSwatch)
      this->P->TickBox.Size[1] = static_cast<int>(
        this->P->TickBox.Size[1] - (this->P->AboveRangeSwatchBox.Size[1] + this->P->SwatchPad));
    if (this->TextPosition == vtkScalarBarActor::PrecedeScalarBar)
      this->P->TickBox.Posn[0] = this->TextPad;
    else
      this->P->TickBox.Posn[0] += this->P->ScalarBarBox.Size[0] + 2 * this->TextPad;
    targetWidth = this->P->TickBox.Size[0];
    // One gap fewer than labels: a length of 200 with a pad of 4 and five labels leaves (200 - 16)
    // / 5, cut to 36 each.
    targetHeight = static_cast<int>(
      (this->P->TickBox.Size[1] - this->TextPad * (this->NumberOfLabelsBuilt - 1)) /
      this->NumberOfLabelsBuilt);
  }
  else
  {
    // Size[0] stays the extent across the bar and Size[1] the one along it, so here a label's
    // width comes from Size[1] and its height from Size[0].
    this->P->TickBox.Size[1] = this->P->ScalarBarBox.Size[1];
    this->P->TickBox.Size[0] = this->P->Frame.Size[0] - this->P->ScalarBarBox.Size[0] -
                               4 * this->TextPad - this->P->TitleBox.Size[0];
    if (this->TextPosition == vtkScalarBarActor::PrecedeScalarBar)
      this->P->TickBox.Posn[1] =
        this->P->TitleBox.Size[0] + 2 * this->TextPad + this->P->TitleBox.Posn[1];
    else
      this->P->TickBox.Posn[1] += this->P->ScalarBarBox.Size[0];
    targetWidth = static_cast<int>(
      (this->P->TickBox.Size[1] - this->TextPad * (this->NumberOfLabelsBuilt - 1)) /
      this->NumberOfLabelsBuilt);
    targetHeight = this->P->TickBox.Size[0];
  }

  // One common font size is found for all labels, and labelSize receives their largest extent.
  // When the size is unconstrained, labelSize stays 0 and the bar is not shortened below.
  if (!this->UnconstrainedFontSize)
    vtkTextActor::SetMultipleConstrainedFontSize(this->P->Viewport, targetWidth, targetHeight,
                                                 this->P->TextActors.PointerArray(),
                                                 this->NumberOfLabelsBuilt, labelSize);

  // The bar loses half of the first and of the last label's size.
  const int along = this->P->TL[1];
  // With labels 20 long on this axis, the start moves by 10 and the length shrinks by 20. The tick
  // box changes alike, so the anchors still match the bar.
  this->P->ScalarBarBox.Posn[along] += labelSize[along] / 2.;
  this->P->ScalarBarBox.Size[1] -= labelSize[along];
  this->P->TickBox.Posn[along] =
    static_cast<int>(this->P->TickBox.Posn[along] + (labelSize[along] / 2.));
  this->P->TickBox.Size[1] -= labelSize[along];

  if (this->Orientation == VTK_ORIENT_HORIZONTAL)
  {
    // Both boxes move past the below-range swatch together, which keeps the labels in line with
    // the colours.
    this->P->ScalarBarBox.Posn[0] += this->P->BelowRangeSwatchSize;
    this->P->TickBox.Posn[0] += this->P->BelowRangeSwatchSize;
    // The pad pushes the labels away from the bar, down or up depending on the side they are on.
    this->P->TickBox.Posn[1] += this->TextPad * (this->TextPosition == PrecedeScalarBar ? -1 : 1);
    this->P->TickBox.Size[1] -= this->TextPad;
  }
}
