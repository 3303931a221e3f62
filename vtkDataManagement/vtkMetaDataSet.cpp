/*
 * Keeps a private copy of a dataset together with its texts, a time, extra attribute arrays and
 * the list of actors that show it. SetDataSet replaces the copy and empties the actor list, so
 * actors have to be added after it. ColorByArray finds an array by name in the copy, makes it the
 * active scalars and passes the choice to the mappers of the listed actors. Time is kept both as a
 * member and as a dictionary entry, and a double entry wins on reading.
 */
#include "vtkDataManagement/vtkMetaDataSet.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataArrayCollection.h>
#include <vtkDataSet.h>
#include <vtkErrorCode.h>
#include <vtkMapper.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkLookupTable.h>

#include <cstring>

vtkObjectFactoryNewMacro(vtkMetaDataSet);

vtkMetaDataSet::vtkMetaDataSet()
{
  // Both collections exist from construction to destruction, so the other methods use them without
  // a null check.
  ActorList = vtkActorCollection::New();
  ArrayCollection = vtkDataArrayCollection::New();
}

vtkMetaDataSet::~vtkMetaDataSet()
{
  vtkDebugMacro(<< "deleting vtkMetaDataSet " << Name);
  if (DataSet) DataSet->UnRegister(this);
  if (WirePolyData) WirePolyData->UnRegister(this);
  if (Property) Property->UnRegister(this);
  ActorList->Delete();
  ArrayCollection->Delete();
}

void vtkMetaDataSet::PrintSelf(ostream& os, vtkIndent indent)
{
  vtkDataObject::PrintSelf(os, indent);
  os << indent << "Name \t: " << Name << endl;
  os << indent << "DataSet \t: ";
  if (DataSet) DataSet->PrintSelf(os, indent);
  os << endl;
}

void vtkMetaDataSet::Initialize()
{
  ActorList->RemoveAllItems();
}

void vtkMetaDataSet::SetDataSet(vtkDataSet* dataset)
{
  // Needed before the release below: given its own dataset, the method would otherwise drop its
  // reference to the very object it is about to copy.
  if (dataset == DataSet) return;
  if (DataSet) {
    DataSet->UnRegister(this);
    DataSet = nullptr;
  }
  if (dataset) {
    DataSet = dataset->NewInstance();  // our one reference
    DataSet->DeepCopy(dataset);
  }
  Initialize();
  Modified();
}

vtkDataSet* vtkMetaDataSet::GetDataSet()
{
  return DataSet;
}

const char* vtkMetaDataSet::GetName()
{
  return Name.c_str();
}

void vtkMetaDataSet::SetName(const char* name)
{
  // Null is stored as an empty text, so the getter always has a string to return.
  Name = name ? name : "";
}

const char* vtkMetaDataSet::GetFilePath()
{
  return FilePath.c_str();
}

void vtkMetaDataSet::SetFilePath(const char* path)
{
  FilePath = path ? path : "";
}

const char* vtkMetaDataSet::GetTag()
{
  return Tag.c_str();
}

void vtkMetaDataSet::SetTag(const char* tag)
{
  Tag = tag ? tag : "";
}

void vtkMetaDataSet::Read(const char*)
{
  vtkErrorMacro(<< "not implemented here");
  throw vtkErrorCode::UserError;
}

void vtkMetaDataSet::Write(const char*)
{
  vtkErrorMacro(<< "not implemented here");
  throw vtkErrorCode::UserError;
}

double vtkMetaDataSet::GetTime()
{
  double time;
  // The local is read only when the lookup succeeds. A double entry is also copied into the
  // member, which then serves as the fallback if the entry is later replaced by another type.
  if (GetMetaData<double>("Time", time)) Time = time;
  return Time;
}

void vtkMetaDataSet::SetTime(double time)
{
  Time = time;
  SetMetaData<double>("Time", time);
}

void vtkMetaDataSet::CopyInformation(vtkMetaDataSet* source)
{
  if (!source) return;
  SetName(source->GetName());
  // GetTime first picks up the source's dictionary entry, and SetTime then writes both the member
  // and the entry here.
  SetTime(source->GetTime());
  SetFilePath(source->GetFilePath());
  SetTag(source->GetTag());
  vtkDataArrayCollection* arrays = source->GetArrayCollection();
  // The traversal position is stored in the collection itself, so it must be reset before each
  // loop.
  arrays->InitTraversal();
  while (vtkDataArray* array = arrays->GetNextItem()) ArrayCollection->AddItem(array);
}

