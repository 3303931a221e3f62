// Exceptions of the morphology operations that carry no data of their own.
#ifndef VOX_MORPHOLOGY_MORPHOLOGYERRORS_H
#define VOX_MORPHOLOGY_MORPHOLOGYERRORS_H

#include "vox/Exception.h"

#include <string>

namespace vox {

// "Memory full: cannot allocate": a scratch buffer or a point list could
// not be allocated.
class ErrMemFull : public Exception {
public:
  explicit ErrMemFull(const std::string& location);
};

// "Unknown error...": a kernel reported a result it never documents.
class ErrUnknown : public Exception {
public:
  explicit ErrUnknown(const std::string& location);
};

}  // namespace vox

#endif
