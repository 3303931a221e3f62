/*
 * Checks the three functions that create the label, colour and grey tables: the stored entries,
 * how values outside the range are placed, and that callers do not share a table. Each function
 * hands over a new reference, which the tests adopt with TablePtr::Take. Comparing entries again
 * after Build() shows that the label and colour tables survive being built by a consumer.
 */
#include "vtkVisuManagement/vtkLookupTables.h"

#include <gtest/gtest.h>

#include <vtkLookupTable.h>
#include <vtkSmartPointer.h>

#include <array>

namespace {

using Rgba = std::array<double, 4>;
using TablePtr = vtkSmartPointer<vtkLookupTable>;

struct Entry {
  int index;
  Rgba rgba;
};

// Entries are kept as bytes, so compare within half a byte step.
void expectEntries(vtkLookupTable* table, const std::vector<Entry>& entries)
{
  for (const Entry& e : entries) {
    SCOPED_TRACE(testing::Message() << "entry " << e.index);
    double got[4];
    table->GetTableValue(e.index, got);
    // An opacity of 0.5 would be 127.5 in bytes, so whichever neighbour is stored lies half a step
    // away; a tighter tolerance would fail.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(e.rgba[c], got[c], 0.5 / 255) << "component " << c;
  }
}

}  // namespace

TEST(LookupTables, LabelTableCyclesTwelveColoursAfterTransparentBackground)
{
  // Take adopts the reference that the create function returns. Assigning the raw pointer would
  // add a second reference and leak the table.
  TablePtr table = TablePtr::Take(CreateLabelLookupTable());
  EXPECT_EQ(256, table->GetNumberOfTableValues());
  // The first run is one entry shorter than the later ones. Entries 1 to 11 follow the entry
  // number minus one, while from 12 on the listed colours follow the entry modulo 12: 12 and 24
  // are red, 13 is green, 23 is the twelfth colour and 255 gives 3, the fourth.
  expectEntries(table, {{0, {0, 0, 0, 0}},
                        {1, {1, 0, 0, 0.5}},
                        {2, {0, 1, 0, 0.5}},
                        {7, {1, 0.5, 0, 0.5}},
                        {11, {0.5, 1, 1, 0.5}},
                        {12, {1, 0, 0, 0.5}},
                        {13, {0, 1, 0, 0.5}},
                        {23, {1, 0.5, 1, 0.5}},
                        {24, {1, 0, 0, 0.5}},
                        {255, {1, 1, 0, 0.5}}});
  // A consumer's Build() must not replace the label colours by a ramp.
  table->Build();
  expectEntries(table, {{1, {1, 0, 0, 0.5}}, {23, {1, 0.5, 1, 0.5}}});
}

TEST(LookupTables, ColorTableRunsFromMagentaToRed)
{
  TablePtr table = TablePtr::Take(CreateColorLookupTable());
  EXPECT_EQ(256, table->GetNumberOfTableValues());
  // Five stretches of 51 entries change one channel at a time in steps of 5 / 255. Entry 25 has
  // red at 255 - 25 x 5 = 130, and entry 180, 27 past green, has red at 27 x 5 = 135.
  const std::vector<Entry> entries = {{0, {1, 0, 1, 1}},           {25, {130 / 255., 0, 1, 1}},
                                      {51, {0, 0, 1, 1}},          {76, {0, 125 / 255., 1, 1}},
                                      {102, {0, 1, 1, 1}},         {120, {0, 1, 165 / 255., 1}},
                                      {153, {0, 1, 0, 1}},         {180, {135 / 255., 1, 0, 1}},
                                      {204, {1, 1, 0, 1}},         {230, {1, 125 / 255., 0, 1}},
                                      {255, {1, 0, 0, 1}}};
  expectEntries(table, entries);
  double range[2];
  table->GetTableRange(range);
  EXPECT_EQ(0.0, range[0]);
  EXPECT_EQ(1.0, range[1]);
  table->Build();
  expectEntries(table, entries);
  // Values are placed within the range 0..1: beyond it, the end entries.
  const unsigned char* high = table->MapValue(1.5);
  const unsigned char* low = table->MapValue(-0.5);
  EXPECT_EQ((std::array<int, 4>{255, 0, 0, 255}), (std::array<int, 4>{high[0], high[1], high[2], high[3]}));
  EXPECT_EQ((std::array<int, 4>{255, 0, 255, 255}), (std::array<int, 4>{low[0], low[1], low[2], low[3]}));
}

TEST(LookupTables, GrayTableRampsFromBlackToWhite)
{
  TablePtr table = TablePtr::Take(CreateGrayLookupTable());
  EXPECT_EQ(256, table->GetNumberOfTableValues());
  expectEntries(table, {{0, {0, 0, 0, 1}}, {255, {1, 1, 1, 1}}});
  const unsigned char* mid = table->MapValue(0.5);
  EXPECT_EQ(mid[0], mid[1]);
  EXPECT_EQ(mid[0], mid[2]);
  // 0.5 falls between two entries of a 256-entry ramp, so the middle grey may differ slightly from
  // 128.
  EXPECT_NEAR(128, mid[0], 2);
  EXPECT_EQ(255, mid[3]);
  // Starts below any possible level, so entry 0 passes the comparison too.
  double previous = -1;
  for (int i = 0; i < 256; ++i) {
    double rgba[4];
    table->GetTableValue(i, rgba);
    EXPECT_GE(rgba[0], previous) << "entry " << i;
    previous = rgba[0];
  }
}

TEST(LookupTables, EachCallGivesATableOfItsOwn)
{
  using Factory = vtkLookupTable* (*)();
  for (Factory create : {&CreateGrayLookupTable, &CreateColorLookupTable, &CreateLabelLookupTable}) {
    TablePtr a = TablePtr::Take(create());
    TablePtr b = TablePtr::Take(create());
    ASSERT_NE(a.Get(), b.Get());
    EXPECT_EQ(1, a->GetReferenceCount());
    double before[4];
    b->GetTableValue(5, before);
    // If both pointers led to the same storage, this write would show up in b's entry 5.
    a->SetTableValue(5, 0.25, 0.25, 0.25, 0.25);
    double after[4];
    b->GetTableValue(5, after);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(before[c], after[c]);
  }
}
