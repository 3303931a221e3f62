// TclString: the image library's small owned character string.
//
// One heap buffer, always NUL-terminated and never null, and its capacity in
// bytes (terminating NUL included).  Image file names travel in it, and the
// voxel classes print their values into it with format(), a printf-like
// formatter with its own set of conversions.
#ifndef VOX_TCLSTRING_H
#define VOX_TCLSTRING_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class TclString {
public:
  TclString();                       // empty text, capacity 1
  TclString(const char* text);       // exact capacity; null gives the empty text
  TclString(const TclString& other); // same capacity as other
  ~TclString();

  TclString& operator=(const TclString& other);
  TclString& operator=(const char* text);  // as the constructor; null: empty

  // Appends other's text; the capacity becomes the sum of both minus 1.
  TclString& operator+=(const TclString& other);
  // This text followed by `text`, capacity = own capacity + its length.
  TclString operator+(const char* text) const;
  // The text before the first `c`, or the whole text when there is none.
  TclString before(char c) const;

  // Replaces the content by the formatted text.  Conversions:
  //   d i o x X u p   an integer (or pointer) argument, through printf
  //   e E f g G       a double argument, through printf
  //   c               an int, whose low byte is appended (flags ignored)
  //   s S             a C string, appended as is ("(null)" for null)
  //   n               stores the length reached so far into an int*
  //   %%              one '%'
  // A directive without a conversion letter within 19 characters, or
  // cut off by the end of the format, appends nothing.
  void format(const char* fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void vformat(const char* fmt, va_list args);

  const char* c_str() const { return buffer; }
  uint32_t getCapacity() const { return capacity; }

  // Low-level buffer operations.  append() grows to the larger of twice the
  // capacity and what the text needs; setCapacity(0) shrinks to fit, any
  // other n resizes to n bytes (cutting the text to n - 1 characters);
  // chop(n) removes n bytes of capacity (at most capacity - 1), cutting the
  // text to fit.
  void append(const char* text);
  void append(char c);
  void setCapacity(uint32_t n);
  void chop(uint32_t n);

private:
  void appendBytes(const char* text, size_t count, size_t length);
  void replaceBuffer(uint32_t newCapacity, const char* text, size_t count);

  char* buffer;
  uint32_t capacity;
};

#endif
