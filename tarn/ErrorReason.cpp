/*
 * Extracts an exception's message text according to its dynamic type.
 */
#include "tarn/ErrorReason.h"

#include "vox/Exception.h"

#include <sstream>

std::string tarn::errorReason(const std::exception& error)
{
  const auto* voxError = dynamic_cast<const vox::Exception*>(&error);
  if (!voxError) return error.what();
  std::ostringstream text;
  voxError->print(text);
  // Trailing line ends must go before the search: "a\nb\n" would otherwise give an empty string,
  // not "b".
  std::string all = text.str();
  while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
  const size_t end = all.find_last_of('\n');
  return end == std::string::npos ? all : all.substr(end + 1);
}
