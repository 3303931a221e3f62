/*
 * Makes a synthetic patient with one or more exam dates from one set of source images and writes
 * it together with the truth behind it. writeDemoPatient opens two temporary folders and hands
 * makeDemoPatient a callback that stores each image as soon as it is made; the truth files follow,
 * and renames put both folders in place at the end. For each date the first anatomy is shrunk,
 * given its lesions, moved, thickened for some sequences and turned into signal. Motion and noise
 * are keyed by seed, date and sequence. truthBPF reads back part of what truthText writes.
 */
#include "tools/demo-patient/DemoPatient.h"

#include "tools/phantom/CounterRandom.h"
#include "tools/phantom/Signal.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace demopatient {

// Indexed by the Sequence value, so the order must follow the enumeration. The codes go into the
// file names and the truth text.
const char* const kSequenceCodes[kSequenceCount] = {"FST2", "FSDP", "T13D", "T2FL", "T1GD"};

namespace {

using phantom::Grid;
using phantom::TissueFractions;

// Lesion belongs to the brain here, so tissue that becomes lesion still counts toward the brain
// volume. The size of four is written out again in shrinkBrain, and widenCavity names the same
// four tissues, so a change here must reach both.
constexpr phantom::Tissue BrainTissues[] = {phantom::Gm, phantom::Wm, phantom::DeepGm, phantom::Lesion};

double brainFraction(const TissueFractions& f, std::size_t i)
{
  double sum = 0.0;
  for (phantom::Tissue t : BrainTissues) sum += f.at(t, i);
  return sum;
}

// The centre of the brain tissue, in mm from the centre of voxel (0, 0, 0).
std::array<double, 3> brainCentre(const TissueFractions& f)
{
  const Grid& g = f.grid;
  std::array<double, 3> sum{};
  double weight = 0.0;
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const double w = brainFraction(f, g.index(x, y, z));
        sum[0] += w * x * g.vx;
        sum[1] += w * y * g.vy;
        sum[2] += w * z * g.vz;
        weight += w;
      }
  if (weight <= 0.0) throw Error("the source anatomy holds no brain tissue");
  return {sum[0] / weight, sum[1] / weight, sum[2] / weight};
}

// Trilinear value of one tissue at a point in voxel coordinates; 0 outside.
float sample(const TissueFractions& f, phantom::Tissue t, double x, double y, double z)
{
  const Grid& g = f.grid;
  // A plain cast would turn -0.3 into 0; floor gives x0 = -1 and ax = 0.7, so the first corner is
  // skipped as outside and the voxel at 0 counts with 0.7. Values thus fade out past the border.
  const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy), z0 = static_cast<int>(fz);
  const double ax = x - fx, ay = y - fy, az = z - fz;
  double value = 0.0;
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int xi = x0 + dx, yi = y0 + dy, zi = z0 + dz;
        if (xi < 0 || yi < 0 || zi < 0 || xi >= g.nx || yi >= g.ny || zi >= g.nz) continue;
        const double w = (dx ? ax : 1.0 - ax) * (dy ? ay : 1.0 - ay) * (dz ? az : 1.0 - az);
        value += w * f.at(t, g.index(xi, yi, zi));
      }
  return static_cast<float>(value);
}

