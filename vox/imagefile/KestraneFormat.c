/*
 * The Kestrane format module: test, header reader, header and data writers.
 * Numbers in the header are read and written in the C locale, whatever
 * locale the application has set.
 */
#define _XOPEN_SOURCE 700

#include "vox/imagefile/KestraneFormat.h"
#include "vox/imagefile/FormatHelpers.h"
#include "vox/imagefile/ImageFormats.h"
#include "vox/imagefile/ImageWords.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The writer puts this on the first line, and the reader requires that line to match it exactly. */
#define KESTRANE_MAGIC "#KESTRANE-4#{"
#define KESTRANE_END "##}"
/* Characters of one header line as read (a longer line comes in parts). */
#define LINE_CHARS 256
/* Headers are padded to a multiple of this, with 4 bytes for "##}\n". */
#define HEADER_BLOCK 256
/* Batch of the non-interlaced writer. */
#define WRITE_BATCH_BYTES ((size_t)1 << 20)

static int startsWith(const char *text, const char *prefix)
{
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* ------------------------------------------------------------------------ */
/* Test                                                                      */

int testKestraneHeader(const char *magic, const char *name)
{
  (void)name;
  /* Four characters are enough to claim the file here; readHeaderLines later insists on the whole
     magic line, so a file can pass this test and still be refused. */
  return magic != NULL && strncmp(magic, "#KES", 4) == 0 ? 0 : -1;
}

/* ------------------------------------------------------------------------ */
/* Header reader                                                             */

/* One line of at most LINE_CHARS characters, its line feed removed: the
 * length, or -1 at the end of the stream. */
static int readLine(_image *image, char line[LINE_CHARS + 1])
{
  size_t length;
  if (imageStreamGets(image, line, LINE_CHARS + 1) == NULL) return -1;
  length = strlen(line);
  /* A missing line feed means either that the line goes on in the next read or that the stream
     ended. An empty line gives 0, which callers must keep apart from -1. */
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  return (int)length;
}

/* Converts the number at the start of text and ignores what follows it. Base 0 also takes
   hexadecimal and octal, so "0x10" is 16 and "010" is 8. On failure *value is left unchanged. */
static int parseInt(const char *text, int base, int *value)
{
  char *end;
  long parsed;
  /* strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
     a good number. */
  errno = 0;
  parsed = strtol(text, &end, base);
  if (end == text || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return -1;
  *value = (int)parsed;
  return 0;
}

/* Tells readKeyValue how to convert a value and how wide the target field is. A kind paired with a
   field of another type in the table would make the memcpy write the wrong number of bytes. */
typedef enum {
  KEY_DIMENSION, /* "%i", positive, uint32 field */
  KEY_VDIM,      /* as a dimension, and the vectorial mode */
  KEY_TYPE,
  KEY_PIXSIZE,
  KEY_IGNORED,
  KEY_CPU,
  KEY_DOUBLE,    /* "%lf" */
  KEY_OFFSET,    /* "%d", int32 field */
  KEY_FLOAT      /* "%f" */
} KeyKind;

/* One header key: its text up to and including the equals sign, and the byte offset of the record
   field it fills. The offset is unused, and set to 0, for kinds that name their fields directly. */
typedef struct {
  const char *prefix;
  KeyKind kind;
  size_t field;
} KeyEntry;

/* Searched from the top, first match wins. The order is free, because every prefix ends at its one
   equals sign and so none can begin another. */
static const KeyEntry keys[] = {
    {"XDIM=", KEY_DIMENSION, offsetof(_image, xdim)},
    {"YDIM=", KEY_DIMENSION, offsetof(_image, ydim)},
    {"ZDIM=", KEY_DIMENSION, offsetof(_image, zdim)},
    {"VDIM=", KEY_VDIM, offsetof(_image, vdim)},
    {"TYPE=", KEY_TYPE, 0},
    {"PIXSIZE=", KEY_PIXSIZE, 0},
    {"SCALE=", KEY_IGNORED, 0},
    {"CPU=", KEY_CPU, 0},
    {"VX=", KEY_DOUBLE, offsetof(_image, vx)},
    {"VY=", KEY_DOUBLE, offsetof(_image, vy)},
    {"VZ=", KEY_DOUBLE, offsetof(_image, vz)},
    {"XO=", KEY_OFFSET, offsetof(_image, xo)},
    {"YO=", KEY_OFFSET, offsetof(_image, yo)},
    {"ZO=", KEY_OFFSET, offsetof(_image, zo)},
    {"TX=", KEY_FLOAT, offsetof(_image, tx)},
    {"TY=", KEY_FLOAT, offsetof(_image, ty)},
    {"TZ=", KEY_FLOAT, offsetof(_image, tz)},
    {"RX=", KEY_FLOAT, offsetof(_image, rx)},
    {"RY=", KEY_FLOAT, offsetof(_image, ry)},
    {"RZ=", KEY_FLOAT, offsetof(_image, rz)},
};

/* Stores the value of one key; -1 when it cannot be converted or is refused. */
static int readKeyValue(_image *image, const KeyEntry *key, const char *value)
{
  char *field = (char *)image + key->field;
  char *end;
  int number, length;
  switch (key->kind) {
  case KEY_DIMENSION:
  case KEY_VDIM: {
    uint32_t dimension;
    /* A size of 0 or below describes no image. */
    if (parseInt(value, 0, &number) != 0 || number <= 0) return -1;
    dimension = (uint32_t)number;
    memcpy(field, &dimension, sizeof(dimension));
    /* The component count also fixes the layout, since components lie interlaced in the file:
       "VDIM=3" gives VM_INTERLACED, "VDIM=1" gives VM_SCALAR. */
    if (key->kind == KEY_VDIM) image->vectorialMode = number == 1 ? VM_SCALAR : VM_INTERLACED;
    return 0;
  }
  case KEY_TYPE:
    /* A float type leaves sign as it was; the final check in readHeaderLines asks for a sign with
       fixed words alone. */
    if (startsWith(value, "float")) {
      image->wordKind = WK_FLOAT;
    } else if (startsWith(value, "signed fixed")) {
      image->wordKind = WK_FIXED;
      image->sign = SGN_SIGNED;
    } else if (startsWith(value, "unsigned fixed")) {
      image->wordKind = WK_FIXED;
      image->sign = SGN_UNSIGNED;
    } else {
      return -1;
    }
    return 0;
  case KEY_PIXSIZE:
    if (parseInt(value, 0, &number) != 0) return -1;
    if (number != 8 && number != 16 && number != 32 && number != 64) return -1;
    /* the digits are followed directly by " bits" */
    errno = 0;
    (void)strtol(value, &end, 0);
    /* The second strtol is there for its end pointer, which parseInt does not return. For "16
       bits" the length is 2, the text after it matches " bits", and wordSize becomes 2. */
    length = (int)(end - value);
    if (!startsWith(value + length, " bits")) return -1;
    image->wordSize = (uint32_t)number / 8;
    return 0;
  case KEY_IGNORED:
    return 0;
  case KEY_CPU:
    /* The names stand for byte orders, not for exact machines. formatMainText writes "decm" and
       "sun"; the others are accepted on reading. */
    if (startsWith(value, "decm") || startsWith(value, "alpha") || startsWith(value, "pc"))
      image->byteOrder = IMAGE_LITTLE_ENDIAN;
    else if (startsWith(value, "sun") || startsWith(value, "sgi"))
      image->byteOrder = IMAGE_BIG_ENDIAN;
    else
      return -1;
    return 0;
  case KEY_DOUBLE: {
    double parsed = strtod(value, &end);
    if (end == value) return -1;
    memcpy(field, &parsed, sizeof(parsed));
    return 0;
  }
  case KEY_OFFSET: {
    int32_t offset;
    /* Base 10, unlike the dimensions: "010" is 10 here, and negative offsets are accepted. */
    if (parseInt(value, 10, &number) != 0) return -1;
    offset = (int32_t)number;
    memcpy(field, &offset, sizeof(offset));
    return 0;
  }
  case KEY_FLOAT: {
    float parsed = strtof(value, &end);
    if (end == value) return -1;
    memcpy(field, &parsed, sizeof(parsed));
    return 0;
  }
  }
  return -1;
}

static int readKeyLine(_image *image, const char *line)
{
  size_t i;
  for (i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i)
    if (startsWith(line, keys[i].prefix))
      return readKeyValue(image, &keys[i], line + strlen(keys[i].prefix));
  return 0; /* not a key: skipped */
}

/* Growable lists, allocated through the hooks (there is no reallocation
 * hook, so growth copies). */
typedef struct {
  /* A growing string. Once text is allocated it is kept null-terminated; length leaves the
     terminator out, capacity counts it. */
  char *text;
  size_t length, capacity;
} Text;

/* Grows to twice the capacity or to the exact need, whichever is larger. Parts of 255, 256 and 256
   characters give capacities of 256, 512 and 1024. On failure the old text stays valid and still
   belongs to the caller. */
static int appendText(Text *text, const char *part, size_t length)
{
  if (text->length + length + 1 > text->capacity) {
    size_t capacity = text->capacity * 2 > text->length + length + 1
                          ? text->capacity * 2
                          : text->length + length + 1;
    char *grown = (char *)imageAlloc(capacity);
    if (grown == NULL) return -1;
    if (text->text != NULL) {
      memcpy(grown, text->text, text->length);
      imageFree(text->text);
    }
    text->text = grown;
    text->capacity = capacity;
  }
  memcpy(text->text + text->length, part, length);
  text->length += length;
  text->text[text->length] = '\0';
  return 0;
}

typedef struct {
  char **items;
  size_t count, capacity;
} TextList;

/* Takes over item on success; on failure the caller must still free it. The capacity goes 8, 16,
   32 and so on. */
static int appendItem(TextList *list, char *item)
{
  if (list->count == list->capacity) {
    size_t capacity = list->capacity == 0 ? 8 : list->capacity * 2;
    char **grown = (char **)imageAlloc(capacity * sizeof(char *));
    if (grown == NULL) return -1;
    if (list->items != NULL) {
      memcpy(grown, list->items, list->count * sizeof(char *));
      imageFree(list->items);
    }
    list->items = grown;
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return 0;
}

/* Frees the strings as well as the array, so it must not be called once the strings have been
   handed to a record. */
static void releaseItems(TextList *list)
{
  size_t i;
  for (i = 0; i < list->count; ++i) imageFree(list->items[i]);
  if (list->items != NULL) imageFree(list->items);
  list->items = NULL;
  list->count = list->capacity = 0;
}

/* Clears pointer and count together, so that the record does not keep a count for an array that is
   gone. */
static void releaseComments(_image *image)
{
  uint32_t i;
  if (image->comments != NULL) {
    for (i = 0; i < image->commentCount; ++i)
      if (image->comments[i] != NULL) imageFree(image->comments[i]);
    imageFree(image->comments);
  }
  image->comments = NULL;
  image->commentCount = 0;
}

/* Reads the comment lines, starting with the one in line, into comments;
 * leaves in line the first line that is not a comment.  0 or -1. */
static int readComments(_image *image, char line[LINE_CHARS + 1], TextList *comments)
{
  int length = (int)strlen(line);
  while (line[0] == '#' && !startsWith(line, KESTRANE_END)) {
    Text comment = {NULL, 0, 0};
    /* Drops the leading '#'. length is at least 1 because line[0] was just tested. If this first
       append fails, nothing has been allocated, so there is nothing to free. */
    if (appendText(&comment, line + 1, (size_t)length - 1) != 0) return -1;
    /* A part that filled the whole line buffer continues on the next read. */
    while (length == LINE_CHARS) {
      /* A comment whose first part is exactly LINE_CHARS long also comes here; the next read then
         yields just its line feed, length 0, which ends the loop. */
      length = readLine(image, line);
      if (length < 0 || appendText(&comment, line, (size_t)length) != 0) {
        imageFree(comment.text);
        return -1;
      }
    }
    /* commentCount in the record is a uint32_t, so the list may not outgrow it. */
    if (comments->count >= UINT32_MAX || appendItem(comments, comment.text) != 0) {
      imageFree(comment.text);
      return -1;
    }
    length = readLine(image, line);
    /* The stream may not end after a comment, because the end line is still due. Comments gathered
       so far stay in the list for the caller to release. */
    if (length < 0) return -1;
  }
  return 0;
}

/* Reads magic line, key lines, comments and padding in that order, then checks the result. Key
   values go straight into the record, so a refused header can leave some fields changed. */
static int readHeaderLines(_image *image, TextList *comments)
{
  char line[LINE_CHARS + 1];
  int length = readLine(image, line);
  if (length < 0 || strcmp(line, KESTRANE_MAGIC) != 0) return -1;

  /* Key lines, up to the first empty or comment line. */
  for (length = readLine(image, line); length > 0 && line[0] != '#';
       length = readLine(image, line))
    if (readKeyLine(image, line) != 0) return -1;
  if (length < 0) return -1;

  /* When an empty line ended the keys, line is empty here and no comment is read; later '#' lines
     are then skipped as padding. */
  if (readComments(image, line, comments) != 0) return -1;

  /* Padding and anything else, up to and including the end line. */
  while (!startsWith(line, KESTRANE_END))
    if (readLine(image, line) < 0) return -1;

  /* A key absent from the header leaves its field as it was on entry, so these checks judge the
     record as a whole and not just the lines read. */
  if (image->xdim == 0 || image->ydim == 0 || image->zdim == 0 || image->vdim == 0) return -1;
  /* Written as negated comparisons so that a NaN, which strtod accepts, is refused too. */
  if (!(image->vx > 0.0) || !(image->vy > 0.0) || !(image->vz > 0.0)) return -1;
  if (!(image->wordKind == WK_FLOAT ||
        (image->wordKind == WK_FIXED && image->sign != SGN_UNKNOWN)))
    return -1;
  if (image->byteOrder != IMAGE_LITTLE_ENDIAN && image->byteOrder != IMAGE_BIG_ENDIAN)
    return -1;
  return 0;
}

/* Fills the record from the header and returns 0 with the stream just after the end line, where
   the writer places the voxel data. Reading those data is left to the caller. */
int readKestraneHeader(const char *name, _image *image)
{
  TextList comments = {NULL, 0, 0};
  locale_t previous;
  size_t i;
  int status;
  (void)name;
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;
  previous = imageEnterCLocale();
  status = readHeaderLines(image, &comments);
  /* Restored before status is looked at, so that the failure path also leaves the application's
     locale in place. */
  imageLeaveCLocale(previous);
  if (status != 0) {
    releaseItems(&comments);
    return -1;
  }
  /* The record's old comments are dropped once the new header has been accepted; a refused header
     keeps them. */
  releaseComments(image);
  if (comments.count > 0) {
    /* one slot per comment, in file order */
    image->comments = (char **)imageAlloc(comments.count * sizeof(char *));
    if (image->comments == NULL) {
      releaseItems(&comments);
      return -1;
    }
    for (i = 0; i < comments.count; ++i) image->comments[i] = comments.items[i];
    image->commentCount = (uint32_t)comments.count;
    /* Frees the array alone: the strings now belong to the record, and releaseItems would free
       them under it. */
    imageFree(comments.items);
  }
  return 0;
}

/* ------------------------------------------------------------------------ */
/* Writers                                                                   */

static int writeAll(_image *image, const void *bytes, size_t length)
{
  return imageStreamWrite(image, bytes, length) == length ? 0 : -1;
}

/* The key lines; their length, or -1 when they cannot be formatted. */
static int formatMainText(const _image *image, int byteOrder, char *text, size_t size)
{
  const char *type, *scale, *cpu;
  size_t length;
  int n;
  /* The type texts must stay ones that readKeyValue recognises. Float images get no SCALE line. */
  if (image->wordKind == WK_FLOAT) {
    type = "float";
    scale = "";
  } else if (image->wordKind == WK_FIXED && image->sign != SGN_UNKNOWN) {
    type = image->sign == SGN_SIGNED ? "signed fixed" : "unsigned fixed";
    scale = "SCALE=2**0\n";
  } else {
    return -1;
  }
  /* _writeKestraneData writes words as they lie in memory, so when no order is given the header
     must name the machine's own. */
  if (byteOrder != IMAGE_LITTLE_ENDIAN && byteOrder != IMAGE_BIG_ENDIAN)
    byteOrder = _getMachineByteOrder();
  cpu = byteOrder == IMAGE_LITTLE_ENDIAN ? "decm" : "sun";

  n = snprintf(text, size,
               "%s\nXDIM=%i\nYDIM=%i\nZDIM=%i\nVDIM=%d\nTYPE=%s\nPIXSIZE=%i bits\n%sCPU=%s\n"
               "VX=%f\nVY=%f\nVZ=%f\n",
               KESTRANE_MAGIC, (int)image->xdim, (int)image->ydim, (int)image->zdim,
               (int)image->vdim, type, (int)(image->wordSize * 8), scale, cpu, image->vx,
               image->vy, image->vz);
  /* snprintf returns the length the full text would have had, so a result of size or more means
     the text was cut. */
  if (n < 0 || (size_t)n >= size) return -1;
  length = (size_t)n;

/* Leaves out zero values and appends the others at length. It works on the function's own text,
   size, length and n, and its return leaves formatMainText. */
#define APPEND_IF_SET(format, value)                                            \
  if ((value) != 0) {                                                           \
    n = snprintf(text + length, size - length, format, value);                  \
    if (n < 0 || (size_t)n >= size - length) return -1;                         \
    length += (size_t)n;                                                        \
  }
  APPEND_IF_SET("XO=%d\n", (int)image->xo)
  APPEND_IF_SET("YO=%d\n", (int)image->yo)
  APPEND_IF_SET("ZO=%d\n", (int)image->zo)
  APPEND_IF_SET("TX=%f\n", (double)image->tx)
  APPEND_IF_SET("TY=%f\n", (double)image->ty)
  APPEND_IF_SET("TZ=%f\n", (double)image->tz)
  APPEND_IF_SET("RX=%f\n", (double)image->rx)
  APPEND_IF_SET("RY=%f\n", (double)image->ry)
  APPEND_IF_SET("RZ=%f\n", (double)image->rz)
#undef APPEND_IF_SET
  return (int)length;
}

int _writeKestraneHeader(_image *image, int byteOrder)
{
  /* Room for three doubles of 309 digits in "%f" and every other line. */
  char text[4096];
  /* The longest padding arises when 253 bytes of a block are used: 3 line feeds, 252 more and the
     4 end bytes make 259, within the 512 available. */
  char padding[2 * HEADER_BLOCK];
  size_t total, rest, count = 0;
  uint32_t i;
  int length;
  locale_t previous;
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;
  previous = imageEnterCLocale();
  length = formatMainText(image, byteOrder, text, sizeof(text));
  imageLeaveCLocale(previous);
  if (length < 0 || writeAll(image, text, (size_t)length) != 0) return -1;
  total = (size_t)length;

  if (image->comments != NULL) {
    for (i = 0; i < image->commentCount; ++i) {
      const char *comment = image->comments[i];
      size_t commentLength;
      if (comment == NULL) continue;
      commentLength = strlen(comment);
      if (writeAll(image, "#", 1) != 0 || writeAll(image, comment, commentLength) != 0 ||
          writeAll(image, "\n", 1) != 0)
        return -1;
      /* The 2 counts the '#' and the line feed. total must equal the bytes really written, or the
         header would not end on a block boundary. */
      total += commentLength + 2;
    }
  }

  /* Line feeds, then "##}\n" ending exactly on a block boundary; when fewer
   * than 4 bytes remain in the block, the padding fills it and the next. */
  rest = total % HEADER_BLOCK;
  if (rest > HEADER_BLOCK - 4) {
    count = HEADER_BLOCK - rest;
    rest = 0;
  }
  count += HEADER_BLOCK - 4 - rest;
  memset(padding, '\n', count);
  memcpy(padding + count, KESTRANE_END "\n", 4);
  return writeAll(image, padding, count + 4) == 0 ? 1 : -1;
}

/* Must follow _writeKestraneHeader on the same open stream. Returns 1 when all was written, also
   for an image without data bytes, and -1 on failure. */
int _writeKestraneData(_image *image)
{
  size_t size, voxels, voxelBytes, wordSize, vdim, batch, done, n, c;
  unsigned char *work;
  const unsigned char *data;
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return -1;
  if (_imageDataSize(image, &size) != 0) return -1;
  if (size == 0) return 1;
  if (image->data == NULL) return -1;
  data = (const unsigned char *)image->data;

  /* Interlaced voxels, and images of a single component, already lie in file order and go out in
     one write. */
  if (image->vectorialMode != VM_NON_INTERLACED || image->vdim <= 1)
    return writeAll(image, data, size) == 0 ? 1 : -1;

  /* Planes in memory, interlaced in the file: gather batches of voxels. */
  vdim = image->vdim;
  wordSize = image->wordSize;
  voxelBytes = vdim * wordSize;
  voxels = size / voxelBytes;
  /* Batching avoids a second copy of the whole image. Three components of 4 bytes give 1048576 /
     12 = 87381 voxels per batch. */
  work = imageWorkBuffer(voxelBytes, voxels, WRITE_BATCH_BYTES, &batch);
  if (work == NULL) return -1;
  for (done = 0; done < voxels; done += n) {
    n = voxels - done < batch ? voxels - done : batch;
    /* Component c of each voxel comes from plane c, which starts at word c * voxels, and lands
       every vdim-th word of work. With 4 voxels of 3 components, a batch starting at voxel 2 takes
       words 2, 6, 10, then 3, 7, 11. */
    for (c = 0; c < vdim; ++c)
      imageStrideCopyAnySize(work + c * wordSize, vdim, data + (c * voxels + done) * wordSize, 1,
                             n, wordSize);
    if (writeAll(image, work, n * voxelBytes) != 0) {
      imageFree(work);
      return -1;
    }
  }
  imageFree(work);
  return 1;
}

/* Opens, writes header and data, then closes and finishes. Returns 1, -2 when the file cannot be
   opened, or -1 for other failures. A null name is shown as standard output in messages. */
int writeKestrane(const char *name, _image *image)
{
  const char *shown = name != NULL ? name : "standard output";
  int status;
  if (image == NULL) return -1;
  _openImageForWriting(image, name);
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    fprintf(stderr, "writeKestrane: error: unable to open file '%s'\n", shown);
    return -2;
  }
  imageNoteWritePart("header");
  status = _writeKestraneHeader(image, IMAGE_UNKNOWN_ENDIAN);
  if (status < 0) {
    fprintf(stderr, "writeKestrane: error: unable to write header of '%s'\n", shown);
    _finishImageWrites(image, 0);
    return status;
  }
  imageNoteWritePart("data");
  status = _writeKestraneData(image);
  /* Each step runs only if the one before it succeeded, so imageFinishWritten is not reached after
     a failed data write or close. */
  if (status >= 0 && (imageCloseWritten(image, shown) != 0 || imageFinishWritten(image, shown, 1) != 0))
    status = -1; /* the end of the stream or its final name could not be written */
  if (status < 0) {
    fprintf(stderr, "writeKestrane: error: unable to write data of '%s'\n", shown);
    _finishImageWrites(image, 0);
    return status;
  }
  return 1;
}

/* The suffixes form one comma-separated string made of adjacent literals, so a piece that is
   followed by another must keep its trailing comma. */
PTRIMAGE_FORMAT createKestraneFormat(void)
{
  return newImageFormat("Kestrane",
                        ".kes,.kes.gz,.gradient,.gradient.gz,.gradient_direction,"
                        ".gradient_direction.gz",
                        testKestraneHeader, readKestraneHeader, writeKestrane);
}
