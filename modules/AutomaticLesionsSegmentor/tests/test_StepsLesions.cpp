// The region of interest and the lesion mask: the whole pipeline on a
// phantom exam with known lesions (checked voxel by voxel against its own
// rule and against ITK's connected components), its reuse, the failures it
// reports, and the threshold rules of the region on small fixtures.
#include "StepsPhantom.h"

#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkRelabelComponentImageFilter.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "vox/imagefile/FileSystem.h"

namespace {

using namespace stepstest;

std::unique_ptr<vox::Kestrane> read(const std::string& path)
{
  return std::make_unique<vox::Kestrane>(TclString(path.c_str()));
}

// The value printed after a label, as the trace prints it.
float printed(const std::string& text, const std::string& label)
{
  const size_t at = text.rfind("\n" + label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? NAN : std::stof(text.substr(at + 1 + label.size()));
}

// A value printed with six significant digits.
void expectPrinted(float printedValue, float value)
{
  EXPECT_NEAR(printedValue, value, 1e-5 * std::fabs(value) + 1e-6);
}

std::map<std::string, long long> folderTimes(const std::string& folder)
{
  std::map<std::string, long long> times;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    times[entry.path().filename().string()] = modified(entry.path().string());
  return times;
}

// The candidates without their 26-connected groups of fewer than 10 voxels,
// by ITK.
std::vector<uint8_t> itkSizeFilter(const vox::Kestrane& candidates)
{
  using Mask = itk::Image<unsigned char, 3>;
  using Labels = itk::Image<unsigned int, 3>;
  Mask::Pointer image = Mask::New();
  Mask::SizeType size = {{candidates.xdim, candidates.ydim, candidates.zdim}};
  image->SetRegions(Mask::RegionType(size));
  image->Allocate();
  std::memcpy(image->GetBufferPointer(), candidates.data, candidates.voxelCount());
  auto components = itk::ConnectedComponentImageFilter<Mask, Labels>::New();
  components->SetInput(image);
  components->FullyConnectedOn();
  auto relabel = itk::RelabelComponentImageFilter<Labels, Labels>::New();
  relabel->SetInput(components->GetOutput());
  relabel->SetMinimumObjectSize(10);
  relabel->Update();
  const unsigned int* labels = relabel->GetOutput()->GetBufferPointer();
  std::vector<uint8_t> kept(candidates.voxelCount());
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = labels[i] != 0;
  return kept;
}

TEST(StepsLesions, TheWholePipelineFromAnEmptyExamFolder)
{
  ExamFolder exam;
  exam.writePhantom();
  std::string trace;
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages, &exam.pulses);
    CaptureStdout out;
    ASSERT_TRUE(steps.OnToolBarResuT2FL()) << (exam.messages.errors.empty() ? "" : exam.messages.errors[0]);
    trace = out.text();
  }
  EXPECT_TRUE(exam.messages.errors.empty());
  EXPECT_EQ(exam.messages.open, 0);

  for (const char* name :
       {"FST2_MASK_26.kes.gz", "T13D_FIELD.kes.gz", "T13D_MASK.kes.gz", "T13D_MASK_26.kes.gz",
        "T13DonFST2_GM_covariance.txt", "T13DonFST2_GM_mean.txt", "T13DonFST2_CSF_covariance.txt",
        "T13DonFST2_CSF_mean.txt", "T13D_unbias.kes.gz", "T2FL_ones.kes.gz", "FST2_T2FLones.kes.gz",
        "FST2_T2FLGMones.kes.gz", "FST2_T2FLWMones.kes.gz", "FST2_T2FL_nobias.kes.gz", "FST2_T2FL_quotient.kes.gz",
        "FST2_T2FL_threshold.kes.gz", "FST2_T2FL_gmNumber.kes.gz", "FST2_T2FL_wmNumber.kes.gz",
        "FST2_T2FL_bias.kes.gz", "FST2_T2FL_GM_mean.txt", "FST2_T2FL_GM_covariance.txt", "FST2_LESIONStp.kes.gz",
        "FST2ROIAUTO.kes.gz"})
    EXPECT_TRUE(exists(exam.file(name))) << name;

