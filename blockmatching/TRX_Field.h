/* The displacement field of one block-matching iteration: one pair per
 * matched floating block (where it lies, how far its best reference block
 * is, how alike the two are), with its reversal and its debug script. */
#ifndef LUMIVEX_BLOCKMATCHING_TRX_FIELD_H
#define LUMIVEX_BLOCKMATCHING_TRX_FIELD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Field types (the `type` field). */
enum {
  TRX_FIELD_NONE = 0, /* a cleared record */
  TRX_FIELD_2D = 1,   /* pairs are TRX_Pair2D */
  TRX_FIELD_3D = 2    /* pairs are TRX_Pair3D */
};

typedef struct TRX_Pair2D {
  double x, y; /* centre of the floating block */
  double u, v; /* displacement to the best reference block */
  double rho;  /* similarity of the best match */
} TRX_Pair2D;

typedef struct TRX_Pair3D {
  double x, y, z;
  double u, v, w;
  double rho;
} TRX_Pair3D;

typedef struct TRX_Field {
  int n_pairs;     /* pairs in use, at the start of pairs */
  int n_allocated; /* capacity of pairs */
  int type;        /* TRX_FIELD_... */
  void *pairs;     /* owned: n_allocated TRX_Pair2D or TRX_Pair3D */
} TRX_Field;

/* Message switch of the estimation module (starts at 1); the field messages
 * are written under it. */
extern int estimation_verbose;

/* Clears the record and allocates count zero-filled pairs of the type.
 * 1; -1 for a count of 0 or less (no message), another type or a failed
 * allocation (record left cleared). */
int Allocate_Field(TRX_Field *field, int type, int count);
/* Releases the pairs and clears the record. */
void Free_Field(TRX_Field *field);
/* Makes every pair start at its matched position and point back; 1. */
int invert_field(TRX_Field *field);
/* Writes the pairs as a Matlab script under fileName (replacing it), with
 * imageName as the script's image_name. */
void CreateFileDef(const TRX_Field *field, const char *imageName, const char *fileName);

#ifdef __cplusplus
}
#endif

#endif
