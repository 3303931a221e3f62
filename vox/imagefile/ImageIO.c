/*
 * Core of the image-file library: allocation hooks, the image record, the
 * stream layer over zlib and stdio, the data readers and the two entry
 * points.  The registry itself lives in ImageFormats.c.
 */
#define _XOPEN_SOURCE 700

#include "vox/imagefile/ImageIO.h"
#include "vox/imagefile/GzipMembers.h"
#include "vox/imagefile/ImageFormats.h"
#include "vox/imagefile/ImageWords.h"
#include "vox/imagefile/SetCommit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

/* Largest count handed to one zlib or stdio call. */
#define STREAM_CALL_MAX ((size_t)2147483646)
/* zlib's own buffers: large enough that inflate and deflate run in big
 * strides instead of the 8 KiB default. */
#define ZLIB_BUFFER_SIZE (512u * 1024u)
/* Work buffers of the layout conversions. */
#define WORK_BUFFER_SIZE ((size_t)1 << 20)

/* ------------------------------------------------------------------------ */
/* Allocation hooks                                                          */

static IMAGE_ALLOC_ROUTINE allocRoutine = NULL;
static IMAGE_FREE_ROUTINE freeRoutine = NULL;

void setImageAllocators(IMAGE_ALLOC_ROUTINE allocate, IMAGE_FREE_ROUTINE release)
{
  if (allocate != NULL) allocRoutine = allocate;
  if (release != NULL) freeRoutine = release;
}

void *imageAlloc(size_t size)
{
  if (allocRoutine == NULL) allocRoutine = malloc;
  return allocRoutine(size);
}

void imageFree(void *pointer)
{
  if (freeRoutine == NULL) freeRoutine = free;
  freeRoutine(pointer);
}

static char *copyString(const char *text)
{
  size_t length = strlen(text);
  char *copy = (char *)imageAlloc(length + 1);
  if (copy != NULL) memcpy(copy, text, length + 1);
  return copy;
}

/* ------------------------------------------------------------------------ */
/* Stream bookkeeping                                                        */

/* A file written under a temporary name, closed, waiting to replace its
 * target. */
typedef struct PendingFile {
  char *temp;
  char *target;
  struct PendingFile *next;
} PendingFile;

struct _imageStreamState {
  long long readFileSize; /* bytes of the plain file being read; -1 unknown */
  char *writeTemp;        /* temporary name of the file open for writing */
  char *writeTarget;      /* its final name */
  int writeFailed;        /* a short write or failed close since the last finish */
  PendingFile *pending;
  /* Mode 2 through libdeflate: `stream` is then a GzipMemberReader or a
   * GzipMemberWriter instead of a gzFile. */
  int members;
};

enum { MEMBERS_NONE = 0, MEMBERS_READ = 1, MEMBERS_WRITE = 2 };

static int memberStream(const _image *image)
{
  if (image->streamMode != IMAGE_STREAM_ZLIB || image->streamState == NULL) return MEMBERS_NONE;
  return image->streamState->members;
}

static struct _imageStreamState *streamState(_image *image)
{
  if (image->streamState == NULL) {
    struct _imageStreamState *state =
        (struct _imageStreamState *)imageAlloc(sizeof(struct _imageStreamState));
    if (state == NULL) return NULL;
    memset(state, 0, sizeof(*state));
    state->readFileSize = -1;
    image->streamState = state;
  }
  return image->streamState;
}

/* Releases the bookkeeping once nothing is open or pending. */
static void dropIdleState(_image *image)
{
  struct _imageStreamState *state = image->streamState;
  if (state == NULL || image->streamMode != IMAGE_STREAM_CLOSED) return;
  if (state->pending != NULL || state->writeTemp != NULL || state->writeFailed) return;
  imageFree(state);
  image->streamState = NULL;
}

static int isStandardName(const char *name, char redirection)
{
  return name == NULL || name[0] == '\0' ||
         (name[1] == '\0' && (name[0] == '-' || name[0] == redirection));
}

static int endsWith(const char *name, const char *ending)
{
  size_t n = strlen(name), e = strlen(ending);
  return e < n && strcmp(name + n - e, ending) == 0;
}

/* ------------------------------------------------------------------------ */
/* Records                                                                   */

_image *_initImage(void)
{
  _image *image = (_image *)imageAlloc(sizeof(_image));
  if (image == NULL) return NULL;
  memset(image, 0, sizeof(*image));
  image->xdim = image->ydim = image->zdim = image->vdim = 1;
  image->vx = image->vy = image->vz = 1.0;
  image->vectorialMode = VM_SCALAR;
  image->wordKind = WK_UNKNOWN;
  image->sign = SGN_UNKNOWN;
  image->streamMode = IMAGE_STREAM_CLOSED;
  image->byteOrder = IMAGE_UNKNOWN_ENDIAN;
  image->asciiMode = 0;
  if (firstImageFormat() == NULL) initSupportedFileFormat();
  return image;
}