  // The region's threshold follows from the printed statistics (no
  // negative product on the phantom: no shift).
  {
    const std::string region = trace.substr(0, trace.find("Computing T2FL Threshold"));
    const float sig = std::sqrt(printed(region, "cov:"));
    expectPrinted(printed(region, "sig:"), sig);
    expectPrinted(printed(region, "lowTh:"), static_cast<float>(sig * 1.5 + printed(region, "mean:") + 1.0));
  }
  // The lesion threshold: mean + 2.7 sig + 1 of the corrected FLAIR's grey
  // matter.
  const float mean = printed(trace, "mean:"), cov = printed(trace, "cov:");
  const float sig = std::sqrt(cov);
  const float lowTh = static_cast<float>(static_cast<double>(mean) + static_cast<double>(2.7f) * sig + 1.0);
  expectPrinted(printed(trace, "lowTh:"), lowTh);

  const auto lesions = read(exam.file("FST2ROIAUTO.kes.gz"));
  const auto candidates = read(exam.file("FST2_LESIONStp.kes.gz"));
  const auto brain = read(exam.file("MASKonFST2.kes.gz"));
  const auto roi = read(exam.file("FST2_MASK_26.kes.gz"));
  const auto wm = read(exam.file("EM2_WM_bin.kes.gz"));
  const auto csf = read(exam.file("EM2_CSF_bin.kes.gz"));
  const auto flair = read(exam.file("FST2_T2FL_nobias.kes.gz"));
  const phantom::Grid grid = phantomGrid();
  ASSERT_EQ(lesions->wordType, vox::WT_UNSIGNED_CHAR);
  ASSERT_EQ(lesions->xdim, static_cast<unsigned>(grid.nx));
  ASSERT_EQ(lesions->zdim, static_cast<unsigned>(grid.nz));
  const size_t n = lesions->voxelCount();
  auto u8 = [](const std::unique_ptr<vox::Kestrane>& k) { return static_cast<const uint8_t*>(k->data); };
  const uint16_t* f = static_cast<const uint16_t*>(flair->data);
  size_t lesionVoxels = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_LE(u8(lesions)[i], 1);
    const bool rule = f[i] > lowTh && u8(brain)[i] && u8(roi)[i] && !u8(csf)[i] && !u8(wm)[i];
    ASSERT_EQ(u8(candidates)[i] != 0, rule) << "voxel " << i;
    lesionVoxels += u8(lesions)[i];
  }
  EXPECT_GT(lesionVoxels, 0u);
  const std::vector<uint8_t> kept = itkSizeFilter(*candidates);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(u8(lesions)[i], kept[i]) << "voxel " << i;

  std::vector<uint8_t> truth(n);
  for (size_t i = 0; i < n; ++i) truth[i] = exam.still.lesions.labels[i] != 0;
  const double d = dice(u8(lesions), truth.data(), n);
  testing::Test::RecordProperty("DiceLesions", std::to_string(d));
  std::cout << "Dice of the lesions against the phantom's: " << d << std::endl;

  // A rerun on the processed exam shows no lesion dialog and changes no file.
  const std::string folder = exam.config.GetDatabasePath() + "P01/20200101";
  const auto before = folderTimes(folder);
  std::map<std::string, std::string> mapBytes;
  for (const char* map : {"P01_20200101_FST2_GM7.kes.gz", "P01_20200101_FST2_CSF7.kes.gz"})
    mapBytes[map] = readText(folder + "/" + map);
  exam.images.Clear();
  exam.messages.dialogs.clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    ASSERT_TRUE(steps.OnToolBarResuT2FL());
  }
  for (const std::string& dialog : exam.messages.dialogs)
    EXPECT_EQ(dialog.find("Lesion mask computation"), std::string::npos);
  // The tissue maps are always made again from the masks, with the same
  // bytes; every other file keeps its time.
  auto after = folderTimes(folder);
  for (const char* map : {"P01_20200101_FST2_GM7.kes.gz", "P01_20200101_FST2_CSF7.kes.gz"}) {
    EXPECT_EQ(readText(folder + "/" + map), mapBytes[map]) << map;
    after.erase(map);
  }
  auto unchanged = before;
  for (const char* map : {"P01_20200101_FST2_GM7.kes.gz", "P01_20200101_FST2_CSF7.kes.gz"}) unchanged.erase(map);
  EXPECT_EQ(after, unchanged);
  EXPECT_EQ(exam.images.Results[12]->wordType, vox::WT_UNSIGNED_CHAR);

  // Interrupted before its end (a file it cannot write), the lesion step
  // leaves no mask a later run would take.
  std::remove(exam.file("FST2ROIAUTO.kes.gz").c_str());
  std::remove(exam.file("FST2_LESIONStp.kes.gz").c_str());
  ::mkdir(exam.file("FST2_LESIONStp.kes.gz").c_str(), 0777);
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    EXPECT_THROW(steps.OnToolBarResuT2FL(), vox::Exception);
  }
  EXPECT_EQ(exam.messages.open, 0);
  EXPECT_FALSE(exists(exam.file("FST2ROIAUTO.kes.gz")));
  ::rmdir(exam.file("FST2_LESIONStp.kes.gz").c_str());

  // A T2 imported again at another size: the masks held and stored for the
  // old one are refused, no file.
  {
    vox::Kestrane wider(static_cast<unsigned>(grid.nx + 2), static_cast<unsigned>(grid.ny),
                        static_cast<unsigned>(grid.nz), vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 4, 4, 4);
    const vox::Kestrane original(*exam.images.Sequences[0]);
    exam.images.Sequences.setCopy(wider, 0);
    exam.messages.errors.clear();
    {
      LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
      CaptureStdout out;
      EXPECT_FALSE(steps.OnToolBarResuT2FL());
    }
    ASSERT_EQ(exam.messages.errors.size(), 1u);
    EXPECT_NE(exam.messages.errors[0].find("size"), std::string::npos) << exam.messages.errors[0];
    EXPECT_FALSE(exists(exam.file("FST2ROIAUTO.kes.gz")));
    exam.images.Sequences.setCopy(original, 0);
  }

  // No grey matter under the FLAIR support: no statistics, error, no mask.
  // (The region counts as made from that mask, so that the lesion step is
  // the one that meets it.)
  const auto gmBin = read(exam.file("EM2_GM_bin.kes.gz"));
  vox::Kestrane noGm(*gmBin);
  std::memset(noGm.data, 0, noGm.voxelCount());
  noGm.write(exam.file("EM2_GM_bin.kes.gz").c_str());
  exam.record(als::RecordedStep::Region);
  exam.images.Clear();
  exam.messages.errors.clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    EXPECT_FALSE(steps.OnToolBarResuT2FL());
  }
  ASSERT_EQ(exam.messages.errors.size(), 1u) << "an empty grey-matter support";
  EXPECT_NE(exam.messages.errors[0].find("FST2_T2FL_GM_"), std::string::npos) << exam.messages.errors[0];
  EXPECT_FALSE(exists(exam.file("FST2ROIAUTO.kes.gz")));
  EXPECT_EQ(exam.messages.open, 0);
  gmBin->write(exam.file("EM2_GM_bin.kes.gz").c_str());

  // No CSF: the region cannot be made either, and its marker is not written.
  vox::Kestrane noCsf(*csf);
  std::memset(noCsf.data, 0, noCsf.voxelCount());
  noCsf.write(exam.file("EM2_CSF_bin.kes.gz").c_str());
  std::remove(exam.file("T13D_MASK_26.kes.gz").c_str());
  std::remove(exam.file("FST2_MASK_26.kes.gz").c_str());
  exam.images.Clear();
  exam.messages.errors.clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    EXPECT_FALSE(steps.OnToolBarResuT1o());
  }
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_NE(exam.messages.errors[0].find("T13DonFST2_CSF_"), std::string::npos) << exam.messages.errors[0];
  EXPECT_FALSE(exists(exam.file("FST2_MASK_26.kes.gz")));
}

