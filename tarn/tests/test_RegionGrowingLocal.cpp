// growAutoGradIntenOptimise works over a box around the seed; these cases
// compare it voxel for voxel (and seed for seed, trace for trace) with the
// same growth computed over the whole volume.
#include "tarn/RegionGrowing.h"

#include "tarn/Registration.h"

#include "vox/kernels/Arithmetic.h"
#include "vox/morphology/Morphology.h"

#include "CaptureStdout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using tarn::RegionGrowing;

namespace {

using Owned = std::unique_ptr<vox::Kestrane>;

// The growth over the whole volume: a float copy, the sharpened image and
// the gradient of the whole volume, then the layers of modes 3, 4 and 2.
Owned wholeVolumeGrowth(RegionGrowing& growing, const vox::Kestrane& image, int x, int y, int z,
                        int label)
{
  std::cout << "RG AUTO GRAD INTEN OPTIMISE START" << std::endl;
  Owned f(new vox::Kestrane(image));
  f->convertType(vox::WT_FLOAT);
  Owned dilated(new vox::Kestrane(*f)), eroded(new vox::Kestrane(*f)), sharp(new vox::Kestrane(*f));
  vox::dilate(f.get(), dilated.get(), 26, 1, true);
  vox::erode(f.get(), eroded.get(), 26, 1, true);
  const float* I = static_cast<const float*>(f->data);
  const float* D = static_cast<const float*>(dilated->data);
  const float* E = static_cast<const float*>(eroded->data);
  float* T = static_cast<float*>(sharp->data);
  for (size_t i = 0; i < f->voxelCount(); ++i) {
    const float below = I[i] - E[i], above = D[i] - I[i];
    T[i] = below > above ? D[i] : below < above ? E[i] : I[i];
  }
  Owned gradient(new vox::Kestrane(*sharp)), twice(new vox::Kestrane(*sharp));
  vox::dilate(sharp.get(), twice.get(), 26, 2, true);
  tarn::copyKes(twice.get(), gradient.get());
  vox::sub(gradient.get(), sharp.get());

  Owned region(new vox::Kestrane(image.xdim, image.ydim, image.zdim, vox::WT_UNSIGNED_CHAR, 1,
                                 VM_SCALAR, image.vx, image.vy, image.vz));
  growing.clearSeeds();
  growing.addSeed(x, y, z);
  for (;;) {
    const int before = growing.getNumberOfSeeds();
    growing.growFromSeeds(*f, *region, *sharp, *gradient, 1, 3, label);
    if (growing.getNumberOfSeeds() == before) break;
  }
  growing.growFromSeeds(*f, *region, *sharp, *gradient, 1, 4, label);
  growing.growFromSeeds(*f, *region, *sharp, *gradient, 1, 2, label);
  uint8_t* R = static_cast<uint8_t*>(region->data);
  for (int s = 0; s < growing.getNumberOfSeeds(); ++s)
    R[(size_t(growing.seedsZ()[s]) * image.ydim + growing.seedsY()[s]) * image.xdim +
      growing.seedsX()[s]] = static_cast<uint8_t>(label);
  std::cout << "RG AUTO GRAD INTEN OPTIMISE END" << std::endl;
  return region;
}

struct Ball {
  float x, y, z, r;
};

// An image of a given size, voxel size and word type: background 100 with
// Gaussian noise, bright balls of 200 with a one-voxel partial-volume rim,
// optionally a bright bar along x, then `offset` added before the values
// are cast to the word type.
struct Scene {
  Scene(unsigned x, unsigned y, unsigned z) : X(x), Y(y), Z(z) {}
  unsigned X, Y, Z;
  float vx = 1.0f, vy = 1.0f, vz = 1.0f;
  vox::WORD_TYPE type = vox::WT_FLOAT;
  float noise = 6.0f;
  std::vector<Ball> balls;
  int barLength = 0;  // centred on the volume, 3 x 3 voxels across
  float offset = 0.0f;
  unsigned seed = 1;

