// The DICOM attributes of one volume: an ordered list of DicomTag records,
// stored and handed out by value.
#ifndef LUMIVEX_ITKADDON_ITKDICOMTAGMANAGER_H
#define LUMIVEX_ITKADDON_ITKDICOMTAGMANAGER_H

#include "itkAddOn/DicomTag.h"

#include <itkObjectFactory.h>
#include <itkProcessObject.h>

#include <cstdint>
#include <string>
#include <vector>

namespace itk
{

class DicomTagManager : public ProcessObject
{
public:
  using Self = DicomTagManager;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;
  using TagList = std::vector<DicomTag>;

  itkNewMacro(Self)
  itkTypeMacro(DicomTagManager, ProcessObject)

  // Appends a copy of the record.
  void
  AddTag(const DicomTag &tag);

  // A copy of tag i in insertion order; an empty record when i is past the end.
  DicomTag
  GetTag(unsigned int i) const;

  // The value text of tag i; empty when i is past the end.
  std::string
  GetTagValue(unsigned int i) const;

  // Sets index to 0, then looks for the first tag of that group and element:
  // true with its position, or false with index left at 0.
  bool
  FindTag(uint16_t group, uint16_t element, unsigned int &index) const;

  TagList
  GetTagList() const;

protected:
  DicomTagManager() = default;
  ~DicomTagManager() override = default;

private:
  TagList m_TagList;
};

} // namespace itk

#endif