// Runs the whole chain; false with the first error, or the exception's
// text, when it stops.
bool runAll(ExamFolder& exam, std::string& said, std::string* out = nullptr)
{
  exam.messages.errors.clear();
  said.clear();
  bool done = false;
  CaptureStdout capture;
  try {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    done = steps.OnToolBarResuT2FL();
  } catch (const std::exception& error) {
    said = std::string("threw: ") + error.what();
  }
  if (said.empty() && !exam.messages.errors.empty()) said = exam.messages.errors[0];
  if (out) *out = capture.text();
  EXPECT_EQ(exam.messages.open, 0);
  return done;
}

// The bytes of a file written again under its name, through a rename, as
// Rotate and a replacing import do.
void writeAgain(const std::string& path)
{
  ASSERT_EQ(imagefile::WriteFileThroughTemporary(path, readText(path)), imagefile::WriteStatus::Written);
}

// A stored result is reused only while the files it was made from are
// unchanged: the T1 written again (the images held in memory included)
// makes its matrix and everything made through it again, and leaves the
// FLAIR and atlas matrices and the brain mask; results without a record of
// their sources (an older version's) are all made again.
TEST(StepsLesions, AResultFollowsTheImagesItWasMadeFrom)
{
  ExamFolder exam;
  exam.writePhantom();
  std::string said;
  ASSERT_TRUE(runAll(exam, said)) << said;
  const std::string folder = exam.config.GetDatabasePath() + "P01/20200101/";
  const auto before = folderTimes(folder);

  writeAgain(exam.file("T13D.kes.gz"));
  ASSERT_TRUE(runAll(exam, said)) << said;
  auto after = folderTimes(folder);
  for (const char* kept : {"T2FLonFST2.trsf", "atlases.trsf", "MASKonFST2.kes.gz"})
    EXPECT_EQ(after["P01_20200101_" + std::string(kept)], before.at("P01_20200101_" + std::string(kept))) << kept;
  for (const char* made : {"T13DonFST2.trsf", "T13DonFST2_unbias.kes.gz", "T13DonFST2_FIELD.kes.gz",
                           "EM2_covariancesPure.txt", "EM2_GM_bin.kes.gz", "FST2_MASK_26.kes.gz",
                           "FST2ROIAUTO.kes.gz"})
    EXPECT_NE(after["P01_20200101_" + std::string(made)], before.at("P01_20200101_" + std::string(made))) << made;

  // Nothing changed since: nothing is made again.
  exam.images.Clear();
  ASSERT_TRUE(runAll(exam, said)) << said;
  auto again = folderTimes(folder);
  for (const char* map : {"P01_20200101_FST2_GM7.kes.gz", "P01_20200101_FST2_CSF7.kes.gz"})
    after.erase(map), again.erase(map);
  EXPECT_EQ(again, after);

  // Without records, as left by an older version.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".sources") std::filesystem::remove(entry.path());
  exam.images.Clear();
  ASSERT_TRUE(runAll(exam, said)) << said;
  const auto remade = folderTimes(folder);
  for (const char* made : {"T2FLonFST2.trsf", "atlases.trsf", "MASKonFST2.kes.gz", "FST2_MASK_26.kes.gz",
                           "FST2ROIAUTO.kes.gz"})
    EXPECT_NE(remade.at("P01_20200101_" + std::string(made)), again["P01_20200101_" + std::string(made)]) << made;
}

