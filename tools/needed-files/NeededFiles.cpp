/*
 * Turns five source images into six 8-bit atlases and a text manifest that records how they were
 * made. readSources loads the files as float volumes, checks their sizes and the reference's
 * spacing, takes the mirroring from the reference image's header and applies it to every volume,
 * so that what it returns shares one grid and one orientation. makeNeededFiles hands that to the
 * tissue classification, turns the labels into priors, checks the priors and only then writes.
 * Failed reads and checks leave as Error with a message naming the file or the check, and nothing
 * is kept between calls.
 */
#include "tools/needed-files/NeededFiles.h"

#include "tools/phantom/Signal.h"

#include <itkImage.h>
#include <itkImageFileReader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

namespace neededfiles {

// makeNeededFiles and the tests address these by number: 0 to 2 take the PD, T2 and T1 images and
// 3 to 5 the csf, gm and wm priors. Reordering the list alone would put images under the wrong
// names.
const char* const kAtlasNames[6] = {"atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm"};

namespace {

using ImageType = itk::Image<float, 3>;

// The reader converts the file's pixel type to float. ITK's exception becomes an Error that joins
// the role and the file name, as in "cannot read the BrainWeb PD image", a text the tests search
// for.
ImageType::Pointer readImage(const std::string& name, const char* role)
{
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(name);
  try {
    reader->Update();
  } catch (const itk::ExceptionObject& e) {
    throw Error(std::string("cannot read the ") + role + " image " + name + ": " + e.GetDescription());
  }
  // The returned smart pointer keeps the image alive once the reader is gone.
  return reader->GetOutput();
}

std::array<int, 3> sizeOf(const ImageType* image)
{
  const auto size = image->GetLargestPossibleRegion().GetSize();
  return {static_cast<int>(size[0]), static_cast<int>(size[1]), static_cast<int>(size[2])};
}

std::string sizeText(const std::array<int, 3>& s)
{
  return std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
}

// Which axes to mirror so that the index axes run toward the patient's left,
// posterior and superior, which is ITK's LPS physical frame.  The reference
// must be axis-aligned without a permutation of its axes.
std::array<bool, 3> flipsToLps(const ImageType* reference, const std::string& name)
{
  // Column c of the direction matrix is the physical direction of index axis c, so a diagonal of
  // (-1, -1, 1) with zeros elsewhere gives the flips {true, true, false}. The tolerance of 1e-3
  // absorbs rounding in the header; a turn by 0.3 radians leaves 0.955 on the diagonal and is
  // refused.
  const auto& d = reference->GetDirection();
  std::array<bool, 3> flip{};
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) {
      const double v = d(r, c);
      if (r == c) {
        if (std::fabs(std::fabs(v) - 1.0) > 1e-3) throw Error(name + ": the image's axes are not the patient's axes");
        flip[r] = v < 0.0;
      } else if (std::fabs(v) > 1e-3) {
        throw Error(name + ": the image's axes are not the patient's axes");
      }
    }
  return flip;
}

// The first nz slices of the image, mirrored along the flipped axes.
phantom::Volume reoriented(const ImageType* image, const phantom::Grid& g, const std::array<bool, 3>& flip)
{
  const std::array<int, 3> n = sizeOf(image);
  const float* in = image->GetBufferPointer();
  phantom::Volume out(g.size());
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        // The mirror is taken within g, not within the image: with 180 slices wanted out of 181, a
        // flipped z = 0 reads slice 179 and slice 180 stays unused. Rows and slices are stepped by
        // the image's own n[0] and n[1], so the sizes must have been compared before the call.
        const int sx = flip[0] ? g.nx - 1 - x : x, sy = flip[1] ? g.ny - 1 - y : y, sz = flip[2] ? g.nz - 1 - z : z;
        out[g.index(x, y, z)] = in[(static_cast<std::size_t>(sz) * static_cast<std::size_t>(n[1]) + static_cast<std::size_t>(sy)) *
                                       static_cast<std::size_t>(n[0]) +
                                   static_cast<std::size_t>(sx)];
      }
  return out;
}

void checkByteImage(const phantom::Volume& v, const std::string& name)
{
  // The negated range test also catches NaN, for which both comparisons are false. Values that
  // pass make the cast in bytes() exact; 12.5 would be cut to 12 there.
  for (float x : v)
    if (!(x >= 0.0f && x <= 255.0f) || x != std::floor(x))
      throw Error(name + ": expected unsigned 8-bit values");
}

void writeAtlas(const phantom::Grid& g, const std::vector<uint8_t>& values, const std::string& folder, const char* name)
{
  const std::string file = folder + "/" + name + ".kes.gz";
  try {
    phantom::toKestrane(g, values)->write(file.c_str());
  } catch (const std::exception& e) {
    throw Error("cannot write " + file + ": " + e.what());
  }
}

