// The holder of the engine's 4 x 4 matrices: zeros when made, a file read
// only when it holds a whole matrix, written and read back unchanged.
#include "tarn/Matrix4.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

TEST(Matrix4, ReadsWholeFilesOnlyAndWritesWhatItReads)
{
  tarn::Matrix4 m;
  ASSERT_EQ(m.get()->rows, 4);
  ASSERT_EQ(m.get()->cols, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.get()->data[i], 0.0) << i;

  for (int i = 0; i < 16; ++i) (*m).data[i] = i + 0.5;
  ASSERT_TRUE(m.Write("m.trsf"));
  tarn::Matrix4 back;
  ASSERT_TRUE(back.Read("m.trsf"));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back.get()->data[i], i + 0.5) << i;

  std::ofstream("short.trsf") << "(\nO8\n1 2 3\n)\n";
  EXPECT_FALSE(back.Read("short.trsf"));
  EXPECT_FALSE(back.Read("missing.trsf"));
  EXPECT_EQ(back.get()->data[0], 0.5);  // unchanged by the failed reads
  EXPECT_FALSE(m.Write("no/such/folder/m.trsf"));

  std::ostringstream printed;
  tarn::Matrix4 zero;
  zero.Print(printed);
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "0\n";
  EXPECT_EQ(printed.str(), expected + " \n");
}
