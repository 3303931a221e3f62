/*
 * Reads and writes 348-byte Analyze headers and passes the voxel data on to the shared image
 * helpers. On reading, the byte order is found from the first field and every later field is
 * decoded through a HeaderView that remembers it; the checked values then fill the image record,
 * and header fields without a place there become comment strings. On writing, the header is built
 * and checked completely in memory before a file is opened, then the header file and the data file
 * are written one after the other through the record's single stream. The creation function at the
 * end bundles test, reader and writer into one format record.
 */
#include "vox/imagefile/AnalyzeFormat.h"

#include <stdio.h>
#include <string.h>

#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"
#include "vox/imagefile/KestraneFormat.h"

/* Byte offsets of the header fields that are read or written. */
enum {
  OFF_SIZEOF_HDR = 0,
  OFF_REGULAR = 38,
  OFF_DIM = 40, /* dim[0..7], 16-bit each */
  OFF_VOX_UNITS = 56,
  OFF_CAL_UNITS = 60,
  OFF_DATATYPE = 70,
  OFF_BITPIX = 72,
  OFF_PIXDIM = 76, /* pixdim[0..7], float each */
  OFF_GLMAX = 140,
  OFF_GLMIN = 144,
  OFF_DESCRIP = 148,
  OFF_AUX_FILE = 228,
  OFF_ORIENT = 252,
  OFF_ORIGINATOR = 253,
  /* Eight integers of 4 bytes from here end at 316 + 32 = 348, exactly the header size. */
  OFF_VIEWS = 316 /* views .. smin, eight 32-bit integers */
};

enum {
  DT_UNSIGNED_CHAR = 2,
  DT_SIGNED_SHORT = 4,
  DT_SIGNED_INT = 8,
  DT_FLOAT = 16,
  DT_COMPLEX = 32,
  DT_DOUBLE = 64,
  DT_RGB = 128
};

/* One heading line, nine text fields and eight numbers: 1 + 9 + 8 = 18. It must grow with the
   tables in makeComments, because they are written into an array of this size without a bounds
   check. */
#define ANALYZE_COMMENT_COUNT 18

/* Needs four readable bytes at magic; the name plays no part in the decision. */
int testAnalyzeHeader(const char *magic, const char *name) {
  const unsigned char *m = (const unsigned char *)magic;
  (void)name;
  return imageGetLE32(m) == ANALYZE_HEADER_SIZE || imageGetBE32(m) == ANALYZE_HEADER_SIZE ? 0 : -1;
}

/* ---- Reading ------------------------------------------------------------ */

typedef struct {
  /* Borrowed from the buffer of _readAnalyzeHeader, so a view must not outlive that call. */
  const unsigned char *bytes;
  int bigEndian;
} HeaderView;

static uint32_t get32(const HeaderView *h, int offset) {
  return h->bigEndian ? imageGetBE32(h->bytes + offset) : imageGetLE32(h->bytes + offset);
}

static int getInt32(const HeaderView *h, int offset) {
  uint32_t u = get32(h, offset);
  /* Rebuilds the two's complement value without casting an out-of-range unsigned number to int.
     For u = 4294967295 the difference is 2147483647, and subtracting 2147483647 and then 1 gives
     -1. */
  return u <= INT32_MAX ? (int)u : (int)(u - 2147483648u) - 2147483647 - 1;
}

static int getInt16(const HeaderView *h, int offset) {
  uint16_t u = h->bigEndian ? imageGetBE16(h->bytes + offset) : imageGetLE16(h->bytes + offset);
  /* The upper half of the range maps to negatives: 65535 becomes -1 and 32768 becomes -32768. */
  return u < 32768u ? (int)u : (int)u - 65536;
}

static float getFloat(const HeaderView *h, int offset) {
  uint32_t u = get32(h, offset);
  float f;
  /* Copies the bit pattern after get32 has put the bytes in order; a cast from u would convert the
     number instead. */
  memcpy(&f, &u, sizeof f);
  return f;
}

