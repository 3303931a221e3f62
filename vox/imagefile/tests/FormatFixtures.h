// Builders of small image files for the format tests, and the pixel
// formulas of the fixtures that tests/data/make_fixtures.py writes with an
// independent writer.
#ifndef LUMIVEX_IMAGEFILE_TESTS_FORMATFIXTURES_H
#define LUMIVEX_IMAGEFILE_TESTS_FORMATFIXTURES_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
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

// A bitmap with a Windows information header of any of its sizes: 40 bytes,
// 108 (V4) or 124 (V5).  V4 and V5 carry colour masks and the colour-space
// type as real writers fill them; extra bytes (a colour profile, pointed to
// by a V5 header) may lie between palette and pixels.
struct BmpLayout {
  BmpLayout(uint32_t headerSize = 40, uint32_t coloursUsed = 0, std::string afterPalette = "",
            uint32_t compression = 0)
      : headerSize(headerSize), coloursUsed(coloursUsed), afterPalette(std::move(afterPalette)),
        compression(compression) {}
  uint32_t headerSize;
  uint32_t coloursUsed;
  std::string afterPalette;
  uint32_t compression;
};

inline std::string bmpFileWithLayout(const BmpLayout &layout, int bitsPerPixel, int32_t width, int32_t height,
                                     const std::vector<std::string> &rows, const std::string &palette = "") {
  std::string pixels;
  size_t rowSize = (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
  for (std::string row : rows) {
    row.resize(rowSize, '\0');
    pixels += row;
  }
  std::string info = le32(layout.headerSize) + le32(static_cast<uint32_t>(width)) +
                     le32(static_cast<uint32_t>(height)) + le16(1) + le16(bitsPerPixel) + le32(layout.compression) +
                     le32(static_cast<uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(layout.coloursUsed) +
                     le32(0);
  if (layout.headerSize >= 108) {
    const bool profile = !layout.afterPalette.empty();
    info += le32(0x00FF0000) + le32(0x0000FF00) + le32(0x000000FF) + le32(0xFF000000);  // masks
    info += le32(profile ? 0x4D424544 : 0x73524742);  // 'MBED' or 'sRGB'
    info += std::string(36 + 12, '\0');                // end points, gamma
    if (layout.headerSize >= 124)
      info += le32(4) + le32(profile ? layout.headerSize + static_cast<uint32_t>(palette.size()) : 0) +
              le32(static_cast<uint32_t>(layout.afterPalette.size())) + le32(0);
  }
  info.resize(layout.headerSize, '\0');
  uint32_t offset = 14 + layout.headerSize + static_cast<uint32_t>(palette.size() + layout.afterPalette.size());
  return "BM" + le32(offset + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(offset) + info + palette +
         layout.afterPalette + pixels;
}

// A bitmap with a 40-byte information header; rows given bottom-up as stored
// (each padded here to 4 bytes).
inline std::string bmpFile(int bitsPerPixel, int32_t width, int32_t height, const std::vector<std::string> &rows,
                           const std::string &palette = "", uint32_t compression = 0) {
  return bmpFileWithLayout({40, 0, "", compression}, bitsPerPixel, width, height, rows, palette);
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

// Raster data of a GIF whose encoder never sends a clear code after the
// first: once its 4096-entry table is full it goes on with 12-bit codes of
// the entries it holds, as the format allows.
inline std::string lzwWithoutClear(const std::vector<uint8_t> &indices, int codeSize) {
  const int clear = 1 << codeSize, end = clear + 1;
  std::map<std::pair<int, int>, int> table;  // (prefix code, index) -> code
  std::vector<std::pair<int, int>> codes{{clear, codeSize + 1}};
  int length = codeSize + 1, next = end + 1, current = -1;
  for (uint8_t index : indices) {
    if (current < 0) {
      current = index;
      continue;
    }
    auto found = table.find({current, index});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    codes.push_back({current, length});
    if (next < 4096) {
      table[{current, index}] = next++;
      if (next > (1 << length) && length < 12) length++;
    }
    current = index;
  }
  if (current >= 0) codes.push_back({current, length});
  codes.push_back({end, length});
  return lzwCodes(codes);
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
