/*
 * Decodes SGI images of one byte per channel into a new top-down pixel buffer and hands it to the
 * image record. readIrisImage checks the header and the claimed size, allocates the buffers, then
 * lets readVerbatim or readRunLength fetch the rows. Both decoders work on one scratch row at a
 * time and pass it to storeRow, which flips it vertically and spreads it over the pixel stride.
 * The IrisImage struct carries the sizes and the buffer between these steps. The record's
 * dimensions and data are set after the last row has been stored, so a failed read leaves them
 * alone.
 */
#include "vox/imagefile/IrisFormat.h"

#include <stdio.h>
#include <string.h>

#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"

#define IRIS_HEADER_READ 12 /* magic .. zsize */
#define IRIS_DATA_START 512

int testIrisHeader(const char *magic, const char *name) {
  (void)name;
  /* The casts matter where char is signed: byte 218 would then compare as -38. */
  return magic != NULL && (unsigned char)magic[0] == 1 && (unsigned char)magic[1] == 218 ? 0 : -1;
}

/* Decoding state of one file. zsize is the channel count the file claims, while channels is how
   many are decoded, so file offsets and table sizes must use zsize. */
typedef struct {
  int rle;
  size_t xsize, ysize, zsize;
  size_t channels; /* channels read: 3 for colour, 1 for grey */
  unsigned char *pixels; /* the record's buffer */
  size_t pixelSize;      /* 4 for colour, 1 for grey */
} IrisImage;

/* Puts one decoded row of channel c, counted from the bottom, into the
 * record's top-down buffer. */
static void storeRow(IrisImage *iris, size_t c, size_t y, const unsigned char *row) {
  /* With ysize 4, xsize 10 and pixelSize 4, row 0 of channel 1 starts at byte 3 * 10 * 4 + 1 =
     121, in the last output row. */
  unsigned char *out = iris->pixels + (iris->ysize - 1 - y) * iris->xsize * iris->pixelSize + c;
  for (size_t x = 0; x < iris->xsize; x++, out += iris->pixelSize) *out = row[x];
}

/* Expands one run-length encoded row into row[0..xsize): 0, or -1 when the
 * runs overrun the row or the data. */
static int expandRow(const unsigned char *data, size_t length, unsigned char *row, size_t xsize) {
  /* out stays at or below xsize and p at or below length, so the subtractions in the checks cannot
     wrap. */
  size_t p = 0, out = 0;
  while (p < length) {
    /* The low seven bits give the run length, the high bit tells literal bytes from a repeated
       one. The data 0x83 1 2 3 0x05 7 0x00 expand to 1 2 3 7 7 7 7 7. */
    unsigned count = data[p++], n = count & 0x7F;
    if (n == 0) return 0;
    if (n > xsize - out) return -1;
    if (count & 0x80) {
      if (n > length - p) return -1;
      memcpy(row + out, data + p, n);
      p += n;
    } else {
      if (p >= length) return -1;
      memset(row + out, data[p++], n);
    }
    out += n;
  }
  return 0;
}

/* One seek is enough: the rows follow each other, channel after channel, in the order of the two
   loops. */
static int readVerbatim(_image *image, IrisImage *iris, unsigned char *row) {
  if (imageStreamSeek(image, IRIS_DATA_START, SEEK_SET) < 0) return -1;
  for (size_t c = 0; c < iris->channels; c++) {
    for (size_t y = 0; y < iris->ysize; y++) {
      if (imageStreamRead(image, row, iris->xsize) != iris->xsize) return -1;
      storeRow(iris, c, y, row);
    }
  }
  return 0;
}