/* A text field of width characters: up to its first NUL, never beyond. */
static void getText(const HeaderView *h, int offset, int width, char *text) {
  int n = 0;
  while (n < width && h->bytes[offset + n] != '\0') {
    text[n] = (char)h->bytes[offset + n];
    n++;
  }
  /* The terminator may land at text[width], so the caller's buffer needs width + 1 bytes. */
  text[n] = '\0';
}

static char *copyText(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = (char *)imageAlloc(n);
  if (copy != NULL) memcpy(copy, text, n);
  return copy;
}

/* The fields the record has no place for, kept as its comment strings. */
static int makeComments(const HeaderView *h, _image *image) {
  /* A width of -1 marks a field that is a single signed byte and is printed as a number. The other
     widths may not exceed 80, the room in the field buffer below. */
  static const struct {
    const char *label;
    int offset, width;
  } texts[] = {{"descrip", OFF_DESCRIP, 80},       {"aux_file", OFF_AUX_FILE, 24},
               {"orient", OFF_ORIENT, -1},         {"originator", 253, 10},
               {"generated", 263, 10},             {"scannum", 273, 10},
               {"patient_id", 283, 10},            {"exp_date", 293, 10},
               {"exp_time", 303, 10}};
  /* Listed in header order, since entry i is read at OFF_VIEWS + 4 * i; the last one, smin, is at
     316 + 28 = 344. */
  static const char *const numbers[] = {"views", "vols_added", "start_field", "field_skip",
                                        "omax",  "omin",       "smax",        "smin"};
  /* Zeroed so that slots not yet filled are null, and attached to the record before the strings
     are made, so that an early return leaves nothing allocated outside the record. */
  char **comments = (char **)imageAllocZeroed(ANALYZE_COMMENT_COUNT * sizeof(char *));
  if (comments == NULL) return -1;
  image->comments = comments;
  image->commentCount = ANALYZE_COMMENT_COUNT;

  /* The longest text line is "  descrip: " with 80 characters, 91 in all, which fits with its
     terminator. */
  char line[128], field[81];
  int k = 0;
  comments[k++] = copyText("Data lost in the Analyze -> ImageIO conversion:");
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
    if (texts[i].width < 0) {
      snprintf(line, sizeof line, "  %s: %d", texts[i].label, (int)(signed char)h->bytes[texts[i].offset]);
    } else {
      getText(h, texts[i].offset, texts[i].width, field);
      snprintf(line, sizeof line, "  %s: %s", texts[i].label, field);
    }
    comments[k++] = copyText(line);
  }
  for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; i++) {
    snprintf(line, sizeof line, "  %s: %d", numbers[i], getInt32(h, OFF_VIEWS + 4 * (int)i));
    comments[k++] = copyText(line);
  }
  /* The copies are not checked one by one; a failed allocation shows up here as a null slot. */
  for (int i = 0; i < ANALYZE_COMMENT_COUNT; i++)
    if (comments[i] == NULL) return -1;
  return 0;
}

/* Bits of one word that a datatype fixes, or 0 (datatype 1 is one bit). */
static int wordBitsOfDatatype(int datatype) {
  switch (datatype) {
    case DT_UNSIGNED_CHAR:
    case DT_RGB: return 8;
    case DT_SIGNED_SHORT: return 16;
    case DT_SIGNED_INT:
    case DT_FLOAT: return 32;
    case DT_DOUBLE: return 64;
    default: return 0;
  }
}

