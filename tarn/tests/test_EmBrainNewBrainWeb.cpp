// The partial-volume classification on BrainWeb's anatomy: the brain's
// tissue classes as the needed-files priors carry them (the largest of the
// CSF, GM and WM priors where they add up to at least 204), outside the
// brain air, fat or skull from the BrainWeb PD and T1 images, all made into
// T2, PD and T1 images by the phantom's tissue signal recipe (3 % noise).
// Every brain voxel is then wholly one tissue, so the pure-class means must
// come out as the recipe's tissue signals.  Atlases: the needed-files
// priors.  The 1 mm grid is averaged over 2 x 2 x 2 blocks (2 mm voxels) to
// keep the run short.
#include "tarn/EmBrainNew.h"
#include "tarn/EmMatrix.h"

#include "tools/phantom/Signal.h"

#include "CaptureStdout.h"

#include "vox/Random15.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace phantom;

// The mean of each 2 x 2 x 2 block of an unsigned 8-bit image (a last odd
// layer is dropped).
Volume halve(const vox::Kestrane& image, Grid& grid)
{
  const int nx = static_cast<int>(image.xdim), ny = static_cast<int>(image.ydim), nz = static_cast<int>(image.zdim);
  grid = Grid{nx / 2, ny / 2, nz / 2, 2.0 * image.vx, 2.0 * image.vy, 2.0 * image.vz};
  const uint8_t* v = static_cast<const uint8_t*>(image.data);
  Volume out(grid.size());
  for (int z = 0; z < grid.nz; ++z)
    for (int y = 0; y < grid.ny; ++y)
      for (int x = 0; x < grid.nx; ++x) {
        double sum = 0;
        for (int k = 0; k < 8; ++k)
          sum += v[(static_cast<size_t>(2 * z + (k >> 2)) * static_cast<size_t>(ny) + static_cast<size_t>(2 * y + ((k >> 1) & 1))) *
                       static_cast<size_t>(nx) +
                   static_cast<size_t>(2 * x + (k & 1))];
        out[grid.index(x, y, z)] = static_cast<float>(sum / 8);
      }
  return out;
}

}  // namespace

TEST(EmBrainNewBrainWeb, PureMeansAreTheRecipesTissueSignals)
{
  const char* env = std::getenv("LUMIVEX_NEEDED_FILES");
  if (!env || !*env)
    GTEST_SKIP() << "LUMIVEX_NEEDED_FILES is not set: run scripts/needed-files.sh (./test.sh does) to test on BrainWeb";
  const std::string folder = std::string(env) + "/";
  // atl_T1, atl_PD: the BrainWeb images; atl_csf, atl_gm, atl_wm: the priors.
  const char* names[5] = {"atl_T1", "atl_PD", "atl_csf", "atl_gm", "atl_wm"};
  Grid grid;
  std::array<Volume, 5> v;
  for (int k = 0; k < 5; ++k) {
    vox::Kestrane image((folder + names[k] + ".kes.gz").c_str());
    ASSERT_EQ(image.wordType, vox::WT_UNSIGNED_CHAR) << names[k];
    v[static_cast<size_t>(k)] = halve(image, grid);
  }
  const Volume &t1 = v[0], &pd = v[1], &csfPrior = v[2], &gmPrior = v[3], &wmPrior = v[4];

  Mask labels(grid.size(), ClassNone);
  size_t count[4] = {};
  for (size_t i = 0; i < grid.size(); ++i) {
    if (csfPrior[i] + gmPrior[i] + wmPrior[i] < 204) continue;
    labels[i] = csfPrior[i] >= gmPrior[i] && csfPrior[i] >= wmPrior[i] ? ClassCsf
                : gmPrior[i] >= wmPrior[i]                            ? ClassGm
                                                                       : ClassWm;
    ++count[labels[i]];
  }
  // A brain of about 1.7 litres at 8 mm^3 a voxel, every tissue well present.
  ASSERT_GT(count[ClassCsf] + count[ClassGm] + count[ClassWm], 150000u);
  for (int c : {ClassCsf, ClassGm, ClassWm}) ASSERT_GT(count[c], 5000u) << c;

  const TissueFractions fractions = classFractions(grid, labels, t1, pd);
  SignalOptions options;
  options.noiseSigma = 30.0;  // 3 % of white matter
  options.seed = 7;
  const Sequence sequences[3] = {sequenceT2(), sequencePD(), sequenceT1()};
  std::array<std::array<double, kTissueCount>, 3> tables;
  std::unique_ptr<vox::Kestrane> images[3];
  for (int k = 0; k < 3; ++k) {
    tables[static_cast<size_t>(k)] = signalTable(sequences[k]);
    options.sequenceId = static_cast<uint64_t>(k);
    images[k] = toKestrane(grid, synthesize(fractions, tables[static_cast<size_t>(k)], options), vox::WT_UNSIGNED_SHORT);
  }
  auto prior = [&](const Volume& p) {
    std::vector<uint8_t> b(p.size());
    for (size_t i = 0; i < p.size(); ++i) b[i] = static_cast<uint8_t>(std::lround(p[i]));
    return toKestrane(grid, b);
  };
  auto gm = prior(gmPrior), wm = prior(wmPrior), csf = prior(csfPrior);
  std::vector<uint8_t> brain(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) brain[i] = labels[i] != ClassNone;
  auto mask = toKestrane(grid, brain);

  vox::Random15::useFixedSeed(3u);
  {
    CaptureStdout quiet;
    // Images in the order T1, T2, PD: classified as T2, PD, T1.
    tarn::runEmBrainNew(gm.get(), wm.get(), csf.get(), images[2].get(), images[0].get(), images[1].get(),
                        mask.get(), "B_", "./", 2);
  }
  vox::Random15::useClockSeed();
  tarn::EmMatrix means;
  means.load("B_meansPure.txt");
  ASSERT_EQ(means.rows(), 4);
  ASSERT_EQ(means.columns(), 3);
  // The CSF class is the pure class after WM with the brighter T2.
  const int csfRow = means(3, 0) > means(2, 0) ? 3 : 2;
  const char* sequenceNames[3] = {"T2", "PD", "T1"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(sequenceNames[k]);
    const auto& table = tables[static_cast<size_t>(k)];
    EXPECT_NEAR(means(0, k), table[Gm], 0.05 * table[Gm]);
    EXPECT_NEAR(means(1, k), table[Wm], 0.05 * table[Wm]);
    EXPECT_NEAR(means(csfRow, k), table[Csf], 0.05 * table[Csf]);
  }
}
