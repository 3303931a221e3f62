// The two classification passes, the bias correction and the tissue maps on
// a phantom exam: the files each step leaves, the maps' values per class,
// the reuse of stored results, and a chain stopped by a missing sequence.
#include "StepsPhantom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace stepstest;

const char* const ClassNames[9] = {"GM", "WM", "CSF", "PVE_0", "PVE_1", "PVE_2", "PVE_3", "PVE_4", "PVE_5"};
const char* const Parameters[6] = {"meansPure.txt", "covariancesPure.txt", "priorPure.txt",
                                   "meansPVE.txt",  "covariancesPVE.txt",  "priorPVE.txt"};
const char* const Outliers[12] = {"CSF.kes.gz",   "GM.kes.gz",    "WM.kes.gz",    "PVE.kes.gz",
                                  "PVE_0.kes.gz", "PVE_1.kes.gz", "PVE_2.kes.gz", "PVE_3.kes.gz",
                                  "PVE_4.kes.gz", "PVE_5.kes.gz", "Light_bin.kes.gz", "Dark_bin.kes.gz"};

std::vector<std::string> passOneDeleted()
{
  std::vector<std::string> names;
  for (const char* c : ClassNames) names.push_back(std::string("EM1_") + c + "_bin.kes.gz");
  for (const char* c : ClassNames) names.push_back(std::string("EM1_") + c + ".kes.gz");
  names.push_back("MASK_EQUAL_bin.kes.gz");
  names.push_back("EM1_PVE.kes.gz");
  return names;
}

// Every voxel of the maps against the class masks held in Results 1 to 9.
void expectMapsOfTheMasks(const ExamFolder& exam)
{
  const vox::Kestrane gm(TclString(exam.file("FST2_GM7.kes.gz").c_str()));
  const vox::Kestrane csf(TclString(exam.file("FST2_CSF7.kes.gz").c_str()));
  ASSERT_EQ(gm.wordType, vox::WT_FLOAT);
  ASSERT_EQ(csf.wordType, vox::WT_FLOAT);
  const float* g = static_cast<const float*>(gm.data);
  const float* c = static_cast<const float*>(csf.data);
  // Expected (GM, CSF) per class index 0..8, and 0, 0 for no class.
  const double weights[9][2] = {{1, 0},         {0, 0},         {0, 1},         {6 / 7.0, 1 / 7.0}, {5 / 7.0, 2 / 7.0},
                                {4 / 7.0, 3 / 7.0}, {3 / 7.0, 4 / 7.0}, {2 / 7.0, 5 / 7.0}, {1 / 7.0, 6 / 7.0}};
  size_t seen[10] = {};
  for (size_t i = 0; i < gm.voxelCount(); ++i) {
    int cls = -1;
    for (int k = 0; k < 9; ++k)
      if (static_cast<const uint8_t*>(exam.images.Results[k + 1]->data)[i]) cls = k;
    const double eg = cls < 0 ? 0.0 : weights[cls][0], ec = cls < 0 ? 0.0 : weights[cls][1];
    ASSERT_NEAR(g[i], eg, 1e-6) << "voxel " << i << " class " << cls;
    ASSERT_NEAR(c[i], ec, 1e-6) << "voxel " << i << " class " << cls;
    ASSERT_LE(g[i] + c[i], 1.0 + 1e-6);
    ++seen[cls + 1];
  }
  // The phantom shows every class.
  for (int k = 0; k < 10; ++k) EXPECT_GT(seen[k], 0u) << "class " << k - 1;
}

