// Registration of every exam date onto the first date's T2, and the
// patient's brain mask, on a phantom database.
#include "modules/BrainAtrophyEvaluator/tests/StepsTestDatabase.h"

#include "blockmatching/TRX_Matrix.h"
#include "tools/phantom/Head.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

using namespace stepstest;

namespace {

const DateOptions kFirst{"20080115", {}, 0.0, phantom::BiasKind::None, 1.0, 0.0, 8.0, 1};
const DateOptions kMoved{"20090220", phantom::RigidMotion{{0.0, 0.0, 5.0}, {4.0, 0.0, 0.0}}, 0.0,
                         phantom::BiasKind::None, 1.0, 0.0, 8.0, 2};

std::array<double, 16> readMatrix(const std::string& name)
{
  TRX_Matrix m{};
  _alloc_mat(&m, 4, 4);
  EXPECT_EQ(_read_mat(name.c_str(), &m), 1) << name;
  std::array<double, 16> values{};
  for (int i = 0; i < 16; ++i) values[static_cast<size_t>(i)] = m.data[i];
  _free_mat(&m);
  return values;
}

std::array<double, 3> apply(const std::array<double, 16>& m, const std::array<double, 3>& p)
{
  std::array<double, 3> q{};
  for (int r = 0; r < 3; ++r)
    q[static_cast<size_t>(r)] = m[static_cast<size_t>(4 * r)] * p[0] + m[static_cast<size_t>(4 * r + 1)] * p[1] +
                                m[static_cast<size_t>(4 * r + 2)] * p[2] + m[static_cast<size_t>(4 * r + 3)];
  return q;
}

}  // namespace

TEST(StepsRegistration, EveryDateOntoTheFirstThenReused)
{
  Database db({kFirst, kMoved});
  {
    CaptureStdout out;
    ASSERT_TRUE(db.steps.RegOnT2Tool());
    EXPECT_EQ(out.count("Ref date!"), 1u);
    EXPECT_EQ(out.count("Transformation matrix for registration on FST2 of the first date have been created"), 1u);
  }
  EXPECT_TRUE(db.config.ImageSetAvailable[1]);
  EXPECT_EQ(db.config.GetExamDate(), kMoved.date);  // left at the last date
  EXPECT_TRUE(exists(db.prefix(0) + "T13DonFST2_BAE.trsf"));
  EXPECT_FALSE(exists(db.prefix(0) + "FST2rigT0.trsf"));
  ASSERT_TRUE(exists(db.prefix(1) + "FST2rigT0.trsf"));

  // The matrix maps a voxel of the first FST2 onto the voxel of the moved
  // FST2 showing the same anatomy: the inverse of the phantom's motion.
  const std::array<double, 16> found = readMatrix(db.prefix(1) + "FST2rigT0.trsf");
  const std::array<double, 16>& motion = db.exams[1].motionMatrix;  // moved mm -> original mm
  const double s[3] = {kGrid.vx, kGrid.vy, kGrid.vz};
  // On this coarse phantom (4 mm voxels) the block matching recovers the
  // motion only in part: the matrix must turn the right way and bring every
  // corner closer to its place than no registration does.
  for (int corner = 0; corner < 8; ++corner) {
    const std::array<double, 3> p{(corner & 1) ? kGrid.nx - 1.0 : 0.0, (corner & 2) ? kGrid.ny - 1.0 : 0.0,
                                  (corner & 4) ? kGrid.nz - 1.0 : 0.0};
    auto error = [&](const std::array<double, 3>& q) {
      // The moved voxel q shows the original point motion(q).
      const std::array<double, 3> back = apply(motion, {q[0] * s[0], q[1] * s[1], q[2] * s[2]});
      double sum = 0;
      for (int a = 0; a < 3; ++a) sum += std::pow(back[static_cast<size_t>(a)] / s[a] - p[static_cast<size_t>(a)], 2);
      return std::sqrt(sum);
    };
    EXPECT_LT(error(apply(found, p)), error(p)) << "corner " << corner;
  }
  const double angle = std::atan2(found[4], found[0]) * 180.0 / M_PI;
  const double applied = std::atan2(-motion[4], motion[0]) * 180.0 / M_PI;  // the inverse motion's angle
  EXPECT_GT(angle * applied, 0.0);
  EXPECT_LE(std::fabs(angle), std::fabs(applied) + 1.0);
  std::cout << "rotation found " << angle << " of " << applied << " degrees" << std::endl;

  EXPECT_TRUE(db.steps.Checkmatrices());
  const long long kept = modificationTime(db.prefix(1) + "FST2rigT0.trsf");
  {
    CaptureStdout out;
    ASSERT_TRUE(db.steps.ImaOnT2());
    EXPECT_EQ(out.count("File avalaible : "), 3u);
    EXPECT_EQ(out.count("wxBrainAtrophyEvaluatorInteractor::RegisterImageFiles()"), 0u);
  }
  // One date's T1 matrix gone: only that one is registered again.
  std::remove((db.prefix(1) + "T13DonFST2_BAE.trsf").c_str());
  EXPECT_FALSE(db.steps.Checkmatrices());
  {
    CaptureStdout out;
    ASSERT_TRUE(db.steps.ImaOnT2());
    EXPECT_EQ(out.count("wxBrainAtrophyEvaluatorInteractor::RegisterImageFiles()"), 1u);
  }
  EXPECT_TRUE(exists(db.prefix(1) + "T13DonFST2_BAE.trsf"));
  EXPECT_EQ(modificationTime(db.prefix(1) + "FST2rigT0.trsf"), kept);
  // The dialog: range 2 n, ending at its range.
  const RecordingDisplay::Dialog* dialog = db.display.find("Sequences registration on T2");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->range, 4);
  EXPECT_EQ(dialog->positions, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(dialog->closed);
}

