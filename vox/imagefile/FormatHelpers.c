/*
 * Gives image format readers and writers their common steps: deriving the names of header and data
 * files, opening and closing streams, checking sizes, and reading or writing numbers as text. The
 * name functions build on one another, and the names they hand back are allocated, to be released
 * with imageFree by the caller. Streams are reached through the image, which holds one at a time,
 * so opening a data file closes the stream open before it. Text is read either by line, with
 * imageStreamReadLine and imageScanLongs, or number by number through an ImageTextScanner that
 * buffers chunks of the stream.
 */
#include "vox/imagefile/FormatHelpers.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <zlib.h>

/* Largest expansion of deflate: 1032 output bytes per input byte. */

int imageNameEndsWith(const char *name, const char *ending) {
  if (name == NULL || ending == NULL) return 0;
  size_t n = strlen(name), e = strlen(ending);
  /* The ending must be shorter than the name, so a name that is nothing but ".gz" does not end
     with ".gz" here. */
  return e < n && memcmp(name + n - e, ending, e) == 0;
}

/* Drops the last `cut` characters and appends the ending: "scan.hdr" with a cut of 4 and ".img"
   gives "scan.img". */
char *imageNameWithEnding(const char *name, size_t cut, const char *ending) {
  size_t n = strlen(name), e = strlen(ending);
  /* A longer cut would make n - cut wrap round to a huge size. */
  if (cut > n) return NULL;
  char *text = (char *)imageAlloc(n - cut + e + 1);
  if (text == NULL) return NULL;
  memcpy(text, name, n - cut);
  memcpy(text + n - cut, ending, e + 1);
  return text;
}

/* ".<word>" and ".<word>.gz". */
static void endings(const char *word, char *plain, char *compressed) {
  snprintf(plain, 16, ".%.8s", word);
  snprintf(compressed, 16, ".%.8s.gz", word);
}

/* Accepts the header's name, the data file's name or a bare name. With "hdr" and "img", "a.img.gz"
   gives "a.hdr" and "a.img.gz", while "a.hdr.gz" gives both names compressed. The length cut is
   that of the header's ending even when the data ending matched, so both words must be equally
   long. */
int imagePairNames(const char *name, const char *header, const char *data, char **headerName, char **dataName) {
  char h[16], hz[16], d[16], dz[16];
  endings(header, h, hz);
  endings(data, d, dz);
  size_t cut = 0;
  if (imageNameEndsWith(name, hz) || imageNameEndsWith(name, dz))
    cut = strlen(hz);
  else if (imageNameEndsWith(name, h) || imageNameEndsWith(name, d))
    cut = strlen(h);
  *headerName = imageNameWithEnding(name, cut, imageNameEndsWith(name, hz) ? hz : h);
  *dataName = imageNameWithEnding(name, cut, imageNameEndsWith(name, ".gz") ? dz : d);
  /* The caller gets both names or neither, so a single one that was made is released. */
  if (*headerName != NULL && *dataName != NULL) return 0;
  imageFree(*headerName);
  imageFree(*dataName);
  *headerName = *dataName = NULL;
  return -1;
}

/* Tries the compressed data file first, then the plain one, and returns the name that opened,
   owned by the caller. `name` must be the header's: without the compressed ending, the plain
   ending's length is cut off unchecked. */
char *imageOpenDataFile(_image *image, const char *name, const char *header, const char *data, const char *function) {
  char h[16], hz[16], d[16], dz[16];
  endings(header, h, hz);
  endings(data, d, dz);
  size_t cut = imageNameEndsWith(name, hz) ? strlen(hz) : strlen(h);
  const char *tried[2] = {dz, d};
  imageStreamClose(image);
  for (int i = 0; i < 2; i++) {
    char *dataName = imageNameWithEnding(name, cut, tried[i]);
    if (dataName == NULL) return NULL;
    _openImageForReading(image, dataName);
    if (image->streamMode != IMAGE_STREAM_CLOSED) return dataName;
    /* Only the second failure is reported, since a missing compressed file is normal when the data
       is plain. */
    if (i == 1) fprintf(stderr, "%s: error: unable to open data file '%s'\n", function, dataName);
    imageFree(dataName);
  }
  return NULL;
}

/* uselocale switches the calling thread alone, so other threads keep their number format. The
   result goes to imageLeaveCLocale; it is zero when no C locale could be made, and leaving then
   does nothing. */
locale_t imageEnterCLocale(void) {
  static locale_t c = (locale_t)0;
  if (c == (locale_t)0) c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c != (locale_t)0 ? uselocale(c) : (locale_t)0;
}

