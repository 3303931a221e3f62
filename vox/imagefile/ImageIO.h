/*
 * The image-file library: plain functions and records that read and write
 * image files.  It throws nothing; every function reports failure by its
 * return value and, where it says so, by a message on the standard error
 * stream that begins with the function's name.
 *
 *  - `_image` describes one image file and holds its voxel buffer and its
 *    open stream;
 *  - the stream layer reads plain and gzip-compressed files alike (and the
 *    standard input), and writes plain files, gzip files and the standard
 *    output (always gzip);
 *  - a registry of format modules chooses the reader by the first bytes of a
 *    file and the writer by the end of its name (Kestrane by default);
 *  - every buffer handed to a caller is allocated through replaceable hooks.
 *
 * Usable from C and C++ (C linkage).
 */
#ifndef LUMIVEX_IMAGEFILE_IMAGEIO_H
#define LUMIVEX_IMAGEFILE_IMAGEIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Word kind of the components: integer, floating point or not known. */
typedef enum {
  WK_FIXED = 0,
  WK_FLOAT = 1,
  WK_UNKNOWN = 2
} WORD_KIND;

/* Sign of integer words. */
typedef enum {
  SGN_SIGNED = 0,
  SGN_UNSIGNED = 1,
  SGN_UNKNOWN = 2
} SIGN;

/* Layout of the components of vector images. */
typedef enum {
  VM_INTERLACED = 0,     /* the vdim components of a voxel side by side */
  VM_NON_INTERLACED = 1, /* one plane of xdim*ydim*zdim words per component */
  VM_SCALAR = 2          /* one component */
} VECTORIAL_MODE;

/* Values of `_image::byteOrder`. */
enum {
  IMAGE_LITTLE_ENDIAN = 0,
  IMAGE_BIG_ENDIAN = 1,
  IMAGE_UNKNOWN_ENDIAN = 2
};

/* Values of `_image::streamMode`. */
enum {
  IMAGE_STREAM_CLOSED = 0,   /* no stream */
  IMAGE_STREAM_STANDARD = 1, /* standard input or output, through zlib */
  IMAGE_STREAM_ZLIB = 2,     /* named file: gzip through zlib, or our own
                                multi-member gzip through libdeflate */
  IMAGE_STREAM_PLAIN = 3     /* named plain file (writing only), stdio */
};

/* Longest extension list and name of a format record, NUL excluded. */
#define IMAGE_FORMAT_TEXT_MAX 100

/* deflate never expands its input more than 1032 times: a compressed file
 * claiming more data than that is refused before anything is allocated. */
#define IMAGE_DEFLATE_MAX_RATIO 1032u

struct _image;

/* Test: (first four bytes of the file followed by a NUL, file name) -> 0 or
 * more when the file is of this format, negative otherwise. */
typedef int (*IMAGE_FORMAT_TEST)(const char *magic, const char *name);
/* Header reader: 0 when the header is read and the data still follow in the
 * open stream, positive when the whole image is already in `data`, negative
 * on failure. */
typedef int (*IMAGE_FORMAT_READ_HEADER)(const char *name, struct _image *image);
/* Writer: (file name, or null for the standard output, record) ->
 * non-negative on success, negative on failure. */
typedef int (*IMAGE_FORMAT_WRITE)(const char *name, struct _image *image);

/* One format module.  Allocated once through `imageAlloc` and never freed. */
typedef struct _imageFormat {
  IMAGE_FORMAT_TEST test;
  IMAGE_FORMAT_READ_HEADER readHeader;
  IMAGE_FORMAT_WRITE write;               /* null for formats only read */
  char extensions[IMAGE_FORMAT_TEXT_MAX + 1]; /* ".pgm,.pgm.gz" */
  char name[IMAGE_FORMAT_TEXT_MAX + 1];       /* "Pgm" */
  struct _imageFormat *next;
} _imageFormat;

typedef _imageFormat *PTRIMAGE_FORMAT;

/* Bookkeeping of the stream layer (file size, pending writes); private. */
struct _imageStreamState;

/* One image file.  Allocated by `_initImage`, released by `_freeImage`. */
typedef struct _image {
  uint32_t xdim, ydim, zdim; /* voxels along x, y, z */
  uint32_t vdim;             /* components per voxel */
  double vx, vy, vz;         /* voxel sizes */
  float tx, ty, tz;          /* translation */
  float rx, ry, rz;          /* rotation vector: axis times angle (radians) */
  int32_t xo, yo, zo;        /* integer offsets, carried unchanged */
  /* Voxel buffer of xdim*ydim*zdim*vdim*wordSize bytes, x fastest, then y,
   * then z, in the layout named by vectorialMode; allocated through the
   * hook.  A caller lending its own buffer sets this to null before
   * `_freeImage`. */
  void *data;
  uint32_t wordSize;         /* bytes per component word */
  PTRIMAGE_FORMAT format;    /* format that read or is to write the file */
  VECTORIAL_MODE vectorialMode;
  WORD_KIND wordKind;
  SIGN sign;
  char **comments;           /* header comment strings, in file order, owned */
  uint32_t commentCount;     /* slots of comments */
  void *stream;              /* gzFile (modes 1, 2), a gzip member reader or
                                writer (mode 2), or FILE * (mode 3) */
  int streamMode;            /* IMAGE_STREAM_* */
  int byteOrder;             /* byte order of the file data: IMAGE_*_ENDIAN */
  int asciiMode;             /* 1: PGM and GIS writers write voxels as text */
  /* Private to the stream layer: size of the plain file being read, and the
   * temporary files of a write in progress.  Null outside those moments. */
  struct _imageStreamState *streamState;
} _image;

