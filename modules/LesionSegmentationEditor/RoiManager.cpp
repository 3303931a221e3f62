/*
 * Keeps a list of regions and a parallel list of isosurface managers, where one index stands for
 * the same region in both. Adding, removing, replacing and clearing change the two lists together,
 * and a new method that changes one must change the other. The regions are owned through
 * unique_ptr, the surface managers through a VTK reference that has to be released with Delete.
 */
#include "modules/LesionSegmentationEditor/RoiManager.h"

#include "vox/Kestrane.h"
#include "vtkVisuManagement/vtkIsosurfaceManager.h"

#include <cmath>
#include <iostream>

RoiManager::RoiManager() : m_RegionGrowing(std::make_unique<tarn::RegionGrowing>()) {}

RoiManager::~RoiManager()
{
  for (auto& roi : m_Rois) roi->clear();
  m_Rois.clear();
  for (auto* surfaces : m_Isosurfaces) surfaces->Delete();
  m_Isosurfaces.clear();
}

// The caller receives the reference from New and must release it with Delete; here it passes to
// m_Isosurfaces.
vtkIsosurfaceManager* RoiManager::NewHiddenSurfaces()
{
  vtkIsosurfaceManager* surfaces = vtkIsosurfaceManager::New();
  surfaces->SetVisibility(0);
  return surfaces;
}

void RoiManager::AddRoi(const vox::Kestrane* image)
{
  if (!image) return;
  auto roi = std::make_unique<RoiImage>();
  roi->setImage(*image);
  m_Rois.push_back(std::move(roi));
  m_Isosurfaces.push_back(NewHiddenSurfaces());
}

void RoiManager::RemoveRoi(int index)
{
  if (index < 0 || index >= GetNumberOfRois()) return;
  m_Rois[static_cast<size_t>(index)]->clear();
  m_Rois.erase(m_Rois.begin() + index);
  if (index < static_cast<int>(m_Isosurfaces.size())) {
    m_Isosurfaces[static_cast<size_t>(index)]->Delete();
    m_Isosurfaces.erase(m_Isosurfaces.begin() + index);
  }
}

void RoiManager::ReplaceRoi(int index, const vox::Kestrane* image)
{
  if (index < 0 || index >= GetNumberOfRois() || !image) return;
  // The new entry is complete before the old one goes, so that a failed
  // copy leaves the entry as it was.
  auto roi = std::make_unique<RoiImage>();
  roi->setImage(*image);
  m_Rois[static_cast<size_t>(index)]->clear();
  m_Rois[static_cast<size_t>(index)] = std::move(roi);
  if (index < static_cast<int>(m_Isosurfaces.size())) {
    m_Isosurfaces[static_cast<size_t>(index)]->Delete();
    m_Isosurfaces[static_cast<size_t>(index)] = NewHiddenSurfaces();
  }
}

void RoiManager::MergeIntoRoi(int index, const vox::Kestrane& labels)
{
  GetRoi(index)->mergeFrom(labels);
}

bool RoiManager::CheckImageSize(const vox::Kestrane& image, int x, int y, int z)
{
  std::cout << "x:" << x << "\ny:" << y << "\nz:" << z << "\n";
  std::cout << "gx:" << image.xdim << "\ngy:" << image.ydim << "\ngz:" << image.zdim << "\n";
  // A reference of 0, 0, 0 means there is nothing to compare with, and any image passes. One
  // non-zero value makes all three count: 256, 256, 0 refuses an image of 256 x 256 x 128.
  const bool anyReference = x != 0 || y != 0 || z != 0;
  if (anyReference && (static_cast<long>(x) != static_cast<long>(image.xdim) ||
                       static_cast<long>(y) != static_cast<long>(image.ydim) ||
                       static_cast<long>(z) != static_cast<long>(image.zdim)))
    return false;
  std::cout << "Imagesize OK" << std::endl;
  return true;
}

bool RoiManager::CheckVoxelSize(const vox::Kestrane& image, float vx, float vy, float vz)
{
  const float gvx = image.vx, gvy = image.vy, gvz = image.vz;
  std::cout << "vx:" << vx << "\nvy:" << vy << "\nvz:" << vz << "\n";
  std::cout << "gvx:" << gvx << "\ngvy:" << gvy << "\ngvz:" << gvz << "\n";
  const bool anyReference = vx != 0.0f || vy != 0.0f || vz != 0.0f;
  // Voxel sizes are floats, so an exact comparison could fail on rounding alone: 1.0 and 1.00005
  // count as equal, 1.0 and 1.001 do not.
  const auto near = [](float a, float b) { return std::fabs(a - b) < 0.0001f; };
  if (anyReference && !(near(gvx, vx) && near(gvy, vy) && near(gvz, vz))) return false;
  std::cout << "ImageVoxelsize OK" << std::endl;
  return true;
}

vox::Kestrane* RoiManager::GrowRegion(const vox::Kestrane& image, int x, int y, int z, int label,
                                      int mode)
{
  switch (mode) {
  case 1:
    return m_RegionGrowing->grow(image, x, y, z, 1, 3, label);
  case 2:
    return m_RegionGrowing->growAutoGradIntenOptimise(image, x, y, z, 1, 3, label);
  // Every mode other than 1 and 2 ends here, so an unknown number is not refused.
  default:
    return m_RegionGrowing->growAuto(image, x, y, z, 1, 3, label);
  }
}

std::vector<int> RoiManager::ComputeStatistics(int index)
{
  RoiImage* roi = GetRoi(index);
  // A new object for each call keeps figures of an earlier region out of the result. It stays in
  // m_Statistics after the return, until the next call replaces it.
  m_Statistics = std::make_unique<RoiStatistics>();
  if (roi->labelVolume()) m_Statistics->setImage(*roi->labelVolume());
  m_Statistics->compute();
  const auto& results = m_Statistics->results();
  return std::vector<int>(results.begin(), results.end());
}

void RoiManager::Clear()
{
  m_Rois.clear();
  // Clearing the vector alone would drop the raw pointers and leak the managers, so each reference
  // is released first.
  for (auto* surfaces : m_Isosurfaces) surfaces->Delete();
  m_Isosurfaces.clear();
}
