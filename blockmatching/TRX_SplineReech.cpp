// Resampling of registration images through a spline displacement.
#include <cstdio>

#include "blockmatching/TRX_Spline.h"
#include "vox/RoundHalfTowardZero.h"

namespace {

template <typename T> const T *voxels(const TRX_Image *image)
{
  // The type field of the image is not consulted, so T must match the stored voxels.
  return static_cast<const T *>(image->data);
}

template <typename T> T bilinear(const TRX_Image *image, double x, double y)
{
  const int C = image->xdim, R = image->ydim;
  // The negated comparisons also catch NaN, whose conversion to int below would be undefined.
  if (!(x >= 0.0) || x > C - 1 || !(y >= 0.0) || y > R - 1) return 0;
  int i = static_cast<int>(x), j = static_cast<int>(y);
  // On the last column the lower index steps back so that i + 1 stays inside: with C = 5 and x =
  // 4.0, i becomes 3 and fx 1.0, and only column 4 is read.
  if (i >= C - 1) i = C - 2;
  if (j >= R - 1) j = R - 2;
  // Along an axis of length 1 the index becomes -1 with weight 0 on it;
  // only the neighbours of non-zero weight are read.
  const double fx = x - i, fy = y - j;
  const T *d = voxels<T>(image);
  auto at = [d, C](int c, int r) { return static_cast<double>(d[static_cast<size_t>(r) * C + c]); };
  auto row = [&](int r) {
    double v = 0.0;
    if (fx != 1.0) v += (1.0 - fx) * at(i, r);
    if (fx != 0.0) v += fx * at(i + 1, r);
    return v;
  };
  double v = 0.0;
  if (fy != 1.0) v += (1.0 - fy) * row(j);
  if (fy != 0.0) v += fy * row(j + 1);
  // The weights are non-negative and sum to 1, so the value stays within the range of the voxels
  // read and fits T.
  return static_cast<T>(RoundHalfTowardZero(v));
}

// One axis of the trilinear kernel: the lower index and the weights of the
// two neighbours, false outside [0, size - 1].
struct Axis {
  int i;
  double w[2];
};

// On false *a is left unset, so callers must test the result first. For size 1 the sole accepted
// position is x = 0, which gives i = -1 and weights 0 and 1.
bool axis(double x, int size, Axis *a)
{
  if (!(x >= 0.0) || x > size - 1) return false;
  a->i = static_cast<int>(x);
  if (a->i >= size - 1) a->i = size - 2;
  const double f = x - a->i;
  a->w[0] = 1.0 - f;
  a->w[1] = f;
  return true;
}

// Input and output of the resampling; when they are one record the result
// is built in a temporary image and copied back at the end.
class Target {
public:
  // The warp reads input neighbours after it has written other voxels, so working in place would
  // mix displaced values into later results. If the temporary cannot be allocated, target_ stays
  // null and callers must test get() before use.
  Target(const TRX_Image *input, TRX_Image *output) : output_(output)
  {
    if (input != output) {
      target_ = output;
      return;
    }
    TRX_InitImage(&temporary_, nullptr, 0, 0, 0, 0, output->type);
    if (TRX_InitAllocImage(&temporary_, nullptr, output->xdim, output->ydim, output->zdim,
                           output->vdim, output->type) != 1) {
      std::printf("Cannot allocate for temporary image\n");
      return;
    }
    // The warp loops turn target indices into real positions with these sizes, so the temporary
    // needs those of the output.
    temporary_.vx = output->vx, temporary_.vy = output->vy, temporary_.vz = output->vz;
    target_ = &temporary_;
  }
  // A separate output belongs to the caller and is left alone; only a successfully allocated
  // temporary is released.
  ~Target()
  {
    if (target_ == &temporary_) TRX_FreeImage(&temporary_);
  }
  // A copied target_ would still point at the temporary_ of the other object, and the address
  // tests in finish and the destructor would no longer hold.
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;

  TRX_Image *get() const { return target_; }
  // Must run after the last voxel is written; returning without it discards the temporary and
  // leaves the output as it was.
  int finish()
  {
    if (target_ != &temporary_) return 1;
    if (TRX_CopyImage(&temporary_, output_) != 1) {
      std::printf("cannot copy temporary image...\n");
      return -1;
    }
    return 1;
  }

private:
  TRX_Image *output_;
  TRX_Image *target_ = nullptr;
  TRX_Image temporary_{};
};

// Works backwards: each target voxel is placed in real units, displaced by the spline and looked
// up in the input. With c = 10, a target vx of 2.0, dx = 1.0 and an input vx of 1.5, column (20 +
// 1) / 1.5 = 14 is sampled.
template <typename T>
void warp2D(const TRX_Image *input, TRX_Image *target, const TRX_Spline *spline)
{
  T *out = static_cast<T *>(target->data);
  for (int c = 0; c < target->xdim; ++c)
    for (int r = 0; r < target->ydim; ++r) {
      const double px = c * target->vx, py = r * target->vy;
      double dx, dy;
      Spline_Eval2D(px, py, spline, &dx, &dy);
      out[static_cast<size_t>(r) * target->xdim + c] =
          bilinear<T>(input, (px + dx) / input->vx, (py + dy) / input->vy);
    }
}

// The first checks of both resamplings: records given, one type.
bool sameTypes(const TRX_Image *input, const TRX_Image *output)
{
  if (input == nullptr || output == nullptr) return false;
  if (input->type == output->type) return true;
  std::printf("images have different types\n");
  return false;
}

bool hasVoxels(const TRX_Image *image)
{
  return image->data != nullptr && image->vdim == 1;
}

} // namespace

