// ITK's threads in a process that forks while it exits: a child runs a
// multi-threaded filter, then returns while another of its threads forks
// again and again (as GTK's settings thread does when it starts a session
// bus); it must end with status 0, every time.  The test program runs no
// ITK filter itself, so each child starts ITK afresh.
#include "StdPkgs/ImagePkg/ItkImageIO/ItkThreads.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkShiftScaleImageFilter.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void childThatForksWhileItExits()
{
  lumivex::UseItkThreadsPerCall();
  using Image = itk::Image<float, 3>;
  Image::Pointer image = Image::New();
  image->SetRegions(Image::SizeType{{48, 48, 48}});
  image->Allocate();
  image->FillBuffer(1.f);
  using Filter = itk::ShiftScaleImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->SetScale(2.0);
  filter->GetMultiThreader()->SetMaximumNumberOfThreads(4);
  filter->SetNumberOfWorkUnits(4);
  filter->Update();
  if (filter->GetOutput()->GetPixel({{5, 6, 7}}) != 2.f) std::_Exit(3);
  std::thread([] {
    for (;;) {
      const pid_t p = ::fork();
      if (p == 0) std::_Exit(0);
      if (p > 0) ::waitpid(p, nullptr, 0);
    }
  }).detach();
  // Let the forks begin, then end as a program does: static objects die.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::exit(0);
}

TEST(ItkThreads, AProcessThatForksWhileItExitsEndsCleanly)
{
  int clean = 0;
  std::string ends;
  const int runs = 40;
  for (int run = 0; run < runs; ++run) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) childThatForksWhileItExits();
    const std::string end = lumivex_test::endOfChild(child);
    if (end == "exit 0")
      ++clean;
    else
      ends += " " + end;
  }
  EXPECT_EQ(clean, runs) << "other ends:" << ends;
}

} // namespace
