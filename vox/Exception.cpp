/*
 * Builds the library's exceptions and reports them on streams. An exception starts with one
 * location, gains more through addStack() as handlers pass it on, and is finally read through
 * what() or print(), both of which take the class name from getException(). Members that may
 * allocate or write to a stream catch whatever that throws and hand over to fatal(), which ends
 * the process, so a failure while reporting never reaches the caller as a second exception.
 */
#include "vox/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>

namespace vox {

namespace {

// The qualified name of a run-time type ("vox::ErrRange" rather than the
// ABI's "N3vox8ErrRangeE"); the mangled name when demangling fails.
std::string demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle returns a buffer obtained from malloc, so the owner must release it with free,
  // not delete.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

Exception::Exception(const std::string& location, const std::string& message)
    : message_(message), stack_{location} {}

Exception::Exception(const std::string& location, const std::string& message,
                     const char* className)
    : message_(message), stack_{location}, className_(className) {}

Exception::~Exception() = default;

void Exception::addStack(const std::string& location) {
  try {
    // Growing the deque or copying the string can throw, typically when memory is short.
    stack_.push_back(location);
  } catch (...) {
    fatal("Exception::addStack(const std::string&)");
  }
}

void Exception::getException(std::string& name) const {
  try {
    std::cerr << "In Exception" << std::endl;
    // A fixed class name wins; otherwise typeid on the polymorphic *this yields the most derived
    // class, even when called through a base reference.
    name = className_ ? std::string(className_) : demangle(typeid(*this).name());
  } catch (...) {
    fatal("Exception::getException(std::string&)");
  }
}

const char* Exception::what() const noexcept {
  std::string name;
  // Each call also writes the "In Exception" line to standard error, so what() is not silent.
  getException(name);
  // The name never changes, so after the first call the text stays where it
  // is and pointers handed out earlier remain readable.
  try {
    if (whatText_ != name) whatText_ = name;
  } catch (...) {
    fatal("Exception::what()");
  }
  return whatText_.c_str();
}

void Exception::print(std::ostream& out) const {
  try {
    std::string name;
    getException(name);
    out << "Exception " << name << " thrown" << std::endl;
    // Reverse order puts the outermost handler first: entries {"setType", "Kestrane::resize"}
    // print resize, then setType.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
      out << "  from: " << *it << std::endl;
    out << message_ << std::endl;
  } catch (...) {
    fatal("Exception::print(ostream&)");
  }
}

void Exception::fatal(const char* location) noexcept {
  try {
    // Streams can be set to throw; an exception escaping this noexcept function would call
    // std::terminate instead of reaching _Exit.
    std::cerr << "Fatal: exception received in " << location
              << " while handling exception." << std::endl;
  } catch (...) {
    try {
      std::cerr << "Fatal: exception received in Exception::fatal while handling exception."
                << std::endl;
    } catch (...) {
    }
  }
  // Handling an exception has already failed: no destructor or exit handler
  // of the program may run on top of that.
  std::_Exit(-1);
}

KestraneUnknownType::KestraneUnknownType(const std::string& location)
    : Exception(location, "Unhandled kestrane type", "vox::Kestrane::UnknownType") {}

KestraneInvalidArguments::KestraneInvalidArguments(const std::string& location,
                                                   const std::string& message)
    : Exception(location, message, "vox::Kestrane::InvalidArguments") {}

KestraneInvalidCompressType::KestraneInvalidCompressType(const std::string& location)
    : Exception(location, "attempt to write image in an invalid compress type",
                "vox::Kestrane::InvalidCompressType") {}

KestraneMissingCompressInfo::KestraneMissingCompressInfo(const std::string& location)
    : Exception(location, "missing compression information in header",
                "vox::Kestrane::MissingCompressInfo") {}

VoxelInvalidValue::VoxelInvalidValue(const std::string& location)
    : Exception(location, "invalid voxel value transmitted to Voxel::scan",
                "vox::Voxel::InvalidValue") {}

// No class name is passed, so the reported name is the demangled type, "vox::ErrDivZero".
ErrDivZero::ErrDivZero(const std::string& location)
    : Exception(location, "Divide by zero exception") {}

}  // namespace vox