// The anatomy with every voxel within `margin` mm of the intracranial
// cavity (brain and CSF) made CSF: the cavity grows into what lay around it.
TissueFractions widenCavity(TissueFractions f, double margin)
{
  const Grid& g = f.grid;
  const int rx = static_cast<int>(margin / g.vx), ry = static_cast<int>(margin / g.vy), rz = static_cast<int>(margin / g.vz);
  std::vector<std::array<int, 3>> ball;
  for (int dz = -rz; dz <= rz; ++dz)
    for (int dy = -ry; dy <= ry; ++dy)
      for (int dx = -rx; dx <= rx; ++dx) {
        const double x = dx * g.vx, y = dy * g.vy, z = dz * g.vz;
        // With 1 mm voxels and a margin of 1.5 the offsets are the 6 face and 12 edge neighbours;
        // a corner, at 3 > 2.25, is too far.
        if ((dx || dy || dz) && x * x + y * y + z * z <= margin * margin) ball.push_back({dx, dy, dz});
      }
  if (ball.empty()) return f;
  // The cavity is fixed before anything changes. Testing f during the sweep would let voxels just
  // made CSF widen the cavity again and carry the growth past the margin.
  std::vector<uint8_t> inside(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) inside[i] = f.at(phantom::Csf, i) + brainFraction(f, i) >= 0.5f;
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const std::size_t i = g.index(x, y, z);
        if (inside[i]) continue;
        bool near = false;
        for (const std::array<int, 3>& o : ball) {
          const int xi = x + o[0], yi = y + o[1], zi = z + o[2];
          if (xi < 0 || yi < 0 || zi < 0 || xi >= g.nx || yi >= g.ny || zi >= g.nz) continue;
          if (inside[g.index(xi, yi, zi)]) {
            near = true;
            break;
          }
        }
        if (!near) continue;
        // What is not brain becomes CSF.
        const float brain = static_cast<float>(brainFraction(f, i));
        for (std::size_t t = 0; t < phantom::kTissueCount; ++t)
          if (t != phantom::Gm && t != phantom::Wm && t != phantom::DeepGm && t != phantom::Lesion) f.f[t][i] = 0.0f;
        // The brain share stays and CSF takes the rest, so a brain share of 0.2 leaves CSF 0.8.
        f.f[phantom::Csf][i] = 1.0f - brain;
      }
  return f;
}

// The brain scaled by `scale` about `centre`; the intracranial room it frees
// becomes CSF, and scalp, skull and background stay as they are.
TissueFractions shrinkBrain(const TissueFractions& in, const std::array<double, 3>& centre, double scale)
{
  // The first date gets scale 1 exactly, and returning the input spares it any change by
  // interpolation or rounding.
  if (scale == 1.0) return in;
  const Grid& g = in.grid;
  TissueFractions out = in;
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const std::size_t i = g.index(x, y, z);
        // Runs backwards, asking for each output voxel where its tissue came from. With the centre
        // at 100 mm and scale 0.9, the voxel at 109 mm takes its value from 110 mm. Dividing by
        // the voxel size turns millimetres into the voxel coordinates sample expects.
        const double sx = (centre[0] + (x * g.vx - centre[0]) / scale) / g.vx;
        const double sy = (centre[1] + (y * g.vy - centre[1]) / scale) / g.vy;
        const double sz = (centre[2] + (z * g.vz - centre[2]) / scale) / g.vz;
        const double intracranial = in.at(phantom::Csf, i) + brainFraction(in, i);
        std::array<double, 4> tissue{};
        double brain = 0.0;
        for (std::size_t k = 0; k < 4; ++k) brain += tissue[k] = sample(in, BrainTissues[k], sx, sy, sz);
        // Brain may fill no more than the room the voxel had for brain and CSF. A sampled 0.9 in a
        // room of 0.6 is cut to 2/3 in each tissue and leaves no CSF; 0.5 in a room of 1 leaves
        // 0.5 CSF.
        const double keep = brain > intracranial ? intracranial / brain : 1.0;
        double kept = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
          const float value = static_cast<float>(tissue[k] * keep);
          out.f[BrainTissues[k]][i] = value;
          kept += value;
        }
        out.f[phantom::Csf][i] = static_cast<float>(std::max(0.0, intracranial - kept));
      }
  return out;
}

