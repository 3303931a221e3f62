/*
 * Constructors of the format modules of the image-file library.  Each
 * allocates its `_imageFormat` record through `imageAlloc`, fills it and
 * returns it (null when the allocation fails).
 *
 * The registry is filled by `initSupportedFileFormat` in ImageFormats.c from
 * one ordered table, which decides every format choice:
 *   Kestrane (head), Analyze, BMP, GIF, GIS, IRIS, Pgm, Pgm-ASCII, Ppm.
 *
 * Adding a module: write its files (e.g. AnalyzeFormat.h/.c) defining its
 * constructor, declare it below, and list it in its place in the table
 * `formatConstructors` in ImageFormats.c.  A constructor declared here but not
 * listed in the table is never referenced, so the library links whatever
 * modules exist.
 */
#ifndef LUMIVEX_IMAGEFILE_IMAGEFORMATS_H
#define LUMIVEX_IMAGEFILE_IMAGEFORMATS_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef PTRIMAGE_FORMAT (*IMAGE_FORMAT_CONSTRUCTOR)(void);

PTRIMAGE_FORMAT createKestraneFormat(void);
PTRIMAGE_FORMAT createAnalyzeFormat(void);
PTRIMAGE_FORMAT createBmpFormat(void);
PTRIMAGE_FORMAT createGifFormat(void);
PTRIMAGE_FORMAT createGisFormat(void);
PTRIMAGE_FORMAT createIrisFormat(void);
PTRIMAGE_FORMAT createPgmFormat(void);
PTRIMAGE_FORMAT createAsciiPgmFormat(void);
PTRIMAGE_FORMAT createPpmFormat(void);

/* Fills a format record's texts, truncated to IMAGE_FORMAT_TEXT_MAX, and its
 * functions; `next` becomes null.  For the modules' constructors. */
void fillImageFormat(PTRIMAGE_FORMAT format, const char *name,
                     const char *extensions, IMAGE_FORMAT_TEST test,
                     IMAGE_FORMAT_READ_HEADER readHeader,
                     IMAGE_FORMAT_WRITE write);
/* Allocates a record through the hook and fills it as above; null when the
 * allocation fails. */
PTRIMAGE_FORMAT newImageFormat(const char *name, const char *extensions,
                               IMAGE_FORMAT_TEST test,
                               IMAGE_FORMAT_READ_HEADER readHeader,
                               IMAGE_FORMAT_WRITE write);

#ifdef __cplusplus
}
#endif

#endif