/* Word layout of a datatype: 0, or -1 with a message. */
static int setWordLayout(int datatype, int bitpix, _image *image) {
  /* Holds for every data type except RGB, which sets it to 3 below. The division by vdim further
     down relies on it being nonzero. */
  image->vdim = 1;
  switch (datatype) {
    case 1:
    case DT_UNSIGNED_CHAR:
      image->wordKind = WK_FIXED;
      image->sign = SGN_UNSIGNED;
      break;
    case DT_SIGNED_SHORT:
    case DT_SIGNED_INT:
      image->wordKind = WK_FIXED;
      image->sign = SGN_SIGNED;
      break;
    case DT_FLOAT:
    case DT_DOUBLE:
      image->wordKind = WK_FLOAT;
      image->sign = SGN_SIGNED;
      break;
    case DT_RGB:
      image->vdim = 3;
      image->wordKind = WK_FIXED;
      image->sign = SGN_UNSIGNED;
      break;
    default:
      /* DT_COMPLEX is a pair of floats per voxel, which no image here holds. */
      fprintf(stderr, "_readAnalyzeHeader: error: data type not supported (%d)\n", datatype);
      return -1;
  }
  /* bitpix counts the whole voxel, so an RGB voxel of 24 bits gives 24 / 3 = 8 per word. The cast
     keeps the division signed, so a negative bitpix stays negative and is caught by the next test. */
  int bits = bitpix / (int)image->vdim;
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
    /* Some writers leave a bit count that fits no word beside a data type
     * that fixes one: the data type then tells the word.  A valid bit count
     * stays in charge (datatype 2 with bitpix 16 reads as 16-bit words). */
    int typeBits = wordBitsOfDatatype(datatype);
    /* Reached by datatype 1 with bitpix 1, for example: packed bits have no word size here.
       Datatype 1 with bitpix 8 passes the test above and reads as bytes. */
    if (typeBits == 0) {
      fprintf(stderr, "_readAnalyzeHeader: error: %d bits per voxel not supported\n", bitpix);
      return -1;
    }
    fprintf(stderr, "_readAnalyzeHeader: warning: %d bits per voxel do not fit data type %d; reading %d-bit words\n",
            bitpix, datatype, typeBits);
    bits = typeBits;
  }
  image->wordSize = (uint32_t)(bits / 8);
  image->vectorialMode = image->vdim == 1 ? VM_SCALAR : VM_INTERLACED;
  return 0;
}

/* The stream must already be open at the start of the header. Fields are stored in the record as
   they are accepted, so after a return of -1 it may be partly filled. */
int _readAnalyzeHeader(const char *name, _image *image) {
  unsigned char bytes[ANALYZE_HEADER_SIZE];
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;
  if (imageStreamRead(image, bytes, sizeof bytes) != sizeof bytes) return -1;

  HeaderView h = {bytes, 0};
  if (imageGetLE32(bytes) == ANALYZE_HEADER_SIZE) {
    image->byteOrder = IMAGE_LITTLE_ENDIAN;
  } else if (imageGetBE32(bytes) == ANALYZE_HEADER_SIZE) {
    h.bigEndian = 1;
    image->byteOrder = IMAGE_BIG_ENDIAN;
  } else {
    return -1;
  }

  /* Only the upper bound is tested: 4 is accepted because the volume count checked next must be 0
     or 1, whatever the declared number of dimensions. */
  int dims = getInt16(&h, OFF_DIM);
  if (dims >= 5) {
    fprintf(stderr, "_readAnalyzeHeader: error: dimension not supported (%d)\n", dims);
    return -1;
  }
  int volumes = getInt16(&h, OFF_DIM + 8);
  if (volumes == 0) {
    fprintf(stderr,
            "_readAnalyzeHeader: warning: time dimension / number if volume (dim[4]) is 0. "
            "Assuming this means 1 (otherwise there would be no image...). \n");
  } else if (volumes != 1) {
    fprintf(stderr, "_readAnalyzeHeader: error: time dimension not supported (%d)...\n", volumes);
    return -1;
  }
  int x = getInt16(&h, OFF_DIM + 2), y = getInt16(&h, OFF_DIM + 4), z = getInt16(&h, OFF_DIM + 6);
  /* Sizes are signed 16-bit numbers, at most 32767. Rejecting values below 1 first keeps the
     unsigned casts below from turning a negative size into a huge one. */
  if (x < 1 || y < 1 || z < 1) {
    fprintf(stderr, "_readAnalyzeHeader: error: bad dimensions %d x %d x %d\n", x, y, z);
    return -1;
  }
  image->xdim = (uint32_t)x;
  image->ydim = (uint32_t)y;
  image->zdim = (uint32_t)z;
  if (setWordLayout(getInt16(&h, OFF_DATATYPE), getInt16(&h, OFF_BITPIX), image) != 0) return -1;

  image->vx = getFloat(&h, OFF_PIXDIM + 4);
  image->vy = getFloat(&h, OFF_PIXDIM + 8);
  image->vz = getFloat(&h, OFF_PIXDIM + 12);
  /* The order matters, as each missing size takes the one before it: 0, 2, 0 becomes 1, 2, 2. The
     validity check follows, so it sees the filled-in values. */
  if (image->vx == 0.0) image->vx = 1.0;
  if (image->vy == 0.0) image->vy = image->vx;
  if (image->vz == 0.0) image->vz = image->vy;
  if (!imageVoxelSizesValid(image)) {
    fprintf(stderr, "_readAnalyzeHeader: error: bad voxel sizes\n");
    return -1;
  }
  if (makeComments(&h, image) != 0) return -1;

  /* Without a name only the header is read, and the stream stays just behind its 348 bytes. */
  if (name != NULL) {
    if (!imageNameEndsWith(name, ".hdr") && !imageNameEndsWith(name, ".hdr.gz")) {
      fprintf(stderr, "_readAnalyzeHeader: error: header name must end in .hdr or .hdr.gz ('%s')\n", name);
      return -1;
    }
    char *dataName = imageOpenDataFile(image, name, "hdr", "img", "_readAnalyzeHeader");
    if (dataName == NULL) return -1;
    imageFree(dataName);
  }
  return 0;
}

