/*
 * The registry of file formats: a singly linked list from a global head, and
 * the default (Kestrane) format.  Its order decides every format choice, both
 * the reader picked by a file's first bytes and the writer picked by the end
 * of a name.
 */
#include "vox/imagefile/ImageFormats.h"
#include "vox/imagefile/KestraneFormat.h"

#include <stdio.h>
#include <string.h>

static PTRIMAGE_FORMAT registryHead = NULL;
static PTRIMAGE_FORMAT kestraneFormat = NULL;

/* Format modules appended after the head, in registry order.  Each module
 * that is added to the library gets its line here, in its place:
 *   Analyze, BMP, GIF, GIS, IRIS, Pgm, Pgm-ASCII, Ppm.
 * Kestrane is not listed: it is built last and put at the head. */
static const IMAGE_FORMAT_CONSTRUCTOR formatConstructors[] = {
    createAnalyzeFormat,
    createBmpFormat,
    createGifFormat,
    createGisFormat,
    createIrisFormat,
    createPgmFormat,
    createAsciiPgmFormat,
    createPpmFormat,
    NULL};

PTRIMAGE_FORMAT firstImageFormat(void) { return registryHead; }

PTRIMAGE_FORMAT defaultImageFormat(void) { return kestraneFormat; }

static void copyText(char *to, const char *from)
{
  size_t length = from != NULL ? strlen(from) : 0;
  if (length > IMAGE_FORMAT_TEXT_MAX) length = IMAGE_FORMAT_TEXT_MAX;
  if (length > 0) memcpy(to, from, length);
  to[length] = '\0';
}

void fillImageFormat(PTRIMAGE_FORMAT format, const char *name, const char *extensions,
                     IMAGE_FORMAT_TEST test, IMAGE_FORMAT_READ_HEADER readHeader,
                     IMAGE_FORMAT_WRITE write)
{
  if (format == NULL) return;
  format->test = test;
  format->readHeader = readHeader;
  format->write = write;
  copyText(format->extensions, extensions);
  copyText(format->name, name);
  format->next = NULL;
}

PTRIMAGE_FORMAT newImageFormat(const char *name, const char *extensions,
                               IMAGE_FORMAT_TEST test, IMAGE_FORMAT_READ_HEADER readHeader,
                               IMAGE_FORMAT_WRITE write)
{
  PTRIMAGE_FORMAT format = (PTRIMAGE_FORMAT)imageAlloc(sizeof(_imageFormat));
  fillImageFormat(format, name, extensions, test, readHeader, write);
  return format;
}

static int isComplete(PTRIMAGE_FORMAT format, const char *caller)
{
  if (format != NULL && format->test != NULL && format->readHeader != NULL &&
      format->extensions[0] != '\0' && format->name[0] != '\0')
    return 1;
  fprintf(stderr, "%s: information missing in file format %s\n", caller,
          format != NULL ? format->name : "");
  return 0;
}

int addImageFormat(PTRIMAGE_FORMAT format)
{
  if (!isComplete(format, "addImageFormat")) return -1;
  format->next = registryHead;
  registryHead = format;
  return 0;
}

int addImageFormatAtEnd(PTRIMAGE_FORMAT format)
{
  PTRIMAGE_FORMAT last;
  if (!isComplete(format, "addImageFormatAtEnd")) return -1;
  format->next = NULL;
  if (registryHead == NULL) {
    registryHead = format;
  } else {
    for (last = registryHead; last->next != NULL; last = last->next) {}
    last->next = format;
  }
  return 0;
}

void initSupportedFileFormat(void)
{
  const IMAGE_FORMAT_CONSTRUCTOR *create;
  PTRIMAGE_FORMAT format;
  static int othersAdded = 0;
  if (kestraneFormat != NULL) return;
  if (!othersAdded) { /* once, even if Kestrane has to be retried */
    for (create = formatConstructors; *create != NULL; ++create) {
      format = (*create)();
      if (format != NULL) addImageFormatAtEnd(format);
    }
    othersAdded = 1;
  }
  format = createKestraneFormat();
  if (format != NULL && addImageFormat(format) == 0) kestraneFormat = format;
}