static int readRunLength(_image *image, IrisImage *iris, unsigned char *row) {
  /* The bound leaves room for a row coded entirely as one-pixel runs of two bytes each, plus an
     end marker. */
  size_t entries = iris->ysize * iris->zsize, maxLength = 2 * iris->xsize + 10;
  uint32_t *table = (uint32_t *)imageAlloc(2 * entries * sizeof(uint32_t));
  unsigned char *encoded = (unsigned char *)imageAlloc(maxLength);
  int result = -1;
  if (table == NULL || encoded == NULL) {
    fprintf(stderr, "readIrisImage: error: not enough memory\n");
    goto done;
  }
  if (imageStreamSeek(image, IRIS_DATA_START, SEEK_SET) < 0 ||
      imageStreamRead(image, table, 2 * entries * 4) != 2 * entries * 4) {
    fprintf(stderr, "readIrisImage: error: unable to read the row tables\n");
    goto done;
  }
  /* Converts in place: each slot's four file bytes are read before the slot is overwritten. */
  for (size_t i = 0; i < 2 * entries; i++) table[i] = imageGetBE32((const unsigned char *)(table + i));
  for (size_t c = 0; c < iris->channels; c++) {
    for (size_t y = 0; y < iris->ysize; y++) {
      /* Starts fill the first half of the table, lengths the second. With ysize 100 and zsize 4,
         row 5 of channel 1 has its start in table[105] and its length in table[505]. */
      size_t i = c * iris->ysize + y;
      uint32_t start = table[i], length = table[entries + i];
      if (length > maxLength) {
        fprintf(stderr, "readIrisImage: error: row of %u bytes too long\n", (unsigned)length);
        goto done;
      }
      if (start > (uint32_t)0x7FFFFFFF || imageStreamSeek(image, (long)start, SEEK_SET) < 0 ||
          imageStreamRead(image, encoded, length) != length) {
        fprintf(stderr, "readIrisImage: error: unable to read a row\n");
        goto done;
      }
      /* expandRow may stop before the row is full; without the clearing, the rest would show
         pixels of the previous row. */
      memset(row, 0, iris->xsize);
      if (expandRow(encoded, length, row, iris->xsize) != 0) {
        fprintf(stderr, "readIrisImage: error: run-length data overrun a row\n");
        goto done;
      }
      storeRow(iris, c, y, row);
    }
  }
  result = 0;
done:
  imageFree(table);
  imageFree(encoded);
  return result;
}

int readIrisImage(const char *name, _image *image) {
  unsigned char h[IRIS_HEADER_READ];
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;
  if (imageStreamSeek(image, 0, SEEK_SET) < 0 || imageStreamRead(image, h, sizeof h) != sizeof h) {
    fprintf(stderr, "readIrisImage: error: unable to read the header\n");
    return -1;
  }
  IrisImage iris = {0};
  iris.rle = h[2] == 1;
  iris.xsize = imageGetBE16(h + 6);
  iris.ysize = imageGetBE16(h + 8);
  iris.zsize = imageGetBE16(h + 10);
  if (h[3] != 1) {
    fprintf(stderr, "readIrisImage: error: %d bytes per channel not handled\n", h[3]);
    return -1;
  }
  if (iris.xsize == 0 || iris.ysize == 0 || iris.zsize == 0) {
    fprintf(stderr, "readIrisImage: error: bad dimensions\n");
    return -1;
  }
  /* What the file must hold after the 12 bytes read: every channel's rows,
   * or the two row tables. */
  size_t claimed = IRIS_DATA_START - IRIS_HEADER_READ +
                   (iris.rle ? 8 * iris.ysize * iris.zsize : iris.xsize * iris.ysize * iris.zsize);
  if (!imageStreamMayHold(image, name, claimed)) {
    fprintf(stderr, "readIrisImage: error: file too short\n");
    return -1;
  }
  int colour = iris.zsize >= 3;
  iris.channels = colour ? 3 : 1;
  iris.pixelSize = colour ? 4 : 1;
  /* Integer division drops leftover channels: zsize 4 gives one plane, 7 gives two. */
  size_t zdim = colour ? iris.zsize / 3 : 1;

  /* Every plane but the first stays zero. */
  size_t size = iris.xsize * iris.ysize * zdim * iris.pixelSize;
  iris.pixels = (unsigned char *)imageAllocZeroed(size);
  unsigned char *row = (unsigned char *)imageAlloc(iris.xsize);
  if (iris.pixels == NULL || row == NULL) {
    fprintf(stderr, "readIrisImage: error: not enough memory\n");
    imageFree(iris.pixels);
    imageFree(row);
    return -1;
  }
  if (colour)
    for (size_t i = 0; i < iris.xsize * iris.ysize; i++) iris.pixels[4 * i + 3] = 255;

  int result = iris.rle ? readRunLength(image, &iris, row) : readVerbatim(image, &iris, row);
  imageFree(row);
  if (result != 0) {
    /* readRunLength has already printed its own message. */
    if (!iris.rle) fprintf(stderr, "readIrisImage: error: unable to read the channels\n");
    imageFree(iris.pixels);
    return -1;
  }
  image->xdim = (uint32_t)iris.xsize;
  image->ydim = (uint32_t)iris.ysize;
  image->zdim = (uint32_t)zdim;
  image->vdim = colour ? 4 : 1;
  image->wordSize = 1;
  image->wordKind = WK_FIXED;
  image->sign = SGN_UNSIGNED;
  image->vectorialMode = colour ? VM_INTERLACED : VM_SCALAR;
  image->data = iris.pixels;
  return 1;
}

PTRIMAGE_FORMAT createIrisFormat(void) {
  return newImageFormat("IRIS", ".rgb", testIrisHeader, readIrisImage, NULL);
}
