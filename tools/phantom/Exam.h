// One phantom exam: the head of a date, its lesions, an optional known
// motion, and its T2, PD, FLAIR and T1 images, with the truth of each.
#ifndef PHANTOM_EXAM_H
#define PHANTOM_EXAM_H

#include "tools/phantom/Signal.h"

#include <array>
#include <vector>

namespace phantom {

enum ExamImage { ExamT2 = 0, ExamPD, ExamFlair, ExamT1, kExamImageCount };

struct ExamOptions {
  HeadOptions head;                       // atrophy of this date
  LesionOptions lesions;                  // lesions placed when lesionTable is empty
  bool withLesions = true;
  std::vector<LesionRecord> lesionTable;  // another date's lesions, put in as they are
  RigidMotion motion;                     // identity: no motion
  SignalOptions signal;                   // bias, noise and seed; each image draws its own noise
  TissueTable tissues = relaxation15T();
};

struct Exam {
  TissueFractions fractions;  // as the images show them (after the motion)
  LesionTruth lesions;        // labels after the motion; volumes of the head before it
  std::array<double, 16> motionMatrix{};  // moved image mm -> original head mm
  std::array<Volume, kExamImageCount> images;  // T2, PD, FLAIR, T1
  std::array<std::array<double, kTissueCount>, kExamImageCount> tables{};  // noise-free pure values
};

Exam makeExam(const Grid& grid, const ExamOptions& options = ExamOptions());

}  // namespace phantom

#endif