/* ---- Allocation hooks ---------------------------------------------------
 * Everything the library hands out or keeps (records, voxel buffers,
 * comment strings and arrays, format records) is allocated through these.
 * Unset hooks become malloc and free on first use. */
typedef void *(*IMAGE_ALLOC_ROUTINE)(size_t size);
typedef void (*IMAGE_FREE_ROUTINE)(void *pointer);

/* Sets each hook whose argument is not null. */
void setImageAllocators(IMAGE_ALLOC_ROUTINE allocate, IMAGE_FREE_ROUTINE release);
void *imageAlloc(size_t size);
void imageFree(void *pointer);

/* ---- Records ------------------------------------------------------------ */

/* New record with the default values (dimensions 1, voxel sizes 1.0, kind,
 * sign and byte order unknown, scalar, closed); fills the registry when it is
 * empty.  Null when the allocation fails. */
_image *_initImage(void);
/* Closes the stream, releases data, comments and the record.  Null: nothing. */
void _freeImage(_image *image);

/* Byte count of the voxel buffer, xdim*ydim*zdim*vdim*wordSize, computed in
 * size_t.  Returns 0 and sets *size, or -1 when the product overflows. */
int _imageDataSize(const _image *image, size_t *size);

/* ---- Stream layer ------------------------------------------------------- */

/* Opens for reading: null, "", "-" or "<" is the standard input (mode 1);
 * any other name is mode 2: a file of gzip members that record their sizes
 * (what this library writes) is inflated member by member by libdeflate,
 * any other file, plain or gzip, is read through zlib.  Does
 * nothing when a stream is already open; the record stays closed when the
 * file cannot be opened. */
void _openImageForReading(_image *image, const char *name);
/* Opens for writing: null, "", "-" or ">" is the standard output, gzip
 * (mode 1); a name ending in ".gz" is written gzip-compressed (mode 2: gzip
 * members of a few MiB compressed by libdeflate at level 6 on worker
 * threads, see GzipMembers.h), any other name plain (mode 3).  A named file is written under a temporary name
 * in the same folder and only replaces the target when the write succeeds
 * (see `_finishImageWrites`); a symbolic link stays, and the file it leads
 * to is replaced that way.  When no temporary can be made there (a folder
 * the process may not write, a file system without a free inode), or the
 * stored file may not be written, the write is refused and the file left
 * as it is: a stored file is never rewritten in place.  Only a device, a
 * pipe or a socket is opened in place.  A stream still open (from reading)
 * is closed first.  The record stays closed on failure, with the reason
 * noted (see `imageWriteFailure`). */
void _openImageForWriting(_image *image, const char *name);
/* Bytes written / read; calls of at most 2,147,483,646 bytes each, stopping
 * at the first call that moves nothing. */
size_t imageStreamWrite(_image *image, const void *buffer, size_t length);
size_t imageStreamRead(_image *image, void *buffer, size_t length);
/* One line of at most size-1 characters, line feed included, like fgets;
 * null at the end of the stream and for modes other than 1 and 2. */
char *imageStreamGets(_image *image, char *buffer, int size);
/* Mode 2 seeks the zlib stream, mode 3 the plain file; others return -1. */
long imageStreamSeek(_image *image, long offset, int whence);
/* 1 when the named stream reports an error or its end, else 0. */
int imageStreamError(_image *image);
/* Closes any stream, resets stream and streamMode, returns the close result
 * (0 for a closed record).  A named file being written is not yet moved over
 * its target: that is `_finishImageWrites`' work. */
int imageStreamClose(_image *image);
/* Ends the writes of a record: with success non-zero, every file closed
 * since the last call replaces its target (rename in the same folder; the
 * files of one record, a header and its data, all or none, even after a
 * crash: see SetCommit.h); with
 * success 0, or after a short write or a failed close, the temporary files are
 * removed and the targets stay as they were.  Closes a stream still open.
 * Returns 0, or -1 when some file could not be put in place.  `_writeImage`
 * and `writeKestrane` call it; a writer called on its own calls it before
 * returning. */