void vtkMetaDataSet::GetDataSetArrays(vtkDataArrayCollection* arrays)
{
  if (!DataSet || !arrays) return;
  // Point data comes first, which makes a point array win over a cell array of the same name in
  // GetArray. GetArray(i) gives null for arrays that are not numeric, and those are left out.
  for (vtkFieldData* data : {static_cast<vtkFieldData*>(DataSet->GetPointData()),
           static_cast<vtkFieldData*>(DataSet->GetCellData())})
    for (int i = 0; i < data->GetNumberOfArrays(); ++i)
      if (vtkDataArray* array = data->GetArray(i)) arrays->AddItem(array);
}

vtkDataArrayCollection* vtkMetaDataSet::GetArrayCollection()
{
  return ArrayCollection;
}

namespace {

vtkDataArray* findByName(vtkDataArrayCollection* arrays, const char* name)
{
  arrays->InitTraversal();
  while (vtkDataArray* array = arrays->GetNextItem())
    if (array->GetName() && std::strcmp(array->GetName(), name) == 0) return array;
  return nullptr;
}

}  // namespace

vtkDataArray* vtkMetaDataSet::GetArray(const char* name)
{
  if (!name) return nullptr;
  if (vtkDataArray* array = findByName(ArrayCollection, name)) return array;
  // A temporary list for the search. The array returned stays owned by the dataset, so the pointer
  // outlives the list.
  vtkNew<vtkDataArrayCollection> dataSetArrays;
  GetDataSetArrays(dataSetArrays);
  return findByName(dataSetArrays, name);
}

void vtkMetaDataSet::AddArray(vtkDataArray* array)
{
  if (array) ArrayCollection->AddItem(array);
}

void vtkMetaDataSet::ColorByArray(vtkDataArray* array)
{
  // Set before the checks, so the array becomes current even when the dataset has none of that
  // name; null clears it.
  CurrentScalarArray = array;
  if (!array || !DataSet || !array->GetName()) return;
  const char* name = array->GetName();
  // If both point and cell data have the name, the point array is used.
  const bool onPoints = DataSet->GetPointData()->GetArray(name) != nullptr;
  vtkDataSetAttributes* data =
      onPoints ? static_cast<vtkDataSetAttributes*>(DataSet->GetPointData()) : DataSet->GetCellData();
  vtkDataArray* target = data->GetArray(name);
  if (!target) return;

  double range[2];
  target->GetRange(range, 0);
  // Stretches the range of component 0 to include 0: 5..9 becomes 0..9, while -2..8 stays as it
  // is.
  const double lower = range[0] < 0.0 ? range[0] : 0.0;
  const double upper = range[1] > 0.0 ? range[1] : 0.0;
  vtkLookupTable* table = array->GetLookupTable();
  if (table) target->SetLookupTable(table);
  data->SetActiveScalars(name);

  ActorList->InitTraversal();
  while (vtkActor* actor = ActorList->GetNextActor()) {
    vtkMapper* mapper = actor->GetMapper();
    if (!mapper) continue;
    mapper->SetScalarMode(onPoints ? VTK_SCALAR_MODE_USE_POINT_FIELD_DATA : VTK_SCALAR_MODE_USE_CELL_FIELD_DATA);
    // Without a table the mapper keeps its own range settings; the array is still selected below.
    if (table) {
      table->SetRange(lower, upper);
      mapper->UseLookupTableScalarRangeOn();
    }
    // The field data modes set above pick their array by name, so the mapper needs the name as
    // well as the mode.
    mapper->SelectColorArray(name);
  }
}

void vtkMetaDataSet::SetScalarVisibility(bool visible)
{
  ActorList->InitTraversal();
  while (vtkActor* actor = ActorList->GetNextActor())
    if (vtkMapper* mapper = actor->GetMapper()) mapper->SetScalarVisibility(visible);
}

bool vtkMetaDataSet::GetScalarVisibility()
{
  // The first actor stands for all. An empty list gives null here, and so false.
  auto* actor = vtkActor::SafeDownCast(ActorList->GetItemAsObject(0));
  return actor && actor->GetMapper() && actor->GetMapper()->GetScalarVisibility();
}

void vtkMetaDataSet::GetCurrentScalarRange(double range[2])
{
  // The weak pointer reads as null once the array is gone, and the dataset's scalar range then
  // takes over.
  if (CurrentScalarArray) {
    CurrentScalarArray->GetRange(range, 0);
  } else if (DataSet) {
    DataSet->GetScalarRange(range);
  } else {
    range[0] = 1e299;
    range[1] = -1e299;
  }
}
