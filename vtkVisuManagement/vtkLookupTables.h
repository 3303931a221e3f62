/* The colour tables the display side shares: a grey ramp and a six-colour
 * rainbow (the two default colour maps of vtkImageFuse) and the label table
 * (entry 0 transparent black, then a cycle of twelve half-transparent
 * colours) that colours landmarks and label surfaces.
 *
 * Each call builds a new table of 256 entries with one reference, owned by
 * the caller, who releases it with Delete() (or adopts it with
 * vtkSmartPointer<vtkLookupTable>::Take).  Nothing is cached or shared
 * between calls. */
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKLOOKUPTABLES_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKLOOKUPTABLES_H

class vtkLookupTable;

/* Black to white along the lookup table's own S-shaped ramp, all opaque,
 * table range 0 to 1. */
vtkLookupTable* CreateGrayLookupTable();

/* Magenta (entry 0), blue (51), cyan (102), green (153), yellow (204), red
 * (255), in steps of 5/255 per entry, all opaque, table range 0 to 1. */
vtkLookupTable* CreateColorLookupTable();

/* Entry n is the colour of label n: entry 0 is (0, 0, 0, 0), entries 1 to 11
 * the label colours c0 to c10, entry i >= 12 the colour c(i mod 12); alpha
 * 0.5 for all but entry 0. */
vtkLookupTable* CreateLabelLookupTable();

#endif
