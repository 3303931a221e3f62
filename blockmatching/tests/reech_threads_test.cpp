// Resampling runs its planes on the worker threads: the result must be the
// same bytes for any number of them, for every voxel type and both kernels
// (a rotated volume reaches the interior and the border rules alike).
#include "blockmatching/TRX_Reech.h"

#include "BlockTestSupport.h"
#include "vox/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

TEST(Resampling, VoxelsDoNotDependOnTheThreadCount)
{
  const double a = 0.3;
  // Rotation about z and a shift, in voxels: part of the grid falls outside.
  const double m[16] = {std::cos(a), -std::sin(a), 0.1, 2.5, std::sin(a), std::cos(a), 0, -1.25,
                        0.05, 0, 1, 0.75, 0, 0, 0, 1};
  for (int type : trxtest::kHandledTypes)
    for (int zdim : {1, 19}) {
      SCOPED_TRACE(trxtest::TypeName(type) + (zdim == 1 ? " plane" : " volume"));
      trxtest::Image in(type, 37, 29, zdim), one(type, 41, 27, zdim), many(type, 41, 27, zdim);
      for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < 29; ++y)
          for (int x = 0; x < 37; ++x) in.Set(x, y, z, (x * 5 + y * 11 + z * 3) % 97 + 1);
      vox::setThreadCount(1);
      ASSERT_EQ(TRX_Reech3DTriLin4x4(in.get(), one.get(), m), 1);
      vox::setThreadCount(8);
      ASSERT_EQ(TRX_Reech3DTriLin4x4(in.get(), many.get(), m), 1);
      vox::setThreadCount(0);
      const size_t bytes = static_cast<size_t>(TRX_ImageDataSize(one.get()));
      EXPECT_EQ(std::memcmp(one.get()->data, many.get()->data, bytes), 0);
    }
}

} // namespace
