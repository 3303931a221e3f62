/*
 * Portable grey and colour maps: PGM "P5" (binary) and "P2" (text), and PPM
 * "P6" (binary colour), with 1-byte samples, or 2-byte samples above a
 * maximum of 255 (kept in the file's byte order).
 */
#ifndef LUMIVEX_IMAGEFILE_PNMFORMAT_H
#define LUMIVEX_IMAGEFILE_PNMFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the first bytes are "P5", "P2" or "P6" respectively, else -1. */
int testPgmHeader(const char *magic, const char *name);
int testAsciiPgmHeader(const char *magic, const char *name);
int testPpmHeader(const char *magic, const char *name);
/* Read the header and the samples from the open stream: 1, or -1 with a
 * message (no buffer is left in the record). */
int readPgmImage(const char *name, _image *image);
int readAsciiPgmImage(const char *name, _image *image);
int readPpmImage(const char *name, _image *image);
/* PGM: "P2" text when asciiMode is 1, else "P5".  1; -1 for dimensions, type
 * or memory; -2 when the file cannot be opened; -3 when the data cannot be
 * written. */
int writePgmImage(const char *name, _image *image);
/* PPM "P6": results as for writePgmImage. */
int writePpmImage(const char *name, _image *image);
/* The format records "Pgm" and "Pgm-ASCII" (".pgm,.pgm.gz") and "Ppm"
 * (".ppm,.ppm.gz"). */
PTRIMAGE_FORMAT createPgmFormat(void);
PTRIMAGE_FORMAT createAsciiPgmFormat(void);
PTRIMAGE_FORMAT createPpmFormat(void);

#ifdef __cplusplus
}
#endif

#endif