/* ---- Writing ------------------------------------------------------------ */

static void put16(unsigned char *header, int offset, int value) {
  /* Narrowing is harmless only while callers stay within 16 bits; writeAnalyzeHeader checks the
     dimensions before it calls this. */
  int16_t v = (int16_t)value;
  memcpy(header + offset, &v, sizeof v);
}

static void put32(unsigned char *header, int offset, int32_t value) {
  memcpy(header + offset, &value, sizeof value);
}

static void putFloat(unsigned char *header, int offset, double value) {
  float v = (float)value;
  memcpy(header + offset, &v, sizeof v);
}

/* Datatype of an image Analyze can hold, or -1. */
static int datatypeOf(const _image *image, long high) {
  uint32_t w = image->wordSize, v = image->vdim;
  if (image->wordKind == WK_FIXED && image->sign == SGN_UNSIGNED) {
    if (w == 1 && v == 1) return DT_UNSIGNED_CHAR;
    if (w == 1 && v == 3) return DT_RGB;
    /* Values up to 32767 have the same bits in signed and unsigned shorts, so the data can be
       written unchanged. A maximum of 32768 would read back as -32768, hence the refusal. */
    if (w == 2 && v == 1 && high < 32768) return DT_SIGNED_SHORT;
  } else if (image->wordKind == WK_FIXED && image->sign == SGN_SIGNED && v == 1) {
    if (w == 2) return DT_SIGNED_SHORT;
    if (w == 4) return DT_SIGNED_INT;
  } else if (image->wordKind == WK_FLOAT && v == 1) {
    if (w == 4) return DT_FLOAT;
    if (w == 8) return DT_DOUBLE;
  }
  return -1;
}

/* All checks come before the first write to header, so a refused image leaves the buffer
   untouched. The value range is needed for integer words only: it decides the unsigned short case
   and fills glmax and glmin. */
