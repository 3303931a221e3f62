// What the dataset tests share: the messages an object reports, the error
// code an operation raises, and small images and poly-data.
#pragma once

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkErrorCode.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <functional>
#include <string>
#include <vector>

namespace metatest {

// The texts of the ErrorEvents and WarningEvents an object reports while
// the log lives (VTK then prints nothing).
class MessageLog {
public:
  explicit MessageLog(vtkObject* object) : Object(object)
  {
    Callback->SetClientData(this);
    Callback->SetCallback([](vtkObject*, unsigned long event, void* client, void* call) {
      auto* log = static_cast<MessageLog*>(client);
      const std::string text = call ? static_cast<const char*>(call) : "";
      (event == vtkCommand::ErrorEvent ? log->errors : log->warnings).push_back(text);
    });
    ErrorTag = object->AddObserver(vtkCommand::ErrorEvent, Callback);
    WarningTag = object->AddObserver(vtkCommand::WarningEvent, Callback);
  }
  ~MessageLog()
  {
    Object->RemoveObserver(ErrorTag);
    Object->RemoveObserver(WarningTag);
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // How many reports hold text.
  static int count(const std::vector<std::string>& messages, const std::string& text)
  {
    int n = 0;
    for (const std::string& m : messages) n += m.find(text) != std::string::npos;
    return n;
  }

  std::vector<std::string> errors, warnings;

private:
  vtkObject* Object;
  vtkNew<vtkCallbackCommand> Callback;
  unsigned long ErrorTag = 0, WarningTag = 0;
};

// The vtkErrorCode::ErrorIds value an operation throws, 0 when none.
inline int raisedBy(const std::function<void()>& operation)
{
  try {
    operation();
  } catch (vtkErrorCode::ErrorIds code) {
    return code;
  }
  return 0;
}

// A one-component image of the given VTK scalar type and size whose voxel i
// holds value(i).
inline vtkSmartPointer<vtkImageData> makeImage(int scalarType, int nx, int ny, int nz,
    const std::function<double(int)>& value, int components = 1)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->AllocateScalars(scalarType, components);
  vtkDataArray* scalars = image->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < scalars->GetNumberOfTuples(); ++i)
    for (int c = 0; c < components; ++c) scalars->SetComponent(i, c, value(static_cast<int>(i)));
  return image;
}

// Four points (i, 2i, 3i), each with a vertex cell of its own.
inline vtkSmartPointer<vtkPolyData> fourPoints()
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < 4; ++i) {
    points->InsertNextPoint(i, 2.0 * i, 3.0 * i);
    vertices->InsertNextCell(1, &i);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetVerts(vertices);
  return poly;
}

}  // namespace metatest
