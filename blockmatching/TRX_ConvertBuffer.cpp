// Element-type conversion of buffers: one dispatch on the pair of buffer
// codes, one loop per pair written once as a template.
#include "blockmatching/TRX_ConvertBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char *const kName = "ConvertBuffer";

size_t elementSize(int code)
{
  switch (code) {
    case TRX_BUF_U8:
    case TRX_BUF_S8: return 1;
    case TRX_BUF_U16:
    case TRX_BUF_S16: return 2;
    case TRX_BUF_S32:
    case TRX_BUF_FLOAT: return 4;
    case TRX_BUF_DOUBLE: return 8;
    default: return 0;
  }
}

// Real to integer: below lo gives lo, from lo up to below hi rounds halves
// away from zero, hi and above (and NaN, which fails both tests) give hi.
// The comparisons are made in the source's precision.
template <typename D, typename S>
D roundClamp(S v, S lo, S hi)
{
  if (v < lo) return static_cast<D>(lo);
  if (v < hi) return static_cast<D>(v >= 0 ? static_cast<int32_t>(v + S(0.5))
                                           : static_cast<int32_t>(v - S(0.5)));
  return static_cast<D>(hi);
}

// Real to signed 32-bit: truncation toward zero, clamped to the 32-bit
// range, NaN to the upper bound.
template <typename S>
int32_t truncClamp32(S v)
{
  if (v < S(-2147483648.0)) return INT32_MIN;
  if (v < S(2147483648.0)) return static_cast<int32_t>(v);
  return INT32_MAX;
}

template <typename D, typename S, typename Rule>
void loop(const void *source, void *destination, size_t length, Rule rule)
{
  const S *s = static_cast<const S *>(source);
  D *d = static_cast<D *>(destination);
  for (size_t i = 0; i < length; ++i) d[i] = rule(s[i]);
}

template <typename D, typename S>
void exact(const void *source, void *destination, size_t length)
{
  loop<D, S>(source, destination, length, [](S v) { return static_cast<D>(v); });
}

// A real source (float or double) into an integer destination with bounds.
template <typename D>
bool fromReal(const void *source, int sourceCode, void *destination, size_t length, double lo,
              double hi)
{
  if (sourceCode == TRX_BUF_FLOAT) {
    const float l = static_cast<float>(lo), h = static_cast<float>(hi);
    loop<D, float>(source, destination, length, [l, h](float v) { return roundClamp<D>(v, l, h); });
    return true;
  }
  if (sourceCode == TRX_BUF_DOUBLE) {
    loop<D, double>(source, destination, length,
                    [lo, hi](double v) { return roundClamp<D>(v, lo, hi); });
    return true;
  }
  return false;
}

// Any numeric source the table allows into float or double.
template <typename D>
bool toReal(const void *source, int sourceCode, void *destination, size_t length)
{
  switch (sourceCode) {
    case TRX_BUF_U8: exact<D, uint8_t>(source, destination, length); return true;
    case TRX_BUF_S8: exact<D, int8_t>(source, destination, length); return true;
    case TRX_BUF_U16: exact<D, uint16_t>(source, destination, length); return true;
    case TRX_BUF_S16: exact<D, int16_t>(source, destination, length); return true;
    case TRX_BUF_S32: exact<D, int32_t>(source, destination, length); return true;
    case TRX_BUF_FLOAT: exact<D, float>(source, destination, length); return true;
    case TRX_BUF_DOUBLE: exact<D, double>(source, destination, length); return true;
    default: return false;
  }
}

// An unsigned 16-bit source clamped from above into a narrower integer.
template <typename D>
void fromU16(const void *source, void *destination, size_t length, uint16_t hi)
{
  loop<D, uint16_t>(source, destination, length,
                    [hi](uint16_t v) { return static_cast<D>(v >= hi ? hi : v); });
}

bool convertPair(const void *s, int sc, void *d, int dc, size_t n)
{
  switch (dc) {
    case TRX_BUF_U8:
      if (sc == TRX_BUF_U16) { fromU16<uint8_t>(s, d, n, 255); return true; }
      return fromReal<uint8_t>(s, sc, d, n, 0.0, 255.0);
    case TRX_BUF_S8: return fromReal<int8_t>(s, sc, d, n, -128.0, 127.0);
    case TRX_BUF_U16: return fromReal<uint16_t>(s, sc, d, n, 0.0, 65535.0);
    case TRX_BUF_S16:
      if (sc == TRX_BUF_U16) { fromU16<int16_t>(s, d, n, 32767); return true; }
      return fromReal<int16_t>(s, sc, d, n, -32768.0, 32767.0);
    case TRX_BUF_S32:
      if (sc == TRX_BUF_FLOAT) {
        loop<int32_t, float>(s, d, n, truncClamp32<float>);
        return true;
      }
      if (sc == TRX_BUF_DOUBLE) {
        loop<int32_t, double>(s, d, n, truncClamp32<double>);
        return true;
      }
      return false;
    case TRX_BUF_FLOAT: return sc != TRX_BUF_FLOAT && toReal<float>(s, sc, d, n);
    case TRX_BUF_DOUBLE: return sc != TRX_BUF_DOUBLE && toReal<double>(s, sc, d, n);
    default: return false;
  }
}

}  // namespace

extern "C" int ConvertBufferStatus(const void *source, int sourceCode, void *destination,
                                   int destinationCode, size_t length)
{
  if (sourceCode == destinationCode && source == destination) return 1;
  if (length == 0) {
    std::fprintf(stderr, " Fatal error in %s: buffer length is negative or zero.\n", kName);
    return -1;
  }
  if (source == nullptr || destination == nullptr) {
    std::fprintf(stderr, " Fatal error in %s: NULL buffer(s).\n", kName);
    return -1;
  }
  const size_t size = elementSize(destinationCode);
  if (size == 0) {
    std::fprintf(stderr, " Error in %s: such output type not yet handled.\n", kName);
    return -1;
  }
  if (sourceCode == destinationCode) {
    std::memmove(destination, source, length * size);
    return 1;
  }
  if (!convertPair(source, sourceCode, destination, destinationCode, length)) {
    std::fprintf(stderr, " Error in %s: such conversion not yet implemented.\n", kName);
    return -1;
  }
  return 1;
}

extern "C" void ConvertBuffer(const void *source, int sourceCode, void *destination,
                              int destinationCode, int length)
{
  if (sourceCode == destinationCode && source == destination) return;
  if (length <= 0) {
    std::fprintf(stderr, " Fatal error in %s: buffer length is negative or zero.\n", kName);
    return;
  }
  ConvertBufferStatus(source, sourceCode, destination, destinationCode,
                      static_cast<size_t>(length));
}
