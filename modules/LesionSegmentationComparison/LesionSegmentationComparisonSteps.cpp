/*
 * Brings two images from file to a pair that can be compared voxel by voxel. ReadImageFile only
 * fills the caller's ImageFile; the other steps work on the images held by the factory, which is
 * the state they share. The second image gets its aligned form either by registration onto the
 * first or by being taken as it is, and one of these has to come before ImagesToCompare, which
 * otherwise finds no aligned image and returns null.
 */
#include "modules/LesionSegmentationComparison/LesionSegmentationComparisonSteps.h"

#include "app/HeldImage.h"
#include "tarn/ErrorReason.h"
#include "tarn/Matrix4.h"
#include "tarn/Registration.h"
#include "tarn/SegmentationComparison.h"
#include "vox/Kestrane.h"
#include "vox/VTKImageDataToKestrane.h"

#include <itkMacro.h>

#include <vtkImageData.h>

#include <iostream>

namespace lsc {

LesionSegmentationComparisonSteps::LesionSegmentationComparisonSteps(tarnLesionSegmentationComparisonFactory& factory)
    : m_Factory(factory)
{
}

bool LesionSegmentationComparisonSteps::ReadImageFile(const std::string& fileName, ImageFile& read,
                                                      const std::function<bool(const std::string&)>& ask,
                                                      std::string* reason)
{
  // Cleared first and filled only by the final move, so a failed read leaves an empty ImageFile,
  // never half of one.
  read = ImageFile{};
  if (reason) reason->clear();
  std::string why;
  try {
    std::cout << "Reading: " << fileName << std::endl;
    // The read of the database panel's import: a damaged DICOM file or a
    // file cut short is refused with its reason, never handed to a reader
    // that would stop the program, and the image comes in the database's
    // axes, so that two files of one head lie alike whatever their order.
    lumivex::HeldImage held = lumivex::ReadHeldImage(fileName, ask);
    // No image and no exception: false is returned with the reason still empty, unlike a read that
    // threw.
    if (!held.image) return false;
    if (!held.note.empty()) std::cout << held.note << std::endl;
    ImageFile result;
    result.Note = held.note;
    result.Shown = held.image;
    tarn::VTKImageDataToKestrane convert;
    convert.SetInput(result.Shown);
    convert.Update();
    // The converter's image borrows the shown voxels: the factory takes a
    // copy of it.
    result.Image.reset(convert.GetOutput());
    read = std::move(result);
    return true;
  } catch (const itk::ExceptionObject& error) {
    // ITK's exception derives from std::exception, so this handler must stay ahead of the general
    // one.
    why = error.GetDescription();
  } catch (const std::exception& error) {
    why = tarn::errorReason(error);
  }
  std::cerr << "Cannot read " << fileName << ": " << why << std::endl;
  if (reason) *reason = why;
  return false;
}

LesionSegmentationComparisonSteps::Registration LesionSegmentationComparisonSteps::RegisterImage2(
    std::string& reason)
{
  // Refused leaves the reason empty; only Failed fills it.
  reason.clear();
  vox::Kestrane* image1 = m_Factory.Ima1Ori();
  vox::Kestrane* image2 = m_Factory.Ima2Ori();
  if (!image1 || !image2) return Registration::Refused;
  tarn::Matrix4 matrix;
  try {
    // The registration gets its own objects, and a throw here returns before the factory is asked
    // for a registered image.
    vox::Kestrane reference(*image1), floating(*image2);
    vox::Kestrane scratch(image1->xdim, image1->ydim, image1->zdim, vox::WT_FLOAT, 1, VM_INTERLACED, image1->vx,
                          image1->vy, image1->vz);
    tarn::registerKes(&reference, &floating, &scratch, matrix.get(), 5, 0, 7, 1);
  } catch (const std::exception& error) {
    reason = tarn::errorReason(error);
    std::cerr << reason << std::endl;
    return Registration::Failed;
  }
  // The result takes the grid of image 1: if that is 256x256x180, so is the registered image,
  // whatever the size of image 2.
  vox::Kestrane* registered =
      m_Factory.CreateIma2Reg(static_cast<uint16_t>(image1->xdim), static_cast<uint16_t>(image1->ydim),
                              static_cast<uint16_t>(image1->zdim), vox::WT_FLOAT, 1, VM_INTERLACED, image1->vx,
                              image1->vy, image1->vz);
  if (!registered) return Registration::Refused;
  vox::Kestrane floating(*image2);
  tarn::resampleKesFloat(&floating, registered, matrix.get());
  return Registration::Done;
}

void LesionSegmentationComparisonSteps::TakeImage2AsAligned()
{
  if (vox::Kestrane* image2 = m_Factory.Ima2Ori()) m_Factory.SetIma2Reg(*image2);
}

vox::Kestrane* LesionSegmentationComparisonSteps::ImagesToCompare()
{
  vox::Kestrane* registered = m_Factory.Ima2Reg();
  if (!registered) return nullptr;
  // Both conversions act on the factory's own images, so their earlier voxel type is gone
  // afterwards.
  registered->convertType(vox::WT_FLOAT);
  if (vox::Kestrane* image1 = m_Factory.Ima1Ori()) image1->convertType(vox::WT_FLOAT);
  return registered;
}

}  // namespace lsc
