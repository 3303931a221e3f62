/*
 * Small helpers shared by the Analyze, GIS, PNM, GIF, BMP and IRIS modules:
 * file-name endings, byte fields of binary headers, a bound on what an open
 * stream can still deliver (so that no reader allocates what a header merely
 * claims), and a scanner of decimal text samples.
 */
#ifndef LUMIVEX_IMAGEFILE_FORMATHELPERS_H
#define LUMIVEX_IMAGEFILE_FORMATHELPERS_H

#include <locale.h>
#include <stddef.h>
#include <stdint.h>

#include "vox/imagefile/ImageIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name is longer than ending and ends with it (case counts), else 0. */
int imageNameEndsWith(const char *name, const char *ending);
/* New text (from imageAlloc): name without its last `cut` characters,
 * followed by ending.  Null when the allocation fails or cut exceeds the
 * name's length. */
char *imageNameWithEnding(const char *name, size_t cut, const char *ending);

/* Names of a header and data file pair (header "hdr", data "img", for
 * instance): the base is name without a ".hdr", ".img", ".hdr.gz" or
 * ".img.gz" ending; the header is base.hdr.gz when name ends in ".hdr.gz",
 * else base.hdr; the data file is base.img.gz when name ends in ".gz", else
 * base.img.  0, or -1 (both names null) when memory is short. */
int imagePairNames(const char *name, const char *header, const char *data, char **headerName, char **dataName);
/* For a reader whose header name ends in ".<header>" or ".<header>.gz":
 * closes the header's stream and opens base.<data>.gz, else base.<data>.
 * Returns the name opened (from imageAlloc), or null after printing
 * "<function>: error: unable to open data file '%s'". */
char *imageOpenDataFile(_image *image, const char *name, const char *header, const char *data, const char *function);

/* The end of a writer's files, each failure's reason noted for name (see
 * `imageWriteFailure`): imageCloseWritten closes the stream (0, or -1 when
 * the close failed); imageFinishWritten is `_finishImageWrites` (0, or -1
 * when a file could not be synced or put in place). */
int imageCloseWritten(_image *image, const char *name);
int imageFinishWritten(_image *image, const char *name, int success);

/* Numbers in header texts are read and written in the C locale, whatever
 * locale the application has set: imageEnterCLocale switches the calling
 * thread to it and returns what imageLeaveCLocale restores. */
locale_t imageEnterCLocale(void);
void imageLeaveCLocale(locale_t previous);

/* 1 when vx, vy and vz are finite and greater than 0, else 0. */
int imageVoxelSizesValid(const _image *image);

/* Buffer of size bytes from imageAlloc, set to zero; null when size is 0 or
 * the allocation fails. */
void *imageAllocZeroed(size_t size);

/* 1 when the open read stream of image (opened on name) may still deliver
 * bytes more bytes, 0 when it certainly cannot.  A plain file holds what
 * remains after the read position; a gzip file at most 1032 bytes per
 * compressed byte, deflate's largest ratio.  The standard input has no
 * bound (1). */
int imageStreamMayHold(_image *image, const char *name, size_t bytes);

/* Reads one line into buffer (at most size-1 characters, NUL-terminated),
 * removes its line feed and carriage return and drops whatever part of a
 * longer line did not fit.  0, or -1 at the end of the stream. */
int imageStreamReadLine(_image *image, char *buffer, int size);

/* Reads up to max integers from text as "%d %d ..." would, without its
 * undefined behaviour on overflow: each value is saturated to the range of
 * long.  Returns how many were read. */
int imageScanLongs(const char *text, long *values, int max);

/* Decimal samples separated by blanks, tabs and line ends, read through the
 * image's stream in chunks. */
typedef struct {
  _image *image;
  unsigned char chunk[65536];
  size_t length, position;
  int ended;
} ImageTextScanner;

void imageTextScannerInit(ImageTextScanner *scanner, _image *image);
/* Next sample: an optional sign and digits, saturated to the range of long;
 * the digits, points and minus signs that follow it are skipped.  1 with
 * *value set, 0 at the end of the stream, -1 when the next token is no
 * number. */
int imageTextScanLong(ImageTextScanner *scanner, long *value);

/* Smallest and largest value over every word of an integer image of 1, 2 or
 * 4 bytes with a known sign; 0 with *low and *high set, -1 for other images
 * or an empty buffer. */
int imageIntegerRange(const _image *image, long *low, long *high);

/* Writes the words of a 1- or 2-byte integer image of known sign to the open
 * stream as decimal text, each followed by a blank, min(xdim, 16) per line,
 * every line ended by a line feed.  0, or -1 when a line cannot be written or
 * the image is of another type. */
int imageWriteTextWords(_image *image);

/* Fixed-order fields of binary headers. */
static inline uint16_t imageGetLE16(const unsigned char *p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint16_t imageGetBE16(const unsigned char *p) {
  return (uint16_t)((p[0] << 8) | p[1]);
}
static inline uint32_t imageGetLE32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}
static inline uint32_t imageGetBE32(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) |
         ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

#ifdef __cplusplus
}
#endif

#endif
