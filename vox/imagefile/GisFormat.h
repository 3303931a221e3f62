/*
 * GIS images: a text header (".dim": dimensions, then "-type", "-dx",
 * "-bo", "-om" ... tokens) beside a data file (".ima") of raw words or of
 * decimal text, either of them possibly gzip-compressed.
 */
#ifndef LUMIVEX_IMAGEFILE_GISFORMAT_H
#define LUMIVEX_IMAGEFILE_GISFORMAT_H

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the name (not the bytes) ends in ".dim", ".ima", ".dim.gz" or
 * ".ima.gz", else -1. */
int testGisHeader(const char *magic, const char *name);
/* Reads the header from the open stream, then opens the data file (".ima.gz",
 * else ".ima").  Binary data are left in the open stream; text data are read
 * at once and the stream closed.  0, or -1 with a message. */
int readGisHeader(const char *name, _image *image);
/* Writes the header text to the open stream.  1, or -1 with a message. */
int writeGisHeader(_image *image);
/* Writes base.dim (or base.dim.gz) and base.ima (or base.ima.gz).  1, -1 for
 * the header, -2 when a file cannot be opened, -3 for text data. */
int writeGis(const char *name, _image *image);
/* The format record "Gis", ".dim,.dim.gz,.ima,.ima.gz". */
PTRIMAGE_FORMAT createGisFormat(void);

#ifdef __cplusplus
}
#endif

#endif
