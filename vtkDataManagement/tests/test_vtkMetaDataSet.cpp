// The meta dataset: private copies, properties, time and metadata, shared
// attribute arrays, colouring of its actors.

#include "vtkDataManagement/vtkMetaDataSet.h"
#include "vtkDataManagement/vtkMetaImageData.h"

#include "MetaTestSupport.h"
#include "../../vtkRenderingAddOn/tests/FactoryOverride.h"

#include <gtest/gtest.h>

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCellData.h>
#include <vtkDataArrayCollection.h>
#include <vtkFloatArray.h>
#include <vtkLookupTable.h>
#include <vtkPointData.h>
#include <vtkPolyDataMapper.h>

using metatest::fourPoints;
using metatest::MessageLog;
using metatest::raisedBy;

namespace {

vtkSmartPointer<vtkFloatArray> namedArray(const char* name, std::vector<float> values)
{
  // Appending single values gives a one-component array, so {1, 2} becomes two tuples. A null name
  // leaves the array unnamed, and an empty list gives a named array without values.
  auto array = vtkSmartPointer<vtkFloatArray>::New();
  array->SetName(name);
  for (float v : values) array->InsertNextValue(v);
  return array;
}

// An actor with a poly-data mapper, added to the dataset's actor list.
vtkPolyDataMapper* addActor(vtkMetaDataSet* meta)
{
  vtkNew<vtkActor> actor;
  vtkNew<vtkPolyDataMapper> mapper;
  actor->SetMapper(mapper);
  meta->GetActorList()->AddItem(actor);
  // The pointer is borrowed: the list's reference keeps the actor alive, and the actor keeps the
  // mapper. Emptying the list, as SetDataSet does, can therefore destroy the mapper.
  return mapper;
}

}  // namespace

TEST(MetaDataSet, HoldsAPrivateDeepCopyOfTheDataSet)
{
  vtkNew<vtkMetaDataSet> meta;
  auto poly = fourPoints();
  // An actor is listed first so that the count of 0 further down proves that SetDataSet emptied
  // the list.
  addActor(meta);
  const vtkMTimeType before = meta->GetMTime();
  meta->SetDataSet(poly);
  vtkDataSet* held = meta->GetDataSet();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, poly.Get());
  // The copy is made with NewInstance, so it has the concrete class of the dataset given, not a
  // general one.
  EXPECT_STREQ("vtkPolyData", held->GetClassName());
  EXPECT_GT(meta->GetMTime(), before);
  EXPECT_EQ(0, meta->GetActorList()->GetNumberOfItems()) << "Initialize empties the actor list";

  // Moves a point of the caller's object after the copy. If the two shared their points, y would
  // read 60 below instead of 2.
  poly->GetPoints()->SetPoint(1, 50, 60, 70);
  EXPECT_DOUBLE_EQ(2.0, held->GetPoint(1)[1]) << "the held copy keeps the old values";

  // The held object itself: nothing happens.
  addActor(meta);
  const vtkMTimeType settled = meta->GetMTime();
  // SetDataSet returns at once on the same pointer, so the actor just added stays listed and the
  // modified time stands still.
  meta->SetDataSet(held);
  EXPECT_EQ(held, meta->GetDataSet());
  EXPECT_EQ(1, meta->GetActorList()->GetNumberOfItems());
  EXPECT_EQ(settled, meta->GetMTime());
}

TEST(MetaDataSet, SettersMarkModifiedOnlyOnAChange)
{
  vtkNew<vtkMetaDataSet> meta;
  EXPECT_EQ(10000u, meta->GetType());
  EXPECT_EQ(-1, meta->GetPickedPointId());
  EXPECT_EQ(-1, meta->GetPickedCellId());
  EXPECT_DOUBLE_EQ(-1.0, meta->GetTime());

  struct Case {
    int given, stored;
  };
  // The setter clamps to 0..1: 5 is stored as 1 and -3 as 0, while 1 and 0 pass unchanged. Setting
  // the stored value again must not touch the modified time.
  for (const Case& c : {Case{5, 1}, Case{-3, 0}, Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.given);
    meta->SetLock(c.given);
    EXPECT_EQ(c.stored, meta->GetLock());
    const vtkMTimeType time = meta->GetMTime();
    meta->SetLock(c.stored);
    EXPECT_EQ(time, meta->GetMTime());
  }
  meta->LockOn();
  EXPECT_EQ(1, meta->GetLock());

  const vtkMTimeType time = meta->GetMTime();
  // 10000 is the default, so the setter sees no change. SetName below does change the text, but it
  // assigns the string without calling Modified.
  meta->SetType(10000);
  meta->SetName("brain");
  EXPECT_EQ(time, meta->GetMTime()) << "same type and texts do not mark modified";
  EXPECT_STREQ("brain", meta->GetName());
  meta->SetType(7);
  EXPECT_GT(meta->GetMTime(), time);

  vtkNew<vtkMetaImageData> image;
  EXPECT_EQ(0u, image->GetType());
  EXPECT_STREQ("MetaDataSet", meta->GetDataSetType());
  EXPECT_STREQ("ImageData", image->GetDataSetType());
}

