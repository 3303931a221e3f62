// Fuzz target: a position or attribute file read into a meta dataset holding
// a small poly-data (four points, four vertex cells).

#include "vtkDataManagement/vtkMetaDataSet.h"

#include <vtkCellArray.h>
#include <vtkErrorCode.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

std::string ScratchName()
{
  return "/tmp/fuzz_AttributeFile." + std::to_string(getpid()) + ".txt";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  vtkObject::GlobalWarningDisplayOff();  // the reports would slow every run down
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string name = ScratchName();
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return 0;

  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < 4; ++i) {
    points->InsertNextPoint(i, 2.0 * i, 3.0 * i);
    vertices->InsertNextCell(1, &i);
  }
  vtkNew<vtkPolyData> poly;
  poly->SetPoints(points);
  poly->SetVerts(vertices);
  vtkNew<vtkMetaDataSet> meta;
  meta->SetDataSet(poly);
  try {
    meta->ReadData(name.c_str());
  } catch (vtkErrorCode::ErrorIds) {
  }
  std::remove(name.c_str());
  return 0;
}