// "Unbias Sequences", then "Brain segmentation" on the same exam: pass 2
// runs although the pass-1 masks are held, and a processed exam is reused.
TEST(StepsClassification, UnbiasThenBrainSegmentation)
{
  ExamFolder exam;
  exam.writePhantom();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages, &exam.pulses);
    CaptureStdout out;
    ASSERT_TRUE(steps.Unbias()) << (exam.messages.errors.empty() ? "" : exam.messages.errors[0]);
    EXPECT_EQ(exam.images.ResultsPass, 1);
    for (const char* name : {"T13DonFST2", "FST2", "FSDP"}) {
      EXPECT_TRUE(exists(exam.file(std::string(name) + "_FIELD.kes.gz"))) << name;
      EXPECT_TRUE(exists(exam.file(std::string(name) + "_unbias.kes.gz"))) << name;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(exam.images.Unbiased[k]->wordType, vox::WT_UNSIGNED_SHORT);

    ASSERT_TRUE(steps.Seg()) << (exam.messages.errors.empty() ? "" : exam.messages.errors[0]);
    EXPECT_NE(out.text().find("wxAutomaticLesionsSegmentorInteractor::SecondSeg()"), std::string::npos);
  }
  EXPECT_TRUE(exam.messages.errors.empty());
  EXPECT_EQ(exam.messages.open, 0);
  EXPECT_EQ(exam.images.ResultsPass, 2);

  for (const char* p : Parameters) EXPECT_TRUE(exists(exam.file(std::string("EM2_") + p))) << p;
  for (const char* o : Outliers) EXPECT_TRUE(exists(exam.file(std::string("EM2_") + o))) << o;
  for (const char* c : ClassNames) EXPECT_TRUE(exists(exam.file(std::string("EM2_") + c + "_bin.kes.gz"))) << c;
  for (const char* name : {"MASK_EQUAL_bin.kes.gz", "FST2_GM7.kes.gz", "FST2_CSF7.kes.gz", "rvatlgm.kes.gz",
                           "rvatlwm.kes.gz", "rvatlcsf.kes.gz", "rvim1.kes.gz", "rvim2.kes.gz", "rvim3.kes.gz",
                           "rvmask.kes.gz", "EM1_Light_bin.kes.gz", "EM1_Dark_bin.kes.gz"})
    EXPECT_TRUE(exists(exam.file(name))) << name;
  for (const char* p : Parameters) EXPECT_TRUE(exists(exam.file(std::string("EM1_") + p))) << p;
  for (const std::string& name : passOneDeleted())
    if (name != "MASK_EQUAL_bin.kes.gz") {
      EXPECT_FALSE(exists(exam.file(name))) << name;
    }
  expectMapsOfTheMasks(exam);

  // Held masks: nothing runs, no dialog.
  exam.messages.dialogs.clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    EXPECT_TRUE(steps.Seg());
  }
  EXPECT_TRUE(exam.messages.dialogs.empty());

  // One outlier image gone: all twelve are made again from the stored
  // parameters, which stay as they are.
  std::map<std::string, long long> parameters;
  for (const char* p : Parameters) parameters[p] = modified(exam.file(std::string("EM2_") + p));
  const long long light = modified(exam.file("EM2_Light_bin.kes.gz"));
  std::remove(exam.file("EM2_WM.kes.gz").c_str());
  exam.images.Clear();
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    ASSERT_TRUE(steps.Seg());
    EXPECT_EQ(out.text().find("Registering started"), std::string::npos);
  }
  EXPECT_TRUE(exists(exam.file("EM2_WM.kes.gz")));
  EXPECT_NE(modified(exam.file("EM2_Light_bin.kes.gz")), light);
  for (const auto& [name, time] : parameters) EXPECT_EQ(modified(exam.file(std::string("EM2_") + name)), time) << name;
  EXPECT_EQ(exam.images.ResultsPass, 2);
  expectMapsOfTheMasks(exam);
}

TEST(StepsClassification, AMissingT1StopsTheBiasCorrectionBeforeAnyCorrection)
{
  ExamFolder exam;
  exam.writePhantom();
  std::remove(exam.file("T13D.kes.gz").c_str());
  LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
  CaptureStdout out;
  EXPECT_FALSE(steps.Unbias());
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_NE(exam.messages.errors[0].find("The T1 sequence"), std::string::npos);
  EXPECT_EQ(exam.messages.open, 0);
  for (const char* name : {"T13DonFST2_FIELD.kes.gz", "FST2_FIELD.kes.gz", "EM1_meansPure.txt"})
    EXPECT_FALSE(exists(exam.file(name))) << name;
  // Pass 2 stops with it, writing nothing of its own.
  EXPECT_FALSE(steps.Seg());
  EXPECT_FALSE(exists(exam.file("EM2_meansPure.txt")));
  EXPECT_EQ(exam.messages.open, 0);
}

