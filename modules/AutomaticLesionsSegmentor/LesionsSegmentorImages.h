// The images of the current exam that the segmentation steps keep in memory,
// in six fixed-size sets.  A slot is empty or holds an image the set owns.
//
//   Sequences          4  FST2, FSDP, T13D, T2FL as read from the exam folder
//   Atlases            6  atl_PD, atl_T2, atl_T1, atl_csf, atl_gm, atl_wm
//   Registered         2  T13D on FST2, T2FL on FST2
//   Unbiased           3  FST2_unbias, FSDP_unbias, T13DonFST2_unbias
//   RegisteredAtlases  3  CSF, grey-matter, white-matter atlas on FST2
//   Results           13  0 brain mask; 1-9 the class masks and 10 the tie
//                         mask of a classification pass; 11 region of
//                         interest; 12 lesion mask
//
// All images belong to the exam the configuration names: whoever changes the
// exam empties the sets first (Clear), so that nothing of one exam is used
// or written under another exam's prefix.  The sets also record the image
// prefix and the needed-files folder they are filled for: the same patient
// and date in another database folder, or atlases of another needed-files
// folder, are another exam too (HeldFor, ClearFor).  So are the same names
// once one of the exam's sequences or atlases was written again since the
// sets were emptied for them (Rotate, an import that replaced it): every
// image held was read or made from the older file.
#pragma once

#include "tarn/KestraneSet.h"

#include "vox/imagefile/FileIdentity.h"

#include <array>
#include <string>
#include <vector>

class LesionsSegmentorImages
{
public:
  // Six empty sets, without slots; AllocateSlots gives them their counts.
  LesionsSegmentorImages() = default;
  LesionsSegmentorImages(const LesionsSegmentorImages&) = delete;
  LesionsSegmentorImages& operator=(const LesionsSegmentorImages&) = delete;
  virtual ~LesionsSegmentorImages();

  static constexpr int SequenceSlots = 4;
  static constexpr int AtlasSlots = 6;
  static constexpr int RegisteredSlots = 2;
  static constexpr int UnbiasedSlots = 3;
  static constexpr int RegisteredAtlasSlots = 3;
  static constexpr int ResultSlots = 13;

  // The atlas files of the needed-files folder, in Atlases slot order
  // (each name followed by ".kes.gz").
  static constexpr std::array<const char*, 6> AtlasNames = {"atl_PD", "atl_T2",  "atl_T1",
                                                             "atl_csf", "atl_gm", "atl_wm"};
  // The exam's four sequences and the six atlases, the files every held
  // image comes from.
  static std::vector<std::string> InputFiles(const std::string& imagePrefix, const std::string& neededFilesPath);

  // The slot counts of the table above (earlier images are deleted).
  void AllocateSlots();
  // Deletes every held image; the slot counts stay and ResultsPass is reset.
  void Clear();
  // Clear, and the sets then belong to this image prefix and needed-files
  // folder, and to the input files as they are now.
  void ClearFor(const std::string& imagePrefix, const std::string& neededFilesPath);
  // True when the sets belong to this image prefix and needed-files folder
  // (ClearFor was last called with them) and no input file was written
  // again or removed since (one that was missing may have come).
  bool HeldFor(const std::string& imagePrefix, const std::string& neededFilesPath) const;
  // The first input file written again or removed since the sets were
  // emptied for it; empty when none was (or the sets belong to another
  // prefix or folder, which HeldFor tells).
  std::string ChangedInput() const;
  // The identity an input file had when the sets were emptied for it,
  // taken before any held image was read from it; null for a file that is
  // no input of the held exam.
  const imagefile::FileIdentity* HeldIdentity(const std::string& file) const;

  // True when x, y and z are all 0, or when each equals the image's
  // dimension; SameVoxelSize compares the voxel sizes exactly.
  static bool SameSize(const vox::Kestrane& image, unsigned x, unsigned y, unsigned z);
  static bool SameVoxelSize(const vox::Kestrane& image, float vx, float vy, float vz);

  tarn::KestraneSet Sequences;
  tarn::KestraneSet Atlases;
  tarn::KestraneSet Registered;
  tarn::KestraneSet Unbiased;
  tarn::KestraneSet RegisteredAtlases;
  tarn::KestraneSet Results;

  // Which classification pass filled Results slots 1 to 10 (0: none yet,
  // 1 or 2).  The tissue maps, the region of interest and the lesions accept
  // pass-2 masks only.
  int ResultsPass = 0;

private:
  std::string m_HeldPrefix;
  std::string m_HeldNeededFiles;
  // Updated by HeldFor when a missing file comes.
  mutable std::vector<imagefile::FileIdentity> m_HeldInputs;
};
