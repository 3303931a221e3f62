/*
 * Reads and writes images kept as a text header and a separate data file. In reading,
 * readGisHeader takes the dimensions from the first line, hands the further lines to
 * readHeaderLine, checks the collected fields and opens the data file on the same image stream;
 * text samples are then decoded by readAsciiData, while binary words stay in the stream. writeGis
 * writes header and data in turn and ends with a step that is told whether both worked. As the
 * image carries one stream for both files, the header must be closed before the data file is
 * opened.
 */
#include "vox/imagefile/GisFormat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"
#include "vox/imagefile/KestraneFormat.h"

#define GIS_LINE_SIZE 1024

/* Judges by the ending of the name alone, because a header that begins with plain numbers has no
   magic bytes to test. */
int testGisHeader(const char *magic, const char *name) {
  static const char *const endings[] = {".dim", ".ima", ".ima.gz", ".dim.gz"};
  (void)magic;
  for (int i = 0; i < 4; i++)
    if (imageNameEndsWith(name, endings[i])) return 0;
  return -1;
}

/* ---- Reading ------------------------------------------------------------ */

static int startsWith(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* Length of the token at text: up to a blank, a tab or the end. */
static size_t tokenLength(const char *text) { return strcspn(text, " \t"); }

/* The lengths must agree as well as the characters: with strncmp alone the token "U1" would match
   the word "U16". */
static int tokenIs(const char *token, size_t length, const char *word) {
  return strlen(word) == length && strncmp(token, word, length) == 0;
}

static const char *skipBlanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

/* One "-type" word and the three image fields it sets. The float rows carry SGN_UNKNOWN, which
   readGisHeader accepts for WK_FLOAT but refuses for WK_FIXED. */
typedef struct {
  const char *word;
  uint32_t wordSize;
  WORD_KIND kind;
  SIGN sign;
} GisType;

static const GisType gisTypes[] = {
    {"U8", 1, WK_FIXED, SGN_UNSIGNED},  {"S8", 1, WK_FIXED, SGN_SIGNED},
    {"U16", 2, WK_FIXED, SGN_UNSIGNED}, {"S16", 2, WK_FIXED, SGN_SIGNED},
    {"U32", 4, WK_FIXED, SGN_UNSIGNED}, {"S32", 4, WK_FIXED, SGN_SIGNED},
    {"FLOAT", 4, WK_FLOAT, SGN_UNKNOWN}, {"DOUBLE", 8, WK_FLOAT, SGN_UNKNOWN}};

typedef struct {
  const char *word;
  int byteOrder;
} GisOrder;

/* The order of the rows matters: findOrder reaches the architecture names by their odd indexes, 1
   and 3. */
static const GisOrder byteOrders[] = {{"ABCD", IMAGE_BIG_ENDIAN},
                                      {"SUN", IMAGE_BIG_ENDIAN},
                                      {"DCBA", IMAGE_LITTLE_ENDIAN},
                                      {"ALPHA", IMAGE_LITTLE_ENDIAN}};

/* Byte order named by the token, or -1; the architectures ("-ar") are the
 * last two of the "-bo" words at offsets 1 and 3. */
static int findOrder(const char *token, size_t length, int architecture) {
  /* For "-ar" i takes the values 1 and 3, so SUN and ALPHA are compared; for "-bo" it runs from 0
     to 3, so the architecture names are accepted there too. */
  for (int i = architecture ? 1 : 0; i < 4; i += architecture ? 2 : 1)
    if (tokenIs(token, length, byteOrders[i].word)) return byteOrders[i].byteOrder;
  return -1;
}

/* Interprets the tokens of one header line.  0 to go on, -1 to fail. */
static int readHeaderLine(const char *line, _image *image) {
  /* Each branch leaves p behind the value it has used, and the loop goes on with the next token. A
     return of 0 from inside the loop gives up the rest of this line but lets the next line be
     read; fields set earlier on the line keep their values. */
  const char *p = skipBlanks(line);
  while (*p != '\0') {
    /* The blank belongs to the compared prefix, so a keyword followed directly by a tab or by the
       end of the line counts as unknown. */
    if (startsWith(p, "-dx ") || startsWith(p, "-dy ") || startsWith(p, "-dz ")) {
      char axis = p[2];
      const char *q = p + 4;
      char *end;
      double v = strtod(q, &end);
      /* strtod leaves end at q when it finds no number; the voxel size then keeps its former
         value. */
      if (end == q) {
        fprintf(stderr, "readGisHeader: error while reading -d%c in '%s'\n", axis, q);
        return 0;
      }
      if (axis == 'x') image->vx = v;
      else if (axis == 'y') image->vy = v;
      else image->vz = v;
      p = skipBlanks(q);
      p += strspn(p, "0123456789.");
    } else if (startsWith(p, "-type ")) {
      const char *q = skipBlanks(p + 6);
      size_t n = tokenLength(q);
      size_t i = 0;
      while (i < sizeof gisTypes / sizeof gisTypes[0] && !tokenIs(q, n, gisTypes[i].word)) i++;
      if (i == sizeof gisTypes / sizeof gisTypes[0]) {
        fprintf(stderr, "readGisHeader: unknown type '%s'\n", q);
        return 0;
      }
      image->wordSize = gisTypes[i].wordSize;
      image->wordKind = gisTypes[i].kind;
      image->sign = gisTypes[i].sign;
      p = q + n;
    } else if (startsWith(p, "-bo ") || startsWith(p, "-ar ")) {
      /* The second character tells "-ar" from "-bo"; it selects both the words allowed and the
         message. */
      int architecture = p[1] == 'a';
      const char *q = skipBlanks(p + 4);
      size_t n = tokenLength(q);
      int order = findOrder(q, n, architecture);
      if (order < 0) {
        fprintf(stderr, architecture ? "readGisHeader: unknown architecture '%s'\n"
                                     : "readGisHeader: unknown byte order '%s'\n",
                q);
        return 0;
      }
      image->byteOrder = order;
      p = q + n;
    } else if (startsWith(p, "-om ")) {
      const char *q = skipBlanks(p + 4);
      size_t n = tokenLength(q);
      if (tokenIs(q, n, "binar")) {
        image->asciiMode = 0;
      } else if (tokenIs(q, n, "ascii")) {
        image->asciiMode = 1;
      } else {
        fprintf(stderr, "readGisHeader: unknown data type '%s'\n", q);
        /* The one case that fails the whole header: without knowing whether the samples are text
           or binary, the data file cannot be interpreted. */
        return -1;
      }
      p = q + n;
    } else if (startsWith(p, "-dt ")) {
      /* Returning here also drops whatever follows the note on the same line. */
      return 0; /* the data-type note is not kept */
    } else {
      fprintf(stderr, "readGisHeader: unknown indentifier '%s'\n", p);
      return 0;
    }
    p = skipBlanks(p);
  }
  return 0;
}

/* Text data of 1-byte words, clamped to their range.  0 or -1. */
static int readAsciiData(_image *image, const char *dataName) {
  size_t count;
  /* The loop below stores one byte per sample, so other word sizes and floating-point words are
     refused before anything is allocated. */
  if (image->wordKind != WK_FIXED || image->wordSize != 1) {
    fprintf(stderr, "readGisHeader: error: unable to read such ascii type\n");
    return -1;
  }
  /* With 1-byte words the data size is also the number of samples. Each sample takes at least one
     digit, and a separator stands between neighbours, so 100 samples need at least 199 bytes of
     text. The test against SIZE_MAX / 2 keeps 2 * count from wrapping, and the whole check comes
     before the allocation so that a header cannot obtain memory by its claim alone. */
  if (_imageDataSize(image, &count) != 0 || count > SIZE_MAX / 2 ||
      !imageStreamMayHold(image, dataName, 2 * count - 1)) {
    fprintf(stderr, "readGisHeader: error: missing ascii data in '%s'\n", dataName);
    return -1;
  }
  unsigned char *data = (unsigned char *)imageAllocZeroed(count);
  if (data == NULL) return -1;
  int isSigned = image->sign == SGN_SIGNED;
  long low = isSigned ? -128 : 0, high = isSigned ? 127 : 255;

  /* The scanner holds a chunk of 65536 bytes, so it is taken from the heap instead of the stack. */
  ImageTextScanner *scanner = (ImageTextScanner *)imageAlloc(sizeof *scanner);
  if (scanner == NULL) {
    imageFree(data);
    return -1;
  }
  imageTextScannerInit(scanner, image);
  size_t i = 0;
  for (; i < count; i++) {
    long v;
    int got = imageTextScanLong(scanner, &v);
    if (got < 0) {
      fprintf(stderr, "readGisHeader: error in reading ascii data\n");
      break;
    }
    if (got == 0) {
      fprintf(stderr, "readGisHeader: error: missing ascii data in '%s'\n", dataName);
      break;
    }
    /* For unsigned words 300 becomes 255 and -5 becomes 0; for signed words 200 becomes 127, while
       -1 stays and is stored as 0xFF. */
    v = v < low ? low : v > high ? high : v;
    data[i] = (unsigned char)(v & 0xFF); /* two's complement for the signed words */
  }
  imageFree(scanner);
  /* Stopping before count means that a sample was missing or malformed. The partly filled buffer
     is released and image->data is left untouched. */
  if (i < count) {
    imageFree(data);
    return -1;
  }
  image->data = data;
  /* The samples are now in memory, so the stream has no further use; with binary data it stays
     open instead. */
  imageStreamClose(image);
  return 0;
}

int readGisHeader(const char *name, _image *image) {
  char line[GIS_LINE_SIZE];
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;

  /* Dimensions missing from the line count as 1: "256 256" is one scalar slice, "256 256 20" a
     scalar volume. At least two numbers are required. */
  long dims[4] = {1, 1, 1, 1};
  int n = imageStreamReadLine(image, line, sizeof line) == 0 ? imageScanLongs(line, dims, 4) : 0;
  if (n < 2) {
    fprintf(stderr, "readGisHeader: unable to read dimensions in '%s'\n", name ? name : "");
    return -1;
  }
  for (int i = 0; i < 4; i++) {
    /* Checked while still long, because the casts below would wrap: 4294967296 would turn into 0. */
    if (dims[i] < 1 || dims[i] > (long)UINT32_MAX) {
      fprintf(stderr, "readGisHeader: error: bad dimensions in '%s'\n", name ? name : "");
      return -1;
    }
  }
  image->xdim = (uint32_t)dims[0];
  image->ydim = (uint32_t)dims[1];
  image->zdim = (uint32_t)dims[2];
  image->vdim = (uint32_t)dims[3];
  image->vectorialMode = image->vdim < 2 ? VM_SCALAR : VM_INTERLACED;

  /* strtod in readHeaderLine follows the locale's decimal point. The loop ends by its status
     instead of returning, so that the former locale is restored on failure too. */
  locale_t previous = imageEnterCLocale();
  int status = 0;
  while (status == 0 && imageStreamReadLine(image, line, sizeof line) == 0) status = readHeaderLine(line, image);
  imageLeaveCLocale(previous);
  if (status != 0) return -1;
  /* Done after the last line, so that it applies just when no "-bo" or "-ar" token supplied an
     order. */
  if (image->byteOrder == IMAGE_UNKNOWN_ENDIAN) image->byteOrder = _getMachineByteOrder();

  size_t size;
  /* Integer words need a sign to be interpreted; floating-point words do not. */
  int known = image->wordKind == WK_FLOAT ||
              (image->wordKind == WK_FIXED && image->sign != SGN_UNKNOWN);
  if (!imageVoxelSizesValid(image) || !known ||
      _imageDataSize(image, &size) != 0)
    return -1;
  /* Without a name there is no data file to look for, so the call ends with the header fields
     filled in. */
  if (name == NULL) return 0;

  /* testGisHeader also accepts the data file's endings, but the text parsed above has to come from
     the header, so a ".ima" name is refused here. */
  if (!imageNameEndsWith(name, ".dim") && !imageNameEndsWith(name, ".dim.gz")) {
    fprintf(stderr, "readGisHeader: error: file header extension must be .dim\n");
    return -1;
  }
  /* Replaces the header's stream by that of the data file. The returned name serves the messages
     of readAsciiData and must be freed here. */
  char *dataName = imageOpenDataFile(image, name, "dim", "ima", "readGisHeader");
  if (dataName == NULL) return -1;
  int result = image->asciiMode == 1 ? readAsciiData(image, dataName) : 0;
  imageFree(dataName);
  return result;
}

/* ---- Writing ------------------------------------------------------------ */

int writeGisHeader(_image *image) {
  char text[512], type[16];
  /* The header has no token for the layout of vectors, and readGisHeader takes vdim above 1 to
     mean interlaced. */
  if (image->vectorialMode == VM_NON_INTERLACED) {
    fprintf(stderr, "%s: can not write non interlaced data\n", "writeGisHeader");
    return -1;
  }
  if (image->wordKind == WK_FLOAT) {
    if (image->wordSize != 4 && image->wordSize != 8) {
      fprintf(stderr, "%s: unknown WK_FLOAT word dim\n", "writeGisHeader");
      return -1;
    }
    snprintf(type, sizeof type, "%s", image->wordSize == 4 ? "FLOAT" : "DOUBLE");
  } else if (image->wordKind == WK_FIXED) {
    if (image->sign != SGN_SIGNED && image->sign != SGN_UNSIGNED) {
      fprintf(stderr, "%s: unknown wordSign\n", "writeGisHeader");
      return -1;
    }
    /* The type word is the sign letter and the width in bits: unsigned 2-byte words give "U16", as
       listed in gisTypes. */
    snprintf(type, sizeof type, "%c%u", image->sign == SGN_UNSIGNED ? 'U' : 'S', 8u * image->wordSize);
  } else {
    fprintf(stderr, "%s: unknown wordKind for image\n", "writeGisHeader");
    return -1;
  }

  locale_t previous = imageEnterCLocale();
  int n = snprintf(text, sizeof text, "%u %u", image->xdim, image->ydim);
  /* The numbers are told apart by position, so zdim must be written before vdim even when it is 1:
     a 64 by 64 RGB image gives "64 64 1 3". */
  if (image->vdim > 1)
    n += snprintf(text + n, sizeof text - (size_t)n, " %u %u", image->zdim, image->vdim);
  else if (image->zdim > 1)
    n += snprintf(text + n, sizeof text - (size_t)n, " %u", image->zdim);
  n += snprintf(text + n, sizeof text - (size_t)n, "\n-type %s\n-dx %f\n-dy %f\n", type, image->vx, image->vy);
  if (image->zdim > 1) n += snprintf(text + n, sizeof text - (size_t)n, "-dz %f\n", image->vz);
  /* Names the order of the running machine, not image->byteOrder. Single bytes have no order, so
     the token is left out for them. */
  if (image->wordSize > 1)
    n += snprintf(text + n, sizeof text - (size_t)n, "-bo %s\n",
                  _getMachineByteOrder() == IMAGE_LITTLE_ENDIAN ? "DCBA" : "ABCD");
  n += snprintf(text + n, sizeof text - (size_t)n, "-om %s\n", image->asciiMode == 1 ? "ascii" : "binar");
  imageLeaveCLocale(previous);
  if (n < 0 || (size_t)n >= sizeof text) return -1;
  return imageStreamWrite(image, text, (size_t)n) == (size_t)n ? 1 : -1;
}

/* Text data: min(xdim, 16) numbers per line.  1 or -3. */
static int writeAsciiData(_image *image, const char *dataName) {
  /* Each refusal text is a format with one %s, filled with the data file's name when it is
     printed. */
  const char *refusal = NULL;
  if (image->wordKind != WK_FIXED)
    refusal = "writeGis: such word kind not handled in ascii mode for file '%s'\n";
  else if (image->wordSize != 1 && image->wordSize != 2)
    refusal = "writeGis: such word dim not handled in ascii mode for file '%s'\n";
  else if (image->sign != SGN_SIGNED && image->sign != SGN_UNSIGNED)
    refusal = "writeGis: such sign not handled in ascii mode for file '%s'\n";
  if (refusal != NULL) {
    fprintf(stderr, refusal, dataName);
    return -3;
  }
  if (imageWriteTextWords(image) != 0) {
    fprintf(stderr, "writeGis: error when writing data in '%s'\n", dataName);
    return -3;
  }
  return 1;
}

int writeGis(const char *name, _image *image) {
  if (image == NULL) return -1;
  /* Two files have to be created, so there must be a name to derive theirs from; the standard
     output cannot serve. */
  if (name == NULL || *name == '\0') {
    fprintf(stderr, "writeGis: error: unable to open file '%s'\n", "standard output");
    return -2;
  }
  char *headerName, *dataName;
  int result = -1;
  /* On failure imagePairNames sets both names to null, so the code at done gets defined pointers. */
  if (imagePairNames(name, "dim", "ima", &headerName, &dataName) != 0) goto done;

  _openImageForWriting(image, headerName);
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    fprintf(stderr, "writeGis: error: unable to open file '%s'\n", headerName);
    result = -2;
    goto done;
  }
  result = writeGisHeader(image);
  /* The close can report a write that failed late, so its result counts as part of writing the
     header; an earlier failure keeps its own code. */
  if (imageCloseWritten(image, headerName) != 0 && result == 1) result = -1;
  if (result != 1) {
    fprintf(stderr, "writeGis: error: unable to write header of '%s'\n", headerName);
    goto done;
  }
  _openImageForWriting(image, dataName);
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    fprintf(stderr, "writeGis: error: unable to open file '%s'\n", dataName);
    result = -2;
    goto done;
  }
  if (image->asciiMode == 1) {
    result = writeAsciiData(image, dataName);
  } else if (_writeKestraneData(image) != 1) {
    fprintf(stderr, "writeGis: error when writing data in '%s'\n", dataName);
    result = -3;
  }
  if (imageCloseWritten(image, dataName) != 0 && result == 1) result = -3;

done:
  imageFree(headerName);
  imageFree(dataName);
  /* Reached from the failure paths above as well, with success 0, so that the files are finished
     according to the outcome. A failure here lowers a result of 1 but does not replace an earlier
     code. */
  if (imageFinishWritten(image, name, result == 1) != 0 && result == 1) result = -1;
  return result;
}

PTRIMAGE_FORMAT createGisFormat(void) {
  return newImageFormat("Gis", ".dim,.dim.gz,.ima,.ima.gz", testGisHeader, readGisHeader, writeGis);
}
