// Loading an exam, registering its T1 and T2-FLAIR on T2, the atlases and
// the brain mask, on a phantom exam whose motions and brain are known.
#include "StepsPhantom.h"

#include "blockmatching/TRX_Matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

using namespace stepstest;

vox::Kestrane smallImage(unsigned x, unsigned y, unsigned z, float v = 1.0f)
{
  vox::Kestrane image(x, y, z, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, v, v, v);
  static_cast<uint16_t*>(image.data)[0] = 100;
  return image;
}

TEST(StepsLoading, EachMissingSequenceNamesItselfAndNoDialogStaysOpen)
{
  ExamFolder exam;
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  const struct { const char* code; const char* text; } rows[] = {
      {"FST2", "The T2 sequence of this patient is missing in the database for the selected exam. Please import it first."},
      {"FSDP", "The PD sequence of this patient is missing in the database for the selected exam. Please import it first."},
      {"T13D", "The T1 sequence of this patient is missing in the database for the selected exam. Please import it first."},
      {"T2FL", "The T2-FLAIR sequence of this patient is missing in the database for the selected exam. Please import it first."},
      {"FST2_unbias", "The FST2_unbias sequence of this patient is missing in the database for the selected exam. Please unbias images first."},
      {"FSDP_unbias", "The FSDP_unbias sequence of this patient is missing in the database for the selected exam. Please unbias images first."},
      {"T13DonFST2_unbias", "The T13DonFST2_unbias sequence of this patient is missing in the database for the selected exam. Please unbias images first."},
      {"T1GD", "The type of file: T1GD is not supported."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    exam.messages.errors.clear();
    EXPECT_FALSE(steps.LoadIma(row.code));
    ASSERT_EQ(exam.messages.errors.size(), 1u);
    EXPECT_EQ(exam.messages.errors[0], row.text);
  }

  // Without T2-FLAIR the chain stops after loading the three others;
  // once it is there, only it is read.
  for (const char* code : {"FST2", "FSDP", "T13D"}) smallImage(4, 5, 6).write(exam.file(std::string(code) + ".kes.gz").c_str());
  exam.messages.errors.clear();
  {
    CaptureStdout out;
    EXPECT_FALSE(steps.ImaOnT2());
    EXPECT_NE(out.text().find(" wxAutomaticLesionsSegmentorInteractor::CheckImaOri()\n"), std::string::npos);
  }
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_NE(exam.messages.errors[0].find("T2-FLAIR sequence"), std::string::npos);
  for (int i = 0; i < 3; ++i) EXPECT_NE(exam.images.Sequences[i], nullptr);
  EXPECT_EQ(exam.images.Sequences[0]->wordType, vox::WT_UNSIGNED_SHORT);
  EXPECT_EQ(exam.messages.open, 0);
  smallImage(4, 5, 6).write(exam.file("T2FL.kes.gz").c_str());
  CaptureStdout out;
  EXPECT_TRUE(steps.CheckImaOri());
  EXPECT_EQ(out.text(), " wxAutomaticLesionsSegmentorInteractor::CheckImaOri()\n"
                        "wxAutomaticLesionsSegmentorInteractor::LoadIma(T2FL)\n");
}

TEST(StepsLoading, T2AndPdMustShareTheirGrid)
{
  ExamFolder exam;
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  smallImage(4, 5, 6).write(exam.file("FST2.kes.gz").c_str());
  smallImage(4, 5, 6, 1.5f).write(exam.file("FSDP.kes.gz").c_str());
  EXPECT_TRUE(steps.LoadIma("FST2"));
  EXPECT_FALSE(steps.LoadIma("FSDP"));
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_EQ(exam.messages.errors[0],
            "The PD sequence does not share the same size and voxel size with the T2 sequence. This is not possible "
            "because these files should be acquired in DUAL SPIN ECHO");
  EXPECT_NE(exam.images.Sequences[0], nullptr);
  EXPECT_EQ(exam.images.Sequences[1], nullptr);

  // The other way round: PD held first, T2 of another size.
  exam.images.Clear();
  smallImage(4, 5, 7, 1.5f).write(exam.file("FST2.kes.gz").c_str());
  EXPECT_TRUE(steps.LoadIma("FSDP"));
  EXPECT_FALSE(steps.LoadIma("FST2"));
  EXPECT_EQ(exam.messages.errors.back(),
            "The T2 sequence does not share the same size and voxel size with the PD sequence. This is not possible "
            "because these files should be acquired in DUAL SPIN ECHO");

  // A file that is not an image is reported, not thrown.
  std::ofstream(exam.file("T13D.kes.gz")) << "not an image";
  EXPECT_FALSE(steps.LoadIma("T13D"));
  EXPECT_NE(exam.messages.errors.back().find("cannot be read"), std::string::npos);
}

TEST(StepsLoading, AtlasesMissingOrOfAnotherGrid)
{
  ExamFolder exam;
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  EXPECT_FALSE(steps.LoadAtlOri());
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_EQ(exam.messages.errors[0], exam.atlas("atl_PD") + " does not exist please check the Needed Files Path");
  EXPECT_EQ(exam.messages.open, 0);

  const char* names[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
  for (const char* name : names) smallImage(4, 5, 6).write(exam.atlas(name).c_str());
  smallImage(4, 5, 6, 2.0f).write(exam.atlas("atl_gm").c_str());
  EXPECT_FALSE(steps.LoadAtlOri());
  EXPECT_EQ(exam.messages.errors.back(),
            exam.atlas("atl_gm") + " does not share the same size or voxel size with the other atlases.");
  EXPECT_EQ(exam.messages.open, 0);
  for (int k = 0; k < 4; ++k) EXPECT_NE(exam.images.Atlases[k], nullptr);
  EXPECT_EQ(exam.images.Atlases[4], nullptr);

  // Mended, all six are read again and stored unsigned 8-bit.
  smallImage(4, 5, 6).write(exam.atlas("atl_gm").c_str());
  EXPECT_TRUE(steps.LoadAtlOri());
  for (int k = 0; k < 6; ++k) EXPECT_EQ(exam.images.Atlases[k]->wordType, vox::WT_UNSIGNED_CHAR);
  EXPECT_EQ(exam.messages.values.back(), 100);
}

// The same patient and date in another database folder, or atlases of
// another needed-files folder, are another exam: a step run after the change
// reads its images again instead of using those held.
TEST(StepsLoading, ImagesHeldForAnotherFolderAreReadAgain)
{
  ExamFolder exam;
  const char* atlases[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};
  for (const char* code : {"FST2", "FSDP", "T13D", "T2FL"}) smallImage(4, 5, 6).write(exam.file(std::string(code) + ".kes.gz").c_str());
  for (const char* name : atlases) smallImage(4, 5, 6).write(exam.atlas(name).c_str());
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  ASSERT_TRUE(steps.CheckImaOri());
  ASSERT_TRUE(steps.LoadAtlOri());

  std::filesystem::create_directories("db2/P01/20200101");
  exam.config.GetDatabasePaths()->SetDatabasePath(ExamFolder::cwd() + "/db2/");
  for (const char* code : {"FST2", "FSDP", "T13D", "T2FL"}) smallImage(4, 5, 7).write(exam.file(std::string(code) + ".kes.gz").c_str());
  ASSERT_TRUE(steps.CheckImaOri());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(exam.images.Sequences[k]->zdim, 7u) << k;
  EXPECT_EQ(exam.images.Atlases[0], nullptr);

  ASSERT_TRUE(steps.LoadAtlOri());
  std::filesystem::create_directories("needed2");
  exam.config.GetDatabasePaths()->SetNeededFilesPath(ExamFolder::cwd() + "/needed2/");
  for (const char* name : atlases) smallImage(4, 5, 8).write(exam.atlas(name).c_str());
  ASSERT_TRUE(steps.LoadAtlOri());
  for (int k = 0; k < 6; ++k) EXPECT_EQ(exam.images.Atlases[k]->zdim, 8u) << k;
  EXPECT_EQ(exam.images.Sequences[0], nullptr);
  EXPECT_TRUE(exam.messages.errors.empty());
}

void expectMatrixNear(const std::string& path, const std::array<double, 16>& expected)
{
  SCOPED_TRACE(path);
  TRX_Matrix m{0, 0, nullptr};
  ASSERT_EQ(_alloc_mat(&m, 4, 4), 1);
  ASSERT_EQ(_read_mat(path.c_str(), &m), 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.data[4 * i + j], expected[static_cast<size_t>(4 * i + j)], 0.02);
    // Within a voxel, as the registration's own tests ask.
    EXPECT_NEAR(m.data[4 * i + 3], expected[static_cast<size_t>(4 * i + 3)], 1.0);
  }
  _free_mat(&m);
}

int lineCount(const std::string& path)
{
  const std::string text = readText(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// One run of the chain to the brain mask, its rerun, and a damaged ".trsf".
TEST(StepsRegistration, SequencesAndAtlasesOnT2AndTheBrainMask)
{
  ExamFolder exam;
  exam.writePhantom();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages, &exam.pulses);
    CaptureStdout out;
    ASSERT_TRUE(steps.MaskOnT2()) << (exam.messages.errors.empty() ? "" : exam.messages.errors[0]);
  }
  EXPECT_TRUE(exam.messages.errors.empty());
  EXPECT_EQ(exam.messages.open, 0);
  EXPECT_GT(exam.pulses.count, 0);
  const std::vector<std::string> dialogs = {
      "Loading atlases...", "Atlases registration on T2... (The first time, this step can take several minutes)",
      "Sequences registration on T2... (The first time, this step can take several minutes)",
      "Skull-stripping in progress... (This step can take several minutes)"};
  EXPECT_EQ(exam.messages.dialogs, dialogs);

  for (const char* name : {"T13DonFST2.trsf", "T2FLonFST2.trsf", "atlases.trsf"}) EXPECT_EQ(lineCount(exam.file(name)), 7) << name;
  expectMatrixNear(exam.file("T13DonFST2.trsf"), expectedVoxelMatrix(T1Motion));
  expectMatrixNear(exam.file("T2FLonFST2.trsf"), expectedVoxelMatrix(FlairMotion));
  // The atlases come from the unmoved phantom itself.
  expectMatrixNear(exam.file("atlases.trsf"), expectedVoxelMatrix(phantom::RigidMotion{}));

  const vox::Kestrane mask(TclString(exam.file("MASKonFST2.kes.gz").c_str()));
  const phantom::Grid grid = phantomGrid();
  EXPECT_EQ(mask.wordType, vox::WT_UNSIGNED_CHAR);
  EXPECT_EQ(mask.xdim, static_cast<unsigned>(grid.nx));
  EXPECT_EQ(mask.zdim, static_cast<unsigned>(grid.nz));
  EXPECT_EQ(mask.vx, 4.0f);
  const std::vector<uint8_t> brain = exam.brainTruth();
  const double d = dice(static_cast<const uint8_t*>(mask.data), brain.data(), brain.size());
  EXPECT_GE(d, 0.9) << "Dice of the brain mask";
  testing::Test::RecordProperty("DiceBrainMask", std::to_string(d));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(exam.images.RegisteredAtlases[k]->wordType, vox::WT_UNSIGNED_CHAR);
  EXPECT_EQ(exam.images.Registered[1]->wordType, vox::WT_UNSIGNED_SHORT);

  // A rerun on the processed exam only resamples and reads the mask.
  std::map<std::string, long long> times;
  for (const char* name : {"T13DonFST2.trsf", "T2FLonFST2.trsf", "atlases.trsf", "MASKonFST2.kes.gz"})
    times[name] = modified(exam.file(name));
  exam.images.Clear();
  exam.messages.dialogs.clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    ASSERT_TRUE(steps.MaskOnT2());
    EXPECT_NE(out.text().find("Resampling started"), std::string::npos);
    EXPECT_EQ(out.text().find("Registering started"), std::string::npos);
    EXPECT_EQ(std::count(exam.messages.dialogs.begin(), exam.messages.dialogs.end(),
                         "Skull-stripping in progress... (This step can take several minutes)"),
              0);
  }
  for (const auto& [name, time] : times) EXPECT_EQ(modified(exam.file(name)), time) << name;

  // A truncated transformation is registered again and rewritten whole.
  std::ofstream(exam.file("T13DonFST2.trsf"), std::ios::trunc) << "(\nO8\n1 0 0 0\n";
  exam.images.Clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    ASSERT_TRUE(steps.ImaOnT2());
    EXPECT_NE(out.text().find("Registering started"), std::string::npos);
  }
  EXPECT_EQ(lineCount(exam.file("T13DonFST2.trsf")), 7);
  expectMatrixNear(exam.file("T13DonFST2.trsf"), expectedVoxelMatrix(T1Motion));
}

