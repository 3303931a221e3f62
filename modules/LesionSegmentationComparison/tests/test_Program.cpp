// The program started as the shell starts it, alone with "-mod LSC" and the
// module's own arguments, HOME a scratch folder.
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quote(const std::string& text)
{
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ProgramRun {
  std::string out, err;
  int status = -1;  // exit code; 124 when the time ran out
};

ProgramRun runProgram(const std::vector<std::string>& arguments, int seconds)
{
  const std::string home = std::string(lumivex_test::scratchFolder()) + "/home";
  ::mkdir(home.c_str(), 0700);
  const std::string out = home + "/stdout.txt", err = home + "/stderr.txt";
  std::string command = "HOME=" + quote(home) + " timeout " + std::to_string(seconds) + " " + quote(LUMIVEX_PROGRAM);
  for (const std::string& argument : arguments) command += " " + quote(argument);
  command += " >" + quote(out) + " 2>" + quote(err);
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

// The shell answers for a module it could not create as the module base
// does: then the program holds no comparison module to test.
#define SKIP_WITHOUT_MODULE(run)                                                                \
  if ((run).out.find("No command line implemented yet for this module.") != std::string::npos) \
  GTEST_SKIP() << "the program started without the comparison module"

TEST(ComparisonProgram, HelpPrintsTheOptionsAndEnds)
{
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ProgramRun run = runProgram({"-mod", "LSC", help}, 60);
    SKIP_WITHOUT_MODULE(run);
    EXPECT_NE(run.status, 124);
    const std::string text = run.out + run.err;
    EXPECT_NE(text.find("Print this help message"), std::string::npos) << text;
    EXPECT_NE(text.find("Image 1"), std::string::npos);
    EXPECT_NE(text.find("Image 2 (use with -ima1)"), std::string::npos);
    EXPECT_NE(run.err.find("Print this help message"), std::string::npos);
  }
}

TEST(ComparisonProgram, AnUnreadableImageEndsTheProgramWithItkError)
{
  const ProgramRun run = runProgram({"-mod", "LSC", "-ima1", "/no/such.mha"}, 60);
  SKIP_WITHOUT_MODULE(run);
  EXPECT_NE(run.status, 124);
  EXPECT_NE(run.out.find("Reading: /no/such.mha"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("/no/such.mha"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("itk::"), std::string::npos) << run.err;
}

TEST(ComparisonProgram, AReadableImageKeepsTheProgramRunning)
{
  using ImageType = itk::Image<short, 3>;
  auto image = ImageType::New();
  ImageType::SizeType size;
  size.Fill(8);
  image->SetRegions(size);
  image->Allocate();
  image->FillBuffer(7);
  const std::string dir = std::string(lumivex_test::scratchFolder()) + "/dir";
  ::mkdir(dir.c_str(), 0755);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(dir + "/b.mha");
  writer->SetInput(image);
  writer->Update();
  const ProgramRun run = runProgram({"-mod", "LSC", "-ima2", dir + "/b.mha"}, 6);
  SKIP_WITHOUT_MODULE(run);
  EXPECT_EQ(run.status, 124) << run.err;
  EXPECT_NE(run.out.find("Reading: " + dir + "/b.mha"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("itk::"), std::string::npos) << run.err;
}

}  // namespace