void _freeImage(_image *image)
{
  uint32_t i;
  if (image == NULL) return;
  if (image->streamMode != IMAGE_STREAM_CLOSED) imageStreamClose(image);
  if (image->streamState != NULL) _finishImageWrites(image, 0);
  if (image->data != NULL) {
    imageFree(image->data);
    image->data = NULL;
  }
  if (image->commentCount != 0 && image->comments != NULL) {
    for (i = 0; i < image->commentCount; ++i)
      if (image->comments[i] != NULL) imageFree(image->comments[i]);
    imageFree(image->comments);
  }
  image->commentCount = 0;
  image->comments = NULL;
  imageFree(image);
}

int _imageDataSize(const _image *image, size_t *size)
{
  const uint32_t factors[5] = {image->xdim, image->ydim, image->zdim, image->vdim,
                               image->wordSize};
  size_t product = 1;
  int i;
  for (i = 0; i < 5; ++i) {
    if (factors[i] != 0 && product > SIZE_MAX / factors[i]) return -1;
    product *= factors[i];
  }
  *size = product;
  return 0;
}

/* ------------------------------------------------------------------------ */
/* Opening                                                                   */

/* zlib over an open descriptor, with buffers of bufferSize bytes. */
static gzFile openZlib(int fd, const char *mode, unsigned bufferSize)
{
  gzFile file;
  if (fd < 0) return NULL;
  file = gzdopen(fd, mode);
  if (file == NULL) {
    close(fd);
    return NULL;
  }
  gzbuffer(file, bufferSize);
  return file;
}

/* Buffers for reading a file of fileSize bytes (-1 unknown): never more
 * than the file itself, never less than zlib's own default. */
static unsigned readBufferSize(long long fileSize)
{
  if (fileSize < 0 || fileSize >= (long long)ZLIB_BUFFER_SIZE) return ZLIB_BUFFER_SIZE;
  return fileSize < 8192 ? 8192u : (unsigned)fileSize;
}

void _openImageForReading(_image *image, const char *name)
{
  gzFile file;
  struct _imageStreamState *state;
  struct stat info;
  int fd;
  if (image == NULL || image->streamMode != IMAGE_STREAM_CLOSED) return;
  state = streamState(image);
  if (state == NULL) return;
  state->readFileSize = -1;
  if (isStandardName(name, '<')) {
    /* A duplicate, so that closing the image leaves the process's standard
     * input open. */
    file = openZlib(dup(STDIN_FILENO), "rb", ZLIB_BUFFER_SIZE);
    if (file != NULL) {
      image->stream = file;
      image->streamMode = IMAGE_STREAM_STANDARD;
    }
  } else {
    fd = open(name, O_RDONLY);
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
      state->readFileSize = (long long)info.st_size;
    if (state->readFileSize >= 0) {
      /* Our own multi-member files inflate member by member; every other
       * file goes to zlib. */
      GzipMemberReader *reader = gzipMemberReaderOpen(fd, state->readFileSize);
      if (reader != NULL) {
        close(fd);
        image->stream = reader;
        image->streamMode = IMAGE_STREAM_ZLIB;
        state->members = MEMBERS_READ;
        return;
      }
    }
    file = openZlib(fd, "rb", readBufferSize(state->readFileSize));
    if (file != NULL) {
      image->stream = file;
      image->streamMode = IMAGE_STREAM_ZLIB;
    }
  }
  dropIdleState(image);
}

/* Creates a temporary file beside target, named for this process (see
 * SetCommit.h); returns its descriptor and name, or -1 when the folder does
 * not allow it. */
static int createTemporary(const char *target, char **tempName)
{
  return imageCreateTemporary(target, 0600, tempName);
}

int imageFileSync(const char *name)
{
  int fd = open(name, O_RDONLY | O_CLOEXEC), result, saved;
  /* A file given its target's write-only permissions is opened for writing
   * (never truncated). */
  if (fd < 0 && errno == EACCES) fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  result = fsync(fd);
  saved = errno;
  close(fd);
  errno = saved;
  return result == 0 ? 0 : -1;
}

