/*
 * Computes SHA-256 over bytes in memory or over a whole regular file. Both routes feed a Sha256
 * object through add() and end with one call of hex(), which pads the message and writes out the
 * state. DigestFile only opens the path and hands the descriptor to DigestDescriptor, which takes
 * the status first, then reads to the end and compares the byte count with the size in that
 * status. A FileContent is filled in only after all of that succeeded, so an early return leaves
 * it with no identity and an empty digest.
 */
#include "vox/imagefile/ContentDigest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagefile {

namespace {

constexpr std::array<std::uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

class Sha256
{
public:
  // Whole blocks are compressed straight from the caller's bytes; only an unfinished tail is
  // copied into m_Block. Between calls m_Used stays below 64. Adding 100 bytes compresses 64 and
  // keeps 36; adding 50 more takes 28 to fill that block and keeps 22.
  void add(const unsigned char* bytes, size_t length)
  {
    m_Length += length;
    if (m_Used > 0) {
      const size_t take = std::min(length, m_Block.size() - m_Used);
      std::memcpy(m_Block.data() + m_Used, bytes, take);
      m_Used += take, bytes += take, length -= take;
      // The block is still short, so the input is used up; going on would copy over m_Used and
      // lose the bytes gathered so far.
      if (m_Used < m_Block.size()) return;
      compress(m_Block.data());
      m_Used = 0;
    }
    for (; length >= 64; bytes += 64, length -= 64) compress(bytes);
    std::memcpy(m_Block.data(), bytes, length);
    m_Used = length;
  }

  // Pads through add() and so changes the state: call it once, after the last add().
  std::string hex()
  {
    // Taken before the padding, because add() counts the padding bytes in m_Length too.
    const std::uint64_t bits = static_cast<std::uint64_t>(m_Length) * 8;
    const unsigned char one = 0x80, zero = 0;
    // Zeros run until 56 bytes are used, so that the eight length bytes exactly fill the block and
    // compress it. A 60-byte message stands at 61 after the marker: three zeros finish that block
    // and 56 more start another.
    add(&one, 1);
    while (m_Used != 56) add(&zero, 1);
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(tail, 8);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint32_t word : m_State)
      for (int shift = 28; shift >= 0; shift -= 4) text += digits[(word >> shift) & 0xf];
    return text;
  }

private:
  void compress(const unsigned char* block)
  {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
             std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3], e = m_State[4], f = m_State[5],
                  g = m_State[6], h = m_State[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRounds[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value, so e must be set before
      // d is overwritten, and a comes last.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    m_State[0] += a, m_State[1] += b, m_State[2] += c, m_State[3] += d;
    m_State[4] += e, m_State[5] += f, m_State[6] += g, m_State[7] += h;
  }

  std::array<std::uint32_t, 8> m_State = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> m_Block{};
  size_t m_Used = 0;
  std::uint64_t m_Length = 0;
};

}  // namespace

std::string ContentDigest(const void* bytes, size_t length)
{
  Sha256 digest;
  digest.add(static_cast<const unsigned char*>(bytes), length);
  return digest.hex();
}

FileContent DigestFile(const std::string& path)
{
  if (path.empty()) return FileContent{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileContent{};
  FileContent content = DigestDescriptor(fd);
  ::close(fd);
  return content;
}

FileContent DigestDescriptor(int fd)
{
  FileContent content;
  struct stat info;
  // The status is taken before the first read, so the identity describes the file as it was when
  // reading began.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return content;
  Sha256 digest;
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return content;
    if (got == 0) break;
    digest.add(buffer.data(), static_cast<size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
  // Written while it was read: neither this content nor another.
  if (total != static_cast<std::uint64_t>(info.st_size)) return content;
  // Reached only when the end was met and the sizes agree, so identity and digest are set together
  // or not at all.
  content.identity = IdentityOf(info);
  content.digest = digest.hex();
  return content;
}

bool IsContentDigest(const std::string& text)
{
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace imagefile
