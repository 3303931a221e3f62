/*
 * Analyze 7.5 images: a 348-byte binary header (".hdr") beside a raw data
 * file (".img"), either of them possibly gzip-compressed.
 */
#ifndef LUMIVEX_IMAGEFILE_ANALYZEFORMAT_H
#define LUMIVEX_IMAGEFILE_ANALYZEFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the header and the value of its first field. */
#define ANALYZE_HEADER_SIZE 348

/* 0 when the first four bytes hold 348 in either byte order, else -1. */
int testAnalyzeHeader(const char *magic, const char *name);
/* Reads the header from the open stream and, for a name ending in ".hdr" or
 * ".hdr.gz", leaves the stream open on the data file (".img.gz", else
 * ".img").  0, or -1 with a message. */
int _readAnalyzeHeader(const char *name, _image *image);
/* Fills header[ANALYZE_HEADER_SIZE] from the record, in the machine's byte
 * order.  1, or -1 (with a message) for an image Analyze cannot hold. */
int writeAnalyzeHeader(const _image *image, unsigned char *header);
/* Writes base.hdr (or base.hdr.gz) and base.img (or base.img.gz).  1, -1 for
 * a header or data failure, -2 when a file cannot be opened. */
int writeAnalyze(const char *name, _image *image);
/* The format record "Analyze", ".hdr,.hdr.gz,.img,.img.gz". */
PTRIMAGE_FORMAT createAnalyzeFormat(void);

#ifdef __cplusplus
}
#endif

#endif