int imageFolderSync(const char *name)
{
  const char *slash = strrchr(name, '/');
  size_t length = slash == NULL ? 0 : (slash == name ? 1 : (size_t)(slash - name));
  char *folder = (char *)imageAlloc(length + 2);
  int fd, result, saved;
  if (folder == NULL) {
    errno = ENOMEM;
    return -1;
  }
  if (length == 0)
    strcpy(folder, ".");
  else {
    memcpy(folder, name, length);
    folder[length] = '\0';
  }
  fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  imageFree(folder);
  if (fd < 0) return -1;
  result = fsync(fd);
  saved = errno;
  close(fd);
  /* A file system that cannot sync a folder says so with EINVAL. */
  if (result != 0 && saved == EINVAL) result = 0;
  errno = saved;
  return result == 0 ? 0 : -1;
}

static mode_t currentUmask(void)
{
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

/* ------------------------------------------------------------------------ */
/* Reasons of failed writes                                                  */

#define FAILURE_NAME_MAX 4096

static _Thread_local struct {
  int error;
  const char *what;
  const char *part;    /* of the failure kept */
  const char *writing; /* the part being written now */
  char name[FAILURE_NAME_MAX];
} writeFailure;

void imageClearWriteFailure(void)
{
  writeFailure.error = 0;
  writeFailure.what = NULL;
  writeFailure.part = NULL;
  writeFailure.writing = NULL;
  writeFailure.name[0] = '\0';
}

void imageNoteWritePart(const char *part)
{
  writeFailure.writing = part;
}

const char *imageWriteFailurePart(void)
{
  return writeFailure.error != 0 ? writeFailure.part : NULL;
}

void imageNoteWriteFailure(const char *name, const char *what, int error)
{
  if (error != 0 && writeFailure.error == 0) {
    writeFailure.error = error;
    writeFailure.what = what;
    writeFailure.part = writeFailure.writing;
    writeFailure.name[0] = '\0';
  }
  if (writeFailure.error != 0 && writeFailure.name[0] == '\0' && name != NULL)
    snprintf(writeFailure.name, sizeof(writeFailure.name), "%s", name);
}

int imageWriteFailure(char *text, size_t size)
{
  if (text != NULL && size > 0) {
    text[0] = '\0';
    if (writeFailure.error != 0)
      snprintf(text, size, "%s '%s': %s", writeFailure.what != NULL ? writeFailure.what : "cannot write",
               writeFailure.name, strerror(writeFailure.error));
  }
  return writeFailure.error;
}

/* ------------------------------------------------------------------------ */
/* Owner, group and permissions of a replaced file                           */

static int changeOwner(int fd, const char *file, uid_t owner, gid_t group)
{
  return fd >= 0 ? fchown(fd, owner, group) : chown(file, owner, group);
}

int imageKeepPermissions(int fd, const char *file, const char *target)
{
  struct stat old, own;
  int known;
  if (stat(target, &old) != 0 || !S_ISREG(old.st_mode)) return 0;
  known = (fd >= 0 ? fstat(fd, &own) : stat(file, &own)) == 0;
  if (!known || own.st_uid != old.st_uid || own.st_gid != old.st_gid) {
    /* Only a privileged process gives a file away; any other keeps itself
     * as the owner and gives the group, which it may when it belongs to
     * it.  Either refusal leaves the file as it is. */
    if (changeOwner(fd, file, old.st_uid, old.st_gid) != 0 && errno == EPERM)
      if (changeOwner(fd, file, (uid_t)-1, old.st_gid) != 0) { /* stays the process's */ }
  }
  return (fd >= 0 ? fchmod(fd, old.st_mode & 07777) : chmod(file, old.st_mode & 07777)) == 0 ? 0 : -1;
}

/* ------------------------------------------------------------------------ */
/* Opening for writing                                                       */

/* Refuses a write: nothing is opened, the reason is noted. */
static void refuseWrite(const char *name, const char *what, int error)
{
  imageNoteWriteFailure(name, what, error != 0 ? error : EIO);
}

void _openImageForWriting(_image *image, const char *name)
{
  struct _imageStreamState *state;
  struct stat info;
  int compressed, fd = -1, exists;
  char *temp = NULL, *resolved = NULL;
  const char *target = name;
  mode_t permissions;
  if (image == NULL) return;
  /* A record still open from its reading gives that stream up first. */
  if (image->streamMode != IMAGE_STREAM_CLOSED) imageStreamClose(image);
  if (isStandardName(name, '>')) {
    fflush(stdout);
    image->stream = openZlib(dup(STDOUT_FILENO), "wb", ZLIB_BUFFER_SIZE);
    if (image->stream != NULL)
      image->streamMode = IMAGE_STREAM_STANDARD;
    else
      refuseWrite("standard output", "cannot open", errno);
    return;
  }
  state = streamState(image);
  if (state == NULL) return;
  compressed = endsWith(name, ".gz");
  exists = lstat(name, &info) == 0;
  if (exists && S_ISLNK(info.st_mode)) {
    /* The link stays a link; what it leads to is written like any file. */
    resolved = realpath(name, NULL);
    if (resolved == NULL) {
      refuseWrite(name, "cannot follow the link", errno);
      dropIdleState(image);
      return;
    }
    target = resolved;
    exists = stat(target, &info) == 0;
  }
  if (!exists || S_ISREG(info.st_mode)) {
    /* A stored file is replaced only once the whole new one is written
     * beside it; where that cannot be, the write is refused, so that a
     * stopped or failed write never leaves the file cut short. */
    if (exists && access(target, W_OK) != 0) {
      refuseWrite(name, "cannot write", errno);
    } else {
      fd = createTemporary(target, &temp);
      if (fd < 0) {
        refuseWrite(name, "cannot make a temporary file beside", errno);
      } else if (exists) {
        if (imageKeepPermissions(fd, temp, target) != 0) { /* keep mkstemp's 0600 */ }
      } else {
        permissions = (compressed ? 0600 : 0666) & ~currentUmask();
        if (fchmod(fd, permissions) != 0) { /* keep mkstemp's 0600 */ }
      }
    }
  } else {
    /* A device, a pipe or a socket: written in place, as it always was. */
    fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, compressed ? 0600 : 0666);
    if (fd < 0) refuseWrite(name, "cannot open", errno);
  }
  if (fd >= 0) {
    if (compressed) {
      image->stream = gzipMemberWriterOpen(fd);
      if (image->stream != NULL) {
        image->streamMode = IMAGE_STREAM_ZLIB;
        state->members = MEMBERS_WRITE;
      }
    } else {
      image->stream = fdopen(fd, "wb");
      if (image->stream != NULL)
        image->streamMode = IMAGE_STREAM_PLAIN;
      else
        close(fd);
    }
    if (image->streamMode == IMAGE_STREAM_CLOSED) refuseWrite(name, "cannot open", ENOMEM);
  }
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    image->stream = NULL;
    if (temp != NULL) {
      unlink(temp);
      imageFree(temp);
    }
  } else if (temp != NULL) {
    state->writeTemp = temp;
    state->writeTarget = copyString(target);
    if (state->writeTarget == NULL) { /* cannot remember the target: give up */
      refuseWrite(name, "cannot open", ENOMEM);
      free(resolved);
      imageStreamClose(image);
      _finishImageWrites(image, 0);
      return;
    }
  }
  free(resolved);
  dropIdleState(image);
}

