/*
 * Runs the atlas maker on a small synthetic head and, where they are present, checks the real
 * atlases and sources. FakeSources makes the images in the output's layout, writeSources stores
 * them mirrored as source files, and makeNeededFiles must bring back the same bytes, so a wrong
 * flip or stride shows as a plain inequality. A table of unfit sources checks the error messages.
 * The tests on real data skip themselves when the environment variable or the cached files are
 * absent, so a passing run may not have covered them.
 */
#include "tools/needed-files/NeededFiles.h"

#include "tools/phantom/Signal.h"

#include "vox/Kestrane.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace neededfiles;
using phantom::Grid;

namespace {

using ByteImage = itk::Image<unsigned char, 3>;

// A small head standing in for the sources: images in the views' layout,
// written as the packages store them (i toward the right, j anterior).
struct FakeSources {
  // The three sizes differ, so mixing up two axes changes the dimensions or the voxel order. The
  // grid is declared first and is therefore ready when the constructor body uses it.
  Grid grid{40, 48, 36, 1.0, 1.0, 1.0};
  std::vector<uint8_t> t1, t2, pd, brain;  // in the views' layout

  FakeSources()
  {
    const phantom::TissueFractions f = phantom::analyticHead(grid);
    const phantom::Sequence sequences[3] = {phantom::sequenceT1(), phantom::sequenceT2(), phantom::sequencePD()};
    std::vector<uint8_t>* out[3] = {&t1, &t2, &pd};
    for (int k = 0; k < 3; ++k) {
      const phantom::Volume v = phantom::synthesize(f, phantom::signalTable(sequences[k]));
      out[k]->resize(v.size());
      // Scales the signal into a byte: 1200 becomes 100, and 3100 would give 258 and is held at
      // 255. Whole values from 0 to 255 are what readSources accepts.
      for (std::size_t i = 0; i < v.size(); ++i) (*out[k])[i] = static_cast<uint8_t>(std::min(255.0, std::floor(v[i] / 12.0)));
    }
    brain = phantom::headClasses(f).brain;
  }
};

// Writes `values` (views' layout, nz slices) into a file of `slices` slices
// whose axes are mirrored where `flip` says, with that direction in its header.
void writeSource(const std::string& name, const Grid& g, const std::vector<uint8_t>& values, int slices,
                 std::array<bool, 3> flip, bool directionInHeader, double spacing = 1.0)
{
  auto image = ByteImage::New();
  ByteImage::SizeType size = {{static_cast<itk::SizeValueType>(g.nx), static_cast<itk::SizeValueType>(g.ny),
                               static_cast<itk::SizeValueType>(slices)}};
  image->SetRegions(size);
  // The argument zero-fills the buffer, so slices beyond g.nz hold 0 and would show up if they
  // were ever read.
  image->Allocate(true);
  ByteImage::SpacingType s;
  s.Fill(spacing);
  image->SetSpacing(s);
  ByteImage::DirectionType d;
  d.SetIdentity();
  // Without the direction the voxels are still mirrored but the header says identity. That is the
  // case in which readSources must take the orientation from ch2 and not from the file itself.
  if (directionInHeader)
    for (unsigned a = 0; a < 3; ++a) d(a, a) = flip[a] ? -1.0 : 1.0;
  image->SetDirection(d);
  unsigned char* p = image->GetBufferPointer();
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        // The inverse of the mapping in reoriented(): z is mirrored within g.nz and not within
        // `slices`, so the extra slice stays at the end.
        const int fx = flip[0] ? g.nx - 1 - x : x, fy = flip[1] ? g.ny - 1 - y : y, fz = flip[2] ? g.nz - 1 - z : z;
        p[(static_cast<std::size_t>(fz) * g.ny + fy) * g.nx + fx] = values[g.index(x, y, z)];
      }
  auto writer = itk::ImageFileWriter<ByteImage>::New();
  writer->SetInput(image);
  writer->SetFileName(name);
  writer->Update();
}

Sources writeSources(const FakeSources& s, std::array<bool, 3> flip, const std::string& prefix = "")
{
  std::vector<uint8_t> brainT1(s.t1.size());
  // The mask is read back as "greater than 0", so a brain voxel whose T1 value is 0 is raised to 1
  // to stay in it.
  for (std::size_t i = 0; i < s.t1.size(); ++i) brainT1[i] = s.brain[i] ? std::max<uint8_t>(1, s.t1[i]) : 0;
  Sources names{prefix + "ch2.nii.gz", prefix + "ch2bet.nii.gz", prefix + "t1.mha", prefix + "t2.mha", prefix + "pd.mha"};
  // The two Colin27 files get one slice more than the BrainWeb files, 37 against 36, which makes
  // the output grid's source visible.
  writeSource(names.ch2, s.grid, s.t1, s.grid.nz + 1, flip, true);
  writeSource(names.ch2bet, s.grid, brainT1, s.grid.nz + 1, flip, true);
  // The BrainWeb headers carry no orientation worth reading.
  writeSource(names.t1, s.grid, s.t1, s.grid.nz, flip, false);
  writeSource(names.t2, s.grid, s.t2, s.grid.nz, flip, false);
  writeSource(names.pd, s.grid, s.pd, s.grid.nz, flip, false);
  return names;
}

