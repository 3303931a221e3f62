// The pyramid and level drivers: level sizes and traces, the early stop on
// a small change, failure paths and their codes, the RMS and millimetre
// matrix helpers, and the displacement field search on known shifts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "RegistrationTestSupport.h"
#include "blockmatching/TRX_BlockAttributes.h"
#include "blockmatching/TRX_BlockMatching.h"
#include "blockmatching/TRX_FieldSearch.h"
#include "blockmatching/TRX_PyramidalBlockMatching.h"
#include "blockmatching/TRX_Spline.h"

namespace {

// A 16-bit image that lives as long as its scope. A negative value, the default, asks for the
// smooth pattern that gives blocks something to match. Zero or more fills the image with that
// constant, which must fit in 16 bits.
struct Volume {
  TRX_Image image{};
  Volume(int x, int y, int z, double value = -1)
  {
    TRX_InitAllocImage(&image, "vol", x, y, z, 1, TRX_TYPE_U16);
    if (value < 0)
      trxtest::FillSmoothVolume(&image, 5);
    else
      for (size_t i = 0; i < size_t(x) * y * z; ++i)
        static_cast<uint16_t *>(image.data)[i] = static_cast<uint16_t>(value);
  }
  ~Volume() { TRX_FreeImage(&image); }
};

// Collects what the drivers write to the trace stream.
struct Trace {
  // The temporary file has no name to clean up: it disappears when the destructor closes it, so
  // the stream must not be used after that.
  FILE *file = std::tmpfile();
  ~Trace() { std::fclose(file); }
  std::string text()
  {
    // The stream is open for writing and reading, and C requires a flush or a repositioning
    // between the two. Reading starts at the beginning and leaves the position at the end.
    std::fflush(file);
    std::rewind(file);
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) s.append(buffer, n);
    return s;
  }
};

// What one run leaves behind. The matrix and the texts are copies, so they stay valid after the
// transformation and the trace file are gone.
struct Outcome {
  int status;
  std::string err, out, trace;
  std::array<double, 16> matrix;
};

// Runs the driver from the identity with the parameters given.
Outcome Register(const TRX_Image &reference, const TRX_Image &floating, TRX_BlockMatchingParameters *p,
            int transformationType = TRX_TRANSFORMATION_MATRIX)
{
  Trace trace;
  if (p != nullptr)
    p->trace_file = trace.file;
  TRX_Transformation *t = transform_new_matrix();
  TRX_Matrix initial{};
  _alloc_mat(&initial, 4, 4);
  // In a 4 x 4 matrix stored by rows the diagonal is at 0, 5, 10 and 15, so this makes the initial
  // estimate the identity.
  for (int i = 0; i < 4; ++i) initial.data[i * 5] = 1;
  // Seven is a marker for a matrix the driver did not touch. It tells an early refusal, which
  // leaves it, from a later failure, which puts the initial estimate there.
  for (int i = 0; i < 16; ++i) t->matrix_voxel_to_voxel_Ref->data[i] = 7;
  t->type = transformationType;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Outcome o;
  o.status = Pyramidal_Block_Matching(&reference, &floating, &initial, t, p);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  o.trace = trace.text();
  // The transformation was made as a matrix one, and the type set for the run may differ. It is
  // put back so that transform_free sees the kind that was created.
  t->type = TRX_TRANSFORMATION_MATRIX;
  std::copy(t->matrix_voxel_to_voxel_Ref->data, t->matrix_voxel_to_voxel_Ref->data + 16,
            o.matrix.begin());
  _free_mat(&initial);
  transform_free(t);
  if (p != nullptr)
    p->trace_file = nullptr;
  // The trace file closes on return, which is why the caller's parameters were made to drop their
  // pointer to it just before.
  return o;
}

bool Has(const std::string &text, const std::string &part)
{
  return text.find(part) != std::string::npos;
}

