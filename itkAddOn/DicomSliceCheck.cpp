/*
 * Decides whether one DICOM file may go on to the image reader, running its checks from the file's
 * structure to its header, sizes and pixel data. Each step relies on those before it, and the
 * first failure fills error and ends the check. Fields of slice set before a failure keep their
 * values, so they describe an accepted slice only when the result is true.
 */
#include "itkAddOn/DicomSliceCheck.h"

#include "itkAddOn/DicomHeader.h"
#include "itkAddOn/Jpeg2000Check.h"
#include "itkAddOn/JpegLsCheck.h"

#include <cstdint>
#include <cstdlib>

namespace lumivex
{

namespace
{

// Slices whose voxels would need more than this are refused before any
// decoder allocates for them.
constexpr uint64_t kMaxSliceBytes = uint64_t(256) << 20;

} // namespace

bool
CheckDicomSlice(const std::string &path, DicomSliceCheck &slice, std::string &error)
{
  slice.file = CheckDicomFile(path);
  const DicomFileCheck &check = slice.file;
  if (!check.accepted)
  {
    error = path + " is not a readable DICOM file: " + check.error;
    return false;
  }
  DicomHeader header;
  std::string reason;
  if (!DicomHeader::Read(path, check, header, reason))
  {
    error = path + " is not a readable DICOM file: " + reason;
    return false;
  }
  if (!header.HasPixelData())
  {
    error = path + " holds no image (no Pixel Data)";
    return false;
  }
  slice.rows = header.GetYSize();
  slice.columns = header.GetXSize();
  slice.statesOrientation = header.HasEntry(0x0020, 0x0037);
  const int rows = slice.rows, columns = slice.columns, frames = header.GetZSize();
  auto      number = [&](uint16_t element, int absent) {
    return header.HasEntry(0x0028, element) ? std::atoi(header.GetEntryValue(0x0028, element).c_str()) : absent;
  };
  // An absent element falls back to one sample and 16 bits; one that is present but holds no
  // number reads as 0 and is refused below.
  const int samples = number(0x0002, 1), bits = number(0x0100, 16);
  if (rows <= 0 || columns <= 0 || frames <= 0 || samples <= 0 || samples > 4 || bits <= 0 || bits > 64)
  {
    error = path + " gives an invalid image size";
    return false;
  }
  const uint64_t pixels = uint64_t(rows) * uint64_t(columns) * uint64_t(frames) * uint64_t(samples);
  // Single bits are packed eight to a byte, other depths rounded up to whole bytes: 12 bits take
  // 2.
  const uint64_t bytes = bits == 1 ? (pixels + 7) / 8 : pixels * ((uint64_t(bits) + 7) / 8);
  if (bytes / uint64_t(frames) > kMaxSliceBytes)
  {
    error = path + " holds an image too large to read";
    return false;
  }
  // A compressed length says nothing about the decoded size, so only native data is compared.
  if (!header.IsEncapsulated() && header.GetPixelDataLength() < bytes)
  {
    error = path + " is incomplete: its Pixel Data is shorter than its image";
    return false;
  }
  if ((IsJpeg2000TransferSyntax(check.transferSyntax) &&
       !CheckJpeg2000Frames(path, check, rows, columns, frames, samples, reason)) ||
      (IsJpegLsTransferSyntax(check.transferSyntax) &&
       !CheckJpegLsFrames(path, check, rows, columns, frames, samples, bits, reason)))
  {
    error = path + " holds a damaged image: " + reason;
    return false;
  }
  return true;
}

} // namespace lumivex
