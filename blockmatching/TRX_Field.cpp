/*
 * Manages the life of a displacement field record: allocation, release, in-place reversal and a
 * dump as a script. Allocate_Field sets the type and capacity but leaves n_pairs at 0, so the
 * caller fills pairs and sets the count before invert_field or CreateFileDef has anything to walk.
 * The type tag alone decides how the untyped pairs pointer is cast, so it must match what was
 * allocated.
 */
#include "blockmatching/TRX_Field.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

extern "C" {
int estimation_verbose = 1;
}

namespace {

// Only resets the members and releases nothing; Free_Field therefore frees pairs before calling
// it.
void ClearField(TRX_Field *field)
{
  field->n_pairs = 0;
  field->n_allocated = 0;
  field->type = TRX_FIELD_NONE;
  field->pairs = nullptr;
}

// Numbers of the debug script are written in the C locale whatever the
// locale of the program (a GUI toolkit may have set a decimal comma).
class CNumericLocale {
public:
  // uselocale switches the calling thread only, so other threads keep their number format. If
  // newlocale fails, c_ stays null and the current locale remains in use.
  CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr)))
  {
    if (c_ != static_cast<locale_t>(nullptr))
      previous_ = uselocale(c_);
  }
  ~CNumericLocale()
  {
    if (c_ != static_cast<locale_t>(nullptr)) {
      // The previous locale goes back first, because a locale still in use must not be freed.
      uselocale(previous_);
      freelocale(c_);
    }
  }
  CNumericLocale(const CNumericLocale &) = delete;
  CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
  locale_t c_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

} // namespace

extern "C" int Allocate_Field(TRX_Field *field, int type, int count)
{
  if (field == nullptr)
    return -1;
  // Clearing before the checks leaves an empty record on each later failure. Pairs the record
  // already owns are not released here, so call Free_Field first when reusing one.
  ClearField(field);
  if (count <= 0)
    return -1;
  size_t pairSize = 0;
  switch (type) {
  case TRX_FIELD_2D:
    pairSize = sizeof(TRX_Pair2D);
    break;
  case TRX_FIELD_3D:
    pairSize = sizeof(TRX_Pair3D);
    break;
  default:
    if (estimation_verbose)
      fprintf(stderr, "%s: field type not handled in switch\n", "Allocate_Field");
    return -1;
  }
  void *pairs = calloc(static_cast<size_t>(count), pairSize);
  if (pairs == nullptr) {
    if (estimation_verbose)
      fprintf(stderr, "%s: unable to allocate field\n", "Allocate_Field");
    return -1;
  }
  field->pairs = pairs;
  field->n_allocated = count;
  field->type = type;
  return 1;
}

extern "C" void Free_Field(TRX_Field *field)
{
  if (field == nullptr)
    return;
  free(field->pairs);
  ClearField(field);
}

extern "C" int invert_field(TRX_Field *field)
{
  printf("invert_field\n");
  if (field == nullptr || field->pairs == nullptr)
    return 1;
  if (field->type == TRX_FIELD_2D) {
    TRX_Pair2D *p = static_cast<TRX_Pair2D *>(field->pairs);
    for (int i = 0; i < field->n_pairs; ++i) {
      // The point moves before the displacement changes sign, as the move needs the old value: x =
      // 10, u = 3 becomes x = 13, u = -3. rho is unchanged.
      p[i].x += p[i].u;
      p[i].y += p[i].v;
      p[i].u = -p[i].u;
      p[i].v = -p[i].v;
    }
  } else if (field->type == TRX_FIELD_3D) {
    TRX_Pair3D *p = static_cast<TRX_Pair3D *>(field->pairs);
    for (int i = 0; i < field->n_pairs; ++i) {
      p[i].x += p[i].u;
      p[i].y += p[i].v;
      p[i].z += p[i].w;
      p[i].u = -p[i].u;
      p[i].v = -p[i].v;
      p[i].w = -p[i].w;
    }
  }
  return 1;
}

extern "C" void CreateFileDef(const TRX_Field *field, const char *imageName, const char *fileName)
{
  if (field == nullptr || fileName == nullptr)
    return;
  FILE *f = fopen(fileName, "w");
  if (f == nullptr) {
    if (estimation_verbose)
      fprintf(stderr, "CreateFileDef: unable to open '%s' for writing\n", fileName);
    return;
  }
  const char *name = imageName != nullptr ? imageName : "";
  // Must outlive the fprintf calls below: a decimal comma would split one number into two matrix
  // columns.
  CNumericLocale cLocale;
  if (field->type == TRX_FIELD_2D) {
    const TRX_Pair2D *p = static_cast<const TRX_Pair2D *>(field->pairs);
    fprintf(f, "DEF=[\n");
    for (int i = 0; i < field->n_pairs; ++i)
      fprintf(f, "%f %f %f %f %f\n", p[i].x, p[i].y, p[i].u, p[i].v, p[i].rho);
    // The column numbers follow the order of the values in each row above; change both together.
    fprintf(f, "];\nX=DEF(:,1);\nY=DEF(:,2);\nU=DEF(:,3);\nV=DEF(:,4);\nRHO=DEF(:,5);\n");
    fprintf(f, "image_name = '%s';\n", name);
  } else if (field->type == TRX_FIELD_3D) {
    const TRX_Pair3D *p = static_cast<const TRX_Pair3D *>(field->pairs);
    fprintf(f, "DEF=[\n");
    for (int i = 0; i < field->n_pairs; ++i)
      fprintf(f, "%f %f %f %f %f %f %f\n", p[i].x, p[i].y, p[i].z, p[i].u, p[i].v, p[i].w,
              p[i].rho);
    fprintf(f, "];\nX=DEF(:,1);\nY=DEF(:,2);\nZ=DEF(:,3);\nU=DEF(:,4);\nV=DEF(:,5);\n"
               "W=DEF(:,6);\nRHO=DEF(:,7);\n");
    fprintf(f, "image_name = '%s';\n", name);
  } else if (estimation_verbose) {
    fprintf(stderr, "CreateFileDef: such field type not handled in switch\n");
  }
  fclose(f);
}
