// A VTK dataset with what the application keeps about it: a name, the file
// it came from, a free-text tag, a kind, a time value, an ITK metadata
// dictionary, the ids of the point and cell last picked, a lock flag,
// attribute arrays and the actors that display it.
//
// The dataset held is always a private deep copy of the one given.  File
// errors are reported through VTK's error or warning macros and then thrown
// as a value of vtkErrorCode::ErrorIds (20001 file not found, 20002 cannot
// open file, 40000 user error).
//
// Point sets also take two kinds of text file (ReadData): a position file
// replacing the points' coordinates, and an attribute file adding a named
// float array to the point or cell data.
//   line 1: a word W and an unsigned integer K (the rest of the line ignored)
//   line 2: the tuple count N and the component count C (rest ignored)
//   then N tuples of C numbers, separated by any white space.
// W is "position" in any letter case for a position file (C must be 3);
// otherwise it names the array, which goes to the point data for K = 1 and
// to the cell data for any other K.
#ifndef VTKDATAMANAGEMENT_VTKMETADATASET_H
#define VTKDATAMANAGEMENT_VTKMETADATASET_H

#include <itkMetaDataDictionary.h>
#include <itkMetaDataObject.h>

#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkType.h>
#include <vtkWeakPointer.h>

#include <ostream>
#include <string>

class vtkActorCollection;
class vtkDataArrayCollection;
class vtkDataSet;
class vtkPolyData;

class vtkMetaDataSet : public vtkDataObject {
public:
  static vtkMetaDataSet* New();
  vtkTypeMacro(vtkMetaDataSet, vtkDataObject)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  static constexpr const char* Revision = "vtkMetaDataSet $Revision: 928 $\n";
  // The revision texts of the class and its bases, base first.
  static void CollectRevisions(std::ostream& os) { os << Revision; }

  // Removes every actor from the actor list (the dataset is kept).
  void Initialize() override;

  // Holds a deep copy of dataset, in a new object of its own class, in place
  // of the dataset held; the caller's object is not kept.  Giving the object
  // already held does nothing; none releases the dataset held.
  virtual void SetDataSet(vtkDataSet* dataset);
  virtual vtkDataSet* GetDataSet();

  vtkGetMacro(Type, vtkTypeUInt32);
  vtkSetMacro(Type, vtkTypeUInt32);
  vtkGetObjectMacro(Property, vtkObject);
  vtkSetObjectMacro(Property, vtkObject);
  vtkGetMacro(PickedPointId, vtkTypeInt32);
  vtkSetMacro(PickedPointId, vtkTypeInt32);
  vtkGetMacro(PickedCellId, vtkTypeInt32);
  vtkSetMacro(PickedCellId, vtkTypeInt32);

  // The texts are copied in; setting them does not mark the object modified.
  virtual const char* GetName();
  virtual void SetName(const char* name);
  virtual const char* GetFilePath();
  virtual void SetFilePath(const char* path);
  virtual const char* GetTag();
  virtual void SetTag(const char* tag);

  // Not implemented in this class: report "not implemented here" and throw
  // vtkErrorCode::UserError.
  virtual void Read(const char* fileName);
  virtual void Write(const char* fileName);

  // Reads a position or attribute file into the held point set (nothing
  // without a dataset).
  virtual void ReadData(const char* fileName);
  // Writes nothing: throws 40000 when the array exists, 20001 when it does
  // not or the file cannot be opened for writing (an existing file is left
  // as it is).
  virtual void WriteData(const char* fileName, const char* arrayName);

  virtual const char* GetDataSetType() { return "MetaDataSet"; }

  // Name, time, file path and tag of source, and its attribute arrays
  // (shared) appended to this dataset's.
  virtual void CopyInformation(vtkMetaDataSet* source);

  // Appends every array of the dataset's point data, then of its cell data.
  virtual void GetDataSetArrays(vtkDataArrayCollection* arrays);
  virtual vtkDataArrayCollection* GetArrayCollection();
  // The first array of that name: attribute arrays first, then the
  // dataset's point and cell data; none when no array bears it.
  virtual vtkDataArray* GetArray(const char* name);
  virtual void AddArray(vtkDataArray* array);

  // Colours the actors by the array of the same name in the point data (or
  // else the cell data), with a range that always includes 0.
  virtual void ColorByArray(vtkDataArray* array);
  virtual void SetScalarVisibility(bool visible);
  virtual bool GetScalarVisibility();
  virtual void ScalarVisibilityOn() { SetScalarVisibility(true); }
  virtual void ScalarVisibilityOff() { SetScalarVisibility(false); }
  virtual vtkDataArray* GetCurrentScalarArray() { return CurrentScalarArray; }
  // Component 0's range of the current scalar array, else the dataset's
  // scalar range, else (1e299, -1e299).
  virtual void GetCurrentScalarRange(double range[2]);

  vtkGetMacro(Lock, vtkTypeInt32);
  vtkSetClampMacro(Lock, vtkTypeInt32, 0, 1);
  vtkBooleanMacro(Lock, vtkTypeInt32);

  virtual void BuildWirePolyData() {}
  vtkGetObjectMacro(WirePolyData, vtkPolyData);
  virtual void ConnectConverter() {}

  // The two kinds of file ReadData reads.
  virtual void ReadPosition(const char* fileName);
  virtual void ReadDataInternal(const char* fileName);

  // The actors that display the dataset.
  vtkActorCollection* GetActorList() { return ActorList; }

  // Time, kept in step with the dictionary entry "Time".
  double GetTime();
  void SetTime(double time);

  // True, with value set, when the dictionary holds key with a value of
  // type T; false, value unchanged, otherwise.
  template <typename T>
  bool GetMetaData(const std::string& key, T& value)
  {
    return itk::ExposeMetaData<T>(MetaDataDictionary, key, value);
  }
  // Stores value under key, replacing any entry of any type.
  template <typename T>
  void SetMetaData(const std::string& key, const T& value)
  {
    auto object = itk::MetaDataObject<T>::New();
    object->SetMetaDataObjectValue(value);
    MetaDataDictionary.Set(key, object);
  }

protected:
  vtkMetaDataSet();
  ~vtkMetaDataSet() override;

  vtkTypeUInt32 Type = 10000;
  vtkTypeInt32 PickedPointId = -1;
  vtkTypeInt32 PickedCellId = -1;
  vtkDataSet* DataSet = nullptr;
  vtkActorCollection* ActorList = nullptr;
  double Time = -1.0;
  vtkObject* Property = nullptr;
  vtkDataArrayCollection* ArrayCollection = nullptr;
  // No reference held; a weak pointer, so an array released by its owner
  // reads as none instead of dangling.
  vtkWeakPointer<vtkDataArray> CurrentScalarArray;
  std::string Name;
  std::string FilePath;
  std::string Tag;
  vtkTypeInt32 Lock = 0;
  itk::MetaDataDictionary MetaDataDictionary;
  vtkPolyData* WirePolyData = nullptr;

private:
  vtkMetaDataSet(const vtkMetaDataSet&) = delete;
  void operator=(const vtkMetaDataSet&) = delete;
};

#endif
