#include "vox/imagefile/BmpFormat.h"

#include <stdio.h>
#include <string.h>

#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"

#define BMP_FUNCTION "_readBmpImage"
#define BMP_FILE_HEADER_SIZE 14
#define BMP_CORE_HEADER_SIZE 12 /* OS/2 1.x */
#define BMP_INFO_FIELDS_SIZE 64 /* every field read, up to the OS/2 2.x identifier */

int testBmpHeader(const char *magic, const char *name) {
  (void)name;
  return magic != NULL && magic[0] == 'B' && magic[1] == 'M' ? 0 : -1;
}

/* The information header, as far as it is read. */
typedef struct {
  long width, height;
  unsigned planes, bitsPerPixel;
  uint32_t compression;
  uint32_t coloursUsed; /* 0: 2^bits palette entries */
  unsigned recording;
  uint32_t colourEncoding;
  int core; /* 12-byte OS/2 1.x header: 3-byte colour entries */
} BmpInfo;

/* 0, BMP_ILLEGAL or BMP_UNHANDLED. */
static int checkInfo(const BmpInfo *info) {
  if ((unsigned long)info->planes * info->bitsPerPixel > 32 || info->compression > 4 ||
      info->recording != 0 || info->colourEncoding != 0 || info->width < 1 || info->height == 0 ||
      info->height < -2147483647L)
    return BMP_ILLEGAL;
  unsigned b = info->bitsPerPixel;
  if (info->planes > 1 || (b != 1 && b != 4 && b != 8 && b != 16 && b != 24) || info->compression != 0)
    return BMP_UNHANDLED;
  return 0;
}

/* Reads the information header after the file header: 0, -1 for a short
 * file, or the code of checkInfo. */
static int readInfo(FILE *f, BmpInfo *info) {
  unsigned char h[BMP_INFO_FIELDS_SIZE] = {0};
  if (fread(h, 1, 4, f) != 4) return -1;
  uint32_t declared = imageGetLE32(h);
  memset(info, 0, sizeof *info);
  info->core = declared == BMP_CORE_HEADER_SIZE;
  if (!info->core && declared < 16) return BMP_ILLEGAL;
  size_t kept = declared < BMP_INFO_FIELDS_SIZE ? declared : BMP_INFO_FIELDS_SIZE;
  if (fread(h + 4, 1, kept - 4, f) != kept - 4) return -1;
  if (declared > kept && fseek(f, (long)(declared - kept), SEEK_CUR) != 0) return -1;
  if (info->core) {
    info->width = imageGetLE16(h + 4); /* unsigned: the 1.x header has no top-down rows */
    info->height = imageGetLE16(h + 6);
    info->planes = imageGetLE16(h + 8);
    info->bitsPerPixel = imageGetLE16(h + 10);
  } else {
    info->width = (int32_t)imageGetLE32(h + 4);
    info->height = (int32_t)imageGetLE32(h + 8);
    info->planes = imageGetLE16(h + 12);
    info->bitsPerPixel = imageGetLE16(h + 14);
    info->compression = imageGetLE32(h + 16);
    info->coloursUsed = imageGetLE32(h + 32);
    /* Only the OS/2 2.x header has these fields; the Windows V4 and V5
     * headers (108 and 124 bytes) keep a colour mask and the colour-space
     * type there, and otherwise read as the 40-byte one. */
    if (declared <= BMP_INFO_FIELDS_SIZE) {
      info->recording = imageGetLE16(h + 44);
      info->colourEncoding = imageGetLE32(h + 56);
    }
  }
  return checkInfo(info);
}

