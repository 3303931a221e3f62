// The program started as the shell starts it, alone with "-mod LSC" and the
// module's own arguments, HOME a scratch folder.
#include "modules/LesionSegmentationComparison/wxLesionSegmentationComparisonInteractor.h"

#include "app/tests/support/OneHeadThreeWays.h"
#include "itkAddOn/tests/OutsideImageFixtures.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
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

// The program started with the arguments until one of its own windows whose
// title starts with `title` is on the display (then it is ended), it ends by
// itself, or the time runs out.
struct WindowRun {
  bool shown = false, exited = false;
  int status = -1;  // exit code when it ended by itself
  int width = 0, height = 0;
  std::string out, err;
};

WindowRun runUntilWindow(const std::vector<std::string>& arguments, const std::string& title, int seconds)
{
  const std::string home = std::string(lumivex_test::scratchFolder()) + "/home";
  ::mkdir(home.c_str(), 0700);
  const std::string out = home + "/stdout.txt", err = home + "/stderr.txt";
  const pid_t program = ::fork();
  if (program == 0) {
    ::setenv("HOME", home.c_str(), 1);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(LUMIVEX_PROGRAM)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(LUMIVEX_PROGRAM, argv.data());
    ::_exit(127);
  }
  WindowRun run;
  if (program < 0) return run;
  // Other tests may show windows of the same title on the display: the
  // window must be this process's.  Its size is printed as "width height".
  const std::string windowOfProgram =
      "for w in $(xwininfo -root -tree | awk 'index($0, \"\\\"" + title + "\") {print $1}'); do "
      "if xprop -id $w _NET_WM_PID | grep -q '= " + std::to_string(program) + "$'; then "
      "xwininfo -id $w | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}'; exit 0; fi; done; exit 1";
  for (int i = 0; i < 10 * seconds && !run.shown && !run.exited; ++i) {
    int status = 0;
    run.exited = ::waitpid(program, &status, WNOHANG) == program;
    if (run.exited) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    FILE* answer = ::popen(windowOfProgram.c_str(), "r");
    run.shown = answer && std::fscanf(answer, "%d %d", &run.width, &run.height) == 2;
    if (answer) ::pclose(answer);
    if (!run.shown) ::usleep(100000);
  }
  if (!run.exited) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
  }
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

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

// A file that cannot be read is told in the program's error box, before the
// program ends, as on the log: the file and why, not ITK's exception dump.
TEST(ComparisonProgram, AnUnreadableImageShowsItsReasonInABoxBeforeTheProgramEnds)
{
  const WindowRun run = runUntilWindow({"-mod", "LSC", "-ima1", "/no/such.mha"}, "Lumivex error", 60);
  SKIP_WITHOUT_MODULE(run);
  EXPECT_TRUE(run.shown) << "no error box; exit " << run.status << ": " << run.err;
  EXPECT_NE(run.out.find("Reading: /no/such.mha"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Cannot read /no/such.mha: /no/such.mha "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Location:"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("itk::"), std::string::npos) << run.err;
}

// Damaged files on the command line show their reason in the box, never an
// abort; a slice with zero bytes after its Pixel Data is read and the
// program runs on with its window.
TEST(ComparisonProgram, DamagedImagesShowTheirReasonAndPaddedSlicesAreRead)
{
  const std::vector<outside_fixture::Case> cases =
      outside_fixture::WriteAllCases(std::string(lumivex_test::scratchFolder()) + "/outside");
  ASSERT_FALSE(cases.empty());
  for (const outside_fixture::Case& row : cases) {
    // One padded slice, the damaged DICOM files and one file cut short: each
    // run starts the program.
    const bool dicom = row.path.find("/dicom/") != std::string::npos || row.path.find("pydicom") != std::string::npos;
    if (row.readable ? row.name.rfind("4 ", 0) != 0 : !dicom && row.name != "NIfTI, cut short") continue;
    SCOPED_TRACE(row.name + ": " + row.path);
    const WindowRun run =
        runUntilWindow({"-mod", "LSC", "-ima1", row.path}, row.readable ? "Welcome to Lumivex" : "Lumivex error", 60);
    SKIP_WITHOUT_MODULE(run);
    EXPECT_TRUE(run.shown) << "exit " << run.status << ": " << run.err;
    if (!row.readable) {
      EXPECT_NE(run.err.find("Cannot read " + row.path + ": "), std::string::npos) << run.err;
    }
  }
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
  // Running means its window is on the display: wait for it (a hang before
  // the window, or an exit, fails), then end the program.
  const WindowRun run = runUntilWindow({"-mod", "LSC", "-ima2", dir + "/b.mha"}, "Welcome to Lumivex", 60);
  SKIP_WITHOUT_MODULE(run);
  EXPECT_FALSE(run.exited) << "the program ended";
  EXPECT_TRUE(run.shown) << "no window within a minute";
  const int width = run.width, height = run.height;
  // Room for the control panel beside a page, on the 1280 x 1024 screen.
  EXPECT_GE(width, 1024);
  EXPECT_GE(height, 768);
  EXPECT_LE(width, 1280);
  EXPECT_LE(height, 1024);
  EXPECT_NE(run.out.find("Reading: " + dir + "/b.mha"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// The one head in two orders given to the program itself: both read (no
// box: the program's window comes up with both pages).
TEST(ComparisonProgram, TwoOrdersOfOneHeadComeUpInTheWindow)
{
  const std::vector<lumivex_test::HeadFile> files =
      lumivex_test::WriteOneHeadThreeWays(lumivex_test::scratchFolder());
  ASSERT_GE(files.size(), 2u);
  const std::string& second = files.back().path;  // R-A-S where nibabel is installed, else P-I-R
  const WindowRun run = runUntilWindow({"-mod", "LSC", "-ima1", files[0].path, "-ima2", second}, "Welcome to Lumivex", 60);
  SKIP_WITHOUT_MODULE(run);
  EXPECT_TRUE(run.shown) << "exit " << run.status << ": " << run.err;
  for (const std::string& path : {files[0].path, second})
    EXPECT_NE(run.out.find("Reading: " + path), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("Cannot read"), std::string::npos) << run.err;
}

}  // namespace
