// A step whose result meets a full disk: its error box names the file and
// the system's reason, and the exam folder holds neither the result nor a
// temporary of it.  The exam folder is a small tmpfs (root only; skipped
// with the reason otherwise), filled up once the sequences are in.
#include "modules/AutomaticLesionsSegmentor/tests/GuiTestSupport.h"

#include "tests/support/SmallFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

using lumivex_test::ExpectMessage;
using lumivex_test::ShownMessage;

namespace {

class GuiFullDisk : public als_test::PhantomModuleTest
{
protected:
  // The phantom's sequences in P01's exam folder, its atlases in the
  // needed-files folder and the matrices of an earlier registration beside
  // the sequences, so that the brain mask step only computes and writes.
  void SetUp() override
  {
    PhantomModuleTest::SetUp();
    prefix = exam("P01", "20200101");
    folder = database + "P01/20200101";
    disk = std::make_unique<lumivex_test::TmpfsMount>(folder, "size=4m");
    if (!disk->mounted()) GTEST_SKIP() << disk->reason();
    als_test::makeFolder(needed);
    const phantom::Grid grid{32, 36, 28, 5.0, 5.0, 5.0};
    als_test::writePhantomExam(grid, phantom::makeExam(grid), prefix, needed);
    for (const char* matrix : {"T13DonFST2.trsf", "T2FLonFST2.trsf", "atlases.trsf"})
      als_test::writeIdentityMatrix(prefix + matrix);
    for (als::RecordedStep step : {als::RecordedStep::T1Matrix, als::RecordedStep::FlairMatrix, als::RecordedStep::AtlasMatrix})
      als_records::recordStep(step, prefix, needed);
    fill();
  }
  // Whatever room is left goes to one file.
  void fill() const
  {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  std::vector<std::string> entries() const
  {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string prefix, folder;
  std::unique_ptr<lumivex_test::TmpfsMount> disk;
};

TEST_F(GuiFullDisk, TheErrorBoxNamesTheFileAndNoSpaceLeftOnDevice)
{
  const std::vector<std::string> before = entries();
  start();
  ShownMessage box;
  wxTEST_DIALOG(clickTool(9), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.caption, "Lumivex error");
  EXPECT_EQ(box.message, "vox::BaseKestrane::UnableToWriteData: unable to write image data: cannot write '" + prefix +
                             "MASKonFST2.kes.gz': No space left on device");
  EXPECT_EQ(entries(), before);
  EXPECT_TRUE(interactor->GetToolEnabled(9));
  EXPECT_EQ(interactor->GetNumberOfOpenProgressDialogs(), 0u);
}

// A registration's matrix meets the full disk: its message gives the
// system's reason too.
TEST_F(GuiFullDisk, AMatrixThatCannotBeStoredNamesTheReason)
{
  std::filesystem::remove(als::SourcesOf(als::RecordedStep::AtlasMatrix, prefix, needed).record);
  fill();
  const std::vector<std::string> before = entries();
  start();
  ShownMessage box;
  wxTEST_DIALOG(clickTool(9), ExpectMessage(wxID_OK, box));
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.message, "The transformation file " + prefix + "atlases.trsf cannot be written: cannot write '" + prefix +
                             "atlases.trsf': No space left on device.");
  EXPECT_EQ(entries(), before);
}

}  // namespace