// Slices `thick` times thicker: fractions averaged over each run of slices
// (a last incomplete run is dropped); a voxel's label is the lesion covering
// most of its sub-slices when lesion fills at least half of it.
void thicken(TissueFractions& f, std::vector<uint16_t>& labels, int thick)
{
  if (thick <= 1) return;
  const Grid in = f.grid;
  Grid out = in;
  // Integer division drops the rest: 181 slices by 3 give 60, and the last one is unused.
  out.nz = in.nz / thick;
  out.vz = in.vz * thick;
  if (out.nz < 1) throw Error("too few slices to thicken");
  const std::size_t plane = static_cast<std::size_t>(in.nx) * static_cast<std::size_t>(in.ny);
  TissueFractions t;
  t.grid = out;
  for (std::size_t k = 0; k < phantom::kTissueCount; ++k) {
    t.f[k].assign(out.size(), 0.0f);
    for (int z = 0; z < out.nz; ++z)
      for (int s = 0; s < thick; ++s)
        for (std::size_t p = 0; p < plane; ++p)
          t.f[k][static_cast<std::size_t>(z) * plane + p] +=
              f.f[k][static_cast<std::size_t>(z * thick + s) * plane + p] / static_cast<float>(thick);
  }
  std::vector<uint16_t> thickLabels(out.size(), 0);
  for (int z = 0; z < out.nz; ++z)
    for (std::size_t p = 0; p < plane; ++p) {
      const std::size_t o = static_cast<std::size_t>(z) * plane + p;
      if (t.f[phantom::Lesion][o] < 0.5f) continue;
      uint16_t best = 0;
      int bestCount = 0;
      for (int s = 0; s < thick; ++s) {
        const uint16_t label = labels[static_cast<std::size_t>(z * thick + s) * plane + p];
        if (!label) continue;
        int count = 0;
        for (int r = 0; r < thick; ++r) count += labels[static_cast<std::size_t>(z * thick + r) * plane + p] == label;
        // Only a higher count replaces the choice, so on a tie the label met first stays.
        // Sub-slices labelled 5, 8, 8, 0 give 8, and 5, 8, 0, 0 give 5.
        if (count > bestCount) best = label, bestCount = count;
      }
      thickLabels[o] = best;
    }
  f = std::move(t);
  labels = std::move(thickLabels);
}

phantom::RigidMotion drawMotion(const Options& options, std::size_t date, int sequence)
{
  // Each date has ten stream numbers to itself, enough while sequence numbers stay below ten: date
  // 1 with sequence 2 uses 1012.
  const phantom::CounterRandom random(options.seed, 1000 + 10 * date + static_cast<uint64_t>(sequence));
  phantom::RigidMotion motion;
  for (std::size_t a = 0; a < 3; ++a) {
    // Maps 0 to 1 onto minus to plus the limit: 0.75 with a limit of 2 degrees gives 1. Indices 0
    // to 2 serve the rotation and 3 to 5 the shift, so no index is used twice.
    motion.rotationDeg[a] = options.maxRotationDeg * (2.0 * random.uniform(a) - 1.0);
    motion.translationMm[a] = options.maxTranslationMm * (2.0 * random.uniform(3 + a) - 1.0);
  }
  return motion;
}

phantom::Sequence signalOf(Sequence sequence)
{
  switch (sequence) {
  case FST2: return phantom::sequenceT2();
  case FSDP: return phantom::sequencePD();
  case T2FL: return phantom::sequenceFlair();
  default: return phantom::sequenceT1();
  }
}

std::string folderText(const fs::path& path) { return path.string(); }

// Removes a folder of ours, quietly.
void removeQuietly(const fs::path& path)
{
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Moves a finished temporary folder into place.  An older truth folder is
// replaced; a database patient never is (the caller checked).
void renameInto(const fs::path& from, const fs::path& to, bool replace)
{
  std::error_code error;
  if (replace && fs::exists(to)) {
    const fs::path old = to.string() + ".old-" + std::to_string(::getpid());
    // The old folder steps aside first, as rename does not replace a folder that holds files, and
    // it is put back if the new one cannot take its place.
    fs::rename(to, old, error);
    if (error) throw Error("cannot move " + folderText(to) + " aside: " + error.message());
    fs::rename(from, to, error);
    if (error) {
      fs::rename(old, to, error);
      throw Error("cannot rename " + folderText(from) + " to " + folderText(to));
    }
    removeQuietly(old);
    return;
  }
  fs::rename(from, to, error);
  if (error) throw Error("cannot rename " + folderText(from) + " to " + folderText(to) + ": " + error.message());
}

// A temporary folder beside `place` (same file system, so the rename is
// atomic), outside the folder that lists patients.
fs::path temporaryBeside(const fs::path& place)
{
  const fs::path parent = place.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) throw Error("cannot create " + folderText(parent) + ": " + error.message());
  // For the place /x/db-P1 and process 42 this is /x/.db-P1.partial-42. The process number keeps
  // runs side by side apart, and a leftover of the same name is removed before use.
  fs::path temporary = parent / ("." + place.filename().string() + ".partial-" + std::to_string(::getpid()));
  removeQuietly(temporary);
  fs::create_directories(temporary, error);
  if (error) throw Error("cannot create " + folderText(temporary) + ": " + error.message());
  return temporary;
}