void imageLeaveCLocale(locale_t previous) {
  if (previous != (locale_t)0) uselocale(previous);
}

int imageVoxelSizesValid(const _image *image) {
  /* A NaN fails each comparison with zero, and the upper bound turns infinity away. */
  return image->vx > 0.0 && image->vx <= DBL_MAX && image->vy > 0.0 && image->vy <= DBL_MAX &&
         image->vz > 0.0 && image->vz <= DBL_MAX;
}

void *imageAllocZeroed(size_t size) {
  if (size == 0) return NULL;
  void *buffer = imageAlloc(size);
  if (buffer != NULL) memset(buffer, 0, size);
  return buffer;
}

int imageCloseWritten(_image *image, const char *name) {
  int result;
  /* Cleared so that a value left by an earlier call is not reported as the reason; EIO stands in
     when the close fails without setting one. */
  errno = 0;
  result = imageStreamClose(image);
  if (result == 0) return 0;
  imageNoteWriteFailure(name, "cannot write", errno != 0 ? errno : EIO);
  return -1;
}

int imageFinishWritten(_image *image, const char *name, int success) {
  errno = 0;
  if (_finishImageWrites(image, success) == 0) return 0;
  /* A write already noted keeps its reason; else the sync or the rename
   * that failed gives it. */
  imageNoteWriteFailure(name, "cannot put in place", errno != 0 ? errno : EIO);
  return -1;
}

/* Answers 0 only when the file's size rules the bytes out; a stream of another mode, or a file
   whose size is unknown, gets 1. */
int imageStreamMayHold(_image *image, const char *name, size_t bytes) {
  if (image->streamMode != IMAGE_STREAM_ZLIB || name == NULL) return 1;
  struct stat info;
  if (stat(name, &info) != 0 || info.st_size < 0) return 1;
  size_t fileSize = (size_t)info.st_size;
  gzFile stream = (gzFile)image->stream;
  if (gzdirect(stream)) {
    z_off_t at = gztell(stream);
    size_t done = at > 0 ? (size_t)at : 0;
    /* Uncompressed data read through zlib: with 352 of 1000 bytes read, up to 648 more can follow.
       Testing `done` first keeps the subtraction from wrapping. */
    return done <= fileSize && bytes <= fileSize - done;
  }
  /* The bound covers the whole file, whatever has been read already; the division first makes sure
     the product cannot overflow. */
  return fileSize <= SIZE_MAX / IMAGE_DEFLATE_MAX_RATIO &&
         bytes <= fileSize * IMAGE_DEFLATE_MAX_RATIO;
}

int imageStreamReadLine(_image *image, char *buffer, int size) {
  if (imageStreamGets(image, buffer, size) == NULL) return -1;
  size_t n = strlen(buffer);
  /* Also false for a last line without a newline; the loop below then meets the end of the stream,
     and the line still counts as read. */
  int complete = n > 0 && buffer[n - 1] == '\n';
  /* The rest of a line longer than the buffer is dropped. */
  if (!complete) {
    char rest[256];
    while (imageStreamGets(image, rest, (int)sizeof rest) != NULL) {
      size_t r = strlen(rest);
      if (r > 0 && rest[r - 1] == '\n') break;
    }
  }
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  return 0;
}

int imageScanLongs(const char *text, long *values, int max) {
  int count = 0;
  while (count < max) {
    char *end;
    long v = strtol(text, &end, 10);
    /* strtol moves nothing when it finds no number, which ends the list: "12 -3 x" gives two
       values, and "1,2" only one. */
    if (end == text) break;
    values[count++] = v;
    text = end;
  }
  return count;
}

/* The scanner reads ahead into its chunk, so bytes it has buffered are gone for anyone who then
   reads the stream directly. */
void imageTextScannerInit(ImageTextScanner *scanner, _image *image) {
  scanner->image = image;
  scanner->length = scanner->position = 0;
  scanner->ended = 0;
}

/* Next character, or -1 at the end of the stream. */
static int peekChar(ImageTextScanner *s) {
  /* The character is only looked at; callers step over it by raising position. Once the end is
     seen, the stream is not read again. */
  if (s->position == s->length) {
    if (s->ended) return -1;
    s->length = imageStreamRead(s->image, s->chunk, sizeof s->chunk);
    s->position = 0;
    if (s->length == 0) {
      s->ended = 1;
      return -1;
    }
  }
  return s->chunk[s->position];
}

