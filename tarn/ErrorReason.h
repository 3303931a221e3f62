// The reason a failure gives, for the messages shown to the user.
#ifndef TARN_ERRORREASON_H
#define TARN_ERRORREASON_H

#include <exception>
#include <string>

namespace tarn {

// A vox::Exception's message (the last line it prints: its what() is only
// the class name); what() of any other exception.
std::string errorReason(const std::exception& error);

}  // namespace tarn

#endif
