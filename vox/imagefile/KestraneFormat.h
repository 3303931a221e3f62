/*
 * The Kestrane file format: a text header padded to a multiple of 256 bytes
 * ("#KESTRANE-4#{", KEY=value lines, "#" comment lines, line feeds, "##}")
 * followed by the raw interlaced voxel words; the whole file may be one gzip
 * stream.
 */
#ifndef LUMIVEX_IMAGEFILE_KESTRANEFORMAT_H
#define LUMIVEX_IMAGEFILE_KESTRANEFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when magic (the first four bytes and a NUL) is "#KES", else -1. */
int testKestraneHeader(const char *magic, const char *name);
/* Reads the header from the open read stream: 0 (the stream then stands on
 * the first data byte), or -1 when the stream is closed or the header is
 * rejected.  Prints nothing. */
int readKestraneHeader(const char *name, _image *image);
/* Writes the header to the open write stream; byteOrder 0 names "decm",
 * 1 "sun", anything else the machine's order.  1, or -1 on failure. */
int _writeKestraneHeader(_image *image, int byteOrder);
/* Writes the voxels, always interlaced, as they are in memory.  1 or -1. */
int _writeKestraneData(_image *image);
/* Opens, writes header and data, closes: 1, -2 when the file cannot be
 * opened, or the negative result of the header or data writer. */
int writeKestrane(const char *name, _image *image);
/* The format record: "Kestrane", ".kes,.kes.gz,.gradient,..." */
PTRIMAGE_FORMAT createKestraneFormat(void);

#ifdef __cplusplus
}
#endif

#endif
