/*
 * Keeps the tag records in one growing list, which AddTag extends and the lookups read by position
 * or by group and element.
 */
#include "itkAddOn/itkDicomTagManager.h"

namespace itk
{

void
DicomTagManager::AddTag(const DicomTag &tag)
{
  // Repeats are not merged: of two records with the same group and element, FindTag gives the one
  // added first.
  m_TagList.push_back(tag);
}

DicomTag
DicomTagManager::GetTag(unsigned int i) const
{
  return i < m_TagList.size() ? m_TagList[i] : DicomTag();
}

std::string
DicomTagManager::GetTagValue(unsigned int i) const
{
  return i < m_TagList.size() ? m_TagList[i].value : std::string();
}

bool
DicomTagManager::FindTag(uint16_t group, uint16_t element, unsigned int &index) const
{
  index = 0;
  for (std::size_t i = 0; i < m_TagList.size(); ++i)
  {
    if (m_TagList[i].group == group && m_TagList[i].element == element)
    {
      index = static_cast<unsigned int>(i);
      return true;
    }
  }
  return false;
}

DicomTagManager::TagList
DicomTagManager::GetTagList() const
{
  return m_TagList;
}

} // namespace itk
