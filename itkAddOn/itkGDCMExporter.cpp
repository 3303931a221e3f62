#include "itkAddOn/itkGDCMExporter.h"

#include "itkAddOn/DicomHeader.h"

#include <gdcmTrace.h>
#include <itkCastImageFilter.h>
#include <itkExtractImageFilter.h>
#include <itkGDCMImageIO.h>
#include <itkGDCMImageIOFactory.h>
#include <itkImageFileWriter.h>
#include <itkMetaDataObject.h>
#include <itkObjectFactoryBase.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <iostream>
#include <locale>
#include <sstream>

#include <unistd.h>

namespace
{

// GDCM warns twice per slice that a header made from an image without DICOM
// attributes has no modality and no photometric interpretation, and then
// fills in both itself.  Those warnings would bury the real messages of an
// export in the log window; errors stay on.
class QuietGdcmWarnings
{
public:
  QuietGdcmWarnings()
    : m_Was(gdcm::Trace::GetWarningFlag())
  {
    gdcm::Trace::WarningOff();
  }
  ~QuietGdcmWarnings() { gdcm::Trace::SetWarning(m_Was); }
  QuietGdcmWarnings(const QuietGdcmWarnings &) = delete;
  QuietGdcmWarnings &
  operator=(const QuietGdcmWarnings &) = delete;

private:
  bool m_Was;
};

} // namespace

