/* Registration images: the plain image record of the block-matching library,
 * its allocation, copy with type conversion and writing to an image file.
 *
 * Functions return 1 on success and -1 on failure (a null record gives -1
 * without a message); messages go to the standard error stream, begin with the
 * function's name and are written while trx_image_verbose is non-zero. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_IMAGE_H
#define LUMIVEX_BLOCKMATCHING_TRX_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Image type codes (the `type` field). */
enum {
  TRX_TYPE_U8 = 0,     /* unsigned 8-bit */
  TRX_TYPE_U16 = 1,    /* unsigned 16-bit */
  TRX_TYPE_S16 = 2,    /* signed 16-bit */
  TRX_TYPE_S32 = 4,    /* signed 32-bit, for conversion only */
  TRX_TYPE_FLOAT = 7,  /* 32-bit float */
  TRX_TYPE_DOUBLE = 8  /* 64-bit double */
};

typedef struct TRX_Image {
  int32_t xdim;   /* columns */
  int32_t ydim;   /* rows */
  int32_t zdim;   /* planes; 1 means a two-dimensional image */
  int32_t vdim;   /* components per voxel */
  int32_t type;   /* type code, above */
  void *data;     /* owned voxel buffer, x fastest, then y, then z */
  /* Owned index array: zdim plane entries followed by zdim x ydim row
   * entries, so that element (x, y, z) of a scalar image of C type T is
   * ((T ***)array)[z][y][x]. */
  void ***array;
  double vx, vy, vz; /* voxel sizes */
  char *name;        /* owned label, or null */
} TRX_Image;

/* Message switch of this module (starts at 1). */
extern int trx_image_verbose;

int TRX_InitImage(TRX_Image *image, const char *name, int xdim, int ydim, int zdim, int vdim,
                  int type);
int TRX_AllocImage(TRX_Image *image);
int TRX_InitAllocImage(TRX_Image *image, const char *name, int xdim, int ydim, int zdim, int vdim,
                       int type);
/* TRX_InitAllocImage for an image whose every voxel is written next (a
 * resampling result): the voxels are left as the allocator gives them
 * rather than cleared first. */
int TRX_InitAllocImageForOverwrite(TRX_Image *image, const char *name, int xdim, int ydim,
                                   int zdim, int vdim, int type);
void TRX_FreeImage(TRX_Image *image);
int TRX_AllocImageArray(TRX_Image *image);
int TRX_BuildImageArray(TRX_Image *image);
/* Buffer size in bytes; 0 for a zero dimension, -1 for a negative dimension,
 * a refused type or a size that does not fit in memory. */
int64_t TRX_ImageDataSize(const TRX_Image *image);
/* The ConvertBuffer code of an image type code, 0 when it has none. */
int TRX_ImageBufferType(int type);
int TRX_CopyImage(const TRX_Image *source, TRX_Image *destination);
int TRX_WriteImage(const TRX_Image *image, const char *filename);

#ifdef __cplusplus
}
#endif

#endif
