// The one guarded read of an image file that comes from outside the
// program (a file the user chose, a name given on the command line).
//
// ITK's reader picks its image IO by content, and GDCM's IO, as packaged,
// ends the process on some damaged DICOM files; ITK's NIfTI, MetaImage and
// NRRD IOs fill the voxels a file cut short lacks with zeros without a
// word.  Every read of an outside file goes through here instead.  A file
// of our own format (Kestrane) is read in the program; any other is read
// whole in the image reader process (ImageReaderProcess.h), which opens it
// once and runs, on what it opened:
//   - a DICOM file (by content: "DICM" after the preamble, or a data set
//     that starts with group 0002 or 0008 and that no other IO takes) is
//     walked by the same structure check as the DICOM wizard's slices,
//     its header, sizes and compressed frames checked likewise, and read
//     from its copy without the zero padding after its Pixel Data; the
//     DICOM IO never sees a file the check refuses;
//   - any other file goes to the first other IO that takes it, never to
//     GDCM's; for NIfTI (.nii, .nii.gz), Analyze (.hdr/.img), MetaImage
//     (.mha, .mhd and its data file) and NRRD (.nrrd, .nhdr), compressed
//     or not, the voxel data's length (inflated, for compressed data) is
//     compared with what the header states before the read;
//   - a file of more than three dimensions gives its first volume, in the
//     geometry its header gives the first three axes;
//   - the spacing, origin and direction the IO gives the axes read are
//     finite, and the spacing greater than 0, before any voxel is read;
//   - every failure (a refusal, ITK's exceptions, std::bad_alloc and any
//     other standard exception, a reader that stops) leaves as one
//     itk::ExceptionObject whose description names the file and says why.
#ifndef LUMIVEX_ITKADDON_OUTSIDEIMAGEFILE_H
#define LUMIVEX_ITKADDON_OUTSIDEIMAGEFILE_H

#include "itkAddOn/DicomFileCheck.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageIOBase.h>

#include <functional>
#include <string>

namespace lumivex
{

// What the read learnt of the file besides its voxels.
struct OutsideImageInfo
{
  std::string format; // the image IO's class name ("NiftiImageIO", "GDCMImageIO", ...)
  // Whether the header states where the patient lies: false for a NIfTI
  // file whose qform and sform codes are both 0, an Analyze file, an NRRD
  // file without space directions and a DICOM file without Image
  // Orientation (Patient); true for other NIfTI, NRRD and DICOM files and
  // for MetaImage files.  Other formats do not say: `orientationKnown` is
  // false, and only their direction can tell.
  bool orientationKnown = false;
  bool statesOrientation = false;
  // Volumes in the file (the product of its sizes beyond the third axis);
  // only the first is read.
  unsigned long long volumes = 1;
};

// One outside file made ready for ITK's reader: checked, its IO chosen and
// its information read; outside the reader process, also read whole there,
// its IO then serving the received image.  Throws itk::ExceptionObject on
// refusal.  A padded DICOM file is read from a copy that lives as long as
// this object.
class OutsideImageFile
{
public:
  // With an IO given, that IO reads the file (its own checks then apply;
  // the length checks of the formats above still run).
  explicit OutsideImageFile(const std::string &path, itk::ImageIOBase *io = nullptr);
  OutsideImageFile(const OutsideImageFile &) = delete;
  OutsideImageFile &
  operator=(const OutsideImageFile &) = delete;

  const std::string &
  GetPath() const
  {
    return m_Path;
  }
  // The name the IO reads: the file itself or its unpadded copy.
  const std::string &
  GetReadName() const
  {
    return m_ReadName;
  }
  itk::ImageIOBase *
  GetImageIO() const
  {
    return m_IO;
  }
  const OutsideImageInfo &
  GetInfo() const
  {
    return m_Info;
  }

  // Runs work (the read itself); every exception it throws leaves as an
  // itk::ExceptionObject naming the file.
  void
  Guard(const std::function<void()> &work) const;

  // Gives a three-dimensional image read from a file of more dimensions the
  // spacing, origin and direction the file's header gives its first three
  // axes (ITK's reader may fall back to the identity there).
  void
  TakeGeometry(itk::ImageBase<3> *image) const;

  // The decoder the read runs ("JPEG", "DICOM RLE", ...), named when it
  // stops.
  const std::string &
  GetDecoder() const
  {
    return m_Decoder;
  }

private:
  // The checks, the choice of the IO and its information, in this process.
  void
  Check(const std::string &path);

  std::string              m_Path;
  std::string              m_ReadName;
  itk::ImageIOBase::Pointer m_IO;
  OutsideImageInfo         m_Info;
  UnpaddedCopies           m_Copies;
  std::string              m_Decoder;
};

// Reads the outside file into an image of TImage (the first volume of a
// file of more dimensions).  Throws itk::ExceptionObject, as above.
template <typename TImage>
typename TImage::Pointer
ReadOutsideImage(OutsideImageFile &file)
{
  typename TImage::Pointer image;
  file.Guard([&] {
    auto reader = itk::ImageFileReader<TImage>::New();
    reader->SetImageIO(file.GetImageIO());
    reader->SetFileName(file.GetReadName());
    reader->Update();
    image = reader->GetOutput();
    image->DisconnectPipeline();
  });
  if constexpr (TImage::ImageDimension == 3)
    file.TakeGeometry(image);
  return image;
}

template <typename TImage>
typename TImage::Pointer
ReadOutsideImage(const std::string &path, OutsideImageInfo *info = nullptr, itk::ImageIOBase *io = nullptr)
{
  OutsideImageFile file(path, io);
  typename TImage::Pointer image = ReadOutsideImage<TImage>(file);
  if (info)
    *info = file.GetInfo();
  return image;
}

} // namespace lumivex

#endif