/* ------------------------------------------------------------------------ */
/* Reading and writing                                                       */

size_t imageStreamWrite(_image *image, const void *buffer, size_t length)
{
  const char *bytes = (const char *)buffer;
  size_t done = 0, chunk, moved;
  if (image == NULL || image->streamMode == IMAGE_STREAM_CLOSED) return 0;
  errno = 0;
  while (done < length) {
    chunk = length - done < STREAM_CALL_MAX ? length - done : STREAM_CALL_MAX;
    if (image->streamMode == IMAGE_STREAM_PLAIN) {
      moved = fwrite(bytes + done, 1, chunk, (FILE *)image->stream);
    } else if (memberStream(image) == MEMBERS_WRITE) {
      moved = gzipMemberWriterWrite((GzipMemberWriter *)image->stream, bytes + done, chunk);
    } else if (memberStream(image) == MEMBERS_READ) {
      moved = 0;
    } else {
      int written = gzwrite((gzFile)image->stream, bytes + done, (unsigned)chunk);
      moved = written > 0 ? (size_t)written : 0;
    }
    if (moved == 0) break;
    done += moved;
  }
  if (done < length) {
    /* The first short write keeps its reason: the call's errno (zlib's
     * stream reports one through it too). */
    imageNoteWriteFailure(image->streamState != NULL ? image->streamState->writeTarget : NULL, "cannot write",
                          errno != 0 ? errno : EIO);
    if (image->streamState != NULL) image->streamState->writeFailed = 1;
  }
  return done;
}

size_t imageStreamRead(_image *image, void *buffer, size_t length)
{
  char *bytes = (char *)buffer;
  size_t done = 0, chunk;
  int got;
  if (image == NULL || (image->streamMode != IMAGE_STREAM_STANDARD &&
                        image->streamMode != IMAGE_STREAM_ZLIB))
    return 0;
  if (memberStream(image) == MEMBERS_READ)
    return gzipMemberReaderRead((GzipMemberReader *)image->stream, buffer, length);
  if (memberStream(image) == MEMBERS_WRITE) return 0;
  while (done < length) {
    chunk = length - done < STREAM_CALL_MAX ? length - done : STREAM_CALL_MAX;
    got = gzread((gzFile)image->stream, bytes + done, (unsigned)chunk);
    if (got <= 0) break;
    done += (size_t)got;
  }
  return done;
}

