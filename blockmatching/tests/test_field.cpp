// Displacement fields: allocation, reversal and the Matlab debug script.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "blockmatching/TRX_Field.h"

namespace {

// A file that cannot be opened and a file with no bytes both come back as an empty string.
std::string ReadFile(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TmpPath(const char *name) { return std::string(LUMIVEX_TEST_TMP_DIR) + "/" + name; }

TEST(AllocateField, TypesCountsAndRefusals)
{
  // The sizes 0 and -4 are refused without a word, while the unknown types 0 and 3 also print a
  // message on stderr.
  const struct {
    int type, count, result;
    const char *message;
  } rows[] = {
      {TRX_FIELD_2D, 5, 1, ""},
      {TRX_FIELD_3D, 3, 1, ""},
      {TRX_FIELD_2D, 0, -1, ""},
      {TRX_FIELD_3D, -4, -1, ""},
      {0, 5, -1, "Allocate_Field: field type not handled in switch\n"},
      {3, 5, -1, "Allocate_Field: field type not handled in switch\n"},
  };
  for (const auto &row : rows) {
    // The counters start at 7 so that the zeros checked below can only come from Allocate_Field,
    // on a refusal as well as on success. The pointer starts null because Free_Field runs on this
    // field in both cases.
    TRX_Field field{7, 7, 7, nullptr};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Allocate_Field(&field, row.type, row.count), row.result);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.message);
    EXPECT_EQ(field.n_pairs, 0);
    if (row.result == 1) {
      EXPECT_EQ(field.type, row.type);
      EXPECT_EQ(field.n_allocated, row.count);
      const double *values = static_cast<const double *>(field.pairs);
      // The pairs are read as one flat run of doubles: x, y, u, v, rho make 5 per 2-D pair, and z
      // and w bring a 3-D pair to 7. Five 2-D pairs are thus 25 zeros and three 3-D pairs 21.
      const int doubles = row.count * (row.type == TRX_FIELD_2D ? 5 : 7);
      for (int i = 0; i < doubles; ++i)
        EXPECT_EQ(values[i], 0.0);
    } else {
      EXPECT_EQ(field.type, 0);
      EXPECT_EQ(field.n_allocated, 0);
      EXPECT_EQ(field.pairs, nullptr);
    }
    // Refused fields are released too, so Free_Field has to accept a null array and still leave
    // the counters at zero.
    Free_Field(&field);
    EXPECT_EQ(field.pairs, nullptr);
    EXPECT_EQ(field.type + field.n_allocated + field.n_pairs, 0);
  }
}

// Reversal moves each pair to its end point and negates the displacement, keeping rho: x = 10 with
// u = 2 becomes x = 12 with u = -2. The sums are exact in binary, so plain equality is enough.
TEST(InvertField, PairsStartAtTheMatchAndPointBack)
{
  TRX_Field f3{};
  ASSERT_EQ(Allocate_Field(&f3, TRX_FIELD_3D, 2), 1);
  // Allocation leaves n_pairs at 0, so the count is set by hand; the second allocated pair stays
  // out of use.
  f3.n_pairs = 1;
  static_cast<TRX_Pair3D *>(f3.pairs)[0] = {10, 20, 5, 2, -1, 3, 0.8};
  TRX_Field f2{};
  ASSERT_EQ(Allocate_Field(&f2, TRX_FIELD_2D, 1), 1);
  f2.n_pairs = 1;
  static_cast<TRX_Pair2D *>(f2.pairs)[0] = {1.5, -2, 0.5, 4, 0.3};

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(invert_field(&f3), 1);
  EXPECT_EQ(invert_field(&f2), 1);
  // Each call prints its own name once on stdout, whichever field type it gets.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "invert_field\ninvert_field\n");

  const TRX_Pair3D p3 = static_cast<TRX_Pair3D *>(f3.pairs)[0];
  EXPECT_EQ(p3.x, 12);
  EXPECT_EQ(p3.y, 19);
  EXPECT_EQ(p3.z, 8);
  EXPECT_EQ(p3.u, -2);
  EXPECT_EQ(p3.v, 1);
  EXPECT_EQ(p3.w, -3);
  EXPECT_EQ(p3.rho, 0.8);
  // Pairs beyond n_pairs are left alone.
  const TRX_Pair3D unused = static_cast<TRX_Pair3D *>(f3.pairs)[1];
  EXPECT_EQ(unused.x + unused.u, 0.0);
  const TRX_Pair2D p2 = static_cast<TRX_Pair2D *>(f2.pairs)[0];
  EXPECT_EQ(p2.x, 2.0);
  EXPECT_EQ(p2.y, 2.0);
  EXPECT_EQ(p2.u, -0.5);
  EXPECT_EQ(p2.v, -4.0);
  EXPECT_EQ(p2.rho, 0.3);
  Free_Field(&f3);
  Free_Field(&f2);
}

