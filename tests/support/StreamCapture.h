// Captures what is written to a standard stream object while it lives.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace lumivex_test {

class StreamCapture
{
public:
  explicit StreamCapture(std::ostream& stream) : m_Stream(stream), m_Old(stream.rdbuf(m_Buffer.rdbuf())) {}
  ~StreamCapture() { m_Stream.rdbuf(m_Old); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string text() const { return m_Buffer.str(); }

private:
  std::ostream& m_Stream;
  std::ostringstream m_Buffer;
  std::streambuf* m_Old;
};

}  // namespace lumivex_test