int writeAnalyzeHeader(const _image *image, unsigned char *header) {
  long low = 0, high = 0;
  int integer = image->wordKind == WK_FIXED;
  if (integer && imageIntegerRange(image, &low, &high) != 0) {
    fprintf(stderr, "%s: unsupported image type\n", "writeAnalyzeHeader");
    return -1;
  }
  int datatype = datatypeOf(image, high);
  if (datatype < 0) {
    if (integer && image->sign == SGN_UNSIGNED && image->wordSize == 2 && image->vdim == 1)
      fprintf(stderr, "%s: conversion from unsigned short to short impossible, max=%d\n",
              "writeAnalyzeHeader", (int)high);
    else
      fprintf(stderr, "%s: unsupported image type\n", "writeAnalyzeHeader");
    return -1;
  }
  if (image->xdim > 32767 || image->ydim > 32767 || image->zdim > 32767) {
    fprintf(stderr, "%s: dimensions too large for Analyze\n", "writeAnalyzeHeader");
    return -1;
  }

  memset(header, 0, ANALYZE_HEADER_SIZE);
  put32(header, OFF_SIZEOF_HDR, ANALYZE_HEADER_SIZE);
  header[OFF_REGULAR] = 'r';
  /* Four dimensions with a single volume, a combination _readAnalyzeHeader accepts. */
  put16(header, OFF_DIM, 4);
  put16(header, OFF_DIM + 2, (int)image->xdim);
  put16(header, OFF_DIM + 4, (int)image->ydim);
  put16(header, OFF_DIM + 6, (int)image->zdim);
  put16(header, OFF_DIM + 8, 1);
  /* Three characters in a four-byte field; the zero left by memset ends the string. */
  memcpy(header + OFF_VOX_UNITS, "mm.", 3);
  header[OFF_CAL_UNITS] = ' ';
  put16(header, OFF_DATATYPE, datatype);
  put16(header, OFF_BITPIX, (int)(8 * image->wordSize * image->vdim));
  putFloat(header, OFF_PIXDIM + 4, image->vx);
  putFloat(header, OFF_PIXDIM + 8, image->vy);
  putFloat(header, OFF_PIXDIM + 12, image->vz);
  put32(header, OFF_GLMAX, integer ? (int32_t)high : 0);
  put32(header, OFF_GLMIN, integer ? (int32_t)low : 0);
  return 1;
}

/* Writes one file of the pair: -2 when it cannot be opened, -1 when the
 * write fails, else 1. */
static int writeFile(_image *image, const char *fileName, const unsigned char *header) {
  /* A null header selects the voxel data instead. The stream is closed again on each path that
     opened it, so the record is free for the second file. */
  _openImageForWriting(image, fileName);
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    fprintf(stderr, "writeAnalyze: error: unable to open file '%s'\n", fileName);
    return -2;
  }
  int result = 1;
  imageNoteWritePart(header != NULL ? "header" : "data");
  if (header != NULL) {
    if (imageStreamWrite(image, header, ANALYZE_HEADER_SIZE) != ANALYZE_HEADER_SIZE) {
      fprintf(stderr, "writeAnalyze: error: unable to write header of '%s'\n", fileName);
      result = -1;
    }
  } else if (_writeKestraneData(image) != 1) {
    fprintf(stderr, "writeAnalyze: error: unable to write data of '%s'\n", fileName);
    result = -1;
  }
  /* Closing happens even after a failed write. A failure at this point turns success into -1. */
  if (imageCloseWritten(image, fileName) != 0 && result == 1) result = -1;
  return result;
}

int writeAnalyze(const char *name, _image *image) {
  unsigned char header[ANALYZE_HEADER_SIZE];
  if (image == NULL) return -1;
  if (name == NULL || *name == '\0') {
    fprintf(stderr, "writeAnalyze: error: unable to open file '%s'\n", "standard output");
    return -2;
  }
  /* Done before any file is opened, so an image the format cannot hold is refused without touching
     the disk. */
  if (writeAnalyzeHeader(image, header) != 1) return -1;

  char *headerName, *dataName;
  int result = -1;
  if (imagePairNames(name, "hdr", "img", &headerName, &dataName) == 0) {
    result = writeFile(image, headerName, header);
    /* The data file is attempted only once the header file is complete; otherwise the header's -1
       or -2 is the result. */
    if (result == 1) result = writeFile(image, dataName, NULL);
  }
  /* Both names are freed whatever imagePairNames returned, so it must leave both pointers fit for
     imageFree even when it fails. */
  imageFree(headerName);
  imageFree(dataName);
  /* Told of success or failure in either case; its own failure replaces only a success, so an
     earlier -2 still reaches the caller. */
  if (imageFinishWritten(image, name, result == 1) != 0 && result == 1) result = -1;
  return result;
}

PTRIMAGE_FORMAT createAnalyzeFormat(void) {
  return newImageFormat("Analyze", ".hdr,.hdr.gz,.img,.img.gz", testAnalyzeHeader, _readAnalyzeHeader,
                        writeAnalyze);
}
