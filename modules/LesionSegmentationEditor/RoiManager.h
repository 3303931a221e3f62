// The lesion editor's store of regions of interest: one entry per opened
// image (a copy of the image and an unsigned 8-bit label image of its size),
// kept in the order the images were opened, with one lesion-surface manager
// per entry, the region-growing engine and the last statistics computed.
//
// Entry i belongs to notebook page i + 1 and to thumbnail item i; the two
// lists always have the same length.
#ifndef LUMIVEX_LESIONSEGMENTATIONEDITOR_ROIMANAGER_H
#define LUMIVEX_LESIONSEGMENTATIONEDITOR_ROIMANAGER_H

#include "tarn/RegionGrowing.h"
#include "tarn/RoiStatistics.h"

#include <memory>
#include <vector>

class vtkIsosurfaceManager;

namespace vox {
class Kestrane;
}

using tarn::RoiImage;
using tarn::RoiStatistics;

class RoiManager
{
public:
  RoiManager();
  ~RoiManager();
  RoiManager(const RoiManager&) = delete;
  RoiManager& operator=(const RoiManager&) = delete;

  // A null image adds nothing.  Else a new entry for a copy of the image
  // (label image all 0) and a new hidden surface manager.
  void AddRoi(const vox::Kestrane* image);
  // An index outside the list changes nothing.
  void RemoveRoi(int index);
  // An index outside the list or a null image changes nothing.  Else the
  // entry starts over for the image, with a new hidden surface manager.
  void ReplaceRoi(int index, const vox::Kestrane* image);

  // The index must be that of an existing entry.
  RoiImage* GetRoi(int index) const { return m_Rois.at(static_cast<size_t>(index)).get(); }
  int GetNumberOfRois() const { return static_cast<int>(m_Rois.size()); }
  vtkIsosurfaceManager* GetIsosurfaceManager(int index) const
  {
    return m_Isosurfaces.at(static_cast<size_t>(index));
  }

  // Copies the non-zero voxels of labels (word type 0, the entry's size)
  // into the entry's label image.
  void MergeIntoRoi(int index, const vox::Kestrane& labels);

  // True when the reference is 0, 0, 0 or equals the image's dimensions.
  static bool CheckImageSize(const vox::Kestrane& image, int x, int y, int z);
  // True when the reference is 0, 0, 0 or each voxel size differs from the
  // image's by strictly less than 0.0001 mm (in single precision).
  static bool CheckVoxelSize(const vox::Kestrane& image, float vx, float vy, float vz);

  // Mode 1 grows by layers, 2 by the gradient-optimised method, any other
  // by the automatic method; a new image owned by the caller.
  vox::Kestrane* GrowRegion(const vox::Kestrane& image, int x, int y, int z, int label, int mode);

  // The statistics list of the entry's label image: L, 2, then per label
  // the number of lesions and the volume in cubic millimetres.
  std::vector<int> ComputeStatistics(int index);

  void SetSegR(int value) { m_SegR = value; }
  void SetSegTx(int value) { m_SegTx = value; }
  int GetSegR() const { return m_SegR; }
  int GetSegTx() const { return m_SegTx; }

  RoiStatistics* GetStatistics() const { return m_Statistics.get(); }
  tarn::RegionGrowing& GetRegionGrowing() { return *m_RegionGrowing; }

  // Empties both lists.
  void Clear();

private:
  static vtkIsosurfaceManager* NewHiddenSurfaces();

  std::vector<vtkIsosurfaceManager*> m_Isosurfaces;
  std::vector<std::unique_ptr<RoiImage>> m_Rois;
  std::unique_ptr<tarn::RegionGrowing> m_RegionGrowing;
  std::unique_ptr<RoiStatistics> m_Statistics;
  int m_SegR = 1;
  int m_SegTx = 1;
};

#endif
