/*
 * Reads and writes the grey and colour maps through one shared reader and one shared writer, which
 * the public functions call with the variant they stand for. A PnmKind tells readPnm the magic,
 * the samples per pixel and whether the samples are text. readPnm lets readHeader fill in the
 * geometry and word type, checks that the stream may hold that many samples, allocates, then takes
 * raw bytes or decimal numbers. writePnm checks the record before it opens the file, writes the
 * header with the image's highest value, then the samples, and closes.
 */
#include "vox/imagefile/PnmFormat.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"

/* Longest header line kept, line feed excluded. */
#define PNM_LINE_SIZE 255

/* What distinguishes the three readers. */
typedef struct {
  const char *magic;
  const char *function; /* name in the messages */
  /* Samples per pixel: 1 gives a VM_SCALAR record, 3 a VM_INTERLACED one. */
  uint32_t vdim;
  int text;
} PnmKind;

static const PnmKind pgmKind = {"P5", "readPgmImage", 1, 0};
static const PnmKind asciiPgmKind = {"P2", "readAsciiPgmImage", 1, 1};
static const PnmKind ppmKind = {"P6", "readPpmImage", 3, 0};

/* strncmp stops at a NUL, so a string shorter than two characters fails to match and is not read
   past its end. */
static int testMagic(const char *magic, const char *expected) {
  return magic != NULL && strncmp(magic, expected, 2) == 0 ? 0 : -1;
}

int testPgmHeader(const char *magic, const char *name) {
  (void)name;
  return testMagic(magic, pgmKind.magic);
}

int testAsciiPgmHeader(const char *magic, const char *name) {
  (void)name;
  return testMagic(magic, asciiPgmKind.magic);
}

int testPpmHeader(const char *magic, const char *name) {
  (void)name;
  return testMagic(magic, ppmKind.magic);
}

/* ---- Reading ------------------------------------------------------------ */

/* Magic line, then width and height, then the maximum: 0 with *maximum set,
 * or -1 with a message. */
static int readHeader(const PnmKind *kind, const char *name, _image *image, long *maximum) {
  char line[PNM_LINE_SIZE];
  /* Two characters of this line are compared and the rest is dropped, so the dimensions have to
     start on a later line. */
  if (imageStreamReadLine(image, line, sizeof line) != 0 || strncmp(line, kind->magic, 2) != 0) {
    fprintf(stderr, "%s: bad magic string in '%s'\n", kind->function, name);
    return -1;
  }
  /* Zeros mean "not read yet": while both sizes are 0 a line is scanned for them, afterwards for
     the maximum. So "640 480" and "255" stand on separate lines, and "#" lines may come before
     either. */
  long size[2] = {0, 0};
  *maximum = 0;
  while (*maximum == 0) {
    if (imageStreamReadLine(image, line, sizeof line) != 0) {
      fprintf(stderr, "%s: error: unexpected end of header in '%s'\n", kind->function, name);
      return -1;
    }
    if (line[0] == '#') continue;
    if (size[0] == 0 && size[1] == 0)
      imageScanLongs(line, size, 2);
    else
      imageScanLongs(line, maximum, 1);
  }
  if (size[0] < 1 || size[1] < 1 || size[0] > INT_MAX || size[1] > INT_MAX) {
    fprintf(stderr, "%s: bad dimensions (%ld x %ld) in '%s'\n", kind->function, size[0], size[1], name);
    return -1;
  }
  if (*maximum > 65535) {
    fprintf(stderr, "%s: max value too large (%d) in '%s'\n", kind->function,
            *maximum > INT_MAX ? INT_MAX : (int)*maximum, name);
    return -1;
  }
  image->xdim = (uint32_t)size[0];
  image->ydim = (uint32_t)size[1];
  image->zdim = 1;
  image->vdim = kind->vdim;
  image->vectorialMode = kind->vdim == 1 ? VM_SCALAR : VM_INTERLACED;
  image->wordKind = WK_FIXED;
  image->sign = SGN_UNSIGNED;
  /* A maximum of 255 still fits one byte, while 4095 makes two-byte words. writeBinarySamples
     narrows by the same limit, and the two must stay in step because the maximum is what tells the
     sample size. */
  image->wordSize = *maximum > 255 ? 2 : 1;
  return 0;
}