// The matrix of a later date onto the first names the first date's T2 from
// its own folder: the database folder moved or renamed whole, or a T2
// given another mode, keeps every matrix in use.
TEST(StepsRegistration, AMovedDatabaseOrAChmodKeepsTheMatrices)
{
  Database db({kFirst, kMoved});
  ASSERT_TRUE(db.steps.RegOnT2Tool());
  ASSERT_TRUE(db.steps.Checkmatrices());
  std::filesystem::permissions(db.prefix(0) + "FST2.kes.gz",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(db.steps.Checkmatrices());

  const std::string moved = db.root + "moved/";
  std::filesystem::remove_all(moved);
  std::filesystem::rename(db.database, moved);
  db.config.GetDatabasePaths().SetDatabasePath(moved);
  EXPECT_TRUE(db.steps.Checkmatrices());
  CaptureStdout out;
  ASSERT_TRUE(db.steps.ImaOnT2());
  EXPECT_EQ(out.count("wxBrainAtrophyEvaluatorInteractor::RegisterImageFiles()"), 0u);
}

TEST(StepsRegistration, EmptyListAndMissingSequence)
{
  {
    Database db({});
    EXPECT_TRUE(db.steps.ImaOnT2());
    EXPECT_TRUE(db.steps.Checkmatrices());
    ASSERT_EQ(db.display.dialogs.size(), 1u);
    EXPECT_EQ(db.display.dialogs[0].range, 1);  // a range of 0 becomes 1
  }
  Database db({kFirst, kMoved});
  std::remove((db.prefix(1) + "T13D.kes.gz").c_str());
  CaptureStdout out;
  EXPECT_FALSE(db.steps.RegOnT2Tool());
  EXPECT_NE(out.text().find(db.prefix(1) + "T13D.kes.gz"), std::string::npos);  // the log names the file
  EXPECT_EQ(out.count("Error: enable to creat transformation matrix"), 1u);
  EXPECT_FALSE(exists(db.prefix(1) + "T13DonFST2_BAE.trsf"));
  EXPECT_TRUE(exists(db.prefix(1) + "FST2rigT0.trsf"));  // the other registration of the date went on
  EXPECT_FALSE(db.config.ImageSetAvailable[1]);
  EXPECT_FALSE(db.steps.Checkmatrices());
}

TEST(StepsRegistration, SkullStrippingMakesTheBrainMaskOnce)
{
  // Finer voxels than the other tests: the overlap is counted on the brain's edge.
  const phantom::Grid kGrid{56, 66, 50, 2.9, 2.9, 3.2};
  Database db({kFirst, kMoved}, kGrid);
  ASSERT_TRUE(db.steps.MaskTool());
  EXPECT_TRUE(db.config.ImageSetAvailable[2]);
  const std::string maskName = db.prefix(0) + "MASKonFST2_BAE.kes.gz";
  ASSERT_TRUE(exists(maskName));
  EXPECT_TRUE(exists(db.prefix(0) + "atlases.trsf"));
  EXPECT_FALSE(exists(db.prefix(1) + "MASKonFST2_BAE.kes.gz"));
  const auto mask = readImage(maskName);
  EXPECT_EQ(mask->wordType, vox::WT_UNSIGNED_CHAR);
  ASSERT_EQ(mask->xdim, static_cast<uint32_t>(kGrid.nx));
  ASSERT_EQ(mask->ydim, static_cast<uint32_t>(kGrid.ny));
  ASSERT_EQ(mask->zdim, static_cast<uint32_t>(kGrid.nz));
  EXPECT_FLOAT_EQ(mask->vz, static_cast<float>(kGrid.vz));
  const uint8_t* v = static_cast<const uint8_t*>(mask->data);
  for (size_t i = 0; i < kGrid.size(); ++i) ASSERT_LE(v[i], 1) << i;
  const phantom::HeadClasses classes = phantom::headClasses(db.exams[0].fractions);
  std::vector<bool> brain(kGrid.size());
  for (size_t i = 0; i < brain.size(); ++i) brain[i] = classes.brain[i] != 0;
  EXPECT_GE(dice(*mask, brain), 0.95);

  // The dialogs: atlas loading 16 .. 100, the atlas registration 0 .. 3
  // inside the skull stripping 0 .. 10.
  const RecordingDisplay::Dialog* loading = db.display.find("Loading atlases...");
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->positions, (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
  const RecordingDisplay::Dialog* stripping = db.display.find("Skull-stripping in progress");
  ASSERT_NE(stripping, nullptr);
  EXPECT_EQ(stripping->range, 10);
  EXPECT_EQ(stripping->positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const RecordingDisplay::Dialog* atlas = db.display.find("Atlases registration on T2...");
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->positions, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(db.display.open.empty());
  EXPECT_EQ(db.data.AtlasSet.image(0), nullptr);
  EXPECT_EQ(db.data.TissueAtlasSet.image(0), nullptr);

  // Found again: nothing read, no dialog.
  const size_t dialogs = db.display.dialogs.size();
  const long long kept = modificationTime(maskName);
  CaptureStdout out;
  EXPECT_TRUE(db.steps.MaskTool());
  EXPECT_EQ(out.count("Mask has been created."), 1u);
  EXPECT_EQ(db.display.dialogs.size(), dialogs);
  EXPECT_EQ(modificationTime(maskName), kept);
}

TEST(StepsRegistration, MissingAtlasShowsTheBoxAndWritesNoMask)
{
  Database db({kFirst});
  std::remove((db.needed + "atl_csf.kes.gz").c_str());
  CaptureStdout out;
  EXPECT_FALSE(db.steps.MaskTool());
  ASSERT_EQ(db.messages.errors.size(), 1u);
  EXPECT_EQ(db.messages.errors[0], db.needed + "atl_csf.kes.gz does not exist please check the Needed Files Path");
  EXPECT_EQ(out.count("Error: Enable to creat the Brain Mask."), 1u);
  for (int k = 0; k < 3; ++k) EXPECT_NE(db.data.AtlasSet.image(k), nullptr) << k;
  EXPECT_EQ(db.data.AtlasSet.image(3), nullptr);
  EXPECT_FALSE(exists(db.prefix(0) + "MASKonFST2_BAE.kes.gz"));
  EXPECT_FALSE(db.config.ImageSetAvailable[2]);
  EXPECT_TRUE(db.display.open.empty());  // the dialog went before the box

  // A needed-files folder without its final separator: the first atlas is missing.
  std::string folder = db.needed;
  folder.pop_back();
  db.config.GetDatabasePaths().SetNeededFilesPath(folder);
  db.messages.errors.clear();
  EXPECT_FALSE(db.steps.MaskCreation());
  ASSERT_EQ(db.messages.errors.size(), 1u);
  EXPECT_EQ(db.messages.errors[0], folder + "atl_PD.kes.gz does not exist please check the Needed Files Path");
}

TEST(StepsRegistration, LoadingAtlasOriSlotRules)
{
  Database db({kFirst});
  db.data.AtlasSet.allocate(5);
  EXPECT_FALSE(db.steps.LoadingAtlasOri());  // five slots, one empty: false, no box
  EXPECT_TRUE(db.messages.errors.empty());
  EXPECT_TRUE(db.display.dialogs.empty());
  db.data.AtlasSet.allocate(6);
  ASSERT_TRUE(db.steps.LoadingAtlasOri());
  EXPECT_EQ(db.data.AtlasSet.image(5)->wordType, vox::WT_UNSIGNED_CHAR);
  const size_t dialogs = db.display.dialogs.size();
  EXPECT_TRUE(db.steps.LoadingAtlasOri());  // all six filled: nothing read
  EXPECT_EQ(db.display.dialogs.size(), dialogs);
}

TEST(StepsRegistration, UnusableGridsWriteNoMask)
{
  // FSDP on another grid than FST2: the EM refuses its inputs.
  Database db({kFirst});
  phantom::Grid other = kGrid;
  other.nx -= 4;
  phantom::toKestrane(other, phantom::Volume(other.size(), 500.0f), vox::WT_UNSIGNED_SHORT)
      ->write((db.prefix(0) + "FSDP.kes.gz").c_str());
  ASSERT_TRUE(db.steps.ImaOnT2());
  // A damaged atlas transformation is reported, not used.
  std::ofstream(db.prefix(0) + "atlases.trsf") << "(\nO8\n1 0 0\n";
  CaptureStdout out;
  EXPECT_FALSE(db.steps.MaskTool());
  EXPECT_FALSE(exists(db.prefix(0) + "MASKonFST2_BAE.kes.gz"));
  EXPECT_EQ(out.count("Error: Enable to creat the Brain Mask."), 1u);
  EXPECT_NE(out.text().find("atlases.trsf"), std::string::npos);
}
