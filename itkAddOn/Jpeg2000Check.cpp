/*
 * Decodes each JPEG 2000 frame of a DICOM file in full with OpenJPEG and keeps only the verdict
 * and the reason for a refusal. CheckJpeg2000Frames gets the codestreams from ReadFrameCodestreams
 * and hands them in turn to DecodeOne, stopping at the first that fails. DecodeOne lets the
 * library read from memory through three callbacks, which share one Memory cursor that must
 * outlive the stream.
 */
#include "itkAddOn/Jpeg2000Check.h"

// The system library's header by its folder: ITK ships an older one of the
// same name.
#include <openjpeg-2.5/openjpeg.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace lumivex
{

namespace
{

struct Memory
{
  // Borrowed from the caller's vector. The callbacks keep pos at or below size, so size - pos
  // never wraps.
  const uint8_t *data = nullptr;
  std::size_t    size = 0;
  std::size_t    pos = 0;
};

OPJ_SIZE_T
ReadMemory(void *buffer, OPJ_SIZE_T n, void *user)
{
  auto *m = static_cast<Memory *>(user);
  // OpenJPEG takes -1, not 0, as the end of the data. A read that is only partly covered returns
  // the shorter count.
  if (m->pos >= m->size)
    return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t count = std::min<std::size_t>(n, m->size - m->pos);
  std::memcpy(buffer, m->data + m->pos, count);
  m->pos += count;
  return count;
}

OPJ_OFF_T
SkipMemory(OPJ_OFF_T n, void *user)
{
  // The move is cut at either end and the distance really moved is returned: at pos 90 of 100, a
  // skip of 20 gives 10; at pos 5, a skip of -8 gives -5.
  auto *m = static_cast<Memory *>(user);
  if (n < 0)
    n = -static_cast<OPJ_OFF_T>(std::min<std::size_t>(static_cast<std::size_t>(-n), m->pos));
  else
    n = static_cast<OPJ_OFF_T>(std::min<std::size_t>(static_cast<std::size_t>(n), m->size - m->pos));
  m->pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(m->pos) + n);
  return n;
}

OPJ_BOOL
SeekMemory(OPJ_OFF_T n, void *user)
{
  auto *m = static_cast<Memory *>(user);
  // A seek to size itself is allowed: the next read then reports the end.
  if (n < 0 || static_cast<uint64_t>(n) > m->size)
    return OPJ_FALSE;
  m->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}

void
Quiet(const char *, void *)
{}

// One codestream (raw J2K, or a JP2 file) decoded in full.
bool
DecodeOne(const std::vector<uint8_t> &bytes, int rows, int columns, int samples, std::string &error)
{
  static const uint8_t jp2Signature[] = { 0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20 };
  // The length is tested first, so that a stream shorter than the signature is not read past its
  // end.
  const bool isJp2 = bytes.size() >= sizeof jp2Signature && std::equal(jp2Signature, jp2Signature + 8, bytes.begin());
  Memory     memory{ bytes.data(), bytes.size(), 0 };
  opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_codec_t  *codec = opj_create_decompress(isJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_image_t  *image = nullptr;
  bool          ok = stream && codec;
  if (ok)
  {
    opj_stream_set_user_data(stream, &memory, nullptr);
    // OpenJPEG cannot ask the callbacks how much data there is, so it is told here.
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_stream_set_read_function(stream, ReadMemory);
    opj_stream_set_skip_function(stream, SkipMemory);
    opj_stream_set_seek_function(stream, SeekMemory);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    ok = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) && image;
    if (!ok)
      error = "its JPEG 2000 header cannot be read";
  }
  if (ok)
  {
    // The size is checked before the decode allocates for it.
    const bool sizeMatches = image->x1 > image->x0 && image->y1 > image->y0 &&
                             image->x1 - image->x0 == static_cast<OPJ_UINT32>(columns) &&
                             image->y1 - image->y0 == static_cast<OPJ_UINT32>(rows) &&
                             image->numcomps == static_cast<OPJ_UINT32>(samples);
    // The corners are unsigned, hence the order tests before the subtractions: x0 = 5 and x1 = 3
    // would wrap to 4294967294. An image from x0 = 10 to x1 = 522 has 512 columns.
    if (!sizeMatches)
    {
      ok = false;
      error = "its JPEG 2000 image is not of the size the header gives";
    }
  }
  // A size refused above skips the decode and keeps its own reason.
  if (ok && !(opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)))
  {
    ok = false;
    error = "its JPEG 2000 image cannot be decoded";
  }
  // Every outcome passes through here, so whatever was created is freed once, after a failed
  // header too.
  if (image)
    opj_image_destroy(image);
  if (codec)
    opj_destroy_codec(codec);
  if (stream)
    opj_stream_destroy(stream);
  return ok;
}

} // namespace

bool
IsJpeg2000TransferSyntax(const std::string &uid)
{
  return uid == "1.2.840.10008.1.2.4.90" || uid == "1.2.840.10008.1.2.4.91";
}

bool
CheckJpeg2000Frames(const std::string &path, const DicomFileCheck &check, int rows, int columns, int frames,
                    int samples, std::string &error)
{
  std::vector<std::vector<uint8_t>> streams;
  if (!ReadFrameCodestreams(path, check, frames, "JPEG 2000", streams, error))
    return false;
  for (const std::vector<uint8_t> &stream : streams)
    if (!DecodeOne(stream, rows, columns, samples, error))
      return false;
  return true;
}

} // namespace lumivex
