/* Windows an image into a fixed output range and casts it to a chosen
 * scalar type.  The window comes from the image's own histogram (1001 bins
 * over its scalar range): each tail may hold ClampRatio percent of the
 * voxels outside it.  Values below the window become ClampMinimumValue,
 * values above it ClampMaximumValue, values inside are scaled linearly
 * between the two.  vtkImageFuse puts one in front of each of its images.
 *
 * The window is computed once per execution, on the updating thread, before
 * the data pass is split over VTK's worker threads; the threads only read
 * it. */
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKIMAGECLAMP_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKIMAGECLAMP_H

#include <vtkThreadedImageAlgorithm.h>

#include <memory>

namespace lumivex {
struct ClampValueTable;
}

class vtkImageClamp : public vtkThreadedImageAlgorithm
{
public:
  static vtkImageClamp* New();
  vtkTypeMacro(vtkImageClamp, vtkThreadedImageAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static const char* GetRevisionText() { return "vtkImageClamp $Revision: 1 $"; }

  /* VTK scalar type of the output; -1 keeps the input's. */
  vtkSetMacro(OutputScalarType, int);
  vtkGetMacro(OutputScalarType, int);

  /* When on, every result is limited to the output type's range before it
   * is stored.  When off, a result outside that range saturates as well
   * (integer types) rather than wrapping. */
  vtkSetMacro(ClampOverflow, int);
  vtkGetMacro(ClampOverflow, int);
  vtkBooleanMacro(ClampOverflow, int);

  vtkSetMacro(ClampMinimumValue, double);
  vtkGetMacro(ClampMinimumValue, double);
  vtkSetMacro(ClampMaximumValue, double);
  vtkGetMacro(ClampMaximumValue, double);

  /* Share of all voxels, in percent, each histogram tail may hold outside
   * the window (0.01: one voxel in ten thousand). */
  vtkSetMacro(ClampRatio, double);
  vtkGetMacro(ClampRatio, double);

  /* The window of the last execution, in input values. */
  double GetInputLowerBound() const { return this->InputLowerBound; }
  double GetInputUpperBound() const { return this->InputUpperBound; }

protected:
  vtkImageClamp();
  ~vtkImageClamp() override;

  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  void ThreadedRequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*,
                           vtkImageData*** inData, vtkImageData** outData, int outExt[6],
                           int threadId) override;

  double ClampRatio;
  double ClampMinimumValue;
  double ClampMaximumValue;
  int OutputScalarType;
  int ClampOverflow;
  double InputLowerBound;
  double InputUpperBound;

private:
  /* Finds the window of the input; false (with a message where the fault
   * is the input's) when it cannot be found. */
  bool ComputeWindow(vtkImageData* input);

  /* Looks up the output of every value of a one-component integer input
   * whose range is small; empty otherwise. */
  void BuildValueTable(vtkImageData* input, int outType);

  bool SkipDataPass = false;
  std::unique_ptr<lumivex::ClampValueTable> Table;

  vtkImageClamp(const vtkImageClamp&) = delete;
  void operator=(const vtkImageClamp&) = delete;
};

#endif
