// Captures what the standard output receives while it lives, for the tests
// that check the traces of the steps.
#ifndef TARN_TESTS_CAPTURESTDOUT_H
#define TARN_TESTS_CAPTURESTDOUT_H

#include <iostream>
#include <sstream>
#include <string>

class CaptureStdout {
public:
  CaptureStdout() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  std::string text() const { return text_.str(); }

private:
  std::ostringstream text_;
  std::streambuf* old_;
};

#endif
