#include "vox/imagefile/GifFormat.h"

#include <stdio.h>
#include <string.h>

#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"

#define LZW_TABLE_SIZE 4096

int testGifHeader(const char *magic, const char *name) {
  (void)name;
  return magic != NULL && strncmp(magic, "GIF8", 4) == 0 ? 0 : -1;
}

/* The colours that stand in for a missing global colour table. */
static const unsigned char defaultColours[16][3] = {
    {0, 0, 0},       {0, 0, 128},     {0, 128, 0},     {0, 128, 128},
    {128, 0, 0},     {128, 0, 128},   {128, 128, 0},   {200, 200, 200},
    {100, 100, 100}, {100, 100, 255}, {100, 255, 100}, {100, 255, 255},
    {255, 100, 100}, {255, 100, 255}, {255, 255, 100}, {255, 255, 255}};

/* Where decoded pixels go: rows in order, or the four passes of an
 * interlaced image. */
typedef struct {
  unsigned char *rgb;
  const unsigned char (*colours)[3];
  size_t width, height;
  size_t row, column, written;
  int interlaced, pass; /* pass 4: no rows left */
} PixelSink;

static const size_t passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};

/* 0 when the pixel was stored, -1 when the image is full. */
static int putPixel(PixelSink *s, unsigned index) {
  if (s->pass >= 4 || s->written == s->width * s->height) return -1;
  unsigned char *p = s->rgb + 3 * (s->row * s->width + s->column);
  memcpy(p, s->colours[index & 255], 3);
  s->written++;
  if (++s->column == s->width) {
    s->column = 0;
    if (!s->interlaced) {
      s->row++;
    } else {
      s->row += passStep[s->pass];
      while (s->pass < 4 && s->row >= s->height) {
        s->pass++;
        if (s->pass < 4) s->row = passStart[s->pass];
      }
    }
  }
  return 0;
}

/* Codes, least significant bit first, from the concatenated raster data. */
typedef struct {
  const unsigned char *data;
  size_t bits, position;
} CodeReader;

/* Next code of length bits, or -1 when the data are used up. */
static int nextCode(CodeReader *r, int length) {
  if (r->position + (size_t)length > r->bits) return -1;
  int code = 0;
  for (int i = 0; i < length; i++, r->position++)
    code |= ((r->data[r->position >> 3] >> (r->position & 7)) & 1) << i;
  return code;
}

/* Decodes until the end code, a full image, the end of the data, a code not
 * yet defined or an overflow of the decoding stack. */
