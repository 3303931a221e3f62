// Writes 3-D images of signed 16-bit voxels as DICOM series: one file per
// slice, named <folder>/IMG_<n>.dcm with n counting on through every slice of
// every volume of one Write, each slice carrying its volume's attributes with
// its own Image Position (Patient) and Instance Number.
#ifndef LUMIVEX_ITKADDON_ITKGDCMEXPORTER_H
#define LUMIVEX_ITKADDON_ITKGDCMEXPORTER_H

#include <itkImage.h>
#include <itkMetaDataDictionary.h>
#include <itkObjectFactory.h>
#include <itkProcessObject.h>

#include <string>
#include <vector>

namespace itk
{

class GDCMExporter : public ProcessObject
{
public:
  using Self = GDCMExporter;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;
  using ImageType = Image<short, 3>;
  using SliceType = Image<short, 2>;
  using VolumeList = std::vector<ImageType::Pointer>;

  itkNewMacro(Self)
  itkTypeMacro(GDCMExporter, ProcessObject)

  // The folder that receives the slice files, without a trailing separator;
  // "." until set.
  void
  SetOutputDirectory(const std::string &folder)
  {
    m_OutputDirectory = folder;
  }
  std::string
  GetOutputDirectory() const
  {
    return m_OutputDirectory;
  }

  std::string
  GetFilePrefix() const
  {
    return m_FilePrefix;
  }

  // Appends an image to write (shared, not copied); a null image is ignored.
  void
  AddVolume(ImageType *image);

  const VolumeList &
  GetVolumes() const
  {
    return m_Volumes;
  }

  // Writes every slice of every volume.  A slice that cannot be written is
  // reported on the standard error stream, leaves a gap in the numbering and
  // the others are still written; returns the number of such slices.  Each
  // file is written under a temporary name and renamed into place, so a
  // failed slice never leaves half a file under its final name.
  unsigned int
  Write();

  // The attributes a volume's slices carry: the image's metadata dictionary
  // without the entries whose value is the import's marker for binary data
  // (a marker is not the data; written as a binary element it would become
  // garbage bytes), and without the rescale and the smallest and largest
  // stored values of the files the image was read from: the image's voxels
  // are written as they are, with slope 1 and intercept 0; and without the
  // source file's SOP Instance UID and meta group, so that every slice is
  // written under a UID of its own.
  static MetaDataDictionary
  SliceDictionary(const MetaDataDictionary &source);

  // Adds what another viewer needs to measure on the slices, from the
  // volume's own geometry, where the dictionary holds none: Pixel Spacing
  // "0028|0030" (row spacing, then column spacing), Slice Thickness
  // "0018|0050" (the slice spacing) and Image Orientation (Patient)
  // "0020|0037" (the direction's first two columns).
  static void
  AddGeometry(const ImageType *image, MetaDataDictionary &dictionary);

  // Image Position (Patient) of slice z: origin x, origin y and
  // origin z + z * spacing z, six significant digits, joined by "\".
  static std::string
  SlicePosition(const ImageType *image, unsigned int z);

protected:
  GDCMExporter();
  ~GDCMExporter() override = default;

private:
  std::string m_OutputDirectory = ".";
  std::string m_FilePrefix = "IMG";
  VolumeList  m_Volumes;
};

} // namespace itk

#endif