/* Decodes one stored row into red, green, blue bytes. */
static void decodeRow(const unsigned char *row, const BmpInfo *info, const unsigned char (*palette)[3],
                      unsigned char *rgb) {
  size_t width = (size_t)info->width;
  for (size_t x = 0; x < width; x++, rgb += 3) {
    const unsigned char *bgr;
    unsigned char direct[3];
    switch (info->bitsPerPixel) {
      case 1: bgr = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
      case 4: bgr = palette[(x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4]; break;
      case 8: bgr = palette[row[x]]; break;
      case 16: {
        /* 5-5-5: blue in the low bits; each channel widened to 8 bits. */
        unsigned v = imageGetLE16(row + 2 * x);
        for (int c = 0; c < 3; c++) {
          unsigned five = (v >> (5 * c)) & 31;
          direct[c] = (unsigned char)((five << 3) | (five >> 2));
        }
        bgr = direct;
        break;
      }
      default: bgr = row + 3 * x; break;
    }
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
  }
}

static void printRefusal(int code) {
  if (code == BMP_ILLEGAL)
    fprintf(stderr, "%s: Illegal information in an image\n", BMP_FUNCTION);
  else if (code == BMP_UNHANDLED)
    fprintf(stderr, "%s: Legal information that I can't handle yet in an image\n", BMP_FUNCTION);
  else
    fprintf(stderr, "%s: Error reading file rc=%d\n", BMP_FUNCTION, EOF);
}

/* Palette and pixels of an opened file whose headers are read: the RGB
 * buffer or null (the message printed). */
static unsigned char *readPixels(FILE *f, const char *name, const BmpInfo *info, long fileSize, uint32_t offset) {
  unsigned char palette[256][3] = {{0}}; /* entries the file does not give stay black */
  if (info->bitsPerPixel <= 8) {
    size_t entrySize = info->core ? 3 : 4;
    unsigned char entry[4];
    /* Many writers give only the colours used; never more than the bits can
     * index.  The pixels are found through the file header's offset, so
     * whatever lies between palette and pixels (a colour profile) is skipped. */
    unsigned entries = 1u << info->bitsPerPixel;
    if (info->coloursUsed != 0 && info->coloursUsed < entries) entries = info->coloursUsed;
    for (unsigned i = 0; i < entries; i++) {
      if (fread(entry, 1, entrySize, f) != entrySize) {
        printRefusal(-1);
        return NULL;
      }
      memcpy(palette[i], entry, 3);
    }
  }
  size_t width = (size_t)info->width, height = (size_t)(info->height < 0 ? -info->height : info->height);
  size_t rowSize = (width * info->bitsPerPixel + 31) / 32 * 4;
  if (offset > (unsigned long)fileSize || rowSize > ((size_t)fileSize - offset) / height) {
    printRefusal(-1);
    return NULL;
  }
  unsigned char *row = (unsigned char *)imageAlloc(rowSize);
  if (row == NULL) {
    fprintf(stderr, "%s: Ran out of memory\n", BMP_FUNCTION);
    return NULL;
  }
  unsigned char *rgb = (unsigned char *)imageAlloc(width * height * 3);
  if (rgb == NULL) {
    fprintf(stderr, "%s: error in allocating data buffer for %s\n", BMP_FUNCTION, name);
    imageFree(row);
    return NULL;
  }
  int failed = fseek(f, (long)offset, SEEK_SET) != 0;
  for (size_t y = 0; y < height && !failed; y++) {
    if (fread(row, 1, rowSize, f) != rowSize) {
      failed = 1;
      break;
    }
    size_t target = info->height < 0 ? y : height - 1 - y;
    decodeRow(row, info, (const unsigned char(*)[3])palette, rgb + target * width * 3);
  }
  imageFree(row);
  if (failed) {
    printRefusal(-1);
    imageFree(rgb);
    return NULL;
  }
  return rgb;
}

unsigned char *_readBmpImage(const char *name, int *width, int *height, int *components) {
  FILE *f = name != NULL ? fopen(name, "rb") : NULL;
  if (f == NULL) {
    fprintf(stderr, "%s: error in opening %s\n", BMP_FUNCTION, name != NULL ? name : "");
    return NULL;
  }
  unsigned char *rgb = NULL;
  unsigned char fileHeader[BMP_FILE_HEADER_SIZE];
  long fileSize = -1;
  if (fseek(f, 0, SEEK_END) == 0) fileSize = ftell(f);
  rewind(f);
  size_t got = fread(fileHeader, 1, sizeof fileHeader, f);
  if (got < 2) {
    fprintf(stderr, "%s: error in getting file type %s\n", BMP_FUNCTION, name);
  } else if (got < sizeof fileHeader || fileSize < 0) {
    printRefusal(-1);
  } else {
    BmpInfo info;
    int code = readInfo(f, &info);
    if (code != 0) {
      printRefusal(code);
    } else if ((rgb = readPixels(f, name, &info, fileSize, imageGetLE32(fileHeader + 10))) != NULL) {
      *width = (int)info.width;
      *height = (int)(info.height < 0 ? -info.height : info.height);
      *components = 3;
    }
  }
  fclose(f);
  return rgb;
}

int readBmpImage(const char *name, _image *image) {
  int width, height, components;
  unsigned char *rgb = _readBmpImage(name, &width, &height, &components);
  if (rgb == NULL) {
    fprintf(stderr, "readBmpImage: unable to read '%s'\n", name != NULL ? name : "");
    return -1;
  }
  image->xdim = (uint32_t)width;
  image->ydim = (uint32_t)height;
  image->zdim = 1;
  image->vdim = (uint32_t)components;
  image->wordSize = 1;
  image->wordKind = WK_FIXED;
  image->sign = SGN_UNSIGNED;
  image->vectorialMode = VM_INTERLACED;
  image->data = rgb;
  return 1;
}

PTRIMAGE_FORMAT createBmpFormat(void) {
  return newImageFormat("BMP", ".bmp", testBmpHeader, readBmpImage, NULL);
}