  float value(int x, int y, int z, std::mt19937& gen) const
  {
    std::normal_distribution<float> n(0.0f, noise);
    float fraction = 0.0f;
    for (const Ball& b : balls) {
      const float d = std::sqrt((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z));
      fraction = std::max(fraction, std::min(1.0f, std::max(0.0f, b.r + 0.5f - d)));
    }
    if (barLength > 0 && std::abs(y - int(Y / 2)) <= 1 && std::abs(z - int(Z / 2)) <= 1 &&
        std::abs(x - int(X / 2)) <= barLength / 2)
      fraction = 1.0f;
    return 100.0f + 100.0f * fraction + (noise > 0.0f ? n(gen) : 0.0f) + offset;
  }

  Owned make() const
  {
    std::mt19937 gen(seed);
    Owned image(new vox::Kestrane(X, Y, Z, vox::WT_FLOAT, 1, VM_SCALAR, vx, vy, vz));
    float* v = static_cast<float*>(image->data);
    for (unsigned z = 0; z < Z; ++z)
      for (unsigned y = 0; y < Y; ++y)
        for (unsigned x = 0; x < X; ++x) v[(size_t(z) * Y + y) * X + x] = value(x, y, z, gen);
    if (type != vox::WT_FLOAT) image->convertType(type);
    return image;
  }
};

struct Case {
  std::string name;
  Scene scene;
  int x, y, z, label;
  // Changes to the image after it is made (special values, colour).
  std::function<void(Owned&)> edit;
};

void expectSameGrowth(const vox::Kestrane& image, int x, int y, int z, int label)
{
  const vox::Kestrane before(image);
  RegionGrowing local, whole;
  std::string localText, wholeText;
  Owned a, b;
  {
    CaptureStdout out;
    a.reset(local.growAutoGradIntenOptimise(image, x, y, z, 1, 3, label));
    localText = out.text();
  }
  {
    CaptureStdout out;
    b = wholeVolumeGrowth(whole, image, x, y, z, label);
    wholeText = out.text();
  }
  ASSERT_EQ(a->xdim, b->xdim);
  ASSERT_EQ(a->ydim, b->ydim);
  ASSERT_EQ(a->zdim, b->zdim);
  EXPECT_EQ(a->wordType, vox::WT_UNSIGNED_CHAR);
  EXPECT_EQ(a->vx, b->vx);
  EXPECT_EQ(a->vy, b->vy);
  EXPECT_EQ(a->vz, b->vz);
  size_t differ = 0;
  const uint8_t* A = static_cast<const uint8_t*>(a->data);
  const uint8_t* B = static_cast<const uint8_t*>(b->data);
  for (size_t i = 0; i < a->voxelCount(); ++i) differ += A[i] != B[i];
  EXPECT_EQ(differ, 0u) << "of " << whole.getNumberOfSeeds() << " grown";
  EXPECT_EQ(local.seedsX(), whole.seedsX());
  EXPECT_EQ(local.seedsY(), whole.seedsY());
  EXPECT_EQ(local.seedsZ(), whole.seedsZ());
  EXPECT_EQ(localText, wholeText);
  EXPECT_EQ(image.wordType, before.wordType);
  EXPECT_EQ(std::memcmp(image.data, before.data, image.bufferBytes()), 0);
}

Scene ballScene(unsigned X, unsigned Y, unsigned Z, Ball b, vox::WORD_TYPE type = vox::WT_FLOAT)
{
  Scene s(X, Y, Z);
  s.balls = {b};
  s.type = type;
  return s;
}

}  // namespace

