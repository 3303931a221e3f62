/*
 * Whole-image gzip for named ".gz" files: the stream layer's fast path.
 *
 * A file is written as ordinary multi-member gzip: what was written before
 * the first large write (a header) is a member of its own, the rest is cut
 * into members of GZIP_MEMBER_BYTES, compressed side by side on worker
 * threads by libdeflate and written in order.  Each member's gzip header
 * carries an extra subfield ('L', 'x', 4 bytes) holding the member's whole
 * size in bytes, so that a reader finds every member without inflating the
 * ones before it; other readers skip the field and read one stream.
 *
 * A file whose members all carry that field is read by inflating members
 * into the caller's buffer (side by side when a read covers several); any
 * other file is left to zlib, which reads it as it always did.
 *
 * Usable from C (C linkage); internal to the image-file library.
 */
#ifndef LUMIVEX_IMAGEFILE_GZIPMEMBERS_H
#define LUMIVEX_IMAGEFILE_GZIPMEMBERS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Inflated bytes of a full member. */
#define GZIP_MEMBER_BYTES ((size_t)2 << 20)

typedef struct GzipMemberWriter GzipMemberWriter;
typedef struct GzipMemberReader GzipMemberReader;

/* Takes the descriptor (closed by the writer's close, or here on failure).
 * Null when out of memory. */
GzipMemberWriter *gzipMemberWriterOpen(int fd);
/* Bytes accepted: length, or 0 after a failure (the file is then bad), with
 * errno set to the first failure's reason. */
size_t gzipMemberWriterWrite(GzipMemberWriter *writer, const void *buffer, size_t length);
/* Writes what is left, closes the descriptor and frees the writer: 0 when
 * every byte reached the file, -1 otherwise, with errno set to the first
 * failure's reason. */
int gzipMemberWriterClose(GzipMemberWriter *writer);

/* A reader of the file open on fd (fileSize bytes) when every member of it
 * records its size; null otherwise, with the descriptor untouched and at
 * offset 0.  On success the file is held in memory and the descriptor may be
 * closed by the caller. */
GzipMemberReader *gzipMemberReaderOpen(int fd, long long fileSize);
/* Like gzread: bytes copied, short at the end of the data or on a damaged
 * member (then the reader reports an error). */
size_t gzipMemberReaderRead(GzipMemberReader *reader, void *buffer, size_t length);
/* Like gzgets: one line of at most size-1 bytes, null at the end. */
char *gzipMemberReaderGets(GzipMemberReader *reader, char *buffer, int size);
/* SEEK_SET or SEEK_CUR within the inflated bytes; the new offset, or -1. */
long long gzipMemberReaderSeek(GzipMemberReader *reader, long long offset, int whence);
/* Current offset and total of the inflated bytes. */
long long gzipMemberReaderTell(const GzipMemberReader *reader);
long long gzipMemberReaderSize(const GzipMemberReader *reader);
/* 1 after a damaged member or a read past the end, else 0. */
int gzipMemberReaderError(const GzipMemberReader *reader);
void gzipMemberReaderClose(GzipMemberReader *reader);

#ifdef __cplusplus
}
#endif

#endif
