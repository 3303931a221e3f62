// The display filters split their data pass over VTK's classic thread pool
// (SMP off, so that one piece goes to each thread and the first thread
// reports progress).  That pool starts its threads at every execution, which
// costs more than a small image takes to process, so a small output gets
// fewer pieces.  The result never depends on the number of pieces.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKTHREADEDFILTERSUPPORT_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKTHREADEDFILTERSUPPORT_H

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>

namespace lumivex {

// Number of threads for an output extent whose voxels each cost about as
// much as copying `bytesPerVoxel` bytes: about half a megabyte's worth per
// thread, at least 1, at most `most`.
inline int threadsForExtent(const int extent[6], double bytesPerVoxel, int most)
{
  const double kBytesPerThread = 512 * 1024;
  double voxels = 1;
  for (int axis = 0; axis < 3; ++axis)
    voxels *= std::max(0, extent[2 * axis + 1] - extent[2 * axis] + 1);
  const double wanted = voxels * bytesPerVoxel / kBytesPerThread;
  if (!(wanted >= 1)) return 1;
  return static_cast<int>(std::min<double>(wanted, std::max(1, most)));
}

// Sets a filter's thread count for one execution and restores it after:
//   ScopedThreadCount threads(this->NumberOfThreads, extent, bytesPerVoxel);
// The member is set directly, without Modified(), so that the execution does
// not mark its own filter out of date.
class ScopedThreadCount
{
public:
  ScopedThreadCount(int& count, const int extent[6], double bytesPerVoxel)
    : count_(count), saved_(count)
  {
    count_ = threadsForExtent(extent, bytesPerVoxel, saved_);
  }
  ~ScopedThreadCount() { count_ = saved_; }
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

private:
  int& count_;
  int saved_;
};

// Runs a filter's threaded data pass (superclassRequestData, which
// allocates the output and calls the threads) with the thread count fitted
// to the requested output extent; when the filter refused its input
// (refused, its threads then writing nothing), the output is set to zero
// rather than left as stale memory.
template <class Run>
int runThreadedDataPass(int& threadCount, vtkInformationVector* outputVector, double bytesPerVoxel,
                        const bool& refused, Run&& superclassRequestData)
{
  int extent[6];
  outputVector->GetInformationObject(0)->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), extent);
  int done;
  {
    ScopedThreadCount threads(threadCount, extent, bytesPerVoxel);
    done = superclassRequestData();
  }
  if (refused) {
    vtkImageData* output = vtkImageData::GetData(outputVector);
    if (output && output->GetPointData()->GetScalars())
      output->GetPointData()->GetScalars()->Fill(0);
  }
  return done;
}

}  // namespace lumivex

#endif