fs::path withoutTrailingSlash(const std::string& folder)
{
  // For data/ the file name is empty and the parent is data itself, so a folder meant to lie
  // beside it would land inside. The loop steps back to data and stops at the root.
  fs::path path(folder);
  while (!path.empty() && path.filename().empty() && path != path.root_path()) path = path.parent_path();
  return path;
}

}  // namespace

TissueFractions firstAnatomy(const neededfiles::SourceImages& sources, const Options& options)
{
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(options.cavityMarginMm >= 0.0 && options.cavityMarginMm <= 10.0))
    throw Error("the cavity margin must lie within 0 to 10 mm");
  const phantom::TissueClassification classes =
      phantom::classifyTissues(sources.grid, sources.t1, sources.t2, sources.pd, sources.brain);
  return widenCavity(phantom::classFractions(sources.grid, classes.labels, sources.t1, sources.pd),
                     options.cavityMarginMm);
}

Truth makeDemoPatient(const neededfiles::SourceImages& sources, const Options& options,
                      const std::function<void(const std::string& date, Sequence, vox::Kestrane&)>& write)
{
  if (options.dates.empty()) throw Error("no exam date");
  const Grid& grid = sources.grid;
  const TissueFractions first = firstAnatomy(sources, options);
  // Taken once from the first anatomy: tissue and lesions of later dates must shrink about the
  // same point to stay together.
  const std::array<double, 3> centre = brainCentre(first);

  Truth truth;
  truth.patient = options.patient;
  std::vector<phantom::LesionRecord> firstLesions;
  for (std::size_t d = 0; d < options.dates.size(); ++d) {
    DateTruth dateTruth;
    dateTruth.date = options.dates[d];
    // The exponent is the position in the list, so each date counts as one year after the one
    // before, whatever its text says. With 0.01 a year the third date gets 0.99 squared = 0.9801.
    dateTruth.scale = std::pow(1.0 - options.shrinkPerYear, static_cast<double>(d));
    // Starts from the first anatomy each time, so interpolation blur does not pile up from date to
    // date.
    TissueFractions fractions = shrinkBrain(first, centre, dateTruth.scale);
    phantom::LesionTruth lesions;
    if (d == 0) {
      lesions = phantom::addLesions(fractions, options.lesions);
      firstLesions = lesions.table;
    } else {
      // The same lesions, carried with the shrinking brain, a little larger.
      std::vector<phantom::LesionRecord> table = firstLesions;
      const double growth = std::pow(1.0 + options.lesionGrowthPerYear, static_cast<double>(d));
      for (phantom::LesionRecord& lesion : table)
        for (std::size_t a = 0; a < 3; ++a) {
          // The forward counterpart of the mapping in shrinkBrain: at scale 0.9 a lesion 10 mm
          // from the centre moves to 9 mm, along with the tissue around it.
          lesion.centreMm[a] = centre[a] + (lesion.centreMm[a] - centre[a]) * dateTruth.scale;
          lesion.semiAxesMm[a] *= dateTruth.scale * growth;
        }
      lesions = phantom::applyLesions(fractions, table);
    }
    dateTruth.lesions = lesions.table;
    dateTruth.volumesMm3 = phantom::tissueVolumes(fractions);
    double brain = 0.0;
    for (phantom::Tissue t : BrainTissues) brain += dateTruth.volumesMm3[t];
    // Brain 1200 and CSF 300 give 0.8. The volumes come from the fractions before motion and
    // thickening, so the figure describes the anatomy and not one image.
    dateTruth.bpf = brain / (brain + dateTruth.volumesMm3[phantom::Csf]);

    // FST2 and FSDP: one acquisition, one motion; every other sequence its own.
    TissueFractions dual;
    // FST2 must come before FSDP in the enumeration, since FSDP reuses the moved and already
    // thickened fractions that FST2 left in dual.
    for (int s = 0; s < kSequenceCount; ++s) {
      const Sequence sequence = static_cast<Sequence>(s);
      SequenceTruth& st = dateTruth.sequences[static_cast<std::size_t>(s)];
      // Passing FST2 for FSDP picks the same random stream and hence the same motion, so the
      // recorded truth matches the shared fractions.
      st.motion = drawMotion(options, d, sequence == FSDP ? FST2 : s);
      st.motionMatrix = phantom::motionMatrix(grid, st.motion);
      TissueFractions moved;
      if (sequence == FSDP) {
        moved = dual;
      } else {
        moved = phantom::moveFractions(fractions, st.motion);
        std::vector<uint16_t> labels = phantom::moveLabels(grid, lesions.labels, st.motion);
        if (sequence == FST2 || sequence == T2FL) thicken(moved, labels, options.thickSlices);
        if (sequence == FST2) {
          dual = moved;
          dateTruth.fst2Labels = std::move(labels);
        }
      }
      st.grid = moved.grid;
      phantom::SignalOptions signal;
      signal.bias = phantom::BiasKind::Smooth;
      signal.noiseSigma = options.noiseSigma;
      signal.seed = options.seed + d;
      signal.sequenceId = static_cast<uint64_t>(s);
      const phantom::Volume image = phantom::synthesize(moved, phantom::signalTable(signalOf(sequence)), signal);
      write(dateTruth.date, sequence, *phantom::toKestrane(moved.grid, image, vox::WT_UNSIGNED_SHORT));
    }
    truth.dates.push_back(std::move(dateTruth));
  }
  return truth;
}