TEST(MetaDataSet, TimeFollowsTheDictionaryEntry)
{
  vtkNew<vtkMetaDataSet> meta;
  meta->SetTime(3.5);
  double value = 0;
  // SetTime writes the member and the dictionary entry, so the value can be read back by key.
  EXPECT_TRUE(meta->GetMetaData<double>("Time", value));
  EXPECT_DOUBLE_EQ(3.5, value);

  meta->SetMetaData<double>("Time", 7.0);
  // This read has an effect: GetTime finds the double 7.0 and keeps it in its member. The next
  // check relies on that; without this call the member would still hold 3.5.
  EXPECT_DOUBLE_EQ(7.0, meta->GetTime());
  // The int replaces the double entry, so a lookup as double now fails and GetTime falls back on
  // the member.
  meta->SetMetaData<int>("Time", 9);  // another type: Time keeps its value
  EXPECT_DOUBLE_EQ(7.0, meta->GetTime());
  // A marker value: both failed lookups below, one for the wrong type and one for a missing key,
  // must leave it at 42.
  value = 42;
  EXPECT_FALSE(meta->GetMetaData<double>("Time", value));
  EXPECT_FALSE(meta->GetMetaData<double>("Absent", value));
  EXPECT_DOUBLE_EQ(42, value);

  vtkNew<vtkMetaDataSet> fresh;
  fresh->SetMetaData<int>("Time", 9);
  // No double was ever stored here, so the member still has its initial -1.
  EXPECT_DOUBLE_EQ(-1.0, fresh->GetTime());
}

TEST(MetaDataSet, CopyInformationTakesTimeFromTheSourceDictionaryAndSharesArrays)
{
  vtkNew<vtkMetaDataSet> source;
  source->SetName("T2");
  source->SetFilePath("/data/t2.nii");
  source->SetTag("first exam");
  source->SetType(3);
  // Only the dictionary gets 2.0; the source's member stays at -1 until CopyInformation calls
  // GetTime on it.
  source->SetMetaData<double>("Time", 2.0);
  auto array = namedArray("thickness", {1, 2});
  source->AddArray(array);

  vtkNew<vtkMetaDataSet> copy;
  copy->CopyInformation(source);
  // Copied twice on purpose: texts and time are simply overwritten, but the array is added again,
  // giving two items.
  copy->CopyInformation(source);
  EXPECT_STREQ("T2", copy->GetName());
  EXPECT_STREQ("/data/t2.nii", copy->GetFilePath());
  EXPECT_STREQ("first exam", copy->GetTag());
  EXPECT_EQ(10000u, copy->GetType()) << "the kind is not copied";
  EXPECT_DOUBLE_EQ(2.0, copy->GetTime());
  EXPECT_DOUBLE_EQ(2.0, source->GetTime());
  double value = 0;
  EXPECT_TRUE(copy->GetMetaData<double>("Time", value));
  EXPECT_DOUBLE_EQ(2.0, value);
  ASSERT_EQ(2, copy->GetArrayCollection()->GetNumberOfItems()) << "each copy appends the arrays";
  // The same pointer, not an equal array: the copy holds a reference to the source's object.
  EXPECT_EQ(array.Get(), copy->GetArrayCollection()->GetItem(0));

  // A source without the entry: its Time is copied and stored.
  vtkNew<vtkMetaDataSet> plain;
  vtkNew<vtkMetaDataSet> target;
  // GetTime on the source returns the default -1, and SetTime on the target then writes it as an
  // entry, which the source itself lacks.
  target->CopyInformation(plain);
  EXPECT_TRUE(target->GetMetaData<double>("Time", value));
  EXPECT_DOUBLE_EQ(-1.0, value);

  // Image datasets also carry their image dictionary.
  vtkNew<vtkMetaImageData> imageSource, imageCopy;
  itk::MetaDataDictionary dictionary;
  itk::EncapsulateMetaData<std::string>(dictionary, "0008|0060", "MR");
  imageSource->SetImageDictionary(dictionary);
  imageCopy->CopyInformation(imageSource);
  std::string modality;
  EXPECT_TRUE(itk::ExposeMetaData<std::string>(imageCopy->GetImageDictionary(), "0008|0060", modality));
  EXPECT_EQ("MR", modality);
}

