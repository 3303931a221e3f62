// The checks a DICOM slice passes right before GDCM's image IO reads it,
// whichever road brought it (the DICOM wizard's volumes, a file the user
// chose): the structure walk, the header, sizes that fit in memory, native
// pixel data as long as its image, and whole compressed frames.
#ifndef LUMIVEX_ITKADDON_DICOMSLICECHECK_H
#define LUMIVEX_ITKADDON_DICOMSLICECHECK_H

#include "itkAddOn/DicomFileCheck.h"

#include <string>

namespace lumivex
{

struct DicomSliceCheck
{
  DicomFileCheck file;                // the structure walk, accepted
  int            rows = 0;
  int            columns = 0;
  bool           statesOrientation = false; // it holds Image Orientation (Patient)
};

// Checks the slice at path; false, with the reason naming the file, when
// GDCM's IO must not read it.
bool
CheckDicomSlice(const std::string &path, DicomSliceCheck &slice, std::string &error);

} // namespace lumivex

#endif
