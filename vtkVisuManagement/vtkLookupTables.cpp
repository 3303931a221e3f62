#include "vtkVisuManagement/vtkLookupTables.h"

#include <vtkLookupTable.h>

vtkLookupTable* CreateGrayLookupTable()
{
  vtkLookupTable* table = vtkLookupTable::New();
  table->SetTableRange(0.0, 1.0);
  table->SetSaturationRange(0.0, 0.0);
  table->SetHueRange(0.0, 0.0);
  table->SetValueRange(0.0, 1.0);
  table->Build();
  return table;
}

namespace
{
/* Integer ramps of the rainbow, 0..255, in steps of 5 per entry. */
int RainbowRed(int i)
{
  if (i <= 51) return 255 - 5 * i;
  if (i <= 153) return 0;
  if (i <= 204) return 5 * (i - 153);
  return 255;
}

int RainbowGreen(int i)
{
  if (i <= 51) return 0;
  if (i <= 102) return 5 * (i - 51);
  if (i <= 204) return 255;
  return 255 - 5 * (i - 204);
}

int RainbowBlue(int i)
{
  if (i <= 102) return 255;
  if (i <= 153) return 255 - 5 * (i - 102);
  return 0;
}

const double LabelColors[12][3] = {
  {1, 0, 0},   {0, 1, 0},   {0, 0, 1},   {1, 1, 0},   {0, 1, 1},   {1, 0, 1},
  {1, 0.5, 0}, {0, 1, 0.5}, {0.5, 0, 1}, {1, 1, 0.5}, {0.5, 1, 1}, {1, 0.5, 1},
};
} // namespace

vtkLookupTable* CreateColorLookupTable()
{
  vtkLookupTable* table = vtkLookupTable::New();
  table->SetNumberOfTableValues(256);
  // Built once before the entries are set, so that a later Build() by a
  // consumer finds the table up to date and keeps the entries.
  table->Build();
  for (int i = 0; i < 256; ++i)
  {
    table->SetTableValue(i, RainbowRed(i) / 255.0, RainbowGreen(i) / 255.0,
                         RainbowBlue(i) / 255.0, 1.0);
  }
  return table;
}

vtkLookupTable* CreateLabelLookupTable()
{
  vtkLookupTable* table = vtkLookupTable::New();
  table->SetNumberOfTableValues(256);
  table->SetTableValue(0, 0.0, 0.0, 0.0, 0.0);
  for (int i = 1; i < 256; ++i)
  {
    // Entries 1..11 take c0..c10; from 12 on the cycle restarts at c0.
    const double* c = LabelColors[i < 12 ? i - 1 : i % 12];
    table->SetTableValue(i, c[0], c[1], c[2], 0.5);
  }
  return table;
}