TRX_BlockMatchingParameters Defaults()
{
  TRX_BlockMatchingParameters p;
  TRX_InitBlockMatchingParameters(&p);
  return p;
}

TEST(Pyramid, LevelSizesAndSmoothingOfAThinVolume)
{
  // 256 x 256 x 60 with five levels asked: four levels of 32, 64, 128, 256.
  Volume reference(256, 256, 60);
  TRX_BlockMatchingParameters p = Defaults();
  // The largest dimension limits the count: 32 doubles to 256 in three steps, so only four of the
  // five levels asked for exist.
  p.pyn = 5;
  p.iterations = 1;
  p.smooth_pyramid = 1;
  // Match a handful of blocks only: the sizes are under test here.
  p.bl_pourcent_var = 0.05;
  p.bl_pourcent_var_min = 0.002;
  p.bl_pourcent_var_dec = 1;
  // The driver changes settings for its own use, but the caller's structure must come back the
  // same byte for byte. Register has cleared trace_file again by the time of the comparison.
  const TRX_BlockMatchingParameters before = p;
  const Outcome o = Register(reference.image, reference.image, &p);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
  // A dimension is not enlarged beyond the original: z goes 32, 60, 60, 60. Voxels grow to cover
  // the same extent, 256 / 32 = 8 in x and 60 / 32 = 1.875 in z. The smoothing is 2 * sqrt(levels
  // still to come), so sqrt(12) at the first level, then sqrt(8), 2 and 0.
  for (const char *line :
       {"\tparam.pyn : 4\n", "\tmax_tx_ty_tz : 256\n", "\tmultiple_2 : 8.000000\n",
        "res_level[0] = 32\nres_level[1] = 64\nres_level[2] = 128\nres_level[3] = 256\n",
        "dx_ref_sub = 32\tdy_ref_sub = 32\tdz_ref_sub = 32\n",
        "dx_ref_sub = 64\tdy_ref_sub = 64\tdz_ref_sub = 60\n",
        "dx_ref_sub = 128\tdy_ref_sub = 128\tdz_ref_sub = 60\n",
        "dx_ref_sub = 256\tdy_ref_sub = 256\tdz_ref_sub = 60\n",
        "vx_ref_sub = 8.000000\tvy_ref_sub = 8.000000\tvz_ref_sub = 1.875000\n",
        "\nsigma_filtre : 3.464102\n", "\nsigma_filtre : 2.828427\n",
        "\nsigma_filtre : 2.000000\n", "\nsigma_filtre : 0.000000\n",
        "                    Iteration 1       Niveau 3      Taille 256x256x60\n"})
    EXPECT_TRUE(Has(o.trace, line)) << line;
  // Levels count from 0, so level 3 is the fourth and last one.
  EXPECT_TRUE(Has(o.out, "BlockMatching Time for Level 3 : ")) << o.out;
  EXPECT_FALSE(Has(o.out, "BlockMatching Time for Level 4 : "));
  // An image registered onto itself must give the identity. Multiples of 5 are the diagonal
  // entries.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(o.matrix[i], i % 5 == 0 ? 1 : 0, 1e-9) << i;
}

TEST(Pyramid, ConstantFloatingImageIsAnEmptyField)
{
  // Levels of a 181 x 217 x 181 reference are traced before the first level,
  // which fails: the caller's matrix gets the initial estimate back.
  Volume reference(181, 217, 181, 100), floating(181, 217, 181, 100);
  TRX_BlockMatchingParameters p = Defaults();
  // Five levels are asked for and four result. The last would be 256 by doubling but stops at the
  // largest dimension, 217.
  p.pyn = 5;
  const Outcome o = Register(reference.image, floating.image, &p);
  EXPECT_EQ(o.status, -1);
  EXPECT_TRUE(
      Has(o.trace, "res_level[0] = 32\nres_level[1] = 64\nres_level[2] = 128\nres_level[3] = 217\n"))
      << o.trace;
  // The inner failure is reported first and the driver then adds the level at which it happened.
  // The level is named by its size, 32, and not by its index.
  EXPECT_TRUE(Has(o.err, "Block_Matching: empty displacement field\n"
                         "Pyramidal_Block_Matching: unable to do the matching at level 32 \n"))
      << o.err;
  // The identity, and not the marker 7, shows that the initial estimate was put into the result.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(o.matrix[i], i % 5 == 0 ? 1 : 0) << i;
}