TEST(CreateFileDef, WritesTheMatlabScriptOfEachFieldType)
{
  TRX_Field f2{};
  // Room for three pairs but only one in use: the expected script has a single row, so the rows
  // follow n_pairs and not n_allocated.
  ASSERT_EQ(Allocate_Field(&f2, TRX_FIELD_2D, 3), 1);
  f2.n_pairs = 1;
  static_cast<TRX_Pair2D *>(f2.pairs)[0] = {2, 2, 1, -1, 0.5};
  TRX_Field f3{};
  ASSERT_EQ(Allocate_Field(&f3, TRX_FIELD_3D, 2), 1);
  f3.n_pairs = 2;
  static_cast<TRX_Pair3D *>(f3.pairs)[0] = {2, 4, 6, 1, 0, -1, 0.25};
  static_cast<TRX_Pair3D *>(f3.pairs)[1] = {1.5, 2.5, 3.5, 0, 2, 0, 1};

  // Each pair is one row, in the order of the structure's members with six decimals, and the
  // column numbers that follow depend on that order: U is column 3 in 2-D but column 4 in 3-D,
  // where Z comes before it.
  const struct {
    TRX_Field *field;
    const char *file, *expected;
  } rows[] = {
      {&f2, "def_2d.m",
       "DEF=[\n2.000000 2.000000 1.000000 -1.000000 0.500000\n];\n"
       "X=DEF(:,1);\nY=DEF(:,2);\nU=DEF(:,3);\nV=DEF(:,4);\nRHO=DEF(:,5);\n"
       "image_name = 'blocs_actifs_flo_py_0.kes.gz';\n"},
      {&f3, "def_3d.m",
       "DEF=[\n2.000000 4.000000 6.000000 1.000000 0.000000 -1.000000 0.250000\n"
       "1.500000 2.500000 3.500000 0.000000 2.000000 0.000000 1.000000\n];\n"
       "X=DEF(:,1);\nY=DEF(:,2);\nZ=DEF(:,3);\nU=DEF(:,4);\nV=DEF(:,5);\nW=DEF(:,6);\n"
       "RHO=DEF(:,7);\nimage_name = 'blocs_actifs_flo_py_0.kes.gz';\n"},
  };
  // A program whose numeric locale writes decimal commas still writes
  // points (when such a locale is installed).
  const char *previous = setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  // If the locale is not installed, setlocale returns null and changes nothing, and the loop then
  // runs under the current locale.
  setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const auto &row : rows) {
    const std::string path = TmpPath(row.file);
    CreateFileDef(row.field, "blocs_actifs_flo_py_0.kes.gz", path.c_str());
    EXPECT_EQ(ReadFile(path), row.expected);
    // Writing again replaces the file.
    CreateFileDef(row.field, "blocs_actifs_flo_py_0.kes.gz", path.c_str());
    EXPECT_EQ(ReadFile(path), row.expected);
  }
  // The locale belongs to the whole process, so it is put back before other tests format numbers.
  setlocale(LC_NUMERIC, saved.c_str());
  Free_Field(&f2);
  Free_Field(&f3);
}

TEST(CreateFileDef, FailuresAreReported)
{
  TRX_Field f2{};
  ASSERT_EQ(Allocate_Field(&f2, TRX_FIELD_2D, 1), 1);
  const std::string bad = TmpPath("no-such-folder/def_0.m");
  ::testing::internal::CaptureStderr();
  CreateFileDef(&f2, "image", bad.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CreateFileDef: unable to open '" + bad + "' for writing\n");
  Free_Field(&f2);

  // A cleared field: the file is created empty.
  TRX_Field cleared{};
  // The type is 0, which is neither 2-D nor 3-D. The file is opened before the type is looked at,
  // hence an empty file next to the message.
  const std::string path = TmpPath("def_cleared.m");
  ::testing::internal::CaptureStderr();
  CreateFileDef(&cleared, "image", path.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CreateFileDef: such field type not handled in switch\n");
  EXPECT_EQ(ReadFile(path), "");
}

} // namespace