/* Decimal samples, clamped to the word's range; 0, or -1 with a message. */
static int readTextSamples(const PnmKind *kind, const char *name, _image *image, size_t count) {
  ImageTextScanner *scanner = (ImageTextScanner *)imageAlloc(sizeof *scanner);
  if (scanner == NULL) return -1;
  imageTextScannerInit(scanner, image);
  /* The bound follows the word, not the header's maximum: with a maximum of 100, a sample of 200
     is kept, 300 becomes 255 and -5 becomes 0. */
  long high = image->wordSize == 1 ? 255 : 65535;
  int result = 0;
  for (size_t i = 0; i < count && result == 0; i++) {
    long v;
    int got = imageTextScanLong(scanner, &v);
    if (got < 0) {
      fprintf(stderr, "%s: error in reading ascii data\n", kind->function);
      result = -1;
    } else if (got == 0) {
      fprintf(stderr, "%s: error: missing data in '%s'\n", kind->function, name);
      result = -1;
    } else {
      v = v < 0 ? 0 : v > high ? high : v;
      if (image->wordSize == 1)
        ((uint8_t *)image->data)[i] = (uint8_t)v;
      else
        ((uint16_t *)image->data)[i] = (uint16_t)v;
    }
  }
  imageFree(scanner);
  return result;
}

static int readPnm(const PnmKind *kind, const char *name, _image *image) {
  long maximum;
  if (name == NULL) name = "standard input";
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;
  if (readHeader(kind, name, image, &maximum) != 0) return -1;
  /* Text samples are parsed into the machine's own words, so byte order matters for binary data
     alone. The warning does not stop the reading. */
  if (image->wordSize == 2 && !kind->text)
    fprintf(stderr, "%s: Warning, data of '%s' may have to be swapped\n", kind->function, name);

  /* Text needs at least a digit and a separator per sample but the last. */
  size_t size, count;
  /* Runs before the allocation, so a short file that announces huge dimensions is turned down
     without taking the memory. The limit of SIZE_MAX / 2 keeps 2 * count - 1 from overflowing. A
     text image of 4 x 2 has 8 samples and needs at least 15 bytes; as two-byte binary it needs
     exactly 16. */
  if (_imageDataSize(image, &size) != 0 || (count = size / image->wordSize) > SIZE_MAX / 2 ||
      !imageStreamMayHold(image, name, kind->text ? 2 * count - 1 : size)) {
    fprintf(stderr, "%s: error: missing data in '%s'\n", kind->function, name);
    return -1;
  }
  image->data = imageAllocZeroed(size);
  if (image->data == NULL) {
    fprintf(stderr, "%s: error: unable to allocate data for '%s'\n", kind->function, name);
    return -1;
  }
  int result = 0;
  if (kind->text) {
    result = readTextSamples(kind, name, image, count);
  } else if (imageStreamRead(image, image->data, size) != size) {
    fprintf(stderr, "%s: error: missing data in '%s'\n", kind->function, name);
    result = -1;
  }
  /* The buffer goes, but the dimensions and word type set by readHeader stay in the record after a
     failure. */
  if (result != 0) {
    imageFree(image->data);
    image->data = NULL;
    return -1;
  }
  return 1;
}

int readPgmImage(const char *name, _image *image) { return readPnm(&pgmKind, name, image); }

int readAsciiPgmImage(const char *name, _image *image) { return readPnm(&asciiPgmKind, name, image); }

int readPpmImage(const char *name, _image *image) { return readPnm(&ppmKind, name, image); }

/* ---- Writing ------------------------------------------------------------ */

/* Writes the samples, one byte each when they all fit.  1, -1 (memory) or
 * -3 (write). */
static int writeBinarySamples(_image *image, const char *function, long maximum) {
  size_t size;
  if (_imageDataSize(image, &size) != 0) return -1;
  /* From 256 on the words need both bytes and go out as they lie in memory. */
  if (image->wordSize == 1 || maximum >= 256)
    return imageStreamWrite(image, image->data, size) == size ? 1 : -3;
  /* Two-byte words whose highest value is below 256: the low bytes alone are written, so 10 x 10
     samples take 100 bytes instead of 200. The size is halved on the strength of writePnm having
     let through word sizes 1 and 2 only. */
  size_t count = size / 2;
  uint8_t *low = (uint8_t *)imageAlloc(count);
  if (low == NULL) {
    fprintf(stderr, "%s: unable to allocate auxiliary buffer\n", function);
    return -1;
  }
  const uint16_t *words = (const uint16_t *)image->data;
  for (size_t i = 0; i < count; i++) low[i] = (uint8_t)(words[i] & 0xFF);
  int result = imageStreamWrite(image, low, count) == count ? 1 : -3;
  imageFree(low);
  return result;
}

