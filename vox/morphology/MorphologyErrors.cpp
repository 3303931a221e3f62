/*
 * Both constructors just pass the location and a fixed message to the base Exception.
 */
#include "vox/morphology/MorphologyErrors.h"

namespace vox {

ErrMemFull::ErrMemFull(const std::string& location)
    : Exception(location, "Memory full: cannot allocate") {}

ErrUnknown::ErrUnknown(const std::string& location) : Exception(location, "Unknown error...") {}

}  // namespace vox