static void decodeLzw(CodeReader *r, int codeSize, unsigned tableSize, PixelSink *sink) {
  unsigned short prefix[LZW_TABLE_SIZE] = {0};
  unsigned char suffix[LZW_TABLE_SIZE] = {0}, stack[LZW_TABLE_SIZE];
  const int clear = 1 << codeSize, end = clear + 1;
  int length = codeSize + 1, freeCode = clear + 2, oldCode = -1;
  unsigned char first = 0;

  for (;;) {
    int code = nextCode(r, length);
    if (code < 0 || code == end) return;
    if (code == clear) {
      length = codeSize + 1;
      freeCode = clear + 2;
      oldCode = -1;
      continue;
    }
    if (oldCode < 0) {
      /* The first code after a clear is a colour index. */
      code &= (int)tableSize - 1;
      oldCode = code;
      first = (unsigned char)code;
      if (putPixel(sink, first) != 0) return;
      continue;
    }
    int inCode = code, depth = 0;
    if (code >= freeCode) {
      if (code > freeCode) return; /* not yet defined: corrupt data */
      stack[depth++] = first;
      code = oldCode;
    }
    while (code >= clear) {
      if (depth >= LZW_TABLE_SIZE) {
        fprintf(stderr, "outcount2 blew up\n");
        printf("outcount blew up\n");
        return;
      }
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    first = (unsigned char)code;
    if (depth >= LZW_TABLE_SIZE) {
      fprintf(stderr, "outcount2 blew up\n");
      printf("outcount blew up\n");
      return;
    }
    stack[depth++] = first;
    while (depth > 0)
      if (putPixel(sink, stack[--depth]) != 0) return;
    /* A full table stays as it is until the next clear code: an encoder may
     * go on sending 12-bit codes of the entries it holds. */
    if (freeCode < LZW_TABLE_SIZE) {
      prefix[freeCode] = (unsigned short)oldCode;
      suffix[freeCode] = first;
      freeCode++;
      if (freeCode >= (1 << length) && length < 12) length++;
    }
    oldCode = inCode;
  }
}

/* Skips data sub-blocks up to and including the empty one; the new position,
 * at most size. */
static size_t skipSubBlocks(const unsigned char *b, size_t size, size_t pos) {
  while (pos < size && b[pos] != 0) pos += 1 + (size_t)b[pos];
  return pos < size ? pos + 1 : size;
}

/* Reads the colour table of 2^((flags & 7) + 1) entries at *pos into
 * colours; -1 when the file ends first. */
static int readColourTable(const unsigned char *b, size_t size, size_t *pos, int flags,
                           unsigned char (*colours)[3], unsigned *entries) {
  *entries = 1u << ((flags & 7) + 1);
  if (size - *pos < 3 * (size_t)*entries) return -1;
  memcpy(colours, b + *pos, 3 * (size_t)*entries);
  *pos += 3 * (size_t)*entries;
  return 0;
}

/* Decodes the file held in b[0..size): NULL on success, else the message. */
static const char *decodeGif(const unsigned char *b, size_t size, unsigned char *raster, _image *image) {
  unsigned char colours[256][3];
  unsigned entries = 256;
  if (size < 6 || (memcmp(b, "GIF87a", 6) != 0 && memcmp(b, "GIF89a", 6) != 0)) return "not a GIF file";
  if (size < 13) return "corrupt GIF file (screen descriptor)";
  int flags = b[10];
  if (b[4] == '7' && b[12] != 0) return "corrupt GIF file (screen descriptor)";
  size_t pos = 13;
  for (int i = 0; i < 256; i++) memcpy(colours[i], defaultColours[i % 16], 3);
  if ((flags & 0x80) && readColourTable(b, size, &pos, flags, colours, &entries) != 0)
    return "corrupt GIF file (screen descriptor)";

  while (pos < size && b[pos] == '!') {
    if (++pos >= size) break;
    int label = b[pos++];
    if (label == 0x01 && pos < size)
      pos = skipSubBlocks(b, size, pos + 1 + b[pos]); /* plain-text header, then its text */
    else if (label == 0x52 && pos < size)
      pos += 1 + (size_t)b[pos];
    else
      pos = skipSubBlocks(b, size, pos);
  }
  if (pos >= size || b[pos] == ';') return "no image data found in GIF file";
  if (b[pos] != ',') return "Unknown block type found in file.";
  pos++;
  if (size - pos < 9) return "corrupt GIF file (image descriptor)";
  size_t width = imageGetLE16(b + pos + 4), height = imageGetLE16(b + pos + 6);
  int imageFlags = b[pos + 8];
  pos += 9;
  if (width == 0 || height == 0) return "corrupt GIF file (image descriptor)";
  if ((imageFlags & 0x80) && readColourTable(b, size, &pos, imageFlags, colours, &entries) != 0)
    return "corrupt GIF file (image descriptor)";
  if (pos >= size || b[pos] < 2 || b[pos] > 8) return "corrupt GIF file (LZW code size)";
  int codeSize = b[pos++];

  size_t rasterLength = 0;
  while (pos < size && b[pos] != 0) {
    size_t n = b[pos++];
    if (n > size - pos) n = size - pos;
    memcpy(raster + rasterLength, b + pos, n);
    rasterLength += n;
    pos += n;
  }
  /* No code yields more than a full table of pixels: a larger image cannot
   * come out of these data. */
  size_t codes = rasterLength * 8 / (size_t)(codeSize + 1) + 1;
  if (height > codes * LZW_TABLE_SIZE / width + 1) return "corrupt GIF file (image larger than its data)";

  image->xdim = (uint32_t)width;
  image->ydim = (uint32_t)height;
  image->zdim = 1;
  image->vdim = 3;
  image->wordSize = 1;
  image->wordKind = WK_FIXED;
  image->sign = SGN_UNSIGNED;
  image->vectorialMode = VM_INTERLACED;
  image->data = imageAllocZeroed(width * height * 3);
  if (image->data == NULL) return "not enough memory for image buffer";

  PixelSink sink = {(unsigned char *)image->data, (const unsigned char(*)[3])colours, width, height, 0, 0, 0,
                    (imageFlags & 0x40) != 0, 0};
  CodeReader reader = {raster, rasterLength * 8, 0};
  decodeLzw(&reader, codeSize, entries, &sink);
  return NULL;
}

int readGifImage(const char *name, _image *image) {
  const char *failure = NULL;
  unsigned char *file = NULL, *raster = NULL;
  FILE *f = name != NULL ? fopen(name, "rb") : NULL;
  long size = -1;
  if (f == NULL) {
    failure = "could not open a GIF file";
  } else {
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
      failure = "GIF data read failed";
    } else if ((file = (unsigned char *)imageAlloc((size_t)size + 256)) == NULL ||
               (raster = (unsigned char *)imageAlloc((size_t)size + 256)) == NULL) {
      failure = "not enough memory to read gif file";
    } else if (fread(file, 1, (size_t)size, f) != (size_t)size) {
      failure = "GIF data read failed";
    }
    fclose(f);
  }
  if (failure == NULL) failure = decodeGif(file, (size_t)size, raster, image);
  imageFree(file);
  imageFree(raster);
  if (failure != NULL) {
    fprintf(stderr, "readGifImage: error: %s\n", failure);
    return -1;
  }
  return 1;
}

PTRIMAGE_FORMAT createGifFormat(void) {
  return newImageFormat("Gif", ".gif", testGifHeader, readGifImage, NULL);
}
