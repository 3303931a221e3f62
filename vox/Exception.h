// Exceptions of the voxel image library.
//
// Every exception carries a message and a stack of method locations: entry 0
// is where it was raised, and each method that catches it on its way out
// appends its own location with addStack() and throws a copy on.  print()
// then shows the call path from the outermost handler down to the origin:
//
//   try { setType(); }
//   catch (Kestrane::UnknownType& e) {
//     e.addStack("Kestrane::resize");
//     throw e;   // a copy of the same concrete class, stack included
//   }
#ifndef VOX_EXCEPTION_H
#define VOX_EXCEPTION_H

#include <deque>
#include <exception>
#include <iosfwd>
#include <string>

namespace vox {

class Exception : public std::exception {
public:
  // Raised at `location` with `message`: the location becomes entry 0.
  Exception(const std::string& location, const std::string& message);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  // The class name, as getException() gives it.  The text is owned by the
  // exception and stays valid until the exception is destroyed.
  const char* what() const noexcept override;

  // Writes "Exception <class> thrown", one "  from: <location>" line per
  // stack entry from the last appended down to the origin, then the message.
  // The exception is left unchanged.
  virtual void print(std::ostream& out) const;

  // The message alone (the last line print() writes), for the boxes that
  // show the user why something failed.
  const std::string& message() const noexcept { return message_; }

  // Appends a location at the back of the stack.
  void addStack(const std::string& location);

  // Writes "In Exception" on the standard error stream and assigns the
  // qualified class name (such as "vox::Kestrane::UnknownType") to `name`.
  void getException(std::string& name) const;

  // Emergency exit when handling an exception failed in `location`: one line
  // on the standard error stream, then the process ends with code -1.
  [[noreturn]] static void fatal(const char* location) noexcept;

protected:
  // For classes whose public name is not their C++ type name (a class
  // declared here and aliased inside the class that raises it): `className`
  // is a string literal giving the name getException() reports.
  Exception(const std::string& location, const std::string& message, const char* className);

private:
  std::string message_;
  std::deque<std::string> stack_;
  const char* className_ = nullptr;  // null: the demangled run-time type name
  mutable std::string whatText_;     // what() hands out a pointer into it
};

// Exceptions raised by the image class and the voxel classes.  They live here
// so that every layer can catch them without the image headers; the image
// class and the voxel base class name them in their own scope:
//   class Kestrane { public: using UnknownType = KestraneUnknownType; ... };
//   class Voxel    { public: using InvalidValue = VoxelInvalidValue; ... };

// "Unhandled kestrane type"
class KestraneUnknownType : public Exception {
public:
  explicit KestraneUnknownType(const std::string& location);
};

// Message chosen by the raiser.
class KestraneInvalidArguments : public Exception {
public:
  KestraneInvalidArguments(const std::string& location, const std::string& message);
};

// "attempt to write image in an invalid compress type"
class KestraneInvalidCompressType : public Exception {
public:
  explicit KestraneInvalidCompressType(const std::string& location);
};

// "missing compression information in header"
class KestraneMissingCompressInfo : public Exception {
public:
  explicit KestraneMissingCompressInfo(const std::string& location);
};

// "invalid voxel value transmitted to Voxel::scan"
class VoxelInvalidValue : public Exception {
public:
  explicit VoxelInvalidValue(const std::string& location);
};

// "Divide by zero exception"
class ErrDivZero : public Exception {
public:
  explicit ErrDivZero(const std::string& location);
};

}  // namespace vox

#endif