std::vector<uint8_t> bytes(const phantom::Volume& v)
{
  std::vector<uint8_t> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint8_t>(v[i]);
  return out;
}

}  // namespace

SourceImages readSources(const Sources& sources)
{
  const ImageType::Pointer ch2 = readImage(sources.ch2, "Colin27");
  const ImageType::Pointer bet = readImage(sources.ch2bet, "Colin27 brain");
  const ImageType::Pointer t1 = readImage(sources.t1, "BrainWeb T1");
  const ImageType::Pointer t2 = readImage(sources.t2, "BrainWeb T2");
  const ImageType::Pointer pd = readImage(sources.pd, "BrainWeb PD");

  // The size checks come before reoriented(), which indexes the buffers on the strength of them.
  const std::array<int, 3> ref = sizeOf(ch2), web = sizeOf(t1);
  if (sizeOf(bet) != ref)
    throw Error(sources.ch2bet + ": size " + sizeText(sizeOf(bet)) + " differs from the Colin27 image's " + sizeText(ref));
  for (const auto& [image, name] : {std::pair<const ImageType*, const std::string*>{t2, &sources.t2}, {pd, &sources.pd}})
    if (sizeOf(image) != web)
      throw Error(*name + ": size " + sizeText(sizeOf(image)) + " differs from the BrainWeb T1's " + sizeText(web));
  // Fewer slices than the reference are accepted, 180 against 181 for instance, but the in-plane
  // sizes must be equal.
  if (web[0] != ref[0] || web[1] != ref[1] || web[2] > ref[2])
    throw Error("the BrainWeb images (" + sizeText(web) + ") do not lie on the Colin27 grid (" + sizeText(ref) + ")");
  for (unsigned a = 0; a < 3; ++a)
    if (std::fabs(ch2->GetSpacing()[a] - 1.0) > 1e-3 || std::fabs(bet->GetSpacing()[a] - 1.0) > 1e-3)
      throw Error("the Colin27 images must have 1 mm voxels");

  SourceImages s;
  // Only the counts are set. The voxel size stays at Grid's default, which has to agree with the 1
  // mm demanded above.
  s.grid.nx = web[0];
  s.grid.ny = web[1];
  s.grid.nz = web[2];
  // The BrainWeb headers' orientation is nominal: they lie on ch2's grid, so
  // ch2's orientation holds for every source.
  s.flipped = flipsToLps(ch2, sources.ch2);
  const phantom::Volume brainValues = reoriented(bet, s.grid, s.flipped);
  s.t1 = reoriented(t1, s.grid, s.flipped);
  s.t2 = reoriented(t2, s.grid, s.flipped);
  s.pd = reoriented(pd, s.grid, s.flipped);
  checkByteImage(s.t1, sources.t1);
  checkByteImage(s.t2, sources.t2);
  checkByteImage(s.pd, sources.pd);
  s.brain.resize(s.grid.size());
  // The value must be exactly 1, because makeNeededFiles counts the entries equal to 1.
  for (std::size_t i = 0; i < s.grid.size(); ++i) s.brain[i] = brainValues[i] > 0.0f ? 1 : 0;
  return s;
}

Sources cachedSources()
{
  // An empty variable counts as unset. With HOME=/home/u and no LUMIVEX_DATA_DIR the first path is
  // /home/u/.cache/lumivex/sources/ch2.nii.gz; without HOME the folder starts at /tmp. Nothing is
  // opened here, so an absent file shows up only in readSources.
  const char* data = std::getenv("LUMIVEX_DATA_DIR");
  const char* home = std::getenv("HOME");
  const std::string folder =
      (data && *data ? std::string(data) : std::string(home && *home ? home : "/tmp") + "/.cache/lumivex") + "/sources/";
  return Sources{folder + "ch2.nii.gz", folder + "ch2bet.nii.gz", folder + "brainweb_t1.mha", folder + "brainweb_t2.mha",
                 folder + "brainweb_pd.mha"};
}