// A stored result cut short or changed stops no later run for good: one
// its own step checks is made again at once (its name on the standard
// output); one only a later step reads is named in that step's error and
// made again on the next run.
TEST(StepsLesions, ADamagedResultIsNamedAndMadeAgain)
{
  ExamFolder exam;
  exam.writePhantom();
  std::string said;
  ASSERT_TRUE(runAll(exam, said)) << said;
  const auto cutShort = [](const std::string& path) {
    const std::string bytes = readText(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  };
  const auto changed = [](const std::string& path) { std::ofstream(path, std::ios::trunc) << "(\nO8\n1 x\n"; };
  struct Row {
    const char* file;
    std::function<void(const std::string&)> damage;
    bool namedByALaterStep;
  } rows[] = {
      {"MASKonFST2.kes.gz", cutShort, false},
      {"T13DonFST2_FIELD.kes.gz", cutShort, true},
      {"FST2_MASK_26.kes.gz", cutShort, false},
      {"EM2_covariancesPure.txt", changed, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string path = exam.file(row.file);
    row.damage(path);
    // A new session: nothing held.
    exam.images.Clear();
    std::string out;
    const bool done = runAll(exam, said, &out);
    if (row.namedByALaterStep) {
      EXPECT_FALSE(done);
      EXPECT_NE(said.find(path), std::string::npos) << said;
      EXPECT_NE(said.find("computed again on the next run"), std::string::npos) << said;
      exam.images.Clear();
      EXPECT_TRUE(runAll(exam, said)) << said;
    } else {
      EXPECT_TRUE(done) << said;
      EXPECT_NE(out.find("The stored result " + path + " cannot be read"), std::string::npos);
    }
    EXPECT_NE(readText(path).size(), 0u);
    // Whole again: the next run reads it and makes nothing.
    exam.images.Clear();
    EXPECT_TRUE(runAll(exam, said, &out)) << said;
    EXPECT_EQ(out.find(path + " cannot be read"), std::string::npos);
  }
}

// A small exam whose pass-2 masks are held, so the region step computes on
// fixtures alone: T1 and T2 on one 8 x 8 x 8 grid, identity matrix, brain
// mask [1, 6]^3, T1 100 inside it and CSF statistics mean 12, variance 4.
class RegionFixture : public ::testing::Test
{
protected:
  static constexpr unsigned N = 8;

  void SetUp() override
  {
    auto image = [](vox::WORD_TYPE type) {
      return std::make_unique<vox::Kestrane>(N, N, N, type, 1, VM_SCALAR, 1.0f, 1.0f, 1.0f);
    };
    t1 = image(vox::WT_FLOAT);
    field = image(vox::WT_FLOAT);
    brain = image(vox::WT_UNSIGNED_CHAR);
    std::fill_n(static_cast<float*>(field->data), field->voxelCount(), 1.0f);
    for (unsigned z = 1; z <= 6; ++z)
      for (unsigned y = 1; y <= 6; ++y)
        for (unsigned x = 1; x <= 6; ++x) {
          at<uint8_t>(*brain, x, y, z) = 1;
          at<float>(*t1, x, y, z) = 100.0f;
        }
    // T1 on T2 corrected: CSF voxels read 10 and 14 (mean 12, variance 4).
    auto unbiased = image(vox::WT_UNSIGNED_SHORT);
    auto gm = image(vox::WT_UNSIGNED_CHAR), csf = image(vox::WT_UNSIGNED_CHAR), other = image(vox::WT_UNSIGNED_CHAR);
    at<uint16_t>(*unbiased, 0, 0, 0) = 10;
    at<uint16_t>(*unbiased, 1, 0, 0) = 14;
    at<uint8_t>(*csf, 0, 0, 0) = at<uint8_t>(*csf, 1, 0, 0) = 1;
    at<uint8_t>(*gm, 2, 0, 0) = 1;
    exam.images.Sequences.setCopy(*image(vox::WT_UNSIGNED_SHORT), 0);
    exam.images.Unbiased.setCopy(*unbiased, 2);
    for (int slot = 1; slot <= 10; ++slot) exam.images.Results.setCopy(*other, slot);
    exam.images.Results.setCopy(*gm, 1);
    exam.images.Results.setCopy(*csf, 3);
    exam.images.ResultsPass = 2;
    ExamFolder::writeTrsf(exam.file("T13DonFST2.trsf"), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  }

  template <class T> static T& at(vox::Kestrane& image, unsigned x, unsigned y, unsigned z)
  {
    return image.row<T>(y, z)[x];
  }

  // Runs the region step; the trace and the region on T2.
  std::string run()
  {
    exam.images.Sequences.setCopy(*t1, 2);
    field->write(exam.file("T13DonFST2_FIELD.kes.gz").c_str());
    brain->write(exam.file("MASKonFST2.kes.gz").c_str());
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    EXPECT_TRUE(steps.OnToolBarResuT1o());
    EXPECT_TRUE(exam.messages.errors.empty());
    region = read(exam.file("FST2_MASK_26.kes.gz"));
    return out.text();
  }

  ExamFolder exam;
  std::unique_ptr<vox::Kestrane> t1, field, brain, region;
};

TEST_F(RegionFixture, NoNegativeProductGivesNoShift)
{
  // A border voxel of the brain exactly at the threshold (16) is not bright
  // and goes with the outside; one just above stays.
  at<float>(*t1, 1, 1, 1) = 16.0f;
  at<float>(*t1, 6, 6, 6) = 16.5f;
  // An isolated dark voxel inside the brain stays in the region.
  at<float>(*t1, 3, 3, 3) = 5.0f;
  const std::string trace = run();
  EXPECT_FLOAT_EQ(printed(trace, "mean:"), 12.0f);
  EXPECT_FLOAT_EQ(printed(trace, "cov:"), 4.0f);
  EXPECT_FLOAT_EQ(printed(trace, "sig:"), 2.0f);
  EXPECT_FLOAT_EQ(printed(trace, "lowTh:"), 16.0f);
  EXPECT_EQ(at<uint8_t>(*region, 1, 1, 1), 0);
  EXPECT_EQ(at<uint8_t>(*region, 6, 6, 6), 1);
  EXPECT_EQ(at<uint8_t>(*region, 3, 3, 3), 1);
  EXPECT_EQ(at<uint8_t>(*region, 0, 0, 0), 0);  // outside the brain
  EXPECT_EQ(at<uint8_t>(*region, 4, 4, 4), 1);
  EXPECT_EQ(exam.images.Results[11]->wordType, vox::WT_UNSIGNED_CHAR);
  const auto corrected = read(exam.file("T13D_unbias.kes.gz"));
  EXPECT_EQ(at<uint16_t>(*corrected, 4, 4, 4), 100);
  // The reuse path loads only the region.
  exam.images.Results.setCopy(*brain, 11);
  exam.messages.dialogs.clear();
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  CaptureStdout out;
  EXPECT_TRUE(steps.OnToolBarResuT1o());
  EXPECT_TRUE(exam.messages.dialogs.empty());
  EXPECT_EQ(at<uint8_t>(*exam.images.Results[11], 0, 0, 0), 0);
}

TEST_F(RegionFixture, TheMostNegativeProductShiftsTheT1AndTheThreshold)
{
  // Field -1 under a T1 of 3.7 outside the brain: product -3.7, shift 3.
  at<float>(*field, 7, 7, 7) = -1.0f;
  at<float>(*t1, 7, 7, 7) = 3.7f;
  const std::string trace = run();
  EXPECT_FLOAT_EQ(printed(trace, "lowTh:"), static_cast<float>(2.0 * 1.5 + 12.0 + 3.7f + 1.0));
  const auto corrected = read(exam.file("T13D_unbias.kes.gz"));
  EXPECT_EQ(at<uint16_t>(*corrected, 4, 4, 4), 103);
  EXPECT_EQ(at<uint16_t>(*corrected, 0, 0, 0), 3);
  EXPECT_EQ(at<uint8_t>(*region, 4, 4, 4), 1);
}

TEST_F(RegionFixture, AnUnreadableMatrixIsReportedAndNothingIsWritten)
{
  std::ofstream(exam.file("T13DonFST2.trsf"), std::ios::trunc) << "(\nO8\n1 0 0\n";
  exam.images.Sequences.setCopy(*t1, 2);
  field->write(exam.file("T13DonFST2_FIELD.kes.gz").c_str());
  brain->write(exam.file("MASKonFST2.kes.gz").c_str());
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  CaptureStdout out;
  EXPECT_FALSE(steps.OnToolBarResuT1o());
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_EQ(exam.messages.errors[0], "The transformation file " + exam.file("T13DonFST2.trsf") +
                                         " cannot be read: it holds no 4 x 4 transformation.");
  EXPECT_FALSE(exists(exam.file("FST2_MASK_26.kes.gz")));
  EXPECT_EQ(exam.messages.open, 0);
}

// A registration the engine cannot do stops the step without a ".trsf".
TEST(StepsRegistrationFailure, AFailedRegistrationWritesNoTransformation)
{
  ExamFolder exam;
  vox::Kestrane image(12, 12, 12, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1, 1, 1);
  for (const char* code : {"FST2", "FSDP", "T2FL"}) image.write(exam.file(std::string(code) + ".kes.gz").c_str());
  vox::Kestrane one(1, 1, 1, vox::WT_UNSIGNED_SHORT, 1, VM_SCALAR, 1, 1, 1);
  one.write(exam.file("T13D.kes.gz").c_str());
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  CaptureStdout out;
  EXPECT_FALSE(steps.ImaOnT2());
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_EQ(exam.messages.errors[0].rfind("Registration of T13DonFST2 failed: ", 0), 0u) << exam.messages.errors[0];
  EXPECT_FALSE(exists(exam.file("T13DonFST2.trsf")));
  EXPECT_EQ(exam.images.Registered[0], nullptr);
  EXPECT_EQ(exam.messages.open, 0);
}

}  // namespace