int _finishImageWrites(_image *image, int success);
/* Durability of a replacement: a file's bytes reach the disk before it is
 * renamed over its target, and the folder's entries after, so that a power
 * cut leaves the old file or the new one, never an empty one.
 * `imageFileSync` syncs the named file through a descriptor of its own:
 * 0, or -1 with errno set.  `imageFolderSync` syncs the folder that holds
 * the named file: 0 (also on a file system that cannot sync a folder), or
 * -1 with errno set. */
int imageFileSync(const char *name);
int imageFolderSync(const char *name);
/* Gives a file written to replace `target` what the regular file now under
 * that name has: its group, its owner when the process may give files away
 * (a process that may not keeps its own as owner, and its own group when it
 * is no member of the old one), then its permissions, set last because a
 * change of owner may clear the set-id bits.  Through the descriptor fd, or
 * by the name `file` when fd is -1.  With no regular file under `target`
 * nothing changes.  0, or -1 with errno set when the permissions could not
 * be set. */
int imageKeepPermissions(int fd, const char *file, const char *target);

/* ---- Reasons of failed writes --------------------------------------------
 * The first failure of a write since `imageClearWriteFailure` (which
 * `_writeImage` calls as it begins), kept per thread: what failed ("cannot
 * write", "cannot make a temporary file beside", ...), the file, and the
 * system's reason (the errno value of the call that failed: the creation
 * of the file or its temporary, a write, the close, the sync or the
 * rename).  `imageNoteWriteFailure` keeps its arguments only when nothing
 * is kept yet; an error of 0 only supplies the name of a failure noted
 * without one.  `imageWriteFailure` formats "<what> '<file>': <reason>"
 * into text (size bytes) and returns the errno value, or 0 with an empty
 * text when nothing was noted. */
void imageClearWriteFailure(void);
void imageNoteWriteFailure(const char *name, const char *what, int error);
int imageWriteFailure(char *text, size_t size);
/* The part of the file a format writer is writing from now on ("header",
 * "data"), kept with a failure noted later; `imageWriteFailurePart` gives
 * the part the kept failure met, or NULL when the writer named none (or
 * nothing was noted).  A failure at the end of the stream (its last
 * buffered bytes, the close, the sync or the rename) counts for the part
 * written last. */
void imageNoteWritePart(const char *part);
const char *imageWriteFailurePart(void);

/* ---- Data readers --------------------------------------------------------
 * Called after a header reader returned 0.  Each returns 1 when the stream is
 * already closed (the header reader read everything); otherwise 1 on success,
 * -3 for a data size of 0, -2 when the buffer cannot be allocated and -1 when
 * the file holds fewer bytes than the header describes. */

/* The bytes as they are in the file, then byte-order correction. */
int _readImageBuffer(_image *image);
/* Interlaced file into the non-interlaced layout (the caller then sets
 * vectorialMode to VM_NON_INTERLACED).  vdim 1: `_readImageBuffer`. */
int _readImageAsPlanes(_image *image);
/* File holding one plane per component into the interlaced layout. */
int _readPlanesAsInterlaced(_image *image);
/* Reverses the bytes of every 2-, 4- or 8-byte word in place when byteOrder
 * is not the machine's. */
void _swapImageWords(_image *image);
/* The machine's byte order, IMAGE_LITTLE_ENDIAN or IMAGE_BIG_ENDIAN. */
int _getMachineByteOrder(void);

/* ---- Registry ------------------------------------------------------------
 * A singly linked list from a global head; the order decides every format
 * choice.  The ordered list of format constructors lives in ImageFormats.c. */

/* Puts a record at the head; -1 (and a message) when test, header reader,
 * extensions or name are missing. */
int addImageFormat(PTRIMAGE_FORMAT format);
/* Appends a record at the tail, same checks. */
int addImageFormatAtEnd(PTRIMAGE_FORMAT format);
/* Fills the registry once; nothing when the Kestrane record exists. */
void initSupportedFileFormat(void);
/* Head of the registry and the default (Kestrane) format; null before the
 * registry is filled. */
PTRIMAGE_FORMAT firstImageFormat(void);
PTRIMAGE_FORMAT defaultImageFormat(void);

/* ---- Entry points -------------------------------------------------------- */

/* Opens name (null, "", "-", "<": standard input), chooses the format by the
 * first four bytes and reads the header.  Returns the record with *error 0
 * (its stream still open when the data remain to be read), or null with
 * *error -1 (no format), -2 (cannot open) or -3 (header rejected, including
 * a header whose data size overflows or exceeds what a plain file holds). */
_image *_readImageHeaderAndGetError(const char *name, int *error);
/* Writes the record in the format chosen by the end of the name (Kestrane by
 * default and for formats without writer; null, "", "-", ">": standard
 * output).  0 when written, -1 for a null record, -3 when the writer failed
 * (the target, if it existed, is then left untouched; the reason stays for
 * `imageWriteFailure`). */
int _writeImage(_image *image, const char *name);

#ifdef __cplusplus
}
#endif

#endif
