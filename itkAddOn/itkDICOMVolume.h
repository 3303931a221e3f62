// One DICOM series as the import sees it: a name, the slice files in order,
// their header records, the attributes of the first header and, once built,
// the 3-D image of signed 16-bit voxels.
#ifndef LUMIVEX_ITKADDON_ITKDICOMVOLUME_H
#define LUMIVEX_ITKADDON_ITKDICOMVOLUME_H

#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/DicomSeries.h"
#include "itkAddOn/itkDicomTagManager.h"

#include <itkImage.h>
#include <itkObjectFactory.h>
#include <itkProcessObject.h>

#include <string>
#include <vector>

namespace itk
{

class DICOMVolume : public ProcessObject
{
public:
  using Self = DICOMVolume;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;
  using ImageType = Image<short, 3>;
  using FileNamesContainer = std::vector<std::string>;
  using HeaderList = lumivex::DicomHeaderList;
  using SizeType = std::vector<int>;
  // A slice file of this series that the scan left out, and why.
  struct LeftOutFile
  {
    std::string path;
    std::string reason;
  };

  itkNewMacro(Self)
  itkTypeMacro(DICOMVolume, ProcessObject)

  void
  SetName(const std::string &name)
  {
    m_Name = name;
  }
  std::string
  GetName() const
  {
    return m_Name;
  }

  void
  SetFileNames(const FileNamesContainer &names)
  {
    m_FileNames = names;
  }
  FileNamesContainer
  GetFileNames() const
  {
    return m_FileNames;
  }

  // The header records of the same files, in the same order.  The records
  // are shared: the list stays valid as long as this volume holds it.
  void
  SetFileList(const HeaderList &headers)
  {
    m_Headers = headers;
  }
  const HeaderList &
  GetFileList() const
  {
    return m_Headers;
  }

  DicomTagManager *
  GetTagManager() const
  {
    return m_TagManager.GetPointer();
  }

  ImageType::Pointer
  GetImage() const
  {
    return m_Image;
  }
  void
  SetImage(ImageType *image)
  {
    m_Image = image;
  }

  // Why the last UpdateImage built no image ("<slice> cannot be read: ..."),
  // empty when it built one.
  const std::string &
  GetBuildError() const
  {
    return m_BuildError;
  }

  void
  AddLeftOutFile(const LeftOutFile &file)
  {
    m_LeftOut.push_back(file);
  }
  const std::vector<LeftOutFile> &
  GetLeftOutFiles() const
  {
    return m_LeftOut;
  }

  // True when the first header's Image Type (0008,0008) names a mosaic:
  // the slices of one acquisition tiled in one image, which cannot be
  // stacked into a volume.  Build and Save refuse such a volume.
  bool
  IsMosaic() const;

  // True when the volume is left out before any slice is read, for a reason
  // DescribeProblems names: a mosaic, or slices one volume cannot place.
  bool
  IsLeftOutWhole() const;

  // What the user must be told before the volume is stored, one line each,
  // each starting with the volume's name: that it is a mosaic or a single
  // slice and will not be imported, every file the scan left out of it and
  // why, every gap in its slice positions and the empty slices that will
  // fill it, or why its slices cannot all keep their positions in one
  // volume, which leaves it out.  Empty when there is none.
  std::vector<std::string>
  DescribeProblems() const;

  // Columns and rows of the first header and the number of headers; three
  // zeros without headers.
  SizeType
  GetSize() const;

  // Adds to the tag manager every dictionary attribute the first header
  // holds with a non-empty value, in dictionary order.
  void
  FillTags();

  // Reads the slices into a new image whose metadata dictionary holds
  // exactly the tag manager's attributes, under their keys; null for fewer
  // than two files.  Every slice lies at its acquired position: positions
  // missing from the series' even steps are empty slices, and a series
  // whose slices one volume cannot place is refused.  Every file is checked
  // again right before it is read; a refused, changed or vanished file
  // gives an ExceptionObject.
  ImageType::Pointer
  Build();

  // Builds and keeps the image once; does nothing while one is held.
  void
  UpdateImage();

  // Writes the volume as one 3-D image file (a ".hdr" name gives a NIfTI-1
  // pair, ".hdr" and ".img"), through temporary names renamed into place.
  // Volumes of fewer than two files write nothing.  The image written, the
  // held one when built, keeps its voxel order and the direction its
  // slices give.
  void
  Save(const std::string &fileName);

  // Checks and reads the slice files with ITK's series reader and DICOM
  // image IO in this process: the image reader process's part of the
  // read.  `shown` names the files in refusals.
  static ImageType::Pointer
  ReadSeriesHere(const std::vector<std::string> &files, const std::vector<std::string> &shown);

protected:
  DICOMVolume();
  ~DICOMVolume() override = default;

private:
  // Reads the slice files in the image reader process (ReadSeriesHere
  // there).
  ImageType::Pointer
  ReadSeries() const;
  // ReadSeries with every slice at its acquired position: positions missing
  // from the series' grid become empty slices; a series whose slices one
  // volume cannot place (shared positions, uneven steps) is refused before
  // any file is read.
  ImageType::Pointer
  ReadPlacedSeries() const;
  // Where the headers place the files; unknown when they are not the same
  // files in the same order.
  lumivex::SlicePlacement
  Placement() const;

  std::string                     m_Name;
  ImageType::Pointer              m_Image;
  FileNamesContainer              m_FileNames;
  HeaderList                      m_Headers;
  DicomTagManager::Pointer        m_TagManager;
  std::vector<LeftOutFile>        m_LeftOut;
  std::string                     m_BuildError;
};

} // namespace itk

#endif
