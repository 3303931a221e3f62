/*
 * SGI IRIS images (".rgb"), read only, verbatim or run-length encoded, one
 * byte per channel: 1 or 2 channels give a grey record, 3 or more a record of
 * four bytes per pixel (red, green, blue, 255), rows top-down.
 */
#ifndef LUMIVEX_IMAGEFILE_IRISFORMAT_H
#define LUMIVEX_IMAGEFILE_IRISFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when byte 0 is 1 and byte 1 is 218 (the big-endian magic 474), else -1. */
int testIrisHeader(const char *magic, const char *name);
/* Reads through the record's open stream (gzip-compressed files too): 1, or
 * -1 with a message. */
int readIrisImage(const char *name, _image *image);
/* The format record "IRIS", ".rgb", without writer. */
PTRIMAGE_FORMAT createIrisFormat(void);

#ifdef __cplusplus
}
#endif

#endif
