/*
 * Puts lesions into the head first, then moves fractions and labels by the same motion, and
 * synthesises the four images last, so that images and truth share one geometry.
 */
#include "tools/phantom/Exam.h"

namespace phantom {

Exam makeExam(const Grid& grid, const ExamOptions& options)
{
  Exam exam;
  exam.fractions = analyticHead(grid, options.head);
  if (!options.lesionTable.empty()) {
    exam.lesions = applyLesions(exam.fractions, options.lesionTable);
  } else if (options.withLesions) {
    exam.lesions = addLesions(exam.fractions, options.lesions);
  } else {
    // Labels need full size even without lesions, as moveLabels throws on a size mismatch.
    exam.lesions.labels.assign(grid.size(), 0);
  }
  exam.motionMatrix = motionMatrix(grid, options.motion);
  const bool moved = options.motion.rotationDeg != std::array<double, 3>{} ||
                     options.motion.translationMm != std::array<double, 3>{};
  if (moved) {
    exam.fractions = moveFractions(exam.fractions, options.motion);
    exam.lesions.labels = moveLabels(grid, exam.lesions.labels, options.motion);
  }
  const Sequence sequences[kExamImageCount] = {sequenceT2(), sequencePD(), sequenceFlair(), sequenceT1()};
  for (int k = 0; k < kExamImageCount; ++k) {
    SignalOptions signal = options.signal;
    // Keeps the ids of different exams apart: with 4 images, id 2 becomes 8 to 11 and id 3 starts
    // at 12.
    signal.sequenceId = options.signal.sequenceId * kExamImageCount + static_cast<uint64_t>(k);
    exam.tables[static_cast<std::size_t>(k)] = signalTable(sequences[k], options.tissues);
    exam.images[static_cast<std::size_t>(k)] = synthesize(exam.fractions, exam.tables[static_cast<std::size_t>(k)], signal);
  }
  return exam;
}

}  // namespace phantom
