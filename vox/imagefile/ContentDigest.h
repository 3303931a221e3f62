// A digest of a file's bytes: what tells two contents apart when the
// file's times and inode cannot (a copy that kept the times, a source
// rewritten and given its old modification time back).
//
// SHA-256, written as 64 lower-case hexadecimal digits.
#pragma once

#include "vox/imagefile/FileIdentity.h"

#include <cstddef>
#include <string>

namespace imagefile {

// The digest of these bytes.
std::string ContentDigest(const void* bytes, size_t length);

// A file's identity and the digest of its bytes, taken from one open of the
// file, so that both belong to the same file even when another one is
// renamed over it meanwhile.  `identity.exists` is false (and the digest
// empty) when the file cannot be opened or read whole.
struct FileContent {
  FileIdentity identity;
  std::string digest;
};
FileContent DigestFile(const std::string& path);

// The same of a file already open for reading at its start: the set commit
// opens its files without following links.  Empty unless `fd` is a regular
// file read whole.
FileContent DigestDescriptor(int fd);

// Whether a text is a digest as ContentDigest writes it.
bool IsContentDigest(const std::string& text);

}  // namespace imagefile