extern "C" uint8_t biLinKes_u8(const TRX_Image *image, double x, double y)
{
  return bilinear<uint8_t>(image, x, y);
}

extern "C" uint16_t biLinKes_u16(const TRX_Image *image, double x, double y)
{
  return bilinear<uint16_t>(image, x, y);
}

extern "C" int16_t biLinKes_s16(const TRX_Image *image, double x, double y)
{
  return bilinear<int16_t>(image, x, y);
}

extern "C" int16_t triLinKes_s16(const TRX_Image *image, double x, double y, double z)
{
  Axis ax, ay, az;
  // The tests stop at the first axis that fails, and none of the three records is used after a
  // failure.
  if (!axis(x, image->xdim, &ax) || !axis(y, image->ydim, &ay) || !axis(z, image->zdim, &az))
    return 0;
  const int16_t *d = voxels<int16_t>(image);
  double v = 0.0;
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 2; ++a) {
        const double w = ax.w[a] * ay.w[b] * az.w[c];
        if (w == 0.0) continue; // the neighbour past an axis of length 1 is not read
        const size_t e = (static_cast<size_t>(az.i + c) * image->ydim + (ay.i + b)) *
                             static_cast<size_t>(image->xdim) +
                         static_cast<size_t>(ax.i + a);
        v += w * d[e];
      }
  return static_cast<int16_t>(RoundHalfTowardZero(v));
}

extern "C" int Reech2D_Spline(const TRX_Image *input, TRX_Image *output, const TRX_Spline *spline)
{
  std::printf("Reech2D_Spline\n");
  if (!sameTypes(input, output)) return -1;
  if (input->xdim != output->xdim || input->ydim != output->ydim || input->zdim != output->zdim) {
    std::printf("images have different sizes\n");
    return -1;
  }
  // Without control points there is no displacement, so a plain copy is enough. This comes before
  // the type test, so types the warp cannot handle are still passed to the copy.
  if (spline == nullptr || spline->n_ctrl_points == 0)
    return input == output ? 1 : TRX_CopyImage(input, output);
  const bool handled = input->type == TRX_TYPE_U8 || input->type == TRX_TYPE_U16 ||
                       input->type == TRX_TYPE_S16;
  if (!handled || input->zdim != 1 || !hasVoxels(input) || !hasVoxels(output)) {
    std::printf("such type not handled yet\n");
    return -1;
  }
  Target target(input, output);
  if (target.get() == nullptr) return -1;
  std::printf("number of pixels = %d\n", target.get()->xdim * target.get()->ydim);
  switch (input->type) {
  case TRX_TYPE_U8: warp2D<uint8_t>(input, target.get(), spline); break;
  case TRX_TYPE_U16: warp2D<uint16_t>(input, target.get(), spline); break;
  // The handled test above leaves only TRX_TYPE_S16 for this branch.
  default: warp2D<int16_t>(input, target.get(), spline); break;
  }
  return target.finish();
}

extern "C" int Reech3D_Spline(const TRX_Image *input, TRX_Image *output, const TRX_Spline *spline)
{
  std::printf("Reech3D_Spline\n");
  if (!sameTypes(input, output)) return -1;
  if (spline == nullptr || spline->n_ctrl_points == 0) {
    std::printf("HALLO");
    return input == output ? 1 : TRX_CopyImage(input, output);
  }
  if (!hasVoxels(input) || !hasVoxels(output)) return -1;
  Target target(input, output);
  if (target.get() == nullptr) return -1;
  TRX_WriteImage(input, "image_in.kes");
  TRX_Image *t = target.get();
  std::printf("number of pixels = %d\n", output->xdim * output->ydim * output->zdim);
  // Refused before any output voxel is written; the destructor of target releases the temporary if
  // there is one.
  if (t->type == TRX_TYPE_U8 || t->type == TRX_TYPE_U16) {
    std::printf(t->type == TRX_TYPE_U8 ? "triLinKes_u8 is not implemented yet.\n"
                                       : "triLinKes_u16 is not implemented yet.\n");
    return -1;
  }
  if (t->type != TRX_TYPE_S16) {
    std::printf("such type not handled yet\n");
    return -1;
  }
  int16_t *out = static_cast<int16_t *>(t->data);
  for (int x = 0; x < t->xdim; ++x)
    for (int y = 0; y < t->ydim; ++y)
      for (int z = 0; z < t->zdim; ++z) {
        const double px = x * t->vx, py = y * t->vy, pz = z * t->vz;
        double dx, dy, dz;
        Spline_Eval3D(px, py, pz, spline, &dx, &dy, &dz);
        out[(static_cast<size_t>(z) * t->ydim + y) * static_cast<size_t>(t->xdim) + x] =
            triLinKes_s16(input, (px + dx) / input->vx, (py + dy) / input->vy,
                          (pz + dz) / input->vz);
      }
  // Written before the copy back: with one record for input and output it
  // still holds the image as it came.
  TRX_WriteImage(output, "image_out.kes");
  return target.finish();
}
