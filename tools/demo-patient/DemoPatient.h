// The demo patient of a fresh installation: three exam dates a year apart of
// a phantom with the BrainWeb anatomy, whose brain shrinks and whose
// white-matter lesions grow from date to date, with the truth of each date.
#ifndef DEMOPATIENT_DEMOPATIENT_H
#define DEMOPATIENT_DEMOPATIENT_H

#include "tools/needed-files/NeededFiles.h"
#include "tools/phantom/Head.h"
#include "vox/Kestrane.h"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace demopatient {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The five sequences of every exam, by their database codes.  FST2 and FSDP
// are one dual-echo acquisition: one motion, one grid.  T1GD shows the T1
// signal (the phantom has no contrast agent).
enum Sequence { FST2 = 0, FSDP, T13D, T2FL, T1GD, kSequenceCount };
extern const char* const kSequenceCodes[kSequenceCount];

struct Options {
  std::string patient = "DEMO01";
  std::vector<std::string> dates = {"20240115", "20250114", "20260113"};
  // The intracranial cavity reaches this far (mm) beyond the source
  // anatomy's brain and CSF: a layer of CSF between brain and skull, as in
  // an adult head, so that the brain of every date lies inside the first
  // date's brain mask and all the room it frees stays inside that mask.
  double cavityMarginMm = 1.0;
  double shrinkPerYear = 0.006;         // linear shrinking of the brain about its centre
  double lesionGrowthPerYear = 0.10;    // growth of every lesion's semi-axes
  phantom::LesionOptions lesions{12, 2.0, 4.0, 2024, 500};
  double maxRotationDeg = 3.0;          // per sequence motion drawn in +-these
  double maxTranslationMm = 3.0;
  int thickSlices = 3;                  // FST2, FSDP and T2FL: slices this many times thicker
  double noiseSigma = 12.0;             // white matter reads 1000
  uint64_t seed = 20240115;
};

struct SequenceTruth {
  phantom::Grid grid;
  phantom::RigidMotion motion;
  std::array<double, 16> motionMatrix{};  // image mm -> the date's head mm
};

struct DateTruth {
  std::string date;
  double scale = 1.0;                  // brain size against the first date
  std::array<double, phantom::kTissueCount> volumesMm3{};
  double bpf = 0.0;                    // brain tissue / (brain tissue + CSF)
  std::vector<phantom::LesionRecord> lesions;
  std::array<SequenceTruth, kSequenceCount> sequences;
  std::vector<uint16_t> fst2Labels;    // lesion labels on FST2's grid
};

struct Truth {
  std::string patient;
  std::vector<DateTruth> dates;
};

// The first date's tissue fractions on the sources' grid, before lesions:
// the classes of the source images, the cavity widened by the margin.
phantom::TissueFractions firstAnatomy(const neededfiles::SourceImages& sources, const Options& options);

// The images and truth of every date.  `write` is called once per image
// with its date, sequence and the unsigned 16-bit image; the truth of a date
// is complete when its last image is written.
Truth makeDemoPatient(const neededfiles::SourceImages& sources, const Options& options,
                      const std::function<void(const std::string& date, Sequence, vox::Kestrane&)>& write);

// True when the folder holds a sub-folder (a patient); false when it is
// missing or holds only files.
bool holdsPatient(const std::string& database);

// Writes the demo patient into the database folder (created when missing)
// unless it holds a patient already, and its truth into `truthFolder`
// + patient.  Both are written under temporary names beside their place and
// renamed into it, so an interrupted run leaves no patient behind.  Returns
// false (writing nothing) when the database holds a patient; throws Error
// naming the folder or file that failed.
bool writeDemoPatient(const neededfiles::SourceImages& sources, const Options& options, const std::string& database,
                      const std::string& truthFolder, Truth* truth = nullptr);

// The truth as text: one "key: values" line per fact (C locale).
std::string truthText(const Truth& truth);

// The BPF of every date of a truth text, in its order; throws Error on a
// "bpf:" line before any "date:" or without a number.
struct DateBPF {
  std::string date;
  double bpf = 0.0;
};
std::vector<DateBPF> truthBPF(const std::string& text);

}  // namespace demopatient

#endif
