// A bounded walk over a DICOM file's structure, run before the DICOM library
// sees a file from outside.  GDCM as packaged keeps its assertions on and ends
// the process on some damaged files (a meta group whose length disagrees with
// its elements, pixel data cut short); this walk checks the preamble, the meta
// group and every element length (sequences, items and pixel-data fragments
// included) against the bytes the file holds, and refuses what does not fit.
// Zero bytes after the top level's Pixel Data end the data set (the padding
// of scanners and archives).  A refused file is not readable
// DICOM.
#ifndef LUMIVEX_ITKADDON_DICOMFILECHECK_H
#define LUMIVEX_ITKADDON_DICOMFILECHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumivex
{

struct DicomFileCheck
{
  bool        accepted = false;
  std::string error;                // why the file was refused
  bool        hasPixelData = false; // a top-level (7FE0,0010) element
  bool        encapsulated = false; // its value is a list of fragments
  uint64_t    pixelDataLength = 0;  // its length when not encapsulated
  // Where its value starts: an offset in the file or, when deflated, in the
  // inflated data set.  The elements before it were walked whole, also when
  // the check refused the file at or after its Pixel Data.
  uint64_t    pixelDataValueOffset = 0;
  bool        deflated = false;     // deflated explicit little endian data set
  uint64_t    dataSetOffset = 0;    // where the data set starts in the file
  // Where the top-level data set ends: an offset in the file or, when
  // deflated, in the inflated data set.  padded: zero bytes follow it
  // there, after the Pixel Data.
  uint64_t    dataSetEnd = 0;
  bool        padded = false;
  std::string transferSyntax;       // as written in (0002,0010), trailing pads removed
  // Offset and length of every item of encapsulated pixel data, the basic
  // offset table first.
  std::vector<std::pair<uint64_t, uint32_t>> fragments;
};

// Checks the file at path; reads its bytes in bounded windows and never more
// than the file holds.
DicomFileCheck
CheckDicomFile(const std::string &path);

// The codestreams of the encapsulated pixel data that `check` found in the
// file at path: one per fragment when there are as many fragments as frames
// (more than one), else the fragments joined as one.  False, with the
// reason, when the pixel data holds no fragment or cannot be read;
// `kind` names the codestreams in that reason ("JPEG 2000").
bool
ReadFrameCodestreams(const std::string &path, const DicomFileCheck &check, int frames, const char *kind,
                     std::vector<std::vector<uint8_t>> &streams, std::string &error);

// The bytes of the file at path as `check` (its accepted check) walked them,
// without the zero bytes that pad its data set: cut where the data set
// ends, or, for a deflated data set, inflated, cut and deflated again behind
// the same meta group.  The DICOM library reads a file whole and takes such
// padding for elements.  The copy is checked again; false, with the reason,
// when it cannot be made or the check refuses it.
bool
ReadWithoutPadding(const std::string &path, const DicomFileCheck &check, std::vector<uint8_t> &bytes,
                   std::string &error);

// The bytes a header read needs of the file at path, whose check reached a
// top-level Pixel Data (accepted, or refused at or after it): the file up to
// the Pixel Data's value, or, for a deflated data set, the meta group and
// the data set inflated that far only and deflated again.  The value and
// whatever follows it (padding, a cut) are never read, so a padded file's
// header costs what its unpadded twin's does.  False, with the reason, when
// the bytes cannot be read.
bool
ReadHeaderBytes(const std::string &path, const DicomFileCheck &check, std::vector<uint8_t> &bytes,
                std::string &error);

// The same from the bytes in memory that `check` walked.
bool
HeaderBytes(const uint8_t *data, std::size_t size, const DicomFileCheck &check, std::vector<uint8_t> &bytes,
            std::string &error);

// Copies of padded slices as ReadWithoutPadding makes them, for readers
// that take a file name only.  Each copy is an anonymous file in memory,
// named by its descriptor's path (/proc/self/fd/N): it is gone when the
// holder goes or the process ends in any way (a signal, an abort), and no
// copy of a patient's slice is ever left in a folder.
class UnpaddedCopies
{
public:
  UnpaddedCopies() = default;
  UnpaddedCopies(const UnpaddedCopies &) = delete;
  UnpaddedCopies &
  operator=(const UnpaddedCopies &) = delete;
  ~UnpaddedCopies();

  // Writes the copy of the file at path, which `check` found padded, and
  // gives its name, valid while the holder lives; false, with the reason,
  // when it cannot.
  bool
  Add(const std::string &path, const DicomFileCheck &check, std::string &copy, std::string &error);

private:
  std::vector<int> m_Descriptors;
};

// Same check over bytes in memory.
DicomFileCheck
CheckDicomBytes(const uint8_t *bytes, std::size_t size);

} // namespace lumivex

#endif