std::vector<uint8_t> bytesOf(const vox::Kestrane& k)
{
  // The cast is unchecked: the caller must have made sure that the word type is unsigned char.
  const auto* p = static_cast<const uint8_t*>(k.data);
  return std::vector<uint8_t>(p, p + k.voxelCount());
}

std::string fileText(const std::string& name)
{
  // A file that cannot be opened gives an empty string, and the searches in it then fail.
  std::ifstream in(name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::unique_ptr<vox::Kestrane> readAtlas(const std::string& folder, const char* name)
{
  return std::make_unique<vox::Kestrane>(TclString((folder + "/" + name + ".kes.gz").c_str()));
}

// The six atlases of a folder, checked for word type, grid and voxel size.
std::array<std::vector<uint8_t>, 6> readAtlases(const std::string& folder, const Grid& g)
{
  // An image of the wrong type or size stays empty, so bytesOf never reads it and a later
  // comparison fails. The checks are EXPECT because ASSERT returns without a value, which does not
  // compile in a function that returns one.
  std::array<std::vector<uint8_t>, 6> images;
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(kAtlasNames[k]);
    const auto atlas = readAtlas(folder, kAtlasNames[k]);
    EXPECT_EQ(vox::WT_UNSIGNED_CHAR, atlas->wordType);
    EXPECT_EQ(static_cast<unsigned>(g.nx), atlas->xdim);
    EXPECT_EQ(static_cast<unsigned>(g.ny), atlas->ydim);
    EXPECT_EQ(static_cast<unsigned>(g.nz), atlas->zdim);
    EXPECT_FLOAT_EQ(1.0f, atlas->vx);
    EXPECT_FLOAT_EQ(1.0f, atlas->vy);
    EXPECT_FLOAT_EQ(1.0f, atlas->vz);
    if (atlas->wordType == vox::WT_UNSIGNED_CHAR && atlas->voxelCount() == g.size()) images[static_cast<std::size_t>(k)] = bytesOf(*atlas);
  }
  return images;
}

}  // namespace