char *imageStreamGets(_image *image, char *buffer, int size)
{
  if (image == NULL || (image->streamMode != IMAGE_STREAM_STANDARD &&
                        image->streamMode != IMAGE_STREAM_ZLIB))
    return NULL;
  if (memberStream(image) == MEMBERS_READ)
    return gzipMemberReaderGets((GzipMemberReader *)image->stream, buffer, size);
  if (memberStream(image) == MEMBERS_WRITE) return NULL;
  return gzgets((gzFile)image->stream, buffer, size);
}

long imageStreamSeek(_image *image, long offset, int whence)
{
  if (image == NULL) return -1;
  if (memberStream(image) == MEMBERS_READ)
    return (long)gzipMemberReaderSeek((GzipMemberReader *)image->stream, offset, whence);
  if (memberStream(image) == MEMBERS_WRITE) return -1;
  if (image->streamMode == IMAGE_STREAM_ZLIB)
    return (long)gzseek((gzFile)image->stream, (z_off_t)offset, whence);
  if (image->streamMode == IMAGE_STREAM_PLAIN)
    return (long)fseek((FILE *)image->stream, offset, whence);
  return -1;
}

int imageStreamError(_image *image)
{
  int code = Z_OK;
  if (image == NULL) return 0;
  if (memberStream(image) == MEMBERS_READ)
    return gzipMemberReaderError((GzipMemberReader *)image->stream);
  if (memberStream(image) == MEMBERS_WRITE) return 0;
  if (image->streamMode == IMAGE_STREAM_ZLIB) {
    gzerror((gzFile)image->stream, &code);
    return (code != Z_OK || gzeof((gzFile)image->stream)) ? 1 : 0;
  }
  if (image->streamMode == IMAGE_STREAM_PLAIN) {
    FILE *file = (FILE *)image->stream;
    return (ferror(file) || feof(file)) ? 1 : 0;
  }
  return 0;
}

int imageStreamClose(_image *image)
{
  struct _imageStreamState *state;
  PendingFile *pending;
  int result = 0;
  if (image == NULL) return 0;
  switch (memberStream(image) != MEMBERS_NONE ? -1 : image->streamMode) {
  case -1:
    if (image->streamState->members == MEMBERS_WRITE)
      result = gzipMemberWriterClose((GzipMemberWriter *)image->stream);
    else
      gzipMemberReaderClose((GzipMemberReader *)image->stream);
    image->streamState->members = MEMBERS_NONE;
    break;
  case IMAGE_STREAM_STANDARD:
  case IMAGE_STREAM_ZLIB:
    result = gzclose((gzFile)image->stream);
    break;
  case IMAGE_STREAM_PLAIN:
    result = fclose((FILE *)image->stream);
    break;
  default:
    return 0;
  }
  image->stream = NULL;
  image->streamMode = IMAGE_STREAM_CLOSED;
  state = image->streamState;
  if (state != NULL) {
    state->readFileSize = -1;
    if (state->writeTemp != NULL) {
      if (result != 0) state->writeFailed = 1;
      pending = (PendingFile *)imageAlloc(sizeof(PendingFile));
      if (pending == NULL) { /* cannot keep it for later: it never lands */
        unlink(state->writeTemp);
        imageFree(state->writeTemp);
        imageFree(state->writeTarget);
        state->writeFailed = 1;
      } else {
        pending->temp = state->writeTemp;
        pending->target = state->writeTarget;
        pending->next = state->pending;
        state->pending = pending;
      }
      state->writeTemp = state->writeTarget = NULL;
    }
    dropIdleState(image);
  }
  return result;
}