// Stored corrected images are loaded, not recomputed; one that cannot be
// read is named on the standard output and the step makes all three again
// at once (here it stops at the missing T2 it needs), its record removed.
TEST(StepsClassification, StoredCorrectedImagesAreLoaded)
{
  ExamFolder exam;
  vox::Kestrane image(6, 6, 6, vox::WT_FLOAT, 1, VM_SCALAR, 1, 1, 1);
  for (const char* name : {"FST2_unbias", "FSDP_unbias", "T13DonFST2_unbias"})
    image.write(exam.file(std::string(name) + ".kes.gz").c_str());
  exam.record(als::RecordedStep::Unbias);
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    EXPECT_TRUE(steps.Unbias());
  }
  EXPECT_TRUE(exam.messages.dialogs.empty());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(exam.images.Unbiased[k]->wordType, vox::WT_UNSIGNED_SHORT);

  exam.images.Clear();
  std::ofstream(exam.file("FST2_unbias.kes.gz"), std::ios::trunc) << "#KESTRANE-4#{\nXDIM=";
  {
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    EXPECT_FALSE(steps.Unbias());
    EXPECT_NE(out.text().find("The stored result " + exam.file("FST2_unbias.kes.gz") + " cannot be read"),
              std::string::npos)
        << out.text();
  }
  ASSERT_EQ(exam.messages.errors.size(), 1u);
  EXPECT_NE(exam.messages.errors[0].find("The T2 sequence"), std::string::npos) << exam.messages.errors[0];
  EXPECT_EQ(exam.images.Unbiased[1], nullptr);
  EXPECT_FALSE(exists(als::SourcesOf(als::RecordedStep::Unbias, exam.config.GetImagePrefix(),
                                     exam.config.GetNeededFilesPath())
                          .record));
}

}  // namespace

// Class images that cannot be binarised together stop either pass with its
// reason: no mask file is written, and masks of the other pass still held
// are not saved as this pass's.
TEST(StepsClassification, UnfitClassImagesStopTheBinarisation)
{
  struct Case {
    const char* name;
    int pass;
    const char* spoilt;  // the class image of another size
    unsigned x, y, z;    // its size; the others are 4 x 4 x 4
    const char* reason;  // after the spoilt image's file name
    const char* other;   // the class image the reason names, if any
  };
  const Case cases[] = {
      {"pass 1, a class wider than the first", 1, "PVE_3", 5, 4, 4, "does not share the size of", "GM"},
      {"pass 2 over held pass-1 masks, a class shallower than the first", 2, "PVE_5", 4, 4, 3,
       "does not share the size of", "GM"},
      {"pass 1, the first class with an axis above 65535", 1, "GM", 4, 65536, 1,
       "has an axis of more than 65535 voxels", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExamFolder exam;
    const std::string tag = c.pass == 1 ? "EM1_" : "EM2_";
    for (const char* name : ClassNames) {
      const bool spoilt = std::string(name) == c.spoilt;
      vox::Kestrane image(spoilt ? c.x : 4, spoilt ? c.y : 4, spoilt ? c.z : 4, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR,
                          1, 1, 1);
      image.write(exam.file(tag + name + ".kes.gz").c_str());
    }
    if (c.pass == 2) {
      vox::Kestrane mask(4, 4, 4, vox::WT_UNSIGNED_CHAR, 1, VM_SCALAR, 1, 1, 1);
      for (int slot = 1; slot <= 10; ++slot) exam.images.Results.setCopy(mask, slot);
      exam.images.ResultsPass = 1;
    }
    LesionsSegmentorSteps steps(exam.config, exam.images, exam.messages);
    CaptureStdout out;
    EXPECT_FALSE(c.pass == 1 ? steps.FirstBin() : steps.SecondBin());
    ASSERT_EQ(exam.messages.errors.size(), 1u);
    const std::string other = c.other ? " " + exam.file(tag + c.other + ".kes.gz") : "";
    EXPECT_EQ(exam.messages.errors[0],
              "Binarisation failed: " + exam.file(tag + c.spoilt + ".kes.gz") + " " + c.reason + other + ".");
    EXPECT_NE(exam.images.ResultsPass, c.pass);
    for (const char* name : ClassNames) EXPECT_FALSE(exists(exam.file(tag + name + "_bin.kes.gz"))) << name;
    EXPECT_FALSE(exists(exam.file("MASK_EQUAL_bin.kes.gz")));
  }
}
