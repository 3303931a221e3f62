// Small fixtures shared by the display filters' tests: image data built
// from value lists, values read back, and a recorder of a filter's error
// messages (VTK's error event carries the message text).
#pragma once

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkThreadedImageAlgorithm.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace filtertest {

class ErrorRecorder : public vtkCommand
{
public:
  static ErrorRecorder* New() { return new ErrorRecorder; }
  void Execute(vtkObject*, unsigned long, void* callData) override
  {
    messages.emplace_back(callData ? static_cast<const char*>(callData) : "");
  }
  // Listens to obj's error event for the recorder's lifetime.
  static vtkSmartPointer<ErrorRecorder> on(vtkObject* obj)
  {
    auto recorder = vtkSmartPointer<ErrorRecorder>::New();
    obj->AddObserver(vtkCommand::ErrorEvent, recorder);
    return recorder;
  }
  // True when one of the messages holds text.
  bool saw(const std::string& text) const
  {
    for (const std::string& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> messages;
};

// An image of the given dimensions and scalar type whose values (component
// by component, x fastest) are taken from values.
inline vtkSmartPointer<vtkImageData> imageOf(int nx, int ny, int nz, int type, int components,
                                             const std::vector<double>& values)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->AllocateScalars(type, components);
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  const vtkIdType n = scalars->GetNumberOfValues();
  EXPECT_EQ(static_cast<size_t>(n), values.size()) << "fixture size";
  for (vtkIdType i = 0; i < n && i < static_cast<vtkIdType>(values.size()); ++i)
    scalars->SetComponent(i / components, static_cast<int>(i % components), values[i]);
  return image;
}

inline std::vector<double> valuesOf(vtkImageData* image)
{
  std::vector<double> values;
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  if (!scalars) return values;
  const int components = scalars->GetNumberOfComponents();
  for (vtkIdType t = 0; t < scalars->GetNumberOfTuples(); ++t)
    for (int c = 0; c < components; ++c) values.push_back(scalars->GetComponent(t, c));
  return values;
}

// Runs the filter made by make() with 1, 8 and 3 threads: the outputs must
// be equal, and every progress event must come from the updating thread
// (the first piece's).  Returns the output values.  The image must be large
// enough for the filter to split it (about half a megabyte per piece).
template <class Make> std::vector<double> expectSameOutputForAnyThreadCount(Make make)
{
  std::vector<double> reference;
  for (int threads : {1, 8, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    vtkSmartPointer<vtkThreadedImageAlgorithm> filter = make();
    filter->SetNumberOfThreads(threads);
    std::vector<std::thread::id> reporters;
    vtkNew<vtkCallbackCommand> progress;
    progress->SetClientData(&reporters);
    progress->SetCallback([](vtkObject*, unsigned long, void* data, void*) {
      static_cast<std::vector<std::thread::id>*>(data)->push_back(std::this_thread::get_id());
    });
    filter->AddObserver(vtkCommand::ProgressEvent, progress);
    filter->Update();
    const std::vector<double> got = valuesOf(vtkImageData::SafeDownCast(filter->GetOutputDataObject(0)));
    if (reference.empty())
      reference = got;
    else
      EXPECT_EQ(reference, got);
    EXPECT_FALSE(reporters.empty());
    for (std::thread::id id : reporters) EXPECT_EQ(std::this_thread::get_id(), id);
  }
  return reference;
}

}  // namespace filtertest