bool holdsPatient(const std::string& database)
{
  std::error_code error;
  // A missing or unreadable database counts as empty, while any subfolder counts as a patient,
  // whatever its name.
  if (!fs::is_directory(database, error)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(database, error))
    if (entry.is_directory(error)) return true;
  return false;
}

std::string truthText(const Truth& truth)
{
  std::ostringstream out;
  // Keeps the decimal point a point under any global locale; truthBPF reads with the same one and
  // needs each date line before its bpf line.
  out.imbue(std::locale::classic());
  out.precision(9);
  out << "patient: " << truth.patient << "\n";
  for (const DateTruth& date : truth.dates) {
    out << "date: " << date.date << "\n";
    out << "scale: " << date.scale << "\n";
    out << "bpf: " << date.bpf << "\n";
    out << "volumes_mm3:";
    for (std::size_t t = 0; t < phantom::kTissueCount; ++t)
      out << " " << phantom::tissueName(static_cast<phantom::Tissue>(t)) << "=" << date.volumesMm3[t];
    out << "\n";
    for (const phantom::LesionRecord& lesion : date.lesions)
      out << "lesion: " << lesion.label << " centre_mm " << lesion.centreMm[0] << " " << lesion.centreMm[1] << " "
          << lesion.centreMm[2] << " semi_axes_mm " << lesion.semiAxesMm[0] << " " << lesion.semiAxesMm[1] << " "
          << lesion.semiAxesMm[2] << " volume_mm3 " << lesion.volumeMm3 << " voxels " << lesion.voxels << "\n";
    for (int s = 0; s < kSequenceCount; ++s) {
      const SequenceTruth& st = date.sequences[static_cast<std::size_t>(s)];
      out << "sequence: " << kSequenceCodes[s] << " grid " << st.grid.nx << " " << st.grid.ny << " " << st.grid.nz
          << " voxel_mm " << st.grid.vx << " " << st.grid.vy << " " << st.grid.vz << " motion_matrix";
      for (double m : st.motionMatrix) out << " " << m;
      out << "\n";
    }
  }
  return out.str();
}