int _finishImageWrites(_image *image, int success)
{
  struct _imageStreamState *state;
  PendingFile *pending, *next;
  const char **fresh = NULL, **targets = NULL;
  size_t count = 0, i;
  int result = 0;
  if (image == NULL) return 0;
  if (image->streamMode != IMAGE_STREAM_CLOSED) imageStreamClose(image);
  state = image->streamState;
  if (state == NULL) return 0;
  if (state->writeFailed) {
    success = 0;
    result = -1;
  }
  for (pending = state->pending; pending != NULL; pending = pending->next) ++count;
  if (success && count == 1) {
    pending = state->pending;
    /* The folder is settled at every write into it, as a set's commit does:
     * what an ended process left there goes before the file lands. */
    imageSettleFolderOf(pending->target);
    if (imageFileSync(pending->temp) != 0 || rename(pending->temp, pending->target) != 0) {
      fprintf(stderr, "_finishImageWrites: error: unable to replace '%s' (%s)\n",
              pending->target, strerror(errno));
      result = -1;
    } else if (imageFolderSync(pending->target) != 0) {
      fprintf(stderr, "_finishImageWrites: error: '%s' is in place but its folder cannot be synced (%s)\n",
              pending->target, strerror(errno));
      result = -1;
    }
  } else if (success && count > 1) {
    /* Files written together (a header and its data) replace their targets
     * together: after a crash at any moment, all old or all new. */
    fresh = (const char **)imageAlloc(count * sizeof(*fresh));
    targets = (const char **)imageAlloc(count * sizeof(*targets));
    if (fresh == NULL || targets == NULL) {
      fprintf(stderr, "_finishImageWrites: error: unable to replace '%s' (%s)\n",
              state->pending->target, strerror(ENOMEM));
      result = -1;
    } else {
      /* In the order written: the list holds the last one closed first. */
      i = count;
      for (pending = state->pending; pending != NULL; pending = pending->next) {
        --i;
        fresh[i] = pending->temp;
        targets[i] = pending->target;
      }
      if (imageReplaceFiles(count, fresh, targets) != 0) result = -1;
    }
  }
  for (pending = state->pending; pending != NULL; pending = next) {
    next = pending->next;
    if (!success || result != 0) unlink(pending->temp);
    imageFree(pending->temp);
    imageFree(pending->target);
    imageFree(pending);
  }
  if (fresh != NULL) imageFree((void *)fresh);
  if (targets != NULL) imageFree((void *)targets);
  imageFree(state);
  image->streamState = NULL;
  return result;
}

/* ------------------------------------------------------------------------ */
/* Data readers                                                              */

int _getMachineByteOrder(void)
{
  const uint16_t probe = 1;
  unsigned char first;
  memcpy(&first, &probe, 1);
  return first == 1 ? IMAGE_LITTLE_ENDIAN : IMAGE_BIG_ENDIAN;
}

/* Reverses the bytes of count words in place; called with constant word
 * sizes so that each loop compiles to byte-swap instructions. */
static inline void reverseWords(unsigned char *bytes, size_t count, size_t wordSize)
{
  size_t i, j;
  unsigned char t;
  for (i = 0; i < count; ++i, bytes += wordSize)
    for (j = 0; j < wordSize / 2; ++j) {
      t = bytes[j];
      bytes[j] = bytes[wordSize - 1 - j];
      bytes[wordSize - 1 - j] = t;
    }
}

void _swapImageWords(_image *image)
{
  size_t size;
  unsigned char *bytes;
  int order;
  if (image == NULL || image->data == NULL) return;
  order = image->byteOrder;
  /* Only a known order other than the machine's calls for reversal. */
  if ((order != IMAGE_LITTLE_ENDIAN && order != IMAGE_BIG_ENDIAN) ||
      order == _getMachineByteOrder())
    return;
  if (_imageDataSize(image, &size) != 0 || size == 0) return;
  bytes = (unsigned char *)image->data;
  switch (image->wordSize) {
  case 2: reverseWords(bytes, size / 2, 2); break;
  case 4: reverseWords(bytes, size / 4, 4); break;
  case 8: reverseWords(bytes, size / 8, 8); break;
  default: break;
  }
}

/* Size check and allocation shared by the three readers: 0 when ready, or
 * the reader's result (-3 empty, -2 no memory).  *owned tells whether the
 * buffer is the reader's own, to release on a short read. */
static int prepareBuffer(_image *image, size_t *size, int *owned)
{
  *owned = 0;
  if (_imageDataSize(image, size) != 0) return -2;
  if (*size == 0) return -3;
  if (image->data == NULL) {
    image->data = imageAlloc(*size);
    if (image->data == NULL) return -2;
    *owned = 1;
  }
  return 0;
}

/* Releases what a failed reader allocated and returns its result. */
static int failRead(_image *image, int owned, void *work, int result)
{
  if (work != NULL) imageFree(work);
  if (owned) {
    imageFree(image->data);
    image->data = NULL;
  }
  return result;
}

int _readImageBuffer(_image *image)
{
  size_t size;
  int owned, status;
  if (image == NULL) return -1;
  if (image->streamMode == IMAGE_STREAM_CLOSED) return 1;
  status = prepareBuffer(image, &size, &owned);
  if (status != 0) return status;
  if (imageStreamRead(image, image->data, size) != size) return failRead(image, owned, NULL, -1);
  _swapImageWords(image);
  return 1;
}

