// The text an exception of the image library prints: its class, its
// locations from the outermost handler down to the origin, its message.
#ifndef VOX_TESTS_PRINTEDEXCEPTION_H
#define VOX_TESTS_PRINTEDEXCEPTION_H

#include "vox/Exception.h"

#include <initializer_list>
#include <sstream>
#include <string>

inline std::string printedException(const vox::Exception& e)
{
  std::ostringstream out;
  e.print(out);
  return out.str();
}

// What print() gives for `className` raised at the last of `locations` and
// rethrown by the ones before it, outermost first.
inline std::string expectedPrint(const char* className, std::initializer_list<const char*> locations,
                                 const char* message)
{
  std::string text = std::string("Exception ") + className + " thrown\n";
  for (const char* location : locations) text += std::string("  from: ") + location + "\n";
  return text + message + "\n";
}

#endif