std::vector<DateBPF> truthBPF(const std::string& text)
{
  std::vector<DateBPF> dates;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::string key;
    fields >> key;
    if (key == "date:") {
      DateBPF date;
      if (!(fields >> date.date)) throw Error("a date line without a date: " + line);
      dates.push_back(date);
    } else if (key == "bpf:") {
      // Without this test a bpf line at the top would reach back() of an empty vector.
      if (dates.empty()) throw Error("a BPF before any date: " + line);
      if (!(fields >> dates.back().bpf)) throw Error("a BPF line without a number: " + line);
    }
  }
  return dates;
}

bool writeDemoPatient(const neededfiles::SourceImages& sources, const Options& options, const std::string& database,
                      const std::string& truthFolder, Truth* truthOut)
{
  // The name becomes a folder and the start of file names; refusing dots also rules out the
  // relative names . and .. here.
  if (options.patient.empty() || options.patient.find_first_of("/\\.") != std::string::npos)
    throw Error("the patient name must be a plain folder name");
  // Tested before the long work and again before the renames. False tells the caller that the
  // database was left as it was.
  if (holdsPatient(database)) return false;
  // Made absolute so that a bare relative name has a parent folder to put the temporary one in.
  const fs::path databaseFolder = fs::absolute(withoutTrailingSlash(database));
  const fs::path patientPlace = databaseFolder / options.patient;
  const fs::path truthPlace = fs::absolute(withoutTrailingSlash(truthFolder)) / options.patient;

  // The temporary patient lies beside the database folder, so that the
  // database never lists a half-written patient.
  const fs::path patientTemporary = temporaryBeside(databaseFolder.parent_path() / (databaseFolder.filename().string() + "-" + options.patient));
  const fs::path truthTemporary = temporaryBeside(truthPlace);
  try {
    auto write = [&](const std::string& date, Sequence sequence, vox::Kestrane& image) {
      const fs::path exam = patientTemporary / date;
      std::error_code error;
      fs::create_directories(exam, error);
      if (error) throw Error("cannot create " + folderText(exam) + ": " + error.message());
      const std::string name = options.patient + "_" + date + "_" + kSequenceCodes[sequence] + ".kes.gz";
      const std::string file = (exam / name).string();
      try {
        image.write(file.c_str());
      } catch (const std::exception& e) {
        throw Error("cannot write " + file + ": " + e.what());
      }
    };
    const Truth truth = makeDemoPatient(sources, options, write);
    {
      const fs::path file = truthTemporary / "truth.txt";
      std::ofstream out(file, std::ios::binary);
      out << truthText(truth);
      // A full disk may show up only once the buffer goes out, so the flush is tested before the
      // folder is put in place.
      if (!out.flush()) throw Error("cannot write " + folderText(file));
    }
    for (const DateTruth& date : truth.dates) {
      const Grid& g = date.sequences[FST2].grid;
      const std::string file = (truthTemporary / (options.patient + "_" + date.date + "_FST2_lesions.kes.gz")).string();
      try {
        phantom::toKestrane(g, date.fst2Labels)->write(file.c_str());
      } catch (const std::exception& e) {
        throw Error("cannot write " + file + ": " + e.what());
      }
    }
    // A patient made meanwhile by someone else is left alone.
    if (holdsPatient(database)) {
      removeQuietly(patientTemporary);
      removeQuietly(truthTemporary);
      return false;
    }
    std::error_code error;
    fs::create_directories(databaseFolder, error);
    if (error) throw Error("cannot create " + folderText(databaseFolder) + ": " + error.message());
    // Truth goes first, so a patient that shows up in the database already has its truth in place.
    renameInto(truthTemporary, truthPlace, true);
    renameInto(patientTemporary, patientPlace, false);
    if (truthOut) *truthOut = truth;
    return true;
  } catch (...) {
    // After a successful rename the temporary name is gone and its removal does nothing.
    removeQuietly(patientTemporary);
    removeQuietly(truthTemporary);
    throw;
  }
}

}  // namespace demopatient
