// Builders of small image files for the format tests, and the pixel
// formulas of the fixtures that tests/data/make_fixtures.py writes with an
// independent writer.
#ifndef LUMIVEX_IMAGEFILE_TESTS_FORMATFIXTURES_H
#define LUMIVEX_IMAGEFILE_TESTS_FORMATFIXTURES_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageFileTesting.h"

namespace format_fixtures {

// ---- Pixel formulas of make_fixtures.py ---------------------------------
inline uint8_t grey(int x, int y) { return static_cast<uint8_t>((x * 37 + y * 11) & 255); }
inline std::array<uint8_t, 3> rgb(int x, int y) {
  return {grey(x, y), static_cast<uint8_t>((x * 5 + 200) & 255), static_cast<uint8_t>((y * 60 + 7) & 255)};
}
inline uint16_t grey16(int x, int y) { return static_cast<uint16_t>(x * 1000 + y * 7 + 300); }
inline std::array<uint8_t, 3> indexColour(int x, int y) {
  int i = (x + 2 * y) % 8;
  return {static_cast<uint8_t>((i * 30) & 255), static_cast<uint8_t>((255 - i * 30) & 255),
          static_cast<uint8_t>((i * 7) & 255)};
}

inline std::string dataFile(const std::string &name) { return std::string(LUMIVEX_TEST_DATA_DIR) + "/" + name; }

inline std::string writeScratchFile(const std::string &name, const std::string &content) {
  std::string path = imagefile_testing::scratch(name);
  imagefile_testing::writeBytes(path, content);
  return path;
}

// A header and data pair in the scratch folder; returns the header's path.
inline std::string writePair(const std::string &base, const char *headerEnding, const std::string &header,
                             const char *dataEnding, const std::string &data) {
  writeScratchFile(base + dataEnding, data);
  return writeScratchFile(base + headerEnding, header);
}

// Reads a whole file through the entry point and the data reader, which
// must succeed when the header did.
inline imagefile_testing::ImagePtr readComplete(const std::string &path, int *error) {
  int data = 0;
  imagefile_testing::ImagePtr image = imagefile_testing::readWhole(path, error, &data);
  if (image) {
    EXPECT_EQ(data, 1) << path;
  }
  return image;
}

// ---- Byte fields -----------------------------------------------------------
inline std::string le16(unsigned v) { return {char(v & 255), char((v >> 8) & 255)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(unsigned v) { return {char((v >> 8) & 255), char(v & 255)}; }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A bitmap with a 40-byte information header; rows given bottom-up as stored
// (each padded here to 4 bytes).
inline std::string bmpFile(int bitsPerPixel, int32_t width, int32_t height, const std::vector<std::string> &rows,
                           const std::string &palette = "", uint32_t compression = 0) {
  std::string pixels;
  size_t rowSize = (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
  for (std::string row : rows) {
    row.resize(rowSize, '\0');
    pixels += row;
  }
  uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
  std::string info = le32(40) + le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(height)) + le16(1) +
                     le16(bitsPerPixel) + le32(compression) + le32(static_cast<uint32_t>(pixels.size())) +
                     le32(2835) + le32(2835) + le32(0) + le32(0);
  return "BM" + le32(offset + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(offset) + info + palette + pixels;
}

// An SGI image header of 512 bytes.
inline std::string sgiHeader(int storage, int bytesPerChannel, int x, int y, int z) {
  std::string h = be16(474) + bytes({storage, bytesPerChannel}) + be16(3) + be16(x) + be16(y) + be16(z);
  h.resize(512, '\0');
  return h;
}

// Run-length encoded SGI file: rows[c][y] are the encoded bytes of row y
// (bottom-up) of channel c.
inline std::string sgiRleFile(int x, const std::vector<std::vector<std::string>> &rows) {
  int z = static_cast<int>(rows.size()), y = static_cast<int>(rows[0].size());
  std::string starts, lengths, body;
  uint32_t base = 512 + 8 * static_cast<uint32_t>(y * z);
  for (const auto &channel : rows) {
    for (const std::string &row : channel) {
      starts += be32(base + static_cast<uint32_t>(body.size()));
      lengths += be32(static_cast<uint32_t>(row.size()));
      body += row;
    }
  }
  return sgiHeader(1, 1, x, y, z) + starts + lengths + body;
}

// A literal run of the given bytes followed by the end of the row.
inline std::string sgiLiteralRow(const std::string &values) {
  return bytes({0x80 | static_cast<int>(values.size())}) + values + bytes({0});
}

// A GIF of one image: screen descriptor with optional global table (entries
// as r, g, b triples), image descriptor, LZW code size and raster bytes.
inline std::string gifFile(const char *version, int width, int height, const std::string &globalTable,
                           int tableBits, int codeSize, const std::string &raster, int imageFlags = 0,
                           int aspect = 0) {
  int flags = globalTable.empty() ? 0 : 0x80 | (tableBits - 1);
  std::string s = std::string(version) + le16(width) + le16(height) + bytes({flags, 0, aspect}) + globalTable;
  s += "," + le16(0) + le16(0) + le16(width) + le16(height) + bytes({imageFlags, codeSize});
  for (size_t at = 0; at < raster.size(); at += 255) {
    std::string block = raster.substr(at, 255);
    s += bytes({static_cast<int>(block.size())}) + block;
  }
  return s + bytes({0}) + ";";
}

// Packs codes of the given bit lengths least significant bit first.
inline std::string lzwCodes(const std::vector<std::pair<int, int>> &codes) {
  std::string out;
  uint32_t accumulator = 0;
  int bits = 0;
  for (auto [code, length] : codes) {
    accumulator |= static_cast<uint32_t>(code) << bits;
    bits += length;
    while (bits >= 8) {
      out.push_back(static_cast<char>(accumulator & 255));
      accumulator >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<char>(accumulator & 255));
  return out;
}

// Runs /usr/bin/python3 with a script; false when python3 or Pillow is
// missing.  Its standard output goes to *output.
inline bool runPython(const std::string &script, std::string *output) {
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) return false;
  std::string path = imagefile_testing::scratch("check.py");
  imagefile_testing::writeBytes(path, script);
  FILE *pipe = popen(("/usr/bin/python3 '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t n;
  output->clear();
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  return pclose(pipe) == 0;
}

}  // namespace format_fixtures

#endif
