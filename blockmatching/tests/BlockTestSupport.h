// Small images and blocks for the block and similarity tests.
#ifndef LUMIVEX_BLOCKMATCHING_TESTS_BLOCKTESTSUPPORT_H
#define LUMIVEX_BLOCKMATCHING_TESTS_BLOCKTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "blockmatching/SimilarityKernels.hpp"
#include "blockmatching/TRX_Block.h"
#include "blockmatching/TRX_Image.h"

namespace trxtest {

// The four image types the block functions handle.
constexpr int kHandledTypes[] = {TRX_TYPE_U8, TRX_TYPE_U16, TRX_TYPE_S16, TRX_TYPE_FLOAT};

inline std::string TypeName(int type)
{
  switch (type) {
  case TRX_TYPE_U8: return "u8";
  case TRX_TYPE_U16: return "u16";
  case TRX_TYPE_S16: return "s16";
  case TRX_TYPE_FLOAT: return "float";
  default: return "type" + std::to_string(type);
  }
}

// The similarity kernel sets by name; the baseline one runs anywhere.
constexpr const char *kKernelSetNames[] = {"baseline", "avx2", "avx512"};

// The set of that name in *set; false, with the reason in *lacking, when
// this processor cannot run it.
inline bool KernelSetOfThisProcessor(const std::string &name, trx::SimilarityKernels *set,
                                     std::string *lacking)
{
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (name == "baseline") {
    *set = trx::SimilarityKernelsBaseline();
    return true;
  }
  if (name == "avx2" && avx2) {
    *set = trx::SimilarityKernelsAvx2();
    return true;
  }
  if (name == "avx512" && avx2 && __builtin_cpu_supports("avx512f")) {
    *set = trx::SimilarityKernelsAvx512();
    return true;
  }
  *lacking = "this processor lacks " +
             std::string(name == "avx2" ? "AVX2 with FMA" : "AVX-512 (foundation)") +
             ": the " + name + " kernels are not tested";
  return false;
}

// A test run once per kernel set (instantiated over kKernelSetNames, named
// by KernelSetName), skipped with the reason where the processor lacks the
// set.
class PerKernelSet : public testing::TestWithParam<const char *> {
protected:
  void SetUp() override
  {
    std::string lacking;
    if (!KernelSetOfThisProcessor(GetParam(), &set, &lacking))
      GTEST_SKIP() << lacking;
  }
  // The baseline set's own row: comparing it with the baseline proves
  // nothing, so the tests that compare with it leave that comparison out.
  bool IsBaseline() const { return std::string(GetParam()) == "baseline"; }
  trx::SimilarityKernels set{};
};

inline std::string KernelSetName(const testing::TestParamInfo<const char *> &info)
{
  return info.param;
}

// Whether type holds v exactly.
inline bool Holds(int type, double v)
{
  switch (type) {
  case TRX_TYPE_U8: return v == std::floor(v) && v >= 0 && v <= 255;
  case TRX_TYPE_U16: return v == std::floor(v) && v >= 0 && v <= 65535;
  case TRX_TYPE_S16: return v == std::floor(v) && v >= -32768 && v <= 32767;
  case TRX_TYPE_FLOAT: return std::isnan(v) || static_cast<double>(static_cast<float>(v)) == v;
  default: return false;
  }
}

// A TRX_Image released at the end of the scope.
class Image {
public:
  Image(int type, int xdim, int ydim, int zdim)
  {
    ok_ = TRX_InitAllocImage(&image_, nullptr, xdim, ydim, zdim, 1, type) == 1;
  }
  ~Image() { TRX_FreeImage(&image_); }
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  bool ok() const { return ok_; }
  TRX_Image *get() { return &image_; }
  const TRX_Image *get() const { return &image_; }

  void Set(int x, int y, int z, double v)
  {
    const size_t i = static_cast<size_t>(x) +
                     static_cast<size_t>(image_.xdim) * (y + static_cast<size_t>(image_.ydim) * z);
    switch (image_.type) {
    case TRX_TYPE_U8: static_cast<uint8_t *>(image_.data)[i] = static_cast<uint8_t>(v); break;
    case TRX_TYPE_U16: static_cast<uint16_t *>(image_.data)[i] = static_cast<uint16_t>(v); break;
    case TRX_TYPE_S16: static_cast<int16_t *>(image_.data)[i] = static_cast<int16_t>(v); break;
    case TRX_TYPE_FLOAT: static_cast<float *>(image_.data)[i] = static_cast<float>(v); break;
    case TRX_TYPE_DOUBLE: static_cast<double *>(image_.data)[i] = v; break;
    default: break;
    }
  }

  void Fill(double v)
  {
    for (int z = 0; z < image_.zdim; ++z)
      for (int y = 0; y < image_.ydim; ++y)
        for (int x = 0; x < image_.xdim; ++x)
          Set(x, y, z, v);
  }

private:
  TRX_Image image_{};
  bool ok_ = false;
};

// A block set released at the end of the scope.
struct BlockSet {
  TRX_BlockSet set{};
  ~BlockSet() { Free_Blocks(&set); }
};

inline TRX_Block MakeBlock(int x, int y, int z, bool inside, double mean, double variance,
                           double sumSqDev)
{
  TRX_Block b{};
  b.x = x;
  b.y = y;
  b.z = z;
  b.inside = inside ? 1 : 0;
  b.valid = 1;
  b.mean = mean;
  b.variance = variance;
  b.sum_sq_dev = sumSqDev;
  return b;
}

} // namespace trxtest

#endif
