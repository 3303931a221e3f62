/*
 * Windows and OS/2 bitmaps ("BM"), read only: 1-, 4- and 8-bit palette
 * images, 16-bit 5-5-5 and 24-bit pixels, uncompressed, become interlaced RGB
 * records of 8-bit words with rows top-down.
 */
#ifndef LUMIVEX_IMAGEFILE_BMPFORMAT_H
#define LUMIVEX_IMAGEFILE_BMPFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of refused bitmaps. */
#define BMP_ILLEGAL 1001   /* the header contradicts the format */
#define BMP_UNHANDLED 1002 /* legal, but not read here */

/* 0 when the first bytes are "BM", else -1. */
int testBmpHeader(const char *magic, const char *name);
/* Decodes the named plain file: a buffer (from imageAlloc) of width x height
 * red, green, blue bytes, rows top-down, with *width, *height and
 * *components (3) set; null with a message on failure. */
unsigned char *_readBmpImage(const char *name, int *width, int *height, int *components);
/* Reads the named plain file itself (not through the record's stream): 1, or
 * -1 with a message. */
int readBmpImage(const char *name, _image *image);
/* The format record "BMP", ".bmp", without writer. */
PTRIMAGE_FORMAT createBmpFormat(void);

#ifdef __cplusplus
}
#endif

#endif