// Skull stripping that fails (a T2-FLAIR without contrast gives a singular
// class model) shows its error and leaves no mask a later run would trust.
TEST(StepsRegistration, AFailedSkullStrippingWritesNoMask)
{
  ExamFolder exam;
  exam.writePhantom();
  const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Stored matrices: no registration runs; the FLAIR is flat.
  ExamFolder::writeTrsf(exam.file("T2FLonFST2.trsf"), identity);
  ExamFolder::writeTrsf(exam.file("T13DonFST2.trsf"), identity);
  ExamFolder::writeTrsf(exam.file("atlases.trsf"), identity);
  const phantom::Grid grid = phantomGrid();
  vox::Kestrane flat(static_cast<unsigned>(grid.nx), static_cast<unsigned>(grid.ny), static_cast<unsigned>(grid.nz),
                     vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 4.0f, 4.0f, 4.0f);
  std::fill_n(static_cast<uint16_t*>(flat.data), flat.voxelCount(), uint16_t{500});
  flat.write(exam.file("T2FL.kes.gz").c_str());
  // The matrices count as found for these images.
  for (als::RecordedStep step : {als::RecordedStep::T1Matrix, als::RecordedStep::FlairMatrix,
                                 als::RecordedStep::AtlasMatrix})
    exam.record(step);

  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  CaptureStdout out;
  EXPECT_FALSE(steps.MaskOnT2());
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_EQ(exam.messages.errors[0].rfind("Skull-stripping failed: ", 0), 0u) << exam.messages.errors[0];
  EXPECT_FALSE(exists(exam.file("MASKonFST2.kes.gz")));
  EXPECT_EQ(exam.images.Results[0], nullptr);
  EXPECT_EQ(exam.messages.open, 0);
}

}  // namespace

