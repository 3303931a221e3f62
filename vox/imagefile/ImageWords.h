/*
 * Word moves shared by the image-file library's layout conversions: copying
 * words between interlaced voxels and component planes.
 */
#ifndef LUMIVEX_IMAGEFILE_IMAGEWORDS_H
#define LUMIVEX_IMAGEFILE_IMAGEWORDS_H

#include "vox/imagefile/ImageIO.h"

#include <stddef.h>
#include <string.h>

/* Copies count words of wordSize bytes, reading every fromStride-th word of
 * from and writing every toStride-th word of to (strides in words).  With a
 * constant word size this inlines to a loop of fixed-size moves. */
static inline void imageStrideCopy(unsigned char *to, size_t toStride,
                                   const unsigned char *from, size_t fromStride,
                                   size_t count, size_t wordSize)
{
  size_t i;
  for (i = 0; i < count; ++i)
    memcpy(to + i * toStride * wordSize, from + i * fromStride * wordSize, wordSize);
}

/* The same for any word size, with one specialised loop per usual size. */
static inline void imageStrideCopyAnySize(unsigned char *to, size_t toStride,
                                          const unsigned char *from, size_t fromStride,
                                          size_t count, size_t wordSize)
{
  switch (wordSize) {
  case 1: imageStrideCopy(to, toStride, from, fromStride, count, 1); break;
  case 2: imageStrideCopy(to, toStride, from, fromStride, count, 2); break;
  case 4: imageStrideCopy(to, toStride, from, fromStride, count, 4); break;
  case 8: imageStrideCopy(to, toStride, from, fromStride, count, 8); break;
  default: imageStrideCopy(to, toStride, from, fromStride, count, wordSize); break;
  }
}

/* Work buffer for a conversion that moves units of unitBytes bytes (voxels
 * or words), units in all, in batches of about batchBytes: allocated through
 * the hook; *batch receives the units per batch (at least 1, at most units). */
static inline unsigned char *imageWorkBuffer(size_t unitBytes, size_t units,
                                             size_t batchBytes, size_t *batch)
{
  size_t n = batchBytes / unitBytes;
  if (n == 0) n = 1;
  if (n > units) n = units;
  *batch = n;
  return (unsigned char *)imageAlloc(n * unitBytes);
}

#endif