static int isSeparator(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static int isDigit(int c) { return c >= '0' && c <= '9'; }

/* Returns 1 with a value, 0 at the end of the stream, and -1 where no number starts. A fraction is
   dropped, so "12.75" gives 12, and "3-4" gives 3 with the rest swallowed. "1e5" gives 1, and the
   next call stops at the "e" with -1. */
int imageTextScanLong(ImageTextScanner *s, long *value) {
  int c;
  while ((c = peekChar(s)) >= 0 && isSeparator(c)) s->position++;
  if (c < 0) return 0;
  int negative = 0;
  if (c == '-' || c == '+') {
    negative = c == '-';
    s->position++;
    c = peekChar(s);
  }
  if (!isDigit(c)) return -1;
  long v = 0;
  while ((c = peekChar(s)) >= 0 && isDigit(c)) {
    int d = c - '0';
    /* Negative numbers are built downwards, so LONG_MIN itself can be reached. The test comes
       before the multiplication, and a number too large stays at the limit while its remaining
       digits are consumed. */
    if (negative)
      v = v < (LONG_MIN + d) / 10 ? LONG_MIN : v * 10 - d;
    else
      v = v > (LONG_MAX - d) / 10 ? LONG_MAX : v * 10 + d;
    s->position++;
  }
  while ((c = peekChar(s)) >= 0 && (isDigit(c) || c == '.' || c == '-')) s->position++;
  *value = v;
  return 1;
}

/* Uses the image, count, low and high of the function it stands in. It starts from the first word,
   so an image without data must be refused beforehand. */
#define RANGE_LOOP(TYPE)                                   \
  do {                                                     \
    const TYPE *w = (const TYPE *)image->data;             \
    TYPE lo = w[0], hi = w[0];                             \
    for (size_t i = 1; i < count; i++) {                   \
      if (w[i] < lo) lo = w[i];                            \
      if (w[i] > hi) hi = w[i];                            \
    }                                                      \
    *low = (long)lo;                                       \
    *high = (long)hi;                                      \
  } while (0)

/* On -1 neither `low` nor `high` has been written. */
int imageIntegerRange(const _image *image, long *low, long *high) {
  size_t size;
  if (image->data == NULL || image->wordKind != WK_FIXED || image->wordSize == 0 ||
      _imageDataSize(image, &size) != 0 || size == 0)
    return -1;
  size_t count = size / image->wordSize;
  int isSigned = image->sign == SGN_SIGNED;
  if (image->sign != SGN_SIGNED && image->sign != SGN_UNSIGNED) return -1;
  switch (image->wordSize) {
    case 1:
      if (isSigned) RANGE_LOOP(int8_t); else RANGE_LOOP(uint8_t);
      return 0;
    case 2:
      if (isSigned) RANGE_LOOP(int16_t); else RANGE_LOOP(uint16_t);
      return 0;
    case 4:
      if (isSigned) RANGE_LOOP(int32_t); else RANGE_LOOP(uint32_t);
      return 0;
    default:
      return -1;
  }
}

/* One word of a 1- or 2-byte integer image. */
static long wordAt(const _image *image, size_t i) {
  if (image->wordSize == 1)
    return image->sign == SGN_SIGNED ? (long)((const int8_t *)image->data)[i]
                                     : (long)((const uint8_t *)image->data)[i];
  return image->sign == SGN_SIGNED ? (long)((const int16_t *)image->data)[i]
                                   : (long)((const uint16_t *)image->data)[i];
}

int imageWriteTextWords(_image *image) {
  size_t size;
  if (image->data == NULL || image->wordKind != WK_FIXED ||
      (image->wordSize != 1 && image->wordSize != 2) ||
      (image->sign != SGN_SIGNED && image->sign != SGN_UNSIGNED) ||
      _imageDataSize(image, &size) != 0)
    return -1;
  /* Lines hold at most 16 words and do not follow longer rows: 80 words with an xdim of 40 make
     five lines of 16. */
  size_t count = size / image->wordSize, perLine = image->xdim < 16 ? image->xdim : 16;
  /* The longest word, "-32768 ", takes 7 characters, so 16 of them need 112, and the newline and
     terminator still fit. */
  char line[16 * 8 + 2];
  size_t used = 0, inLine = 0;
  for (size_t i = 0; i < count; i++) {
    used += (size_t)snprintf(line + used, sizeof line - used, "%ld ", wordAt(image, i));
    if (++inLine == perLine || i + 1 == count) {
      /* Overwrites the terminator snprintf left; the write goes by length and needs none. */
      line[used++] = '\n';
      if (imageStreamWrite(image, line, used) != used) return -1;
      used = inLine = 0;
    }
  }
  return 0;
}
