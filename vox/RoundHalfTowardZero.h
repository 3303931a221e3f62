/* The one rounding rule of the system for turning a real coordinate, index
 * or volume into an integer: the nearest integer, an exact half going toward
 * zero (2.5 -> 2, -2.5 -> -2).  Usable from C and C++; it has no state and
 * no failure. */
#ifndef LUMIVEX_VOX_ROUNDHALFTOWARDZERO_H
#define LUMIVEX_VOX_ROUNDHALFTOWARDZERO_H

#include <math.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Truncation toward zero of a double that may lie outside the 32-bit range:
 * such values (which no caller means to pass) saturate, NaN gives 0, so the
 * conversion is always defined. */
static inline int32_t lumivexTruncToInt32(double x)
{
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return (int32_t)x;
}

static inline int32_t RoundHalfTowardZero(double x)
{
  int32_t t = lumivexTruncToInt32(x);
  if (fabs(x - (double)t) <= 0.5) return t;
  return x > 0 ? lumivexTruncToInt32(x + 1.0) : lumivexTruncToInt32(x - 1.0);
}

#ifdef __cplusplus
}
#endif

#endif