// Seeds in lesions of every kind of place, word type and voxel size.
TEST(RegionGrowingLocal, GrowsAsOverTheWholeVolume)
{
  std::vector<Case> cases;
  cases.push_back({"centre ball", ballScene(40, 40, 40, {20, 20, 20, 4}), 20, 20, 20, 1, nullptr});
  cases.push_back({"seed on the background", ballScene(40, 40, 40, {20, 20, 20, 4}), 8, 30, 11, 6,
                   nullptr});
  // A lesion cut by each face, the seed on the face.
  const unsigned N = 36;
  const int last = int(N) - 1;
  const int faces[6][3] = {{0, 18, 18}, {last, 18, 18}, {18, 0, 18},
                           {18, last, 18}, {18, 18, 0}, {18, 18, last}};
  for (const auto& f : faces)
    cases.push_back({"face " + std::to_string(f[0]) + "," + std::to_string(f[1]) + "," +
                         std::to_string(f[2]),
                     ballScene(N, N, N, {float(f[0]), float(f[1]), float(f[2]), 5}), f[0], f[1],
                     f[2], 3, nullptr});
  // And each corner, the seed one voxel in.
  for (int c = 0; c < 8; ++c) {
    const int cx = (c & 1) ? last : 0, cy = (c & 2) ? last : 0, cz = (c & 4) ? last : 0;
    cases.push_back({"corner " + std::to_string(c),
                     ballScene(N, N, N, {float(cx), float(cy), float(cz), 6}),
                     cx == 0 ? 1 : last - 1, cy == 0 ? 1 : last - 1, cz == 0 ? 1 : last - 1, 255,
                     nullptr});
  }
  // Lesions near a face, the box reaching past it.
  cases.push_back({"near the x faces", ballScene(30, 50, 50, {3, 25, 25, 4}), 3, 25, 25, 2, nullptr});
  // The editor's images: unsigned 16-bit on anisotropic voxels, and floats.
  {
    Scene s = ballScene(64, 64, 20, {30, 34, 9, 6}, vox::WT_UNSIGNED_SHORT);
    s.vx = s.vy = 0.9375f;
    s.vz = 2.5f;
    s.offset = 300.0f;
    cases.push_back({"unsigned 16-bit, 0.9375 x 0.9375 x 2.5", s, 30, 34, 9, 1, nullptr});
    s.type = vox::WT_FLOAT;
    cases.push_back({"float, 0.9375 x 0.9375 x 2.5", s, 30, 34, 9, 1, nullptr});
  }
  {
    Scene s = ballScene(32, 32, 32, {15, 16, 17, 4}, vox::WT_SIGNED_SHORT);
    s.offset = -250.0f;
    cases.push_back({"signed 16-bit, negative values", s, 15, 16, 17, 9, nullptr});
    s.offset = 0.0f;
    s.type = vox::WT_UNSIGNED_CHAR;
    cases.push_back({"unsigned 8-bit", s, 15, 16, 17, 1, nullptr});
    s.type = vox::WT_DOUBLE;
    cases.push_back({"double", s, 15, 16, 17, 1, nullptr});
    s.type = vox::WT_SIGNED_INT;
    cases.push_back({"signed 32-bit", s, 15, 16, 17, 1, nullptr});
  }
  {
    // Voxels of 0.4 along x: radius boxes of 5 voxels along x.
    Scene s = ballScene(60, 30, 30, {30, 15, 15, 5});
    s.vx = 0.4f;
    cases.push_back({"radius box 5 voxels wide", s, 30, 15, 15, 1, nullptr});
  }
  {
    Scene flat = ballScene(40, 40, 40, {0, 0, 0, 0}, vox::WT_UNSIGNED_SHORT);
    flat.balls.clear();
    flat.noise = 0.0f;
    cases.push_back({"flat image", flat, 20, 20, 20, 1, nullptr});
  }
  cases.push_back({"single slice", ballScene(48, 48, 1, {24, 20, 0, 5}), 24, 20, 0, 1, nullptr});
  cases.push_back({"volume smaller than the box", ballScene(5, 6, 7, {2, 3, 3, 2}), 2, 3, 3, 1,
                   nullptr});
  // NaN and signed zeros near the seed: the dilations and erosions must
  // fold their neighbours in the same order as over the whole volume.
  cases.push_back({"NaN and signed zeros", ballScene(40, 40, 40, {20, 20, 20, 5}), 20, 20, 20, 1,
                   [](Owned& image) {
                     float* v = static_cast<float*>(image->data);
                     const auto at = [&](int x, int y, int z) { return (size_t(z) * 40 + y) * 40 + x; };
                     v[at(22, 20, 20)] = std::numeric_limits<float>::quiet_NaN();
                     v[at(17, 21, 19)] = std::numeric_limits<float>::quiet_NaN();
                     v[at(20, 26, 20)] = -0.0f;
                     v[at(20, 27, 20)] = 0.0f;
                     v[at(21, 14, 21)] = -0.0f;
                   }});
  // A colour image grows over its luminance.
  cases.push_back({"RGB", ballScene(32, 32, 32, {16, 16, 16, 4}, vox::WT_UNSIGNED_CHAR), 16, 16, 16,
                   1, [](Owned& image) {
                     Owned rgb(new vox::Kestrane(image->xdim, image->ydim, image->zdim, vox::WT_RGB, 3,
                                                 VM_INTERLACED, 1, 1, 1));
                     const uint8_t* grey = static_cast<const uint8_t*>(image->data);
                     uint8_t* c = static_cast<uint8_t*>(rgb->data);
                     for (size_t i = 0; i < image->voxelCount(); ++i) {
                       c[3 * i] = grey[i];
                       c[3 * i + 1] = static_cast<uint8_t>(grey[i] / 2 + (i % 3));
                       c[3 * i + 2] = static_cast<uint8_t>(255 - grey[i]);
                     }
                     image = std::move(rgb);
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned image = c.scene.make();
    if (c.edit) c.edit(image);
    expectSameGrowth(*image, c.x, c.y, c.z, c.label);
  }
}

// Bars 3 x 3 voxels across grow one voxel further along x per layer: past
// the first box around the seed (about 17 voxels each way), which must be
// enlarged, or up to near its faces, where a box's own values stop being
// the volume's; on voxels of 0.1 along x every radius box is 21 voxels
// long.
TEST(RegionGrowingLocal, RegionsReachingTheFirstBoxFaces)
{
  struct Row {
    unsigned X;
    int length;
    float vx, noise;
    unsigned seed;
  };
  const Row rows[] = {{120, 80, 1.0f, 2.0f, 1},  {120, 80, 1.0f, 30.0f, 2}, {64, 30, 1.0f, 10.0f, 1},
                      {64, 26, 0.2f, 10.0f, 1},  {64, 22, 0.1f, 30.0f, 2},  {64, 26, 0.1f, 30.0f, 3},
                      {64, 30, 0.1f, 20.0f, 4},  {64, 34, 0.15f, 40.0f, 5}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "bar " << r.length << " in " << r.X << ", vx " << r.vx
                                    << ", noise " << r.noise << ", seed " << r.seed);
    Scene bar(r.X, 20, 20);
    bar.barLength = r.length;
    bar.noise = r.noise;
    bar.vx = r.vx;
    bar.seed = r.seed;
    Owned image = bar.make();
    const int x = int(r.X / 2);
    expectSameGrowth(*image, x, 10, 10, 4);
    if (r.length < 80) continue;
    RegionGrowing growing;
    CaptureStdout out;
    Owned region(growing.growAutoGradIntenOptimise(*image, x, 10, 10, 1, 3, 4));
    const auto ends = std::minmax_element(growing.seedsX().begin(), growing.seedsX().end());
    EXPECT_LT(*ends.first, x - 20);
    EXPECT_GT(*ends.second, x + 20);
  }
}

// Noise everywhere: the growth runs into the 1000-voxel stop, printed once
// per stopped layer as over the whole volume, and a second pick with the
// same object starts from fresh seeds.
TEST(RegionGrowingLocal, StoppedGrowthAndRepeatedPicks)
{
  Scene noise(40, 40, 40);
  noise.noise = 40.0f;
  noise.seed = 5;
  Owned image = noise.make();
  expectSameGrowth(*image, 20, 20, 20, 1);
  {
    RegionGrowing growing;
    CaptureStdout out;
    Owned region(growing.growAutoGradIntenOptimise(*image, 20, 20, 20, 1, 3, 1));
    EXPECT_NE(out.text().find("Lesion Too Big: "), std::string::npos);
  }

  Scene balls = ballScene(40, 40, 40, {10, 10, 10, 4});
  balls.balls.push_back({28, 28, 28, 3});
  Owned two = balls.make();
  RegionGrowing reused, fresh;
  CaptureStdout out;
  Owned first(reused.growAutoGradIntenOptimise(*two, 10, 10, 10, 1, 3, 1));
  Owned second(reused.growAutoGradIntenOptimise(*two, 28, 28, 28, 1, 3, 2));
  Owned alone(fresh.growAutoGradIntenOptimise(*two, 28, 28, 28, 1, 3, 2));
  EXPECT_EQ(std::memcmp(second->data, alone->data, alone->bufferBytes()), 0);
  EXPECT_EQ(reused.seedsX(), fresh.seedsX());
}
