// One small head written three ways, as other tools write it: a NIfTI file
// in R-A-S voxel order as nibabel writes it (with the system's nibabel),
// a MetaImage in L-P-S order, and a NIfTI file in P-I-R order (voxels along
// the back, downwards, then towards the right).  Read in the database's
// axes, all three give the same voxels at the same place.
#pragma once

#include "tests/support/Nibabel.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumivex_test {

// The head in the database's axes: x towards the left, y towards the back,
// z upwards; voxel (x, y, z) holds 1 + x + 10 y + 100 z.
struct OneHead {
  static constexpr unsigned Size[3] = {6, 5, 4};
  static constexpr double Spacing[3] = {1.0, 2.0, 3.0};
  static constexpr double Origin[3] = {-20.0, 15.0, 40.0};
  static int Value(unsigned x, unsigned y, unsigned z) { return int(1 + x + 10 * y + 100 * z); }
  // Every voxel in the database's order (x fastest).
  static std::vector<int> Voxels()
  {
    std::vector<int> all;
    for (unsigned z = 0; z < Size[2]; ++z)
      for (unsigned y = 0; y < Size[1]; ++y)
        for (unsigned x = 0; x < Size[0]; ++x) all.push_back(Value(x, y, z));
    return all;
  }
};

struct HeadFile {
  std::string name, path;
};

// Writes the head three ways into the folder; the R-A-S file only where
// nibabel is installed.
inline std::vector<HeadFile> WriteOneHeadThreeWays(const std::string& folder)
{
  using H = OneHead;
  using ImageType = itk::Image<short, 3>;
  std::vector<HeadFile> files;
  const auto write = [](ImageType* image, const std::string& path) {
    auto writer = itk::ImageFileWriter<ImageType>::New();
    writer->SetInput(image);
    writer->SetFileName(path);
    writer->Update();
  };
  {
    auto lps = ImageType::New();
    lps->SetRegions(ImageType::SizeType{{H::Size[0], H::Size[1], H::Size[2]}});
    lps->Allocate();
    lps->SetSpacing(H::Spacing);
    lps->SetOrigin(H::Origin);
    for (unsigned z = 0; z < H::Size[2]; ++z)
      for (unsigned y = 0; y < H::Size[1]; ++y)
        for (unsigned x = 0; x < H::Size[0]; ++x) lps->SetPixel({{x, y, z}}, short(H::Value(x, y, z)));
    files.push_back({"L-P-S", folder + "/head-lps.mha"});
    write(lps, files.back().path);
  }
  {
    // Voxel (i, j, k): i = y towards the back, j = downwards from the top
    // slice, k = towards the right from the leftmost column.
    auto pir = ImageType::New();
    pir->SetRegions(ImageType::SizeType{{H::Size[1], H::Size[2], H::Size[0]}});
    pir->Allocate();
    const double spacing[3] = {H::Spacing[1], H::Spacing[2], H::Spacing[0]};
    pir->SetSpacing(spacing);
    ImageType::DirectionType direction;
    direction.Fill(0);
    direction[1][0] = 1;   // i: +y (posterior)
    direction[2][1] = -1;  // j: -z (inferior)
    direction[0][2] = -1;  // k: -x (right)
    pir->SetDirection(direction);
    const double origin[3] = {H::Origin[0] + (H::Size[0] - 1) * H::Spacing[0], H::Origin[1],
                              H::Origin[2] + (H::Size[2] - 1) * H::Spacing[2]};
    pir->SetOrigin(origin);
    for (unsigned x = 0; x < H::Size[0]; ++x)
      for (unsigned y = 0; y < H::Size[1]; ++y)
        for (unsigned z = 0; z < H::Size[2]; ++z)
          pir->SetPixel({{y, H::Size[2] - 1 - z, H::Size[0] - 1 - x}}, short(H::Value(x, y, z)));
    files.push_back({"P-I-R", folder + "/head-pir.nii"});
    write(pir, files.back().path);
  }
  if (HaveNibabel()) {
    // nibabel's voxel (i, j, k) runs right, forwards and up (its affine in
    // R-A-S millimetres); the first voxel is the head's right, front, bottom
    // corner.
    const std::string path = folder + "/head-ras.nii";
    std::string program =
        "n = (6, 5, 4)\n"
        "d = np.zeros(n, dtype=np.int16)\n"
        "for i in range(6):\n"
        "  for j in range(5):\n"
        "    for k in range(4):\n"
        "      x, y, z = 5 - i, 4 - j, k\n"
        "      d[i, j, k] = 1 + x + 10 * y + 100 * z\n"
        "lps = (-20.0 + 5 * 1.0, 15.0 + 4 * 2.0, 40.0)\n"
        "a = np.diag([1.0, 2.0, 3.0, 1.0])\n"
        "a[:3, 3] = (-lps[0], -lps[1], lps[2])\n"
        "img = nib.Nifti1Image(d, a)\n"
        "img.set_qform(a, code=1)\n"
        "img.set_sform(a, code=1)\n"
        "nib.save(img, path)\n"
        "print(\"\".join(nib.aff2axcodes(img.affine)))";
    if (RunNibabel(path, program) == "RAS") files.push_back({"R-A-S (nibabel)", path});
  }
  return files;
}

}  // namespace lumivex_test