TEST(MetaDataSet, ArraysAreFoundAttributeArraysFirst)
{
  vtkNew<vtkMetaDataSet> meta;
  auto poly = fourPoints();
  // The arrays go in before SetDataSet, because the held dataset is a deep copy and would not see
  // later additions.
  poly->GetPointData()->AddArray(namedArray("depth", {1, 2, 3, 4}));
  poly->GetCellData()->AddArray(namedArray("label", {1, 1, 2, 2}));
  poly->GetPointData()->AddArray(namedArray(nullptr, {0, 0, 0, 0}));
  meta->SetDataSet(poly);
  // Shares its name with the point array but has one value, so the pointer check tells which of
  // the two was found.
  auto own = namedArray("depth", {9});
  meta->AddArray(own);

  EXPECT_EQ(own.Get(), meta->GetArray("depth"));
  EXPECT_EQ(meta->GetDataSet()->GetCellData()->GetArray("label"), meta->GetArray("label"));
  // Names are compared exactly, so a capital letter is enough to miss.
  EXPECT_EQ(nullptr, meta->GetArray("Depth"));
  // An unnamed array is skipped by the search and does not match an empty name either.
  EXPECT_EQ(nullptr, meta->GetArray(""));

  vtkNew<vtkDataArrayCollection> arrays;
  meta->GetDataSetArrays(arrays);
  // The order is depth, the unnamed array, then label, which is why label is looked for at index
  // 2.
  ASSERT_EQ(3, arrays->GetNumberOfItems()) << "point data in order, then cell data";
  EXPECT_STREQ("depth", arrays->GetItem(0)->GetName());
  EXPECT_STREQ("label", arrays->GetItem(2)->GetName());
}

