/*
 * Compares the frame header of each JPEG-LS codestream with the size the DICOM header gives,
 * without decoding a sample. CheckJpegLsFrames has ReadFrameHeader walk each stream from
 * ReadFrameCodestreams and stops at the first mismatch. Nothing after the frame header is read, so
 * true says nothing about the scan data.
 */
#include "itkAddOn/JpegLsCheck.h"

#include <cstdint>
#include <vector>

namespace lumivex
{

namespace
{

// The frame header of a JPEG-LS codestream: the first SOF55 marker segment
// after the start of image, found by walking the marker segments.
struct FrameHeader
{
  int precision = 0, lines = 0, columns = 0, components = 0;
};

bool
ReadFrameHeader(const std::vector<uint8_t> &s, FrameHeader &out)
{
  if (s.size() < 4 || s[0] != 0xFF || s[1] != 0xD8)
    return false;
  std::size_t at = 2;
  while (at + 4 <= s.size())
  {
    if (s[at] != 0xFF)
      return false;
    const uint8_t marker = s[at + 1];
    if (marker == 0xFF)
    {
      ++at; // fill byte
      continue;
    }
    const std::size_t length = (std::size_t(s[at + 2]) << 8) | s[at + 3];
    // The length counts its own two bytes but not the marker's two: a segment at 2 with length 11
    // ends at 15.
    if (length < 2 || at + 2 + length > s.size())
      return false;
    if (marker == 0xF7)
    {
      // Two length bytes and the six read below; the test above already keeps them within the
      // stream.
      if (length < 8)
        return false;
      const uint8_t *p = &s[at + 4];
      out.precision = p[0];
      out.lines = (p[1] << 8) | p[2];
      out.columns = (p[3] << 8) | p[4];
      out.components = p[5];
      return true;
    }
    if (marker == 0xDA || marker == 0xD9)
      return false; // a scan or the end before any frame header
    at += 2 + length;
  }
  return false;
}

} // namespace

bool
IsJpegLsTransferSyntax(const std::string &uid)
{
  return uid == "1.2.840.10008.1.2.4.80" || uid == "1.2.840.10008.1.2.4.81";
}

bool
CheckJpegLsFrames(const std::string &path, const DicomFileCheck &check, int rows, int columns, int frames,
                  int samples, int bitsAllocated, std::string &error)
{
  std::vector<std::vector<uint8_t>> streams;
  if (!ReadFrameCodestreams(path, check, frames, "JPEG-LS", streams, error))
    return false;
  // Rounded up to whole bytes: 12 bits take 2.
  const int bytesAllocated = (bitsAllocated + 7) / 8;
  for (const std::vector<uint8_t> &stream : streams)
  {
    FrameHeader frame;
    if (!ReadFrameHeader(stream, frame))
    {
      error = "its JPEG-LS frame header cannot be read";
      return false;
    }
    // Precision is compared in bytes: 12 bits pass with 16 allocated, but not with 8.
    if (frame.lines != rows || frame.columns != columns || frame.components != samples ||
        frame.precision < 2 || (frame.precision + 7) / 8 > bytesAllocated)
    {
      error = "its JPEG-LS image is not of the size the header gives";
      return false;
    }
  }
  return true;
}

} // namespace lumivex