namespace {

// The exam's T2 flipped right-left, written beside the exam, ready to be
// renamed over FST2.kes.gz as Rotate or a second program would.
std::string writeFlippedT2(const ExamFolder& exam)
{
  vox::Kestrane t2(TclString(exam.file("FST2.kes.gz").c_str()));
  auto* voxels = static_cast<uint16_t*>(t2.data);
  for (size_t row = 0; row < static_cast<size_t>(t2.ydim) * t2.zdim; ++row)
    std::reverse(voxels + row * t2.xdim, voxels + (row + 1) * t2.xdim);
  const std::string flipped = ExamFolder::cwd() + "/flipped.kes.gz";
  t2.write(flipped.c_str());
  return flipped;
}

// Renames the flipped T2 into place at the first pulse of a library call
// (a registration under way) or when a dialog opens.
struct Replacer {
  std::string flipped, target;
  bool done = false;
  void now()
  {
    if (done) return;
    done = true;
    EXPECT_EQ(std::rename(flipped.c_str(), target.c_str()), 0);
  }
};
struct ReplacingPulses : PulseCounter {
  Replacer* replacer = nullptr;
  void pulse() override
  {
    PulseCounter::pulse();
    if (replacer) replacer->now();
  }
};
struct ReplacingRecorder : Recorder {
  Replacer* replacer = nullptr;
  std::string when;
  std::unique_ptr<StepProgressDialog> OpenProgress(const std::string& message) override
  {
    if (replacer && message == when) replacer->now();
    return Recorder::OpenProgress(message);
  }
};

}  // namespace