Summary makeNeededFiles(const Sources& sources, const std::string& folder, const std::vector<std::string>& manifestHead)
{
  const SourceImages images = readSources(sources);
  const phantom::Volume &vt1 = images.t1, &vt2 = images.t2, &vpd = images.pd;
  const phantom::Mask& brain = images.brain;
  Summary summary;
  const phantom::Grid& g = summary.grid = images.grid;
  summary.flipped = images.flipped;
  summary.brainVoxels = static_cast<std::size_t>(std::count(brain.begin(), brain.end(), 1));
  if (summary.brainVoxels < 1000) throw Error(sources.ch2bet + ": the brain mask is nearly empty");

  summary.classes = phantom::classifyTissues(g, vt1, vt2, vpd, brain);
  // The Colin27 brain mask ends at the cortex, so the CSF that lies between
  // brain and skull is outside it: without it the smoothed classes give the
  // rim beyond the cortex to grey matter, and the classifications, whose
  // brain masks hold that rim, count its CSF and skull as grey matter.
  phantom::PriorParameters parameters;
  parameters.csfLayerMm = kCsfLayerMm;
  const phantom::TissuePriors priors = phantom::tissuePriors(g, summary.classes.labels, brain, parameters);
  // tissuePriors was the last to need the labels. The shares and the iteration count stay for the
  // manifest and the caller.
  summary.classes.labels.clear();

  summary.minimumBrainPrior = 255;
  for (std::size_t i = 0; i < g.size(); ++i) {
    // Summed as int: 100 + 150 + 20 gives 270, which a byte could not hold and the check below
    // must see. The minimum looks at brain voxels only, since the priors fade out beyond the
    // brain.
    const int sum = priors.csf[i] + priors.gm[i] + priors.wm[i];
    summary.maximumPrior = std::max(summary.maximumPrior, sum);
    if (brain[i]) summary.minimumBrainPrior = std::min(summary.minimumBrainPrior, sum);
  }
  // Checked before the first write, so that bad priors leave the folder as it was.
  if (summary.maximumPrior > 255 || summary.minimumBrainPrior < 128)
    throw Error("the tissue priors fail their checks (sum above 255, or below 128 inside the brain)");

  writeAtlas(g, bytes(vpd), folder, kAtlasNames[0]);
  writeAtlas(g, bytes(vt2), folder, kAtlasNames[1]);
  writeAtlas(g, bytes(vt1), folder, kAtlasNames[2]);
  writeAtlas(g, priors.csf, folder, kAtlasNames[3]);
  writeAtlas(g, priors.gm, folder, kAtlasNames[4]);
  writeAtlas(g, priors.wm, folder, kAtlasNames[5]);

  // The classic locale keeps the decimal point and leaves out digit grouping whatever the global
  // locale is; a share of 0.1 is written as 10.0000 %.
  std::ostringstream m;
  m.imbue(std::locale::classic());
  m.setf(std::ios::fixed);
  m.precision(4);
  for (const std::string& line : manifestHead) m << line << '\n';
  m << "grid: " << g.nx << "x" << g.ny << "x" << g.nz << " voxels of 1 mm, unsigned 8-bit, x toward the patient's left, "
    << "y posterior, z superior\n";
  m << "reorientation: mirrored axes" << (summary.flipped[0] ? " i" : "") << (summary.flipped[1] ? " j" : "")
    << (summary.flipped[2] ? " k" : "") << " of every source; BrainWeb slices 0-" << g.nz - 1
    << " lie on Colin27 slices 0-" << g.nz - 1 << "\n";
  m << "atl_PD, atl_T2, atl_T1: the BrainWeb PD, T2 and T1 images as they are\n";
  m << "brain: Colin27 brain > 0, " << summary.brainVoxels << " voxels\n";
  m << "classes: 3-class k-means of standardised (T1, T2, PD) in the brain, started from the T1 quantiles 10/50/90 %, "
    << summary.classes.iterations << " iterations" << (summary.classes.converged ? " (converged)" : " (stopped)")
    << "; CSF " << 100.0 * summary.classes.share[0] << " %, GM " << 100.0 * summary.classes.share[1] << " %, WM "
    << 100.0 * summary.classes.share[2] << " %\n";
  m << "priors: class indicators (CSF also for the voxels outside the brain within " << parameters.csfLayerMm
    << " mm of it) smoothed (Gaussian sigma " << parameters.classSigmaMm
    << " mm) and normalised, times E = brain dilated " << parameters.dilationMm << " mm and smoothed (sigma "
    << parameters.envelopeSigmaMm << " mm); round(255 E) shared by largest remainder, so csf + gm + wm = round(255 E)\n";
  m << "checks: csf + gm + wm <= " << summary.maximumPrior << " everywhere, >= " << summary.minimumBrainPrior
    << " inside the brain\n";
  m << "credits: the BrainWeb simulated brain database, as carried by the insighttoolkit5 source package; "
    << "the Colin27 average brain, as carried by the mricron-data package\n";
  const std::string manifest = folder + "/MANIFEST.txt";
  std::ofstream out(manifest, std::ios::binary);
  out << m.str();
  // Closing flushes the buffer, so a write that fails only at the end, as on a full disk, is seen
  // by the test that follows.
  out.close();
  if (!out) throw Error("cannot write " + manifest);
  return summary;
}

}  // namespace neededfiles