TEST(Pyramid, RefusalsBeforeTheLevels)
{
  Volume image(64, 64, 20);
  TRX_BlockMatchingParameters p = Defaults();
  // A pys this far below zero brings the number of levels to 31, which is refused before any level
  // is run.
  p.pys = -30;
  Outcome o = Register(image.image, image.image, &p);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, "Pyramidal_Block_Matching: too many pyramide levels (31).\n");
  // The marker is still there: unlike a failed level, this refusal comes before the result matrix
  // is written.
  EXPECT_EQ(o.matrix[0], 7.0);

  // A spline-kind transformation that lost its spline.
  TRX_Transformation *bare = transform_new_spline();
  // The spline is freed by hand and the pointer cleared, so that transform_free below does not
  // free it a second time.
  spline_free(transform_get_spline(bare));
  bare->transform_real_to_real = nullptr;
  EXPECT_EQ(Pyramidal_Block_Matching(&image.image, &image.image, nullptr, bare, nullptr), -1);
  transform_free(bare);

  TRX_Transformation *t = transform_new_matrix();
  // Only the recorded number of columns is changed, and the storage remains that of a 4 x 4
  // matrix. The true value is put back before the transformation is freed.
  t->matrix_voxel_to_voxel_Ref->cols = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Pyramidal_Block_Matching(&image.image, &image.image, nullptr, t, nullptr), -1);
  // The null parameters are replaced by defaults with a notice, which is not a failure in itself.
  // It comes before the complaint about the matrix, so the parameters are dealt with first.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Pyramidal_Block_Matching: switch to default parameters\n"
            "Pyramidal_Block_Matching: result matrix is not allocated or has bad dimensions\n");
  t->matrix_voxel_to_voxel_Ref->cols = 4;
  transform_free(t);
}

TEST(Pyramid, SmallChangeStopsTheIterations)
{
  // Registered onto itself, the first increment is the identity: with the
  // RMS test on, each level makes a single iteration.
  Volume image(48, 48, 24);
  TRX_BlockMatchingParameters p = Defaults();
  p.pyn = 2;
  // Ten iterations are allowed, so stopping after the first can only be due to the RMS test.
  p.iterations = 10;
  p.rms_test = 1;
  const Outcome o = Register(image.image, image.image, &p);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(Has(o.trace, "Iteration 1       Niveau 0"));
  EXPECT_FALSE(Has(o.trace, "Iteration 2 ")) << o.trace;
}

TEST(Pyramid, DebugFilesOfALevel)
{
  Volume image(40, 40, 20);
  const std::string folder = std::string(LUMIVEX_TEST_TMP_DIR) + "/pyramid_debug";
  // Files from an earlier run would satisfy the checks below, so the folder is emptied first.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path previous = std::filesystem::current_path();
  // The debug files are written under relative names, so the working folder decides where they go.
  // It belongs to the whole process and is put back right after the run, before any check.
  std::filesystem::current_path(folder);
  TRX_BlockMatchingParameters p = Defaults();
  p.iterations = 1;
  p.write_def = 1;
  p.write_images = 1;
  const Outcome o = Register(image.image, image.image, &p);
  std::filesystem::current_path(previous);
  EXPECT_EQ(o.status, 1) << o.err;
  // The 0 in the names is the level. Images are written for both inputs and their active blocks,
  // and the fields as two .m files.
  for (const char *name : {"ref_py_0.kes.gz", "flo_py_0.kes.gz", "blocs_actifs_ref_py_0.kes.gz",
                           "blocs_actifs_flo_py_0.kes.gz", "def_0.m", "def_lts_0.m"})
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
}

