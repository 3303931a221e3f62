/* Conversion of a run of numbers from one element type into another, with
 * the rounding and clamping rules of the registration library. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_CONVERTBUFFER_H
#define LUMIVEX_BLOCKMATCHING_TRX_CONVERTBUFFER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer codes (element types of ConvertBuffer). */
enum {
  TRX_BUF_U8 = 1,
  TRX_BUF_S8 = 2,
  TRX_BUF_U16 = 3,
  TRX_BUF_S16 = 4,
  TRX_BUF_S32 = 5,
  TRX_BUF_NONE = 6, /* refused as source and as destination */
  TRX_BUF_FLOAT = 7,
  TRX_BUF_DOUBLE = 8
};

/* Converts length elements of the source into the destination.  Refusals
 * are reported on the standard error stream and leave the destination
 * untouched; ConvertBufferStatus tells the caller whether it converted. */
void ConvertBuffer(const void *source, int sourceCode, void *destination, int destinationCode,
                   int length);
/* The same conversion for any length, with the same messages; 1 when done
 * (or nothing to do), -1 when refused. */
int ConvertBufferStatus(const void *source, int sourceCode, void *destination,
                        int destinationCode, size_t length);

#ifdef __cplusplus
}
#endif

#endif
