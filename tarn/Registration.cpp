/*
 * Runs the block-matching engine on Kestrane images. Voxels go from an image, first converted to
 * the word type the engine is to read, into a TRX_Image record, through the engine, and back into
 * the result image. registerKes estimates a matrix and resamples with its inverse; resampleKes and
 * resampleKesFloat share a helper that only resamples; resampleKesU16 lets the engine work on the
 * image buffers directly when it can. Conversion has to come before the records are filled,
 * because byte counts and data pointers are taken from the image as it then stands.
 */
#include "tarn/Registration.h"

#include "tarn/Progress.h"

#include "blockmatching/TRX_BlockMatchingParameters.h"
#include "blockmatching/TRX_Image.h"
#include "blockmatching/TRX_PyramidalBlockMatching.h"
#include "blockmatching/TRX_Reech.h"
#include "blockmatching/TRX_Transformation.h"

#include <cstdint>
#include <cstring>
#include <iostream>

namespace tarn {

namespace {

const char* const registerLocation =
    "void registerKes(Kestrane *, Kestrane *, Kestrane *, TRX_Matrix *, int, int, int, int)";
const char* const resampleLocation = "void resampleKes(Kestrane *, Kestrane *, TRX_Matrix *)";
const char* const resampleFloatLocation =
    "void resampleKesFloat(Kestrane *, Kestrane *, TRX_Matrix *)";
const char* const resampleU16Location = "void resampleKesU16(Kestrane *, Kestrane *, TRX_Matrix *)";
const char* const copyLocation = "void copyKes(const Kestrane *, Kestrane *)";

// The working records of one call, freed on every way out.
struct Work {
  // The braces zero these records because the destructor passes all four to the free functions,
  // even those a call never filled: resample leaves reference and initial untouched.
  TRX_Image reference{};
  TRX_Image floating{};
  TRX_Image result{};
  TRX_Matrix initial{};
  TRX_Transformation* transformation = nullptr;

  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work()
  {
    TRX_FreeImage(&reference);
    TRX_FreeImage(&floating);
    TRX_FreeImage(&result);
    _free_mat(&initial);
    if (transformation != nullptr) transform_free(transformation);
  }
};

bool sameDimensions(const vox::Kestrane& a, const vox::Kestrane& b)
{
  return a.xdim == b.xdim && a.ydim == b.ydim && a.zdim == b.zdim;
}

void requireImages(const vox::Kestrane* a, const vox::Kestrane* b, const char* location)
{
  if (a == nullptr || b == nullptr) throw vox::Exception(location, "Null image argument");
}

// A record of the image's dimensions, one component, with its voxel sizes;
// false when it cannot be allocated.
bool makeRecord(TRX_Image& record, const char* name, const vox::Kestrane& image, int type)
{
  // Allocation brings in no voxels: the caller fills record.data with copyVoxels or has the engine
  // write it.
  if (TRX_InitAllocImage(&record, name, static_cast<int>(image.xdim), static_cast<int>(image.ydim),
                         static_cast<int>(image.zdim), 1, type) != 1)
    return false;
  record.vx = image.vx;
  record.vy = image.vy;
  record.vz = image.vz;
  return true;
}

// Both buffers hold xdim * ydim * zdim scalars of the same size, in the same
// order (x fastest, then y, then z).
void copyVoxels(const void* source, void* destination, const vox::Kestrane& image)
{
  // The length follows the image's current word type, so the image must already match the record:
  // 10 x 10 x 10 voxels are 2000 bytes as unsigned short but 4000 as float.
  std::memcpy(destination, source, image.voxelCount() * image.wordSize());
}

// The images end in float whatever happened, as the callers expect.
void toFloat(vox::Kestrane* a, vox::Kestrane* b, vox::Kestrane* c = nullptr)
{
  // The pointers may name one image twice, as when registerKes writes its result over the floating
  // image; the comparisons convert it once.
  a->convertType(vox::WT_FLOAT);
  if (b != a) b->convertType(vox::WT_FLOAT);
  if (c != nullptr && c != a && c != b) c->convertType(vox::WT_FLOAT);
}

bool usableMatrix(const TRX_Matrix* matrix)
{
  return matrix != nullptr && matrix->rows == 4 && matrix->cols == 4 && matrix->data != nullptr;
}

void resample(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix,
              vox::WORD_TYPE wordType, int recordType, const char* location)
{
  requireImages(floating, result, location);
  // Tested before any conversion, so a refused matrix leaves both images in the word types they
  // came with.
  if (!usableMatrix(matrix)) throw vox::Exception(location, "The matrix is not 4 x 4");
  std::cout << "Resampling started" << std::endl;
  floating->convertType(wordType);
  result->convertType(wordType);
  Work work;
  const bool made = makeRecord(work.floating, "imaFlo", *floating, recordType) &&
                    makeRecord(work.result, "imaRes", *result, recordType);
  if (!made) {
    toFloat(floating, result);
    throw vox::Exception(location, "Not enough memory for the working images");
  }
  copyVoxels(floating->data, work.floating.data, *floating);
  const int status = TRX_Reech3DTriLin4x4(&work.floating, &work.result, matrix->data);
  if (status != 1) {
    toFloat(floating, result);
    throw vox::Exception(location, "Resampling failed");
  }
  // Reached only on success: after a failed resampling the result keeps its own voxels, converted
  // but not resampled.
  copyVoxels(work.result.data, result->data, *result);
  toFloat(floating, result);
  pulseProgress();
}

}  // namespace

// Works on copies until the end: the engine matches the two unsigned short records, its voxel
// matrix is inverted, the floating record is resampled with that inverse, and only then are matrix
// and result written. Because the floating voxels are copied first, result may be the same image
// as floating.
void registerKes(vox::Kestrane* reference, vox::Kestrane* floating, vox::Kestrane* result,
                 TRX_Matrix* matrix, int highestLevel, int lowestLevel, int iterations,
                 int transformationType)
{
  requireImages(reference, floating, registerLocation);
  requireImages(result, result, registerLocation);
  if (matrix == nullptr) throw vox::Exception(registerLocation, "Null matrix argument");
  // The resampled floating image is written over the result's voxels: it
  // must have the reference's dimensions.
  if (!sameDimensions(*reference, *result))
    throw vox::Exception(registerLocation, "Arguments size mismatch");

  std::cout << "pyn" << highestLevel << std::endl;
  std::cout << "pys" << lowestLevel << std::endl;
  std::cout << "iter" << iterations << std::endl;
  TRX_BlockMatchingParameters params;
  TRX_InitBlockMatchingParameters(&params);
  // Assigned after the init call so that these values stand over whatever it sets.
  params.pyn = highestLevel;
  params.pys = lowestLevel;
  params.iterations = iterations;
  params.transformation_type = transformationType;
  params.bl_pourcent_var = 0.5;
  params.verbose = 1;
  std::cout << "Registering started" << std::endl;
  std::cout << transformationType << std::endl;

  reference->convertType(vox::WT_UNSIGNED_SHORT);
  floating->convertType(vox::WT_UNSIGNED_SHORT);
  result->convertType(vox::WT_UNSIGNED_SHORT);

  Work work;
  // Every failure below leaves the images float, as a success does, and
  // hands back no matrix.
  auto fail = [&](const char* message) {
    // The exception is returned rather than thrown, so the images are back in float before the
    // throw at the call site unwinds and Work frees its records.
    toFloat(reference, floating, result);
    return vox::Exception(registerLocation, message);
  };
  if (!makeRecord(work.reference, "imaRef", *reference, TRX_TYPE_U16) ||
      !makeRecord(work.floating, "imaFlo", *floating, TRX_TYPE_U16))
    throw fail("Not enough memory for the working images");
  copyVoxels(reference->data, work.reference.data, *reference);
  copyVoxels(floating->data, work.floating.data, *floating);

  work.transformation = transform_new_matrix();
  if (work.transformation == nullptr || _alloc_mat(&work.initial, 4, 4) != 1)
    throw fail("Not enough memory for the transformation");
  // Fills the starting matrix from the dimensions and voxel sizes of both grids, hence after both
  // records exist; the matching below takes it as its initial transformation.
  ChangeGeometry(&work.initial, work.reference.xdim, work.reference.ydim, work.reference.zdim,
                 work.reference.vx, work.reference.vy, work.reference.vz, work.floating.xdim,
                 work.floating.ydim, work.floating.zdim, work.floating.vx, work.floating.vy,
                 work.floating.vz);
  pulseProgress();
  if (Pyramidal_Block_Matching(&work.reference, &work.floating, &work.initial, work.transformation,
                               &params) != 1)
    throw fail("Registration failed");
  pulseProgress();

  // The engine's matrix leads from floating to reference, but resampling asks for each reference
  // voxel where to read in floating. If the engine moves floating by +3 voxels along x, the
  // inverse subtracts 3, and reference voxel x = 10 reads floating x = 7. A return of 4 from
  // _inverse_mat means full rank; other values are refused as singular.
  double inverse[16];
  const TRX_Matrix* voxelToVoxel = transform_get_matrix_voxel_to_voxel(work.transformation);
  if (voxelToVoxel == nullptr || voxelToVoxel->data == nullptr ||
      _inverse_mat(voxelToVoxel->data, inverse) != 4)
    throw fail("The registered matrix cannot be inverted");

  // Built on the reference's grid, whose dimensions the result was checked to share, so the copy
  // back at the end fits the result's buffer.
  if (!makeRecord(work.result, "imaRes", *reference, TRX_TYPE_U16))
    throw fail("Not enough memory for the working images");
  if (TRX_Reech3DTriLin4x4(&work.floating, &work.result, inverse) != 1)
    throw fail("Resampling failed");

  // The caller's matrix is filled only once everything has worked.
  if (!usableMatrix(matrix) && _alloc_mat(matrix, 4, 4) != 1)
    throw fail("Not enough memory for the result matrix");
  // Either the matrix was already 4 x 4 or it has just been allocated so, which gives room for all
  // 16 values.
  std::memcpy(matrix->data, inverse, sizeof inverse);
  copyVoxels(work.result.data, result->data, *result);
  toFloat(reference, floating, result);
  std::cout << "End of registering" << std::endl;
  pulseProgress();
}

void resampleKes(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix)
{
  resample(floating, result, matrix, vox::WT_UNSIGNED_SHORT, TRX_TYPE_U16, resampleLocation);
}

void resampleKesFloat(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix)
{
  resample(floating, result, matrix, vox::WT_FLOAT, TRX_TYPE_FLOAT, resampleFloatLocation);
}

void resampleKesU16(vox::Kestrane* floating, vox::Kestrane* result, const TRX_Matrix* matrix)
{
  requireImages(floating, result, resampleU16Location);
  // Direct records carry vdim 1 and int32_t dimensions, so an image with 3 components or an x size
  // of 2147483648 fails this test.
  const auto fits = [](const vox::Kestrane& image) {
    return image.vdim == 1 && image.xdim <= INT32_MAX && image.ydim <= INT32_MAX && image.zdim <= INT32_MAX;
  };
  if (!fits(*floating) || !fits(*result) || !usableMatrix(matrix)) {
    // An unusable matrix also comes here and is refused by resampleKes, with that function's
    // location in the exception.
    resampleKes(floating, result, matrix);
    result->convertType(vox::WT_UNSIGNED_SHORT);
    return;
  }
  // Both conversions precede voxelsOf, which takes the data pointer as it is at that moment.
  floating->convertType(vox::WT_UNSIGNED_SHORT);
  result->convertType(vox::WT_UNSIGNED_SHORT);
  // Records over the images' own voxels: nothing is allocated or copied,
  // and the records must not be freed.
  const auto voxelsOf = [](vox::Kestrane& image) {
    TRX_Image record{};
    record.xdim = static_cast<int32_t>(image.xdim);
    record.ydim = static_cast<int32_t>(image.ydim);
    record.zdim = static_cast<int32_t>(image.zdim);
    record.vdim = 1;
    record.type = TRX_TYPE_U16;
    record.data = image.data;
    record.vx = image.vx;
    record.vy = image.vy;
    record.vz = image.vz;
    return record;
  };
  const TRX_Image input = voxelsOf(*floating);
  TRX_Image output = voxelsOf(*result);
  if (TRX_Reech3DTriLin4x4(&input, &output, matrix->data) != 1)
    throw vox::Exception(resampleU16Location, "Resampling failed");
}

void copyKes(const vox::Kestrane* source, vox::Kestrane* destination)
{
  requireImages(source, destination, copyLocation);
  if (!sameDimensions(*source, *destination) || source->vdim != destination->vdim)
    throw vox::Exception(copyLocation, "Arguments size mismatch");
  // The copy below moves raw bytes with a length taken from source alone; equal dimensions,
  // components and word type make it fit destination. For 4 x 4 x 4 voxels of 3 unsigned short
  // components it is 2 * 3 * 64 = 384 bytes.
  if (source->wordType != destination->wordType)
    throw vox::Exception(copyLocation, "Argument type mismatch (Type_in <> type_out)");
  std::memcpy(destination->data, source->data,
              static_cast<size_t>(source->wordSize()) * source->vdim * source->voxelCount());
  destination->setVoxelSize(source->vx, source->vy, source->vz);
}

}  // namespace tarn
