// Argument lists made of the input (arguments separated by NUL bytes) are
// parsed and searched: expressions, sections and the word and character
// indexes must neither crash nor hang, however deep or long.
#include "app/CommandLineParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<std::string> arguments{"lumivex"};
  std::string argument;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(argument);
      argument.clear();
    } else {
      argument += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(argument);

  CommandLineParser parser(arguments);
  if (parser.search({"-mod", "--module"})) (void)parser.next("none");
  // Search for some of the stored arguments themselves, then walk on.
  const std::vector<std::string> stored = parser.GetArguments();
  for (size_t i = 0; i < stored.size() && i < 8; ++i)
    if (parser.search(stored[i])) (void)parser.next("");
  return 0;
}