TEST(Pyramid, SingularInitialMatrixFailsWithoutResampling)
{
  Volume image(40, 40, 20);
  TRX_BlockMatchingParameters p = Defaults();
  // Register would start from the identity, so this run is set up by hand to pass a matrix that
  // has no inverse.
  Trace trace;
  p.trace_file = trace.file;
  TRX_Transformation *t = transform_new_matrix();
  TRX_Matrix initial{};
  _alloc_mat(&initial, 4, 4); // all zeros
  testing::internal::CaptureStderr();
  EXPECT_EQ(Pyramidal_Block_Matching(&image.image, &image.image, &initial, t, &p), -1);
  // The level has to invert the matrix before it can resample, so the failure is reported by
  // Block_Matching and passed on as -1.
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(),
                  "Block_Matching: transformation matrix is not invertible\n"));
  _free_mat(&initial);
  transform_free(t);
}

TEST(Helpers, RealToVoxelAndRms)
{
  double a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1}, b[16];
  // These matrices borrow local arrays and must not be given to _free_mat.
  TRX_Matrix A{4, 4, a}, B{4, 4, b};
  RealToVoxelMatrix(&A, &B, 2, 4, 8, 1, 10, 100);
  // An entry is multiplied by the second voxel size of its column and divided by the first one of
  // its row, so entry 2 of row 0 is 3 * 100 / 2 = 150. The translation is only divided: 4 / 2 = 2.
  const double expected[16] = {0.5, 10, 150, 2, 1.25, 15, 175, 2, 1.125, 12.5, 137.5, 1.5,
                               0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(b[i], expected[i]) << i;

  double n[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 0, 0, 1};
  double o[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  TRX_Matrix N{4, 4, n}, O{4, 4, o}, bad{3, 3, o};
  // The matrices differ by the translation (1, 2, 2), the same at every corner, so the result is
  // its length, 3. With 1 as the fourth argument z is left out and sqrt(1 + 4) remains.
  EXPECT_DOUBLE_EQ(ComputeRMS(10, 20, 30, 5, &N, &O), 3.0);
  EXPECT_DOUBLE_EQ(ComputeRMS(10, 20, 30, 1, &N, &O), std::sqrt(5.0));
  // A scale difference grows with the corner: sqrt of the mean of x^2.
  n[3] = n[7] = n[11] = 0;
  n[0] = 2;
  // The box runs from 0 to 4 along x. The difference there equals x, so half the corners give 0
  // and half give 16, with a mean of 8.
  EXPECT_DOUBLE_EQ(ComputeRMS_3D(0, 0, 0, 4, 1, 1, &N, &O), std::sqrt(8.0));
  testing::internal::CaptureStderr();
  // A true RMS can't be negative, so -1 marks the failure. The message names ComputeRMS_3D, to
  // which ComputeRMS hands the work.
  EXPECT_EQ(ComputeRMS(1, 1, 1, 2, &N, &bad), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ComputeRMS_3D: bad parameters\n ");
}

struct SearchCase {
  const char *name;
  int nz, sx, sy, sz; // image planes and shift of the floating content
  int step;           // search step
};

// The fixture has no state of its own. It only gives the test below its SearchCase, so the cases
// can't influence one another.
class FieldSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(FieldSearch, FindsAWholeVoxelShift)
{
  const SearchCase &c = GetParam();
  Volume reference(32, 32, c.nz), floating(32, 32, c.nz);
  // floating(x) = reference(x + shift): blocks match at their corner + shift.
  const double shift[16] = {1, 0, 0, double(c.sx), 0, 1, 0, double(c.sy),
                            0, 0, 1, double(c.sz), 0, 0, 0, 1};
  // The smooth pattern in floating is overwritten by the resampled reference, so the two images
  // differ by the shift and by what falls outside near the borders.
  ASSERT_EQ(TRX_Reech3DTriLin4x4(&reference.image, &floating.image, shift), 1);
  TRX_BlockMatchingParameters p = Defaults();
  p.bl_next_neigh_x = p.bl_next_neigh_y = p.bl_next_neigh_z = c.step;
  PrepareBlockMatchingParameters(&p, &reference.image);
  TRX_Field field{};
  TRX_BlockSet flo{}, ref{};
  // The floating set comes before the reference set here and in the matching release, while
  // CalculChampVecteur takes each image next to its own set.
  ASSERT_EQ(Allocate_Field_Blocs_Mesures(&field, &flo, &ref, &floating.image, &reference.image, &p),
            1);
  // The attributes of both sets must exist before blocks are selected and matched. A count of 0
  // would mean that no block is usable.
  ASSERT_GT(CalculAttributsBlocs(&reference.image, &ref, p.low_threshold_ref,
                                 p.high_threshold_ref, 0.5f, &p),
            0);
  ASSERT_GT(CalculAttributsBlocs(&floating.image, &flo, p.low_threshold_flo,
                                 p.high_threshold_flo, 0.5f, &p),
            0);
  // The share of blocks to keep has to be set before the selection reads it. Only the floating set
  // is reduced, so the blocks left can still be matched against the whole reference set.
  p.bl_pourcent_var = 0.5;
  Select_Blocks_By_Variance(&flo, &p);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  CalculChampVecteur(&field, &floating.image, &flo, &reference.image, &ref, &p);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The pair count is printed for a single plane and not for a volume.
  EXPECT_EQ(Has(out, "n_pairs = "), c.nz == 1);
  ASSERT_GT(field.n_pairs, 10);
  // Blocks away from the borders see the shift exactly.
  int exact = 0, inner = 0;
  for (int i = 0; i < field.n_pairs; ++i) {
    double x, y, u, v, w = 0;
    // The pairs are stored as one of two structures, and type says which. Casting to the wrong one
    // would read them with the wrong spacing.
    if (field.type == TRX_FIELD_3D) {
      const TRX_Pair3D &q = static_cast<TRX_Pair3D *>(field.pairs)[i];
      x = q.x, y = q.y, u = q.u, v = q.v, w = q.w;
    } else {
      // A plane's pairs have no z part, so w keeps its 0 and equals the sz of 0 in that case.
      const TRX_Pair2D &q = static_cast<TRX_Pair2D *>(field.pairs)[i];
      x = q.x, y = q.y, u = q.u, v = q.v;
    }
    // The shifts reach 3 voxels, so a block close to the border may have lost its counterpart.
    // Corners from 6 to 26 in x and y are kept.
    if (x < 6 || y < 6 || x > 26 || y > 26)
      continue;
    ++inner;
    // The shifts are whole voxels, so the displacements can be compared exactly without a
    // tolerance.
    exact += (u == c.sx && v == c.sy && w == c.sz);
  }
  // Without this check the comparison below would also pass with no inner blocks, as 0 >= 0.
  EXPECT_GT(inner, 0);
  // Nine in ten must be exact, in whole numbers: of 25 inner blocks, 25 * 9 / 10 = 22 are enough.
  EXPECT_GE(exact, inner * 9 / 10) << exact << " of " << inner;
  Free_Field_Blocs_Mesures(&field, &flo, &ref);
}

// The volume and the plane check both kinds of field with a step of 1, and the last case repeats
// the volume with a step of 2. The plane has no shift in z, as there is no second plane to move
// to.
INSTANTIATE_TEST_SUITE_P(Search, FieldSearch,
                         testing::Values(SearchCase{"volume", 16, 2, -1, 1, 1},
                                         SearchCase{"plane", 1, -3, 2, 0, 1},
                                         SearchCase{"coarseStep", 16, 1, -3, 1, 2}),
                         [](const testing::TestParamInfo<SearchCase> &info) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores, and it must be different for
                           // each case.
                           return std::string(info.param.name);
                         });

} // namespace
