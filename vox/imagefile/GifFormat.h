/*
 * GIF87a and GIF89a images, read only: the first image of the file becomes
 * an interlaced RGB record of 8-bit words.
 */
#ifndef LUMIVEX_IMAGEFILE_GIFFORMAT_H
#define LUMIVEX_IMAGEFILE_GIFFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the first four bytes are "GIF8", else -1. */
int testGifHeader(const char *magic, const char *name);
/* Reads the named plain file itself (not through the record's stream): 1, or
 * -1 with a message. */
int readGifImage(const char *name, _image *image);
/* The format record "Gif", ".gif", without writer. */
PTRIMAGE_FORMAT createGifFormat(void);

#ifdef __cplusplus
}
#endif

#endif
