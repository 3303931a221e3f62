/* Turns a closed contour drawn on one slice of an image into a filled label
 * slice.  The input image gives the geometry (extent, spacing, origin; its
 * values are never read); the poly-data's points, in order, are the
 * polygon's vertices, closing from the last back to the first.  The output
 * is unsigned char with one component: InsidePixelValue (truncated, low
 * eight bits) at every voxel of the contour's slice inside the polygon, 0
 * everywhere else.  ExtractionDirection is the axis normal to the slice
 * (0 sagittal, 1 coronal, 2 axial); the slice is the one nearest to the
 * first point, an exact half going toward zero.
 *
 * A voxel is inside when the turning angles of the polygon seen from it sum
 * to at least pi in absolute value (a non-zero winding number), whatever the
 * vertex order.  The data pass runs on VTK's worker threads, one piece of
 * the output per thread; the first thread reports progress. */
#ifndef LUMIVEX_VTKRENDERINGADDON_VTKFILLIMAGEWITHPOLYDATA_H
#define LUMIVEX_VTKRENDERINGADDON_VTKFILLIMAGEWITHPOLYDATA_H

#include <vtkPolyData.h>
#include <vtkThreadedImageAlgorithm.h>

#include <vector>

class vtkFillImageWithPolyData : public vtkThreadedImageAlgorithm
{
public:
  static vtkFillImageWithPolyData* New();
  vtkTypeMacro(vtkFillImageWithPolyData, vtkThreadedImageAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static const char* GetRevisionText() { return "vtkFillImageWithPolyData $Revision: 477 $"; }

  virtual void SetPolyData(vtkPolyData* polyData);
  vtkGetObjectMacro(PolyData, vtkPolyData);

  vtkSetMacro(InsidePixelValue, double);
  vtkGetMacro(InsidePixelValue, double);

  /* Any value is accepted; one other than 0, 1 or 2 is reported by the data
   * pass, which then fills slice x = 0 as for direction 0. */
  vtkSetMacro(ExtractionDirection, int);
  vtkGetMacro(ExtractionDirection, int);

protected:
  vtkFillImageWithPolyData();
  ~vtkFillImageWithPolyData() override;

  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  void ThreadedRequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*,
                           vtkImageData*** inData, vtkImageData** outData, int outExt[6],
                           int threadId) override;

  vtkPolyData* PolyData = nullptr;
  double InsidePixelValue = 1.0;
  int ExtractionDirection = 0;
  double Bounds[6] = {0, 0, 0, 0, 0, 0};

private:
  /* Fixed before the data pass is split; the threads only read them. */
  bool SkipDataPass = false;
  int Direction = 0;            // the kernel's axis (0 for an unknown direction)
  int Slice = 0;                // index of the filled slice along it
  unsigned char InsideByte = 0;
  std::vector<double> PolygonU, PolygonV;  // vertices in the slice's plane

  vtkFillImageWithPolyData(const vtkFillImageWithPolyData&) = delete;
  void operator=(const vtkFillImageWithPolyData&) = delete;
};

#endif