// The T2 replaced while the steps run: the run stops with an error that
// names the file (never a step on an emptied image set), and no result
// made from the old T2 is recorded as made from the new one: the next run
// registers again.
TEST(StepsRegistration, AT2ReplacedWhileTheStepsRunStopsTheRunAndIsNotReused)
{
  const struct {
    const char* name;
    bool duringRegistration;  // else: as the atlases' registration starts
  } rows[] = {{"during the registration of T1", true}, {"between the atlases and the brain mask", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExamFolder exam;
    exam.writePhantom();
    Replacer replacer{writeFlippedT2(exam), exam.file("FST2.kes.gz")};
    ReplacingPulses pulses;
    ReplacingRecorder messages;
    if (row.duringRegistration) {
      pulses.replacer = &replacer;
    } else {
      messages.replacer = &replacer;
      messages.when = "Atlases registration on T2... (The first time, this step can take several minutes)";
    }
    {
      LesionsSegmentorSteps steps(exam.config, exam.images, messages, &pulses);
      CaptureStdout out;
      EXPECT_FALSE(row.duringRegistration ? steps.ImaOnT2() : steps.MaskOnT2());
    }
    EXPECT_TRUE(replacer.done);
    ASSERT_EQ(messages.errors.size(), 1u);
    EXPECT_EQ(messages.errors[0], "The file " + exam.file("FST2.kes.gz") +
                                      " was written again or removed while the segmentation used it. The run stops; "
                                      "run it again to use the file now stored.");
    EXPECT_EQ(messages.open, 0);

    // The next run starts afresh from the new T2: nothing made from the
    // old one is reused.
    Recorder again;
    LesionsSegmentorSteps steps(exam.config, exam.images, again);
    CaptureStdout out;
    ASSERT_TRUE(steps.ImaOnT2()) << (again.errors.empty() ? "" : again.errors[0]);
    const std::string text = out.text();
    size_t registrations = 0;
    for (size_t at = text.find("Registering started"); at != std::string::npos;
         at = text.find("Registering started", at + 1))
      ++registrations;
    EXPECT_EQ(registrations, 2u);  // T1 and T2-FLAIR onto the new T2
    EXPECT_TRUE(als::StepResultsCurrent(als::RecordedStep::T1Matrix, exam.config.GetImagePrefix(),
                                        exam.config.GetNeededFilesPath()));
  }
}

// What changes a source's metadata but not its content (a chmod, a hard
// link made by a backup, the database folder moved) leaves every result in
// use: the next run only resamples and reads the mask; a source rewritten
// with its size and time given back is still seen.
TEST(StepsRegistration, MetadataChangesAndAMovedDatabaseKeepTheResults)
{
  ExamFolder exam;
  exam.writePhantom();
  const auto run = [&](bool& registered, bool& skullStripped) {
    exam.images.Clear();
    exam.messages.dialogs.clear();
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    ASSERT_TRUE(steps.MaskOnT2()) << (exam.messages.errors.empty() ? "" : exam.messages.errors.back());
    registered = out.text().find("Registering started") != std::string::npos;
    skullStripped = std::count(exam.messages.dialogs.begin(), exam.messages.dialogs.end(),
                               "Skull-stripping in progress... (This step can take several minutes)") > 0;
  };
  bool registered = false, skullStripped = false;
  run(registered, skullStripped);
  ASSERT_TRUE(registered && skullStripped);

  std::filesystem::permissions(exam.file("FST2.kes.gz"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
  std::filesystem::create_hard_link(exam.file("T2FL.kes.gz"), "flair-backup.kes.gz");
  run(registered, skullStripped);
  EXPECT_FALSE(registered);
  EXPECT_FALSE(skullStripped);

  std::filesystem::remove_all("moved");
  std::filesystem::rename("db", "moved");
  exam.config.GetDatabasePaths()->SetDatabasePath(ExamFolder::cwd() + "/moved/");
  run(registered, skullStripped);
  EXPECT_FALSE(registered);
  EXPECT_FALSE(skullStripped);

  // The T2-FLAIR matrix the mask was made through, rewritten with one
  // digit changed and its size and time given back: the mask is made again
  // (not the registrations, whose sources did not change).
  const std::string trsf = exam.file("T2FLonFST2.trsf");
  ASSERT_EQ(std::system(("cp -a '" + trsf + "' trsf-reference").c_str()), 0);
  std::string text = readText(trsf);
  const size_t digit = text.find_last_of("0123456789");
  ASSERT_NE(digit, std::string::npos);
  text[digit] = text[digit] == '9' ? '8' : static_cast<char>(text[digit] + 1);
  std::ofstream(trsf, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(std::system(("touch -r trsf-reference '" + trsf + "'").c_str()), 0);
  run(registered, skullStripped);
  EXPECT_FALSE(registered);
  EXPECT_TRUE(skullStripped);
  std::filesystem::remove("trsf-reference");
  std::filesystem::remove("flair-backup.kes.gz");
}
