/*
 * Builds whole synthetic exams with makeExam and checks them against the ground truth they carry:
 * tissue fractions, lesion labels and the signal table of each image. One test reads a single exam
 * on its own. The other makes a first exam and then a later one that takes over its lesion table,
 * so that the two can be compared voxel by voxel.
 */
#include "tools/phantom/Exam.h"

#include <gtest/gtest.h>

using namespace phantom;

namespace {

const Grid kGrid{36, 42, 32, 4.5, 4.5, 5.0};

}  // namespace

TEST(Exam, ImagesShowTheTableInPureVoxelsOfEveryTissue)
{
  ExamOptions options;
  options.lesions = LesionOptions{3, 4.0, 6.0, 4};
  const Exam exam = makeExam(kGrid, options);
  ASSERT_EQ(3u, exam.lesions.table.size());
  for (int k = 0; k < kExamImageCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(1000.0, exam.tables[k][Wm]);
    std::size_t pureLesion = 0;
    for (std::size_t i = 0; i < kGrid.size(); ++i)
      for (Tissue t : {Csf, Gm, Wm, Lesion})
        if (exam.fractions.at(t, i) == 1.0f) {
          // A fraction of exactly 1 leaves nothing to mix, so the voxel must equal the table value
          // rounded to float, without tolerance.
          ASSERT_EQ(static_cast<float>(exam.tables[k][t]), exam.images[k][i]) << tissueName(t);
          pureLesion += t == Lesion;
        }
    EXPECT_GT(pureLesion, 0u);
  }
  // Lesions are the brightest brain tissue on FLAIR.
  EXPECT_GT(exam.tables[ExamFlair][Lesion], exam.tables[ExamFlair][Gm]);
}

TEST(Exam, ALaterMovedDateKeepsTheLesionsAndMovesTheTruth)
{
  ExamOptions first;
  first.lesions = LesionOptions{3, 4.0, 6.0, 8};
  first.signal.noiseSigma = 15.0;
  const Exam a = makeExam(kGrid, first);

  ExamOptions later = first;
  later.head.atrophy = 0.02;
  // Handing over the first table keeps the lesions the same, although the head around them has
  // shrunk.
  later.lesionTable = a.lesions.table;
  later.motion = RigidMotion{{0.0, 0.0, 0.0}, {kGrid.vx, 0.0, 0.0}};
  later.signal.sequenceId = 1;
  const Exam b = makeExam(kGrid, later);
  ASSERT_EQ(a.lesions.table.size(), b.lesions.table.size());
  for (std::size_t k = 0; k < a.lesions.table.size(); ++k)
    EXPECT_NEAR(a.lesions.table[k].volumeMm3, b.lesions.table[k].volumeMm3, 1e-6);
  // A one-voxel shift along x moves every label one voxel.
  for (int z = 0; z < kGrid.nz; ++z)
    for (int y = 0; y < kGrid.ny; ++y)
      for (int x = 0; x + 1 < kGrid.nx; ++x)
        ASSERT_EQ(a.lesions.labels[kGrid.index(x, y, z)], b.lesions.labels[kGrid.index(x + 1, y, z)]);
  // The matrix leads from the moved position back to the source, hence the sign: a motion of +4.5
  // mm gives -4.5.
  EXPECT_DOUBLE_EQ(-kGrid.vx, b.motionMatrix[3]);
  EXPECT_NE(a.images[ExamT2], b.images[ExamT2]);
}
