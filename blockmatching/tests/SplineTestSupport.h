// Splines owned by a test, released at the end of the scope.
#ifndef LUMIVEX_BLOCKMATCHING_TESTS_SPLINETESTSUPPORT_H
#define LUMIVEX_BLOCKMATCHING_TESTS_SPLINETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "blockmatching/TRX_Spline.h"

struct SplineDeleter {
  void operator()(TRX_Spline *s) const { spline_free(s); }
};
using SplinePtr = std::unique_ptr<TRX_Spline, SplineDeleter>;

// A spline of n control points per axis over the given extents, all zero.
inline SplinePtr makeSpline(int n, float ex, float ey, float ez)
{
  SplinePtr s(spline_new());
  EXPECT_EQ(Init_Spline(s.get(), n, ex, ey, ez), 1);
  return s;
}

// Whether a file of that name can be opened in the working folder.
inline bool fileExists(const std::string &name)
{
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

#endif