int _readImageAsPlanes(_image *image)
{
  size_t size, voxels, voxelBytes, chunkVoxels, done, n, c;
  size_t vdim, wordSize;
  unsigned char *work, *data;
  int owned, status;
  if (image == NULL) return -1;
  if (image->vdim == 1) return _readImageBuffer(image);
  if (image->streamMode == IMAGE_STREAM_CLOSED) return 1;
  status = prepareBuffer(image, &size, &owned);
  if (status != 0) return status;
  vdim = image->vdim;
  wordSize = image->wordSize;
  voxelBytes = vdim * wordSize;
  voxels = size / voxelBytes;
  work = imageWorkBuffer(voxelBytes, voxels, WORK_BUFFER_SIZE, &chunkVoxels);
  if (work == NULL) return failRead(image, owned, NULL, -2);
  data = (unsigned char *)image->data;
  for (done = 0; done < voxels; done += n) {
    n = voxels - done < chunkVoxels ? voxels - done : chunkVoxels;
    if (imageStreamRead(image, work, n * voxelBytes) != n * voxelBytes)
      return failRead(image, owned, work, -1);
    for (c = 0; c < vdim; ++c)
      imageStrideCopyAnySize(data + (c * voxels + done) * wordSize, 1, work + c * wordSize,
                             vdim, n, wordSize);
  }
  imageFree(work);
  _swapImageWords(image);
  return 1;
}

int _readPlanesAsInterlaced(_image *image)
{
  size_t size, voxels, chunkWords, done, n, c;
  size_t vdim, wordSize;
  unsigned char *work, *data;
  int owned, status;
  if (image == NULL) return -1;
  if (image->vdim == 1) return _readImageBuffer(image);
  if (image->streamMode == IMAGE_STREAM_CLOSED) return 1;
  status = prepareBuffer(image, &size, &owned);
  if (status != 0) return status;
  vdim = image->vdim;
  wordSize = image->wordSize;
  voxels = size / (vdim * wordSize);
  work = imageWorkBuffer(wordSize, voxels, WORK_BUFFER_SIZE, &chunkWords);
  if (work == NULL) return failRead(image, owned, NULL, -2);
  data = (unsigned char *)image->data;
  for (c = 0; c < vdim; ++c) {
    for (done = 0; done < voxels; done += n) {
      n = voxels - done < chunkWords ? voxels - done : chunkWords;
      if (imageStreamRead(image, work, n * wordSize) != n * wordSize)
        return failRead(image, owned, work, -1);
      imageStrideCopyAnySize(data + (done * vdim + c) * wordSize, vdim, work, 1, n, wordSize);
    }
  }
  imageFree(work);
  _swapImageWords(image);
  return 1;
}

/* ------------------------------------------------------------------------ */
/* Entry points                                                              */

/* A header whose data cannot exist is refused before anyone allocates for
 * it: a byte count beyond size_t, more bytes than a plain file has left, or
 * more than a compressed file of that size can expand to. */
static int dataFitsStream(_image *image)
{
  size_t size;
  long long remaining;
  z_off_t position;
  if (_imageDataSize(image, &size) != 0) return 0;
  if (memberStream(image) == MEMBERS_READ)
    /* The rule of every compressed file, so that a file short of data fails
     * where it always did: at the data read. */
    return (unsigned long long)size / IMAGE_DEFLATE_MAX_RATIO <=
           (unsigned long long)image->streamState->readFileSize;
  if (image->streamMode != IMAGE_STREAM_ZLIB || image->streamState == NULL ||
      image->streamState->readFileSize < 0)
    return 1;
  if (!gzdirect((gzFile)image->stream))
    return (unsigned long long)size / IMAGE_DEFLATE_MAX_RATIO <=
           (unsigned long long)image->streamState->readFileSize;
  position = gztell((gzFile)image->stream);
  if (position < 0) return 1;
  remaining = image->streamState->readFileSize - (long long)position;
  return remaining >= 0 && (unsigned long long)size <= (unsigned long long)remaining;
}

