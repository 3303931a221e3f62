// Fuzzes the reader of the records of a result's sources: the line split,
// the identity texts, the digests and the paths.  A record is a file of the database and
// may be cut short or changed like any other.
#include "vox/imagefile/ContentDigest.h"
#include "vox/imagefile/FileIdentity.h"
#include "vox/imagefile/ResultSources.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  std::vector<imagefile::RecordedSource> sources;
  if (!imagefile::ParseResultSources(bytes, sources)) return 0;
  for (const imagefile::RecordedSource &source : sources) {
    imagefile::FileIdentity identity;
    // What parsed is read back as the same text.
    if (!imagefile::ParseFileIdentity(source.identity, identity)) std::abort();
    if (imagefile::FileIdentityRecord(identity) != source.identity) std::abort();
    // A digest, when the line keeps one, is one and comes with an inode.
    if (!source.digest.empty() && (!imagefile::IsContentDigest(source.digest) || !identity.recent)) std::abort();
  }
  return 0;
}
