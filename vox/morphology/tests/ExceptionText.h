// What a thrown vox::Exception says, read back through print().
#ifndef VOX_MORPHOLOGY_TESTS_EXCEPTIONTEXT_H
#define VOX_MORPHOLOGY_TESTS_EXCEPTIONTEXT_H

#include "vox/Exception.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace morphotest {

struct Thrown {
  bool thrown = false;
  std::vector<std::string> locations;  // the origin first
  std::string message;
};

// Relies on the layout print() gives: the message on the last line and the locations on lines that
// start with the prefix below. With fewer than two lines, only the thrown flag is set.
inline Thrown textOf(const vox::Exception& e)
{
  std::ostringstream out;
  e.print(out);
  std::istringstream in(out.str());
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  Thrown t;
  t.thrown = true;
  if (lines.size() < 2) return t;
  t.message = lines.back();
  const std::string from = "  from: ";
  for (size_t i = lines.size() - 1; i-- > 1;)
    if (lines[i].compare(0, from.size(), from) == 0) t.locations.push_back(lines[i].substr(from.size()));
  return t;
}

// Runs f, which must throw exactly E (not only a class derived from it).
template <class E, class F>
Thrown expectThrow(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    // The handler also catches classes derived from E, so the dynamic type is compared as well.
    EXPECT_EQ(typeid(E), typeid(e)) << "a class derived from the one expected was thrown";
    return textOf(e);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception was thrown: " << typeid(e).name();
    return Thrown{};
  }
  ADD_FAILURE() << "nothing was thrown";
  return Thrown{};
}

// The location must be the only one recorded: an exception that gathered a second location on its
// way fails the comparison.
#define EXPECT_THROWN(E, statement, location, text)                       \
  do {                                                                    \
    const morphotest::Thrown t_ = morphotest::expectThrow<E>([&] { statement; }); \
    EXPECT_TRUE(t_.thrown);                                               \
    EXPECT_EQ(std::vector<std::string>{location}, t_.locations);          \
    EXPECT_EQ(std::string(text), t_.message);                             \
  } while (0)

}  // namespace morphotest

#endif
