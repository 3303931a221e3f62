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
//     (.mha, .mhd and its data file), NRRD (.nrrd, .nhdr), GIPL and legacy
//     VTK, compressed or not, in binary or as text, the voxel data's length
//     (inflated, for compressed data; in numbers, for text) is compared
//     with what the header states before the read;
//   - a file of more than three dimensions gives its first volume, in the
//     geometry its header gives the first three axes, and a file of several
//     values per voxel gives an image of one value per voxel the first;
//   - JPEG, TIFF and BMP files are walked whole before the read: a file
//     cut short, which their IOs fill with grey or with what memory held,
//     is refused;
//   - the spacing, origin and direction the IO gives the axes read are
//     finite, and the spacing greater than 0, before any voxel is read;
//   - every failure (a refusal, ITK's exceptions, std::bad_alloc and any
//     other standard exception, a reader that stops) leaves as one
//     itk::ExceptionObject whose description names the file and says why.
#ifndef LUMIVEX_ITKADDON_OUTSIDEIMAGEFILE_H
#define LUMIVEX_ITKADDON_OUTSIDEIMAGEFILE_H

#include "itkAddOn/DicomFileCheck.h"
#include "itkAddOn/ImageReaderProcess.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageIOBase.h>
#include <itkVectorImage.h>

#include <array>
#include <functional>
#include <string>
#include <type_traits>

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
  // Values per voxel in the file (colour, or an axis of a list the IO
  // makes components of); an image of one value per voxel gets the first.
  // After the read, 1 for a file whose values are equal in every voxel
  // (grey stored as colour).
  unsigned components = 1;
};

// Whether the reader's check put the voxels in place (below).
enum class VoxelsInPlace
{
  No,
  AsThisMachine,
  OtherByteOrder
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

  // The voxel sizes a NIfTI file's sform gives the axes whose own voxel
  // size is 0 (0 where the file's own holds).
  const std::array<double, 3> &
  GetSformVoxelSizes() const
  {
    return m_SformVoxelSizes;
  }

  // The read found every voxel's values equal: the file holds one value
  // per voxel, whatever its IO says.
  void
  SetValuesEqual()
  {
    m_Info.components = 1;
  }

  // Runs work (the read itself); every exception it throws leaves as an
  // itk::ExceptionObject naming the file.
  void
  Guard(const std::function<void()> &work) const;

  // Gives a three-dimensional image read from a file of more dimensions the
  // spacing, origin and direction the file's header gives its first three
  // axes (ITK's reader may fall back to the identity there), and an image
  // of a NIfTI file whose voxel sizes are 0 those its sform states (ITK's
  // IO takes 1 mm).
  void
  TakeGeometry(itk::ImageBase<3> *image) const;

  // The decoder the read runs ("JPEG", "DICOM RLE", ...), named when it
  // stops.
  const std::string &
  GetDecoder() const
  {
    return m_Decoder;
  }

  // In the reader process: the check, inflating the voxel data, put the
  // first volume in place for the reader to send (see
  // ImageReaderProcess.h), and the IO need not read it again.
  VoxelsInPlace
  GetVoxelsInPlace() const
  {
    return m_VoxelsInPlace;
  }

private:
  void
  TakeGeometryOfFirstAxes(itk::ImageBase<3> *image) const;
  // The checks, the choice of the IO and its information, in this process.
  void
  Check(const std::string &path);

  std::string              m_Path;
  std::string              m_ReadName;
  itk::ImageIOBase::Pointer m_IO;
  OutsideImageInfo         m_Info;
  UnpaddedCopies           m_Copies;
  std::array<double, 3>    m_SformVoxelSizes{}; // 0: the IO's voxel size holds
  std::string              m_Decoder;
  VoxelsInPlace            m_VoxelsInPlace = VoxelsInPlace::No;
};

// Reads the outside file into an image of TImage (the first volume of a
// file of more dimensions).  Throws itk::ExceptionObject, as above.
template <typename TImage>
typename TImage::Pointer
ReadImageFile(OutsideImageFile &file)
{
  // The voxels a reader process sent, as they are, are the image's own.
  if (const auto *received = dynamic_cast<const ReceivedImageIO *>(file.GetImageIO()))
    if (typename TImage::Pointer image = AdoptReceivedImage<TImage>(*received))
      return image;
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetImageIO(file.GetImageIO());
  reader->SetFileName(file.GetReadName());
  reader->Update();
  typename TImage::Pointer image = reader->GetOutput();
  image->DisconnectPipeline();
  return image;
}

// An image of one value per voxel from a file of several: the first value
// of each voxel, as the file holds it (ITK's reader would blend them).
// Tells the file when all values of every voxel are equal.
template <typename TImage>
typename TImage::Pointer
ReadFirstComponent(OutsideImageFile &file)
{
  using Pixel = typename TImage::PixelType;
  using VectorImage = itk::VectorImage<Pixel, TImage::ImageDimension>;
  typename VectorImage::Pointer all = ReadImageFile<VectorImage>(file);
  auto image = TImage::New();
  image->CopyInformation(all);
  image->SetRegions(all->GetLargestPossibleRegion());
  image->Allocate();
  const std::size_t count = all->GetLargestPossibleRegion().GetNumberOfPixels();
  const unsigned    stride = all->GetNumberOfComponentsPerPixel();
  const Pixel      *from = all->GetBufferPointer();
  Pixel            *to = image->GetBufferPointer();
  bool equal = true;
  for (std::size_t i = 0; i < count; ++i)
  {
    to[i] = from[i * stride];
    for (unsigned c = 1; c < stride && equal; ++c)
      equal = from[i * stride + c] == to[i];
  }
  if (equal)
    file.SetValuesEqual();
  return image;
}

template <typename TImage>
typename TImage::Pointer
ReadOutsideImage(OutsideImageFile &file)
{
  typename TImage::Pointer image;
  file.Guard([&] {
    if constexpr (std::is_arithmetic_v<typename TImage::PixelType>)
      if (file.GetInfo().components > 1)
      {
        image = ReadFirstComponent<TImage>(file);
        return;
      }
    image = ReadImageFile<TImage>(file);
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