TEST(MakeNeededFiles, WritesSixByteAtlasesInTheViewsLayoutWhateverTheSourceAxes)
{
  const FakeSources fake;
  struct Row {
    const char* name;
    std::array<bool, 3> flip;
  };
  // Mirrored and unmirrored sources must lead to the same atlases. Only the reported flips differ
  // between the rows.
  const Row rows[] = {{"right-anterior sources", {true, true, false}}, {"left-posterior sources", {false, false, false}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string folder = std::string(lumivex_test::scratchFolder());
    const Sources sources = writeSources(fake, r.flip, folder + "/");
    const Summary summary = makeNeededFiles(sources, folder, {"# test", "recipe: test 1"});
    EXPECT_EQ(r.flip, summary.flipped);
    EXPECT_EQ(fake.grid, summary.grid);

    // The grid is the BrainWeb slices', not the reference's.
    const std::array<std::vector<uint8_t>, 6> atlases = readAtlases(folder, fake.grid);
    // Exact equality: the mirroring in writeSource and the one in readSources cancel, and the grey
    // values pass through unscaled.
    EXPECT_EQ(fake.pd, atlases[0]);
    EXPECT_EQ(fake.t2, atlases[1]);
    EXPECT_EQ(fake.t1, atlases[2]);
    // Points at the last three atlases, so that indices 0, 1 and 2 are csf, gm and wm.
    const std::vector<uint8_t>* priors = &atlases[3];
    for (std::size_t i = 0; i < fake.grid.size(); ++i) {
      const int sum = priors[0][i] + priors[1][i] + priors[2][i];
      ASSERT_LE(sum, 255);
      if (fake.brain[i]) {
        ASSERT_GE(sum, 128);
      }
    }
    const std::string manifest = fileText(folder + "/MANIFEST.txt");
    // Position 0 means that the manifest begins with the caller's lines, each ended by a newline,
    // and goes on with the grid.
    EXPECT_EQ(0u, manifest.find("# test\nrecipe: test 1\ngrid: 40x48x36"));
    EXPECT_NE(std::string::npos, manifest.find("classes: 3-class k-means"));
    EXPECT_NE(std::string::npos, manifest.find("credits: the BrainWeb"));
  }
}

TEST(MakeNeededFiles, RefusesSourcesThatDoNotFitWithAMessageNamingThem)
{
  const FakeSources fake;
  const std::string folder = lumivex_test::scratchFolder();
  const Sources good = writeSources(fake, {true, true, false}, folder + "/");
  Grid narrow = fake.grid;
  narrow.nx = 39;
  // 39 columns against the T1's 40. The values are valid bytes, so the size is the one thing wrong
  // with it.
  writeSource(folder + "/narrow.mha", narrow, std::vector<uint8_t>(narrow.size(), 9), narrow.nz, {false, false, false}, false);
  writeSource(folder + "/coarse.nii.gz", fake.grid, fake.t1, fake.grid.nz + 1, {true, true, false}, true, 2.0);
  {
    // An oblique reference.
    auto reader = itk::ImageFileReader<ByteImage>::New();
    reader->SetFileName(good.ch2);
    reader->Update();
    ByteImage::Pointer image = reader->GetOutput();
    ByteImage::DirectionType d;
    d.SetIdentity();
    // A turn by 0.3 radians about z. The matrix remains a valid rotation, but its diagonal of
    // 0.955 is further from 1 than flipsToLps allows.
    d(0, 0) = d(1, 1) = std::cos(0.3);
    d(0, 1) = -std::sin(0.3);
    d(1, 0) = std::sin(0.3);
    image->SetDirection(d);
    auto writer = itk::ImageFileWriter<ByteImage>::New();
    writer->SetInput(image);
    writer->SetFileName(folder + "/oblique.nii.gz");
    writer->Update();
  }
  struct Row {
    const char* name;
    Sources sources;
    const char* message;
  };
  Sources missing = good, narrowT2 = good, coarse = good, oblique = good;
  missing.pd = folder + "/absent.mha";
  narrowT2.t2 = folder + "/narrow.mha";
  // Both Colin27 paths name the coarse file. Its size is right, so the run passes the size checks
  // and stops at the spacing.
  coarse.ch2 = coarse.ch2bet = folder + "/coarse.nii.gz";
  oblique.ch2 = folder + "/oblique.nii.gz";
  const Row rows[] = {
      {"missing file", missing, "cannot read the BrainWeb PD image"},
      {"other size", narrowT2, "differs from the BrainWeb T1's"},
      {"2 mm reference", coarse, "1 mm voxels"},
      {"oblique reference", oblique, "not the patient's axes"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    try {
      // Each row fails inside readSources, before any atlas is written. Only neededfiles::Error is
      // caught, so an ITK exception that got through would fail the test.
      makeNeededFiles(r.sources, folder, {});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(r.message)) << e.what();
    }
  }
}

// The folder scripts/needed-files.sh made from the Debian packages (./test.sh
// exports its path).
TEST(NeededFilesFolder, HoldsTheSixAtlasesOnTheColin27Grid)
{
  const char* env = std::getenv("LUMIVEX_NEEDED_FILES");
  if (!env || !*env)
    GTEST_SKIP() << "LUMIVEX_NEEDED_FILES is not set: run scripts/needed-files.sh (./test.sh does) to test the real atlases";
  const std::string folder = env;
  const Grid g{181, 217, 180, 1.0, 1.0, 1.0};
  const std::array<std::vector<uint8_t>, 6> images = readAtlases(folder, g);
  // readAtlases leaves a mismatched image empty, and the loops below index all six without a
  // bounds check, so this must stop the test first.
  for (const auto& image : images) ASSERT_EQ(g.size(), image.size());
  for (std::size_t i = 0; i < g.size(); ++i) ASSERT_LE(images[3][i] + images[4][i] + images[5][i], 255);
  const std::string manifest = fileText(folder + "/MANIFEST.txt");
  // makeNeededFiles writes no line with "package: " in this form; it has to come from the manifest
  // head passed to the program.
  EXPECT_NE(std::string::npos, manifest.find("package: mricron-data"));
  EXPECT_NE(std::string::npos, manifest.find("package: insighttoolkit5"));

  // Against Colin27 itself, read by ITK from the cache the script filled.
  const Sources cached = cachedSources();
  auto read = [](const std::string& name) {
    auto reader = itk::ImageFileReader<ByteImage>::New();
    reader->SetFileName(name);
    reader->Update();
    return ByteImage::Pointer(reader->GetOutput());
  };
  ByteImage::Pointer ch2, bet;
  try {
    ch2 = read(cached.ch2);
    bet = read(cached.ch2bet);
  } catch (const itk::ExceptionObject&) {
    GTEST_SKIP() << "the Colin27 sources are not in the cache: " << cached.ch2;
  }
  const auto size = ch2->GetLargestPossibleRegion().GetSize();
  // The strides 181 and 217 are fixed in `source` below and rest on these checks. Colin27 has 181
  // slices, one more than the atlases.
  ASSERT_EQ(181u, size[0]);
  ASSERT_EQ(217u, size[1]);
  ASSERT_EQ(181u, size[2]);
  // Colin27 runs toward the right and anterior: the atlases mirror i and j.
  EXPECT_LT(ch2->GetDirection()(0, 0), 0.0);
  EXPECT_LT(ch2->GetDirection()(1, 1), 0.0);
  EXPECT_GT(ch2->GetDirection()(2, 2), 0.0);
  const unsigned char* c = ch2->GetBufferPointer();
  const unsigned char* b = bet->GetBufferPointer();
  // Reads a Colin27 voxel at atlas coordinates. Mirrored, x = 0 reads column 180 and y = 0 reads
  // row 216; z is the same either way.
  auto source = [&](const unsigned char* p, int x, int y, int z, bool mirrored) {
    return p[(static_cast<std::size_t>(z) * 217 + (mirrored ? 216 - y : y)) * 181 + (mirrored ? 180 - x : x)];
  };
  // Running sums for two correlations with atl_T1: index 0 takes Colin27 as stored, index 1
  // mirrored. One pass over the voxels serves both.
  double sxy[2] = {}, sxx[2] = {}, sx[2] = {}, sy = 0, syy = 0;
  const double n = static_cast<double>(g.size());
  for (int z = 0; z < 180; ++z)
    for (int y = 0; y < 217; ++y)
      for (int x = 0; x < 181; ++x) {
        const std::size_t i = g.index(x, y, z);
        const double t1 = images[2][i];
        sy += t1;
        syy += t1 * t1;
        for (int m = 0; m < 2; ++m) {
          const double v = source(c, x, y, z, m == 1);
          sx[m] += v;
          sxx[m] += v * v;
          sxy[m] += v * t1;
        }
        if (source(b, x, y, z, true) > 0) {
          ASSERT_GE(images[3][i] + images[4][i] + images[5][i], 128) << x << "," << y << "," << z;
        }
      }
  double r[2];
  // Pearson's correlation from the sums. For v = 1, 2, 3 and t1 = 2, 4, 6 the numerator is 28 - 6
  // * 12 / 3 = 4 and the root is sqrt(2 * 8) = 4, which gives 1.
  for (int m = 0; m < 2; ++m)
    r[m] = (sxy[m] - sx[m] * sy / n) / std::sqrt((sxx[m] - sx[m] * sx[m] / n) * (syy - sy * sy / n));
  // The pair of limits tells the orientations apart: atlases left in the stored orientation would
  // correlate with the unmirrored reading instead.
  EXPECT_GT(r[1], 0.9);   // atl_T1 is BrainWeb on Colin27's grid, mirrored
  EXPECT_LT(r[0], 0.8);
}

// A phantom with BrainWeb's anatomy: its k-means classes as fractions.
TEST(BrainWebPhantom, MixesTheClassesOfTheCachedSources)
{
  SourceImages s;
  try {
    s = readSources(cachedSources());
  } catch (const Error& e) {
    GTEST_SKIP() << "no cached sources (run scripts/needed-files.sh): " << e.what();
  }
  // The same classification call as in makeNeededFiles, but the labels are kept here, as the
  // fractions and the last loop need them.
  const phantom::TissueClassification c = phantom::classifyTissues(s.grid, s.t1, s.t2, s.pd, s.brain);
  const phantom::TissueFractions f = phantom::classFractions(s.grid, c.labels, s.t1, s.pd);
  const std::array<double, phantom::kTissueCount> v = phantom::tissueVolumes(f);
  // The brain is taken as these three tissues alone, so the three shares add up to 1, as do the
  // expected 0.10, 0.49 and 0.41.
  const double brain = v[phantom::Csf] + v[phantom::Gm] + v[phantom::Wm];
  EXPECT_NEAR(0.10, v[phantom::Csf] / brain, 0.03);
  EXPECT_NEAR(0.49, v[phantom::Gm] / brain, 0.04);
  EXPECT_NEAR(0.41, v[phantom::Wm] / brain, 0.04);
  EXPECT_GT(v[phantom::Background], 0.0);
  EXPECT_GT(v[phantom::Skull], 0.0);
  const auto table = phantom::signalTable(phantom::sequenceT2());
  const phantom::Volume t2 = phantom::synthesize(f, table);
  for (std::size_t i = 0; i < s.grid.size(); ++i) {
    if (c.labels[i] == phantom::ClassGm) {
      // Exact equality holds only if a voxel labelled grey matter is purely that; a mixture would
      // bring in another tissue's signal. The cast matches the float the volume stores.
      ASSERT_EQ(static_cast<float>(table[phantom::Gm]), t2[i]);
    }
  }
}
