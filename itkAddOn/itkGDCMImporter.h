// Turns a folder tree of DICOM files into a list of named volumes: scans the
// folder, groups the readable files into series, names each series and
// refuses series of multi-frame files.
#ifndef LUMIVEX_ITKADDON_ITKGDCMIMPORTER_H
#define LUMIVEX_ITKADDON_ITKGDCMIMPORTER_H

#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/itkDICOMVolume.h"

#include <itkObjectFactory.h>
#include <itkProcessObject.h>

#include <string>
#include <vector>

namespace itk
{

class GDCMImporter : public ProcessObject
{
public:
  using Self = GDCMImporter;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;
  using VolumeList = std::vector<DICOMVolume::Pointer>;
  using FileNamesContainer = DICOMVolume::FileNamesContainer;
  using HeaderList = lumivex::DicomHeaderList;
  using ImageType = DICOMVolume::ImageType;

  itkNewMacro(Self)
  itkTypeMacro(GDCMImporter, ProcessObject)

  virtual void
  RecursiveOn()
  {
    this->SetRecursive(true);
  }
  virtual void
  RecursiveOff()
  {
    this->SetRecursive(false);
  }
  virtual bool
  GetRecursive() const
  {
    return m_Recursive;
  }
  virtual void
  SetRecursive(bool recursive)
  {
    if (m_Recursive != recursive)
    {
      m_Recursive = recursive;
      this->Modified();
    }
  }

  void
  SetInputDirectory(const std::string &folder)
  {
    m_InputDirectory = folder;
  }
  std::string
  GetInputDirectory() const
  {
    return m_InputDirectory;
  }

  // Scans the input directory and rebuilds the volume list.
  void
  Scan();

  VolumeList
  GetDICOMVolumeList() const
  {
    return m_Volumes;
  }

  // What the last scan could not make into a volume, one line each, for
  // the user: series refused as multi-frame, and files that look like
  // DICOM but no header read accepts, whose series has no volume or cannot
  // be told.  The volumes' own losses are theirs
  // (DICOMVolume::DescribeProblems).
  const std::vector<std::string> &
  GetScanNotes() const
  {
    return m_ScanNotes;
  }

  void
  AddVolume(const std::string &name, const FileNamesContainer &fileNames, const HeaderList &headers,
            ImageType *image);

  void
  ClearVolumes()
  {
    m_Volumes.clear();
  }

  // Removes that volume (by identity) and releases its image.
  void
  RemoveVolume(DICOMVolume *volume);

  // Replaces that volume, in place, by one volume per repetition of its
  // slice positions, named with "_item_" and the repetition number.
  void
  SplitVolume(DICOMVolume *volume);

  // Builds every volume's image; a volume that fails is reported on the
  // standard error stream and the others go on.
  void
  UpdateVolumes();

  // Saves volume index under fileName; throws for an index out of range.
  void
  Save(int index, const std::string &fileName);

  // Saves every volume as directory + "/" + its name + ".hdr".
  void
  SaveAll(const std::string &directory);

  void
  ReleaseImages();

  // The grouping of a split: headers by position key (the three numbers in
  // six significant digits, joined by backslashes), in ascending key order.
  // Stops at the first header without a readable position, as reported on
  // the standard error stream.
  static std::vector<std::pair<std::string, HeaderList>>
  GroupByPosition(const HeaderList &headers);

  // The name of series k from its first header: "#k_date_modality_sequence"
  // with spaces removed and "/", "\" and ":" replaced by "_".
  static std::string
  VolumeName(const lumivex::DicomHeader &first, unsigned int k);

protected:
  GDCMImporter();
  ~GDCMImporter() override = default;

private:
  std::string m_InputDirectory;
  bool        m_Recursive = true;
  VolumeList  m_Volumes;
  std::vector<std::string> m_ScanNotes;
};

} // namespace itk

#endif
