/*
 * Switches ITK's process-wide default threader to per-call platform threads.
 */
#include "StdPkgs/ImagePkg/ItkImageIO/ItkThreads.h"

#include <itkMultiThreaderBase.h>

void lumivex::UseItkThreadsPerCall()
{
  itk::MultiThreaderBase::SetGlobalDefaultThreader(itk::MultiThreaderBase::ThreaderEnum::Platform);
}