_image *_readImageHeaderAndGetError(const char *name, int *error)
{
  int localError, status;
  int standard = isStandardName(name, '<');
  const char *shown = standard ? "-" : name;
  char *nameCopy = NULL;
  char magic[5];
  PTRIMAGE_FORMAT format;
  _image *image;
  if (error == NULL) error = &localError;
  *error = 0;
  image = _initImage();
  if (image == NULL) {
    fprintf(stderr, "_readImageHeaderAndGetError: error: unable to allocate an image record\n");
    *error = -3;
    return NULL;
  }
  if (!standard) {
    nameCopy = copyString(name);
    if (nameCopy == NULL) {
      _freeImage(image);
      *error = -3;
      return NULL;
    }
  }

  _openImageForReading(image, nameCopy);
  if (image->streamMode == IMAGE_STREAM_CLOSED) {
    fprintf(stderr, "_readImageHeaderAndGetError: error: unable to open file '%s'\n", shown);
    *error = -2;
    goto fail;
  }

  initSupportedFileFormat();
  if (standard) {
    image->format = defaultImageFormat();
  } else {
    memset(magic, 0, sizeof(magic));
    imageStreamRead(image, magic, 4);
    imageStreamSeek(image, 0L, SEEK_SET);
    image->format = NULL;
    for (format = firstImageFormat(); format != NULL; format = format->next) {
      if (format->test(magic, nameCopy) >= 0) {
        image->format = format;
        break;
      }
    }
  }
  if (image->format == NULL) {
    fprintf(stderr, "_readImageHeaderAndGetError: does not find image format for '%s'\n", shown);
    *error = -1;
    goto fail;
  }

  status = image->format->readHeader(nameCopy, image);
  if (status == 0 && !dataFitsStream(image)) status = -1;
  if (status < 0) {
    fprintf(stderr, "_readImageHeaderAndGetError: an error occurs when reading image\n");
    if (!standard && image->streamMode != IMAGE_STREAM_STANDARD)
      fprintf(stderr, "\t from file '%s'", nameCopy);
    else
      fprintf(stderr, "\t from 'standard input'");
    fprintf(stderr, " using format '%s'\n", image->format->name);
    *error = -3;
    goto fail;
  }
  if (status > 0) imageStreamClose(image);
  if (nameCopy != NULL) imageFree(nameCopy);
  return image;

fail:
  imageStreamClose(image);
  _freeImage(image);
  if (nameCopy != NULL) imageFree(nameCopy);
  return NULL;
}

/* The first format, in registry order, one of whose endings ends the name. */
static PTRIMAGE_FORMAT formatOfName(const char *name)
{
  PTRIMAGE_FORMAT format;
  char ending[IMAGE_FORMAT_TEXT_MAX + 1];
  const char *start, *comma;
  size_t length;
  for (format = firstImageFormat(); format != NULL; format = format->next) {
    for (start = format->extensions; *start != '\0'; start = comma + (*comma == ',')) {
      comma = strchr(start, ',');
      if (comma == NULL) comma = start + strlen(start);
      length = (size_t)(comma - start);
      if (length > 0 && length <= IMAGE_FORMAT_TEXT_MAX) {
        memcpy(ending, start, length);
        ending[length] = '\0';
        if (endsWith(name, ending)) return format;
      }
    }
  }
  return NULL;
}

int _writeImage(_image *image, const char *name)
{
  int standard, status, result = 0;
  char *nameCopy = NULL;
  if (image == NULL) return -1;
  imageClearWriteFailure();
  standard = isStandardName(name, '>');
  if (!standard) {
    nameCopy = copyString(name);
    if (nameCopy == NULL) {
      imageNoteWriteFailure(name, "cannot write", ENOMEM);
      return -3;
    }
  }
  initSupportedFileFormat();

  if (standard) {
    image->format = defaultImageFormat();
  } else {
    image->format = formatOfName(nameCopy);
    if (image->format == NULL) {
      fprintf(stderr, "_writeImage: warning : unknown extension in %s = assuming Kestrane\n",
              nameCopy);
      image->format = defaultImageFormat();
    }
  }
  if (image->format != NULL && image->format->write == NULL) image->format = defaultImageFormat();

  status = image->format != NULL ? image->format->write(nameCopy, image) : -1;
  if (status < 0) result = -3;
  if (image->streamMode != IMAGE_STREAM_CLOSED) imageStreamClose(image);
  if (_finishImageWrites(image, status >= 0) != 0) result = -3;
  if (result != 0) {
    char reason[FAILURE_NAME_MAX + 256];
    fprintf(stderr, "_writeImage: error: unable to write '%s'\n",
            standard ? "standard output" : nameCopy);
    /* A failure noted without its file (a device, the standard output)
     * is this one's. */
    imageNoteWriteFailure(standard ? "standard output" : nameCopy, NULL, 0);
    if (imageWriteFailure(reason, sizeof(reason)) != 0) fprintf(stderr, "_writeImage: error: %s\n", reason);
  }
  image->stream = NULL;
  image->streamMode = IMAGE_STREAM_CLOSED;
  if (nameCopy != NULL) imageFree(nameCopy);
  return result;
}
