// The comparison module's processing, without any window: reading an image
// file, and placing image 2 on image 1's grid (a rigid registration and a
// resampling through the matrix found) before the images are compared.
//
// The steps keep their images in the factory they are given: images 1 and
// 2 as read, image 2 registered.  Nothing is written to disk and nothing is
// reused: each registration starts afresh from the images as read.
//
//   ReadImageFile          a file as the program holds it, with the VTK image read
//   RegisterImage2         image 2 on image 1's grid, float ("Ima2Reg")
//   TakeImage2AsAligned    image 2 itself as the registered image
//   ImagesToCompare        both images as float, for the comparison page
//
// A step that fails says so in its answer and leaves the factory's images
// as they were; the window that called it shows the message.  Library
// exceptions the steps do not turn into an answer pass to the caller.
#pragma once

#include <vtkSmartPointer.h>

#include <functional>
#include <memory>
#include <string>

class tarnLesionSegmentationComparisonFactory;
class vtkImageData;
namespace vox {
class Kestrane;
}

namespace lsc {

// An image file as read: the image, and the VTK image it was read into
// (the geometry of the file), which its page shows.
struct ImageFile {
  std::unique_ptr<vox::Kestrane> Image;
  vtkSmartPointer<vtkImageData> Shown;
  // What the read left out of the file (its other volumes, the other
  // values of its voxels), for the user; empty when nothing.
  std::string Note;
};

class LesionSegmentationComparisonSteps
{
public:
  // The factory stays the caller's and outlives the steps.
  explicit LesionSegmentationComparisonSteps(tarnLesionSegmentationComparisonFactory& factory);
  LesionSegmentationComparisonSteps(const LesionSegmentationComparisonSteps&) = delete;
  LesionSegmentationComparisonSteps& operator=(const LesionSegmentationComparisonSteps&) = delete;

  // Reads a file of any format the module opens as the program holds it
  // (lumivex::ReadHeldImage: unsigned 16-bit, in the database's axes, its
  // values clamped only after `ask` agrees), printing "Reading: <file>";
  // false, with read left empty, when it cannot be read or the user
  // declined: a refusal prints "Cannot read <file>: <reason>" on standard
  // error and gives the reason, which names the file (empty when the user
  // declined).
  static bool ReadImageFile(const std::string& fileName, ImageFile& read,
                            const std::function<bool(const std::string&)>& ask = {}, std::string* reason = nullptr);

  // How RegisterImage2 ended.
  enum class Registration {
    Done,     // the registered image 2 is kept
    Failed,   // the registration failed: the reason says why
    Refused,  // no images, or the factory refused image 1's grid (it said why)
  };
  // Image 2 registered rigidly onto image 1 (on copies: the registration
  // cuts its images to whole numbers 0..65535), then image 2 itself
  // resampled through the matrix found into a float image of image 1's
  // grid, kept as the factory's registered image.  A failed registration's
  // reason is also printed on standard error.
  Registration RegisterImage2(std::string& reason);
  // Image 2 taken as registered, for images already aligned.
  void TakeImage2AsAligned();
  // The registered image 2, with it and image 1 converted to float; null
  // when there is none.
  vox::Kestrane* ImagesToCompare();

private:
  tarnLesionSegmentationComparisonFactory& m_Factory;
};

}  // namespace lsc
