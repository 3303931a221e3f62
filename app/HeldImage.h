// The image the program holds: unsigned 16-bit whole numbers, one value per
// voxel, in the database's axes.  Every outside file that enters the
// program (the database panel's import, the comparison module's reads)
// comes in through ReadHeldImage, and every image the database stores meets
// the same rule for its values.  No window here: the question before values
// are clamped is the caller's to ask.
#pragma once

#include <vtkSmartPointer.h>

#include <cstddef>
#include <functional>
#include <string>

class vtkImageData;

namespace lumivex {

// What the plain cast to the held values (fractions dropped, as the
// database has always stored them) would do to an image's values.
struct HeldValueCheck {
  bool empty = true;              // no value at all (or none but NaN)
  double lowest = 0, highest = 0;
  unsigned long long below = 0;   // voxels below 0 ...
  unsigned long long above = 0;   // ... and above 65535
  // Some values would not keep their place: they are clamped to 0 and
  // 65535 if the user agrees.  Values from -1 to 0 (exclusive) and
  // fractions above 65535 do keep their place under the cast.
  bool outside = false;
  // Different values that would all become one: refused.
  bool flattened = false;
};

// A value as held: truncated, then clamped to 0..65535 (NaN gives 0).
inline double HeldValue(double value)
{
  if (!(value > 0)) return 0;
  return value >= 65535 ? 65535 : static_cast<double>(static_cast<long long>(value));
}

template <typename T>
HeldValueCheck CheckHeldValues(const T* values, std::size_t count)
{
  HeldValueCheck check;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = static_cast<double>(values[i]);
    if (value != value) continue;  // NaN: becomes 0, as below 0
    if (check.empty) {
      check.lowest = check.highest = value;
      check.empty = false;
    } else if (value < check.lowest) {
      check.lowest = value;
    } else if (value > check.highest) {
      check.highest = value;
    }
    check.below += value < 0;
    check.above += value > 65535;
  }
  if (check.empty) return check;
  check.outside = !(check.lowest > -1.0 && check.highest < 65536.0);
  check.flattened = check.lowest < check.highest && HeldValue(check.lowest) == HeldValue(check.highest);
  return check;
}

// The one-component image's values; an image of several components, or
// already of unsigned 16-bit values, passes (its values are not cast one by
// one: several components are stored through their luminance or norm).
HeldValueCheck CheckHeldValues(vtkImageData* image);

// The question before clamping and the refusal of a flattened image, for an
// image about to be stored ("The image's values lie between ...").
std::string StoreClampQuestion(const HeldValueCheck& check);
std::string StoreRefusal(const HeldValueCheck& check);

// Asked before the values of an outside file are clamped (the text says
// which file and how many voxels); true to read it clamped.
using ClampQuestion = std::function<bool(const std::string& question)>;

// An outside file as the program holds it.
struct HeldImage {
  // Unsigned 16-bit, one component; null when the user declined the
  // clamping of its values.
  vtkSmartPointer<vtkImageData> image;
  // The file states where the patient lies: the image is in the database's
  // axes, with the origin of its first voxel; otherwise the voxels keep the
  // file's order and the acquisition orientation is the user's choice.
  bool inDatabaseAxes = false;
  // What the user is told of what was left out ("... only the first volume
  // is imported."), empty when nothing was.
  std::string note;
};

// Reads the file through the guarded read (lumivex::ReadOutsideImage) in
// its own value type, takes the first volume of a file of more dimensions
// and the first component of a file of several, brings it into the
// database's axes when it states its orientation, and turns its values into
// the held ones: values outside 0..65535 only after `ask` agrees (no `ask`
// declines), different values that would all become one refused.  Every
// refusal is an itk::ExceptionObject whose description names the file and
// says why.
HeldImage ReadHeldImage(const std::string& path, const ClampQuestion& ask);

// Writes an image the database stores: its values clamped first when asked
// (only one-component images), then cast to unsigned 16-bit and written with
// vox::Kestrane::write under `path`.  The image library's exceptions pass.
void WriteHeldImage(vtkImageData* image, const std::string& path, bool clamp);

}  // namespace lumivex