static int writePnm(const char *name, _image *image, int colour) {
  const char *function = colour ? "writePpmImage" : "writePgmImage";
  const char *shown = name != NULL && *name != '\0' ? name : "standard output";
  if (image == NULL) return -1;
  if (image->xdim == 0 || image->ydim == 0 || image->zdim != 1 || image->vdim != (colour ? 3u : 1u)) {
    fprintf(stderr, "%s: bad dimensions, unable to write '%s'\n", function, shown);
    return -1;
  }
  long low, high;
  /* The word type is tested first, so imageIntegerRange sees unsigned one- or two-byte data here.
     Its high value becomes the maximum in the header. */
  if (image->wordKind != WK_FIXED || image->sign != SGN_UNSIGNED ||
      (image->wordSize != 1 && image->wordSize != 2) || imageIntegerRange(image, &low, &high) != 0) {
    fprintf(stderr, "%s: bad type, unable to write '%s'\n", function, shown);
    return -1;
  }
  /* A PPM holds the three samples of a pixel side by side, which separate planes do not give. With
     a single sample per pixel the mode makes no difference, so grey images pass. */
  if (image->vectorialMode == VM_NON_INTERLACED && colour) {
    fprintf(stderr, "%s: bad type, unable to write '%s'\n", function, shown);
    return -1;
  }

  _openImageForWriting(image, name);
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    fprintf(stderr, "%s: error: unable to open file '%s'\n", function, shown);
    return -2;
  }
  /* asciiMode counts for grey images alone; a colour image is written as "P6" whatever it says. */
  int text = !colour && image->asciiMode == 1;
  char header[160];
  /* An all-zero image gets the maximum 1, because readHeader takes 0 as "not read yet" and would
     go on scanning into the samples. */
  int n = snprintf(header, sizeof header,
                   "%s\n# CREATOR: pnm $Revision: 1.8 $ $Date: 2003/06/27 16:17:18 $\n%u %u\n%ld\n",
                   colour ? "P6" : text ? "P2" : "P5", image->xdim, image->ydim, high == 0 ? 1L : high);
  int result = imageStreamWrite(image, header, (size_t)n) == (size_t)n ? 1 : -3;
  if (result == 1) {
    if (text)
      result = imageWriteTextWords(image) == 0 ? 1 : -3;
    else
      result = writeBinarySamples(image, function, high);
  }
  if (result == -3) fprintf(stderr, "%s: error when writing data in '%s'\n", function, shown);
  /* The first failure decides the result: closing and finishing turn a 1 into -3 but leave an
     earlier -1 or -3 alone. Closing comes first, so that imageFinishWritten is told of a close
     that failed. */
  if (imageCloseWritten(image, shown) != 0 && result == 1) result = -3;
  if (imageFinishWritten(image, shown, result == 1) != 0 && result == 1) result = -3;
  return result;
}

int writePgmImage(const char *name, _image *image) { return writePnm(name, image, 0); }

int writePpmImage(const char *name, _image *image) { return writePnm(name, image, 1); }

PTRIMAGE_FORMAT createPgmFormat(void) {
  return newImageFormat("Pgm", ".pgm,.pgm.gz", testPgmHeader, readPgmImage, writePgmImage);
}

PTRIMAGE_FORMAT createAsciiPgmFormat(void) {
  /* Shares its writer with the "Pgm" record: asciiMode, not the chosen record, decides between
     text and binary. */
  return newImageFormat("Pgm-ASCII", ".pgm,.pgm.gz", testAsciiPgmHeader, readAsciiPgmImage, writePgmImage);
}

PTRIMAGE_FORMAT createPpmFormat(void) {
  return newImageFormat("Ppm", ".ppm,.ppm.gz", testPpmHeader, readPpmImage, writePpmImage);
}