namespace itk
{

GDCMExporter::GDCMExporter()
{
  ObjectFactoryBase::RegisterFactory(GDCMImageIOFactory::New());
}

void
GDCMExporter::AddVolume(ImageType *image)
{
  if (image != nullptr)
    m_Volumes.emplace_back(image);
}

MetaDataDictionary
GDCMExporter::SliceDictionary(const MetaDataDictionary &source)
{
  // How the import's files stored their pixels.  The image holds its voxels
  // in output units already (the reader applied the rescale); given the old
  // slope and intercept, the image IO would encode the voxels back through
  // them and round away every value they cannot express.  Without them the
  // slices are written with slope 1 and intercept 0, exact for every voxel.
  static const char *const storedPixelKeys[] = { "0028|0106", "0028|0107", "0028|1052", "0028|1053" };
  MetaDataDictionary copy;
  for (const std::string &key : source.GetKeys())
  {
    if (std::find(std::begin(storedPixelKeys), std::end(storedPixelKeys), key) != std::end(storedPixelKeys))
      continue;
    // Each slice is an instance of its own: without the source file's SOP
    // Instance UID and meta group the image IO gives every slice a fresh
    // UID and a meta group that matches it.
    if (key == "0008|0018" || key.compare(0, 5, "0002|") == 0)
      continue;
    std::string value;
    if (ExposeMetaData<std::string>(source, key, value) && value == lumivex::DicomHeader::BinaryValue)
      continue;
    copy.Set(key, const_cast<MetaDataObjectBase *>(source.Get(key)));
  }
  return copy;
}

namespace
{

// Numbers as the positions are written: default stream formatting in the C
// locale, joined by "\".
std::string
JoinNumbers(std::initializer_list<double> values)
{
  std::ostringstream text;
  text.imbue(std::locale::classic());
  const char *separator = "";
  for (double v : values)
  {
    text << separator << v;
    separator = "\\";
  }
  return text.str();
}

} // namespace

void
GDCMExporter::AddGeometry(const ImageType *image, MetaDataDictionary &dictionary)
{
  const ImageType::SpacingType   spacing = image->GetSpacing();
  const ImageType::DirectionType direction = image->GetDirection();
  // "+ 0.0" writes a negative zero of a flipped axis as 0.
  const auto                                 axis = [&](int r, int c) { return direction[r][c] + 0.0; };
  const std::pair<const char *, std::string> entries[] = {
    { "0028|0030", JoinNumbers({ spacing[1], spacing[0] }) },
    { "0018|0050", JoinNumbers({ spacing[2] }) },
    { "0020|0037", JoinNumbers({ axis(0, 0), axis(1, 0), axis(2, 0), axis(0, 1), axis(1, 1), axis(2, 1) }) },
  };
  for (const auto &entry : entries)
    if (!dictionary.HasKey(entry.first))
      EncapsulateMetaData<std::string>(dictionary, entry.first, entry.second);
}

std::string
GDCMExporter::SlicePosition(const ImageType *image, unsigned int z)
{
  const ImageType::PointType   origin = image->GetOrigin();
  const ImageType::SpacingType spacing = image->GetSpacing();
  return JoinNumbers({ origin[0], origin[1], origin[2] + z * spacing[2] });
}

unsigned int
GDCMExporter::Write()
{
  using CastType = CastImageFilter<ImageType, ImageType>;
  using ExtractType = ExtractImageFilter<ImageType, SliceType>;
  using WriterType = ImageFileWriter<SliceType>;

  unsigned int failed = 0;
  unsigned int counter = 1;
  for (const ImageType::Pointer &input : m_Volumes)
  {
    // A copy of the volume with the same geometry, so that the slices are
    // cut from an up-to-date buffer whatever produced the input.
    CastType::Pointer cast = CastType::New();
    cast->InPlaceOff();
    cast->SetInput(input);
    cast->Update();
    ImageType::Pointer volume = cast->GetOutput();

    const ImageType::SizeType size = volume->GetLargestPossibleRegion().GetSize();
    const ImageType::IndexType start = volume->GetLargestPossibleRegion().GetIndex();
    // One image IO per volume: its slices share one Study and one Series
    // Instance UID.
    GDCMImageIO::Pointer io = GDCMImageIO::New();
    MetaDataDictionary   dictionary = SliceDictionary(input->GetMetaDataDictionary());
    AddGeometry(volume, dictionary);

    for (unsigned int z = 0; z < size[2]; ++z)
    {
      EncapsulateMetaData<std::string>(dictionary, "0020|0032", SlicePosition(volume, z));
      EncapsulateMetaData<std::string>(dictionary, "0020|0013", std::to_string(z + 1));

      const std::string name = m_FilePrefix + "_" + std::to_string(counter++) + ".dcm";
      const std::string fileName = m_OutputDirectory + "/" + name;
      // Ends in ".dcm" like the final name, so the image IO takes it.
      const std::string temporary = m_OutputDirectory + "/.tmp-" + std::to_string(::getpid()) + "-" + name;
      try
      {
        ExtractType::Pointer extract = ExtractType::New();
        // The slice's own direction is not written (the position comes
        // from origin and spacing alone), and a sagittal or coronal
        // volume's submatrix cannot be inverted: collapse to the identity.
        extract->SetDirectionCollapseToIdentity();
        // One slice is a small copy: handing it to the thread pool costs
        // more than it saves.
        extract->SetNumberOfWorkUnits(1);
        ImageType::RegionType region;
        region.SetIndex({ { start[0], start[1], start[2] + static_cast<IndexValueType>(z) } });
        region.SetSize({ { size[0], size[1], 0 } });
        extract->SetExtractionRegion(region);
        extract->SetInput(volume);
        extract->Update();
        SliceType::Pointer slice = extract->GetOutput();
        slice->SetMetaDataDictionary(dictionary);

        WriterType::Pointer writer = WriterType::New();
        writer->SetImageIO(io);
        writer->SetFileName(temporary);
        writer->SetInput(slice);
        {
          QuietGdcmWarnings quiet;
          writer->Update();
        }
        if (std::rename(temporary.c_str(), fileName.c_str()) != 0)
          throw ExceptionObject(__FILE__, __LINE__, "Cannot rename " + temporary + " to " + fileName, "Unknown");
      }
      catch (ExceptionObject &e)
      {
        std::remove(temporary.c_str());
        std::cerr << "Exception thrown while writing the file " << std::endl << e << std::endl;
        ++failed;
      }
    }
  }
  return failed;
}

} // namespace itk
