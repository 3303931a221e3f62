#include "vox/TclString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr size_t kMaxCapacity = std::numeric_limits<uint32_t>::max();

uint32_t checkedCapacity(size_t n) {
  if (n > kMaxCapacity) throw std::length_error("TclString: text too long");
  return static_cast<uint32_t>(n);
}

// A new buffer of `capacity` bytes holding the first `count` bytes of text.
char* newBuffer(uint32_t capacity, const char* text, size_t count) {
  char* b = new char[capacity];
  if (count) std::memcpy(b, text, count);
  b[count] = '\0';
  return b;
}

// How one conversion directive "%[flags][width][.precision][length]letter"
// takes its arguments.
struct Directive {
  int stars = 0;     // '*' width and precision, each one int argument
  char length = 0;   // 0, 'H' (hh), 'h', 'l', 'q' (ll), 'L', 'j', 'z', 't'
  bool valid = false;
};

Directive parseDirective(const char* s, size_t n) {
  // s[0] is '%', s[n - 1] the conversion letter.
  Directive dir;
  size_t i = 1, end = n - 1;
  while (i < end && std::strchr("-+ #0", s[i])) ++i;
  auto field = [&] {
    if (i < end && s[i] == '*') {
      ++dir.stars;
      ++i;
    } else {
      while (i < end && s[i] >= '0' && s[i] <= '9') ++i;
    }
  };
  field();
  if (i < end && s[i] == '.') {
    ++i;
    field();
  }
  if (i < end) {
    const char c = s[i];
    if (c == 'h' || c == 'l') {
      ++i;
      dir.length = c;
      if (i < end && s[i] == c) {
        ++i;
        dir.length = c == 'h' ? 'H' : 'q';
      }
    } else if (std::strchr("Lqjzt", c)) {
      ++i;
      dir.length = c;
    }
  }
  dir.valid = i == end;
  return dir;
}

// Formats one value with the whole directive and hands the text to put.
// The scratch area on the stack holds every format the library uses; a wider
// field is formatted again into a buffer of the size it needs.
template <class T, class Put>
void formatNumber(const char* dir, const int* stars, int nstars, T value, Put&& put) {
  auto print = [&](char* dst, size_t size) {
    switch (nstars) {
      case 0: return std::snprintf(dst, size, dir, value);
      case 1: return std::snprintf(dst, size, dir, stars[0], value);
      default: return std::snprintf(dst, size, dir, stars[0], stars[1], value);
    }
  };
  char scratch[400];
  const int n = print(scratch, sizeof scratch);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof scratch) {
    put(scratch, static_cast<size_t>(n));
  } else {
    std::string wide(static_cast<size_t>(n) + 1, '\0');
    print(&wide[0], wide.size());
    put(wide.data(), static_cast<size_t>(n));
  }
}

}  // namespace

TclString::TclString() : buffer(newBuffer(1, "", 0)), capacity(1) {}

TclString::TclString(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  capacity = checkedCapacity(n + 1);
  buffer = newBuffer(capacity, text, n);
}

TclString::TclString(const TclString& other)
    : buffer(newBuffer(other.capacity, other.buffer, std::strlen(other.buffer))),
      capacity(other.capacity) {}

TclString::~TclString() { delete[] buffer; }

TclString& TclString::operator=(const TclString& other) {
  TclString copy(other);
  std::swap(buffer, copy.buffer);
  std::swap(capacity, copy.capacity);
  return *this;
}

TclString& TclString::operator=(const char* text) {
  // Copied first: text may point into this string's own buffer.
  TclString copy(text);
  std::swap(buffer, copy.buffer);
  std::swap(capacity, copy.capacity);
  return *this;
}

void TclString::replaceBuffer(uint32_t newCapacity, const char* text, size_t count) {
  char* b = newBuffer(newCapacity, text, count);
  delete[] buffer;
  buffer = b;
  capacity = newCapacity;
}

TclString& TclString::operator+=(const TclString& other) {
  const size_t own = std::strlen(buffer), add = std::strlen(other.buffer);
  const uint32_t newCapacity = checkedCapacity(size_t(capacity) + other.capacity - 1);
  char* b = newBuffer(newCapacity, buffer, own);
  std::memcpy(b + own, other.buffer, add + 1);  // other may be *this
  delete[] buffer;
  buffer = b;
  capacity = newCapacity;
  return *this;
}

TclString TclString::operator+(const char* text) const {
  TclString result(*this);
  if (!text) return result;
  const size_t own = std::strlen(buffer), add = std::strlen(text);
  result.replaceBuffer(checkedCapacity(size_t(capacity) + add), buffer, own);
  std::memcpy(result.buffer + own, text, add + 1);
  return result;
}

TclString TclString::before(char c) const {
  const size_t n = std::strlen(buffer);
  const void* hit = std::memchr(buffer, c, n);
  TclString result(*this);
  if (hit) {
    const size_t i = static_cast<const char*>(hit) - buffer;
    result.chop(capacity - static_cast<uint32_t>(i + 1));
  }
  return result;
}