TEST(MetaDataSet, ColorByArrayUsesARangeThatHoldsZero)
{
  struct Case {
    const char* name;
    std::vector<float> values;
    bool onPoints;
    double lower, upper;
  };
  // Values from 5 to 9 widen to 0..9 and values from -4 to -1 widen to -4..0, so each case moves a
  // different end of the range.
  const Case cases[] = {
      {"positive, points", {5, 7, 9, 6}, true, 0, 9},
      {"negative, cells", {-4, -1, -2, -3}, false, -4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vtkNew<vtkMetaDataSet> meta;
    auto poly = fourPoints();
    auto values = namedArray("field", c.values);
    (c.onPoints ? static_cast<vtkFieldData*>(poly->GetPointData()) : poly->GetCellData())->AddArray(values);
    meta->SetDataSet(poly);
    // Comes after SetDataSet, which would otherwise drop the actor and leave the mapper pointer
    // invalid.
    vtkPolyDataMapper* mapper = addActor(meta);

    // Left empty on purpose: ColorByArray takes the name and the lookup table from this array, but
    // the range from the array of that name in the held dataset.
    auto given = namedArray("field", {});
    vtkNew<vtkLookupTable> table;
    given->SetLookupTable(table);
    meta->ColorByArray(given);

    EXPECT_EQ(given.Get(), meta->GetCurrentScalarArray());
    EXPECT_DOUBLE_EQ(c.lower, table->GetRange()[0]);
    EXPECT_DOUBLE_EQ(c.upper, table->GetRange()[1]);
    vtkDataSetAttributes* data = c.onPoints ? static_cast<vtkDataSetAttributes*>(meta->GetDataSet()->GetPointData())
                                            : meta->GetDataSet()->GetCellData();
    ASSERT_NE(nullptr, data->GetScalars());
    EXPECT_STREQ("field", data->GetScalars()->GetName());
    // The held array now uses the very table of the array passed in, not a copy.
    EXPECT_EQ(table.Get(), data->GetScalars()->GetLookupTable());
    EXPECT_EQ(c.onPoints ? VTK_SCALAR_MODE_USE_POINT_FIELD_DATA : VTK_SCALAR_MODE_USE_CELL_FIELD_DATA,
        mapper->GetScalarMode());
    EXPECT_TRUE(mapper->GetUseLookupTableScalarRange());
    EXPECT_STREQ("field", mapper->GetArrayName());
  }

  // An array the dataset does not hold: only the current array changes.
  vtkNew<vtkMetaDataSet> meta;
  meta->SetDataSet(fourPoints());
  vtkPolyDataMapper* mapper = addActor(meta);
  const int mode = mapper->GetScalarMode();
  auto stranger = namedArray("elsewhere", {1});
  // Neither point nor cell data has this name, so the method returns after setting the current
  // array and before reaching a mapper.
  meta->ColorByArray(stranger);
  EXPECT_EQ(stranger.Get(), meta->GetCurrentScalarArray());
  EXPECT_EQ(mode, mapper->GetScalarMode());
  EXPECT_EQ(nullptr, meta->GetDataSet()->GetPointData()->GetScalars());
}

TEST(MetaDataSet, ScalarRangeAndVisibility)
{
  vtkNew<vtkMetaDataSet> meta;
  double range[2];
  meta->GetCurrentScalarRange(range);
  // With no current array and no dataset the range is inverted, minimum above maximum, so it
  // cannot be taken for a real one.
  EXPECT_DOUBLE_EQ(1e299, range[0]);
  EXPECT_DOUBLE_EQ(-1e299, range[1]);
  // An empty actor list reads as not visible.
  EXPECT_FALSE(meta->GetScalarVisibility());

  auto poly = fourPoints();
  poly->GetPointData()->SetScalars(namedArray("depth", {-2, 0, 3, 8}));
  meta->SetDataSet(poly);
  meta->GetCurrentScalarRange(range);
  EXPECT_DOUBLE_EQ(-2, range[0]);
  EXPECT_DOUBLE_EQ(8, range[1]);
  // The dataset has no such array, yet it becomes current and its own 4..5 takes precedence over
  // the dataset's -2..8.
  auto other = namedArray("other", {4, 5});
  meta->ColorByArray(other);
  meta->GetCurrentScalarRange(range);
  EXPECT_DOUBLE_EQ(4, range[0]) << "the current array's own range, not the widened one";
  EXPECT_DOUBLE_EQ(5, range[1]);
  // Drops the only reference. The dataset object holds just a weak pointer, which turns null, and
  // the range falls back to the dataset's scalars.
  other = nullptr;  // released by its owner: no longer current
  EXPECT_EQ(nullptr, meta->GetCurrentScalarArray());
  meta->GetCurrentScalarRange(range);
  EXPECT_DOUBLE_EQ(-2, range[0]);

  // Two actors are needed because the setter goes through the whole list while the getter asks
  // only the first.
  vtkPolyDataMapper* first = addActor(meta);
  vtkPolyDataMapper* second = addActor(meta);
  meta->ScalarVisibilityOff();
  EXPECT_FALSE(first->GetScalarVisibility());
  EXPECT_FALSE(second->GetScalarVisibility());
  EXPECT_FALSE(meta->GetScalarVisibility());
  meta->ScalarVisibilityOn();
  EXPECT_TRUE(second->GetScalarVisibility());
  EXPECT_TRUE(meta->GetScalarVisibility());
}

TEST(MetaDataSet, PlainDataSetCannotReadOrWriteFiles)
{
  vtkNew<vtkMetaDataSet> meta;
  MessageLog log(meta);
  // Each call reports its message before it throws, so the log holds two messages afterwards.
  EXPECT_EQ(vtkErrorCode::UserError, raisedBy([&] { meta->Read("image.nii"); }));
  EXPECT_EQ(vtkErrorCode::UserError, raisedBy([&] { meta->Write("image.nii"); }));
  EXPECT_EQ(2, MessageLog::count(log.errors, "not implemented here"));
  EXPECT_EQ(nullptr, meta->GetDataSet());
  // The failed calls must leave no trace: no dataset, and the file name is not kept as the path.
  EXPECT_STREQ("", meta->GetFilePath());
}

TEST(MetaDataSet, NewAsksTheFactoryFirst)
{
  factorytest::Registered r;
  // New comes from the object factory macro, so a registered override can supply the instance;
  // both classes are checked.
  EXPECT_TRUE(factorytest::newAsksTheFactory<vtkMetaDataSet>(r, "vtkMetaDataSet"));
  EXPECT_TRUE(factorytest::newAsksTheFactory<vtkMetaImageData>(r, "vtkMetaImageData"));
}