void TclString::appendBytes(const char* text, size_t count, size_t length) {
  const size_t need = length + count + 1;
  if (capacity < need)
    replaceBuffer(checkedCapacity(std::max(2 * size_t(capacity), need)), buffer, length);
  std::memcpy(buffer + length, text, count);
  buffer[length + count] = '\0';
}

void TclString::append(const char* text) {
  if (text) appendBytes(text, std::strlen(text), std::strlen(buffer));
}

void TclString::append(char c) { appendBytes(&c, 1, std::strlen(buffer)); }

void TclString::setCapacity(uint32_t n) {
  const size_t length = std::strlen(buffer);
  const uint32_t target = n == 0 ? checkedCapacity(length + 1) : n;
  if (target == capacity) return;
  replaceBuffer(target, buffer, std::min(length, size_t(target) - 1));
}

void TclString::chop(uint32_t n) {
  const uint32_t target = capacity - std::min(n, capacity - 1);
  replaceBuffer(target, buffer, std::min(std::strlen(buffer), size_t(target) - 1));
}

void TclString::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vformat(fmt, args);
  va_end(args);
}

void TclString::vformat(const char* fmt, va_list args) {
  // Built aside and swapped in whole, so that the string keeps its old text
  // if anything fails on the way; the length is tracked, not recounted.
  TclString out;
  out.setCapacity(20);
  size_t length = 0;
  auto put = [&](const char* text, size_t count) {
    out.appendBytes(text, count, length);
    length += count;
  };
  va_list ap;
  va_copy(ap, args);
  const char* p = fmt ? fmt : "";
  while (*p) {
    if (*p != '%') {
      put(p++, 1);
      continue;
    }
    if (p[1] == '%') {
      put(p, 1);
      p += 2;
      continue;
    }
    // The directive runs up to its conversion letter, 19 characters at
    // most; without a letter it is dropped.
    static const char kLetters[] = "dioxXueEfgGcsSpn";
    size_t n = 1;
    while (n < 19 && p[n] && !std::strchr(kLetters, p[n])) ++n;
    if (n == 19 || !p[n] || !std::strchr(kLetters, p[n])) {
      p += n;
      continue;
    }
    ++n;
    char dir[20];
    std::memcpy(dir, p, n);
    dir[n] = '\0';
    p += n;
    const char letter = dir[n - 1];
    // Between '%' and the letter only flags, width, precision and length may
    // stand; anything else would make printf read arguments that are not
    // there, so such a directive takes its argument and prints nothing.
    const Directive s = parseDirective(dir, n);
    int stars[2] = {0, 0};
    for (int k = 0; k < s.stars; ++k) stars[k] = va_arg(ap, int);
    auto number = [&](auto tag) {
      using T = decltype(tag);
      T value = va_arg(ap, T);
      if (s.valid) formatNumber(dir, stars, s.stars, value, put);
    };
    switch (letter) {
      case 'd': case 'i': {
        switch (s.length) {
          case 'l': number(long()); break;
          case 'q': case 'L': number((long long)0); break;
          case 'j': number(intmax_t()); break;
          case 'z': number(ptrdiff_t()); break;
          case 't': number(ptrdiff_t()); break;
          default: number(int());
        }
        break;
      }
      case 'o': case 'x': case 'X': case 'u': {
        switch (s.length) {
          case 'l': number((unsigned long)0); break;
          case 'q': case 'L': number((unsigned long long)0); break;
          case 'j': number(uintmax_t()); break;
          case 'z': number(size_t()); break;
          case 't': number(size_t()); break;
          default: number(0u);
        }
        break;
      }
      case 'p': number((void*)nullptr); break;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        if (s.length == 'L') number((long double)0);
        else number(0.0);
        break;
      case 'c': {
        const char c = static_cast<char>(va_arg(ap, int) & 0xFF);
        if (s.valid && c) put(&c, 1);
        break;
      }
      case 's': case 'S': {
        const char* text = va_arg(ap, const char*);
        if (!text) text = "(null)";
        if (s.valid) put(text, std::strlen(text));
        break;
      }
      case 'n':
        switch (s.length) {
          case 'H': *va_arg(ap, signed char*) = static_cast<signed char>(length); break;
          case 'h': *va_arg(ap, short*) = static_cast<short>(length); break;
          case 'l': *va_arg(ap, long*) = static_cast<long>(length); break;
          case 'q': case 'L': *va_arg(ap, long long*) = static_cast<long long>(length); break;
          case 'j': *va_arg(ap, intmax_t*) = static_cast<intmax_t>(length); break;
          case 'z': case 't': *va_arg(ap, ptrdiff_t*) = static_cast<ptrdiff_t>(length); break;
          default: *va_arg(ap, int*) = static_cast<int>(length);
        }
        break;
    }
  }
  va_end(ap);
  std::swap(buffer, out.buffer);
  std::swap(capacity, out.capacity);
}
