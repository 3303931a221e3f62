/*
 * Checks what the exception classes report: their name through what and getException, and the
 * printed text made of the name, the origins and the message. A table throws one object per class;
 * further tests follow an exception through two handlers that add their location, compare a copy
 * with its original, and look at the line written to standard error on each name query. The last
 * test runs fatal in a child process because it ends the program.
 */
#include "vox/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace testns {
// A class declared the way the other layers declare theirs: nested, with no
// name of its own given to the base.
struct Owner {
  class Failure : public vox::Exception {
  public:
    // Only location and message reach the base, so the qualified name expected below has to come
    // from the object's run-time type.
    explicit Failure(const std::string& location) : vox::Exception(location, "owner failed") {}
  };
};
}  // namespace testns

namespace {

std::string printed(const vox::Exception& e) {
  std::ostringstream out;
  e.print(out);
  return out.str();
}

struct ClassCase {
  std::function<void()> raise;
  const char* name;
  const char* message;
};

TEST(Exception, EachClassPrintsItsNameOriginAndMessage) {
  const ClassCase cases[] = {
      {[] { throw vox::Exception("Connexe::label", "own message"); }, "vox::Exception", "own message"},
      {[] { throw vox::KestraneUnknownType("setType(void)"); }, "vox::Kestrane::UnknownType",
       "Unhandled kestrane type"},
      {[] { throw vox::KestraneInvalidArguments("filterRecursiveImage", "output buffer must be allocated"); },
       "vox::Kestrane::InvalidArguments", "output buffer must be allocated"},
      {[] { throw vox::KestraneInvalidCompressType("ctor"); }, "vox::Kestrane::InvalidCompressType",
       "attempt to write image in an invalid compress type"},
      {[] { throw vox::KestraneMissingCompressInfo("ctor"); }, "vox::Kestrane::MissingCompressInfo",
       "missing compression information in header"},
      {[] { throw vox::VoxelInvalidValue("VoxelRGB::scan"); }, "vox::Voxel::InvalidValue",
       "invalid voxel value transmitted to Voxel::scan"},
      {[] { throw vox::ErrDivZero("vec_div(T*val, Index D, const T a)"); }, "vox::ErrDivZero",
       "Divide by zero exception"},
      {[] { throw testns::Owner::Failure("Owner::run"); }, "testns::Owner::Failure", "owner failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      // FAIL returns from the whole test function, so the cases after this one are not run.
      FAIL() << "nothing thrown";
    } catch (const vox::Exception& e) {
      EXPECT_STREQ(e.what(), c.name);
      const std::string text = printed(e);
      EXPECT_EQ(text.find("Exception " + std::string(c.name) + " thrown\n  from: "), 0u) << text;
      EXPECT_EQ(text.find("  from: "), text.rfind("  from: ")) << "one origin line only: " << text;
      // The extra 1 takes in the final newline, so the message must be the last thing printed.
      EXPECT_EQ(text.substr(text.size() - std::string(c.message).size() - 1), std::string(c.message) + "\n");
    }
  }
}

// Catch-add-rethrow through two levels, as the image class does.
void origin() { throw vox::KestraneUnknownType("setType(void)"); }
void inner() {
  try {
    origin();
  } catch (vox::KestraneUnknownType& e) {
    e.addStack("Kestrane::Kestrane(const TclString&, bool, VECTORIAL_MODE)");
    // This throws a copy, so the added locations have to survive copying. The handler must name
    // the exact class, since throwing through a base reference would cut the copy down to the
    // base.
    throw e;
  }
}
void outer() {
  try {
    inner();
  } catch (vox::KestraneUnknownType& e) {
    e.addStack("Reader::load");
    throw e;
  }
}

TEST(Exception, RethrownCopiesListOuterHandlerFirstAndPrintTwiceAlike) {
  try {
    outer();
    FAIL() << "nothing thrown";
  } catch (const vox::KestraneUnknownType& e) {
    const std::string expected =
        "Exception vox::Kestrane::UnknownType thrown\n"
        "  from: Reader::load\n"
        "  from: Kestrane::Kestrane(const TclString&, bool, VECTORIAL_MODE)\n"
        "  from: setType(void)\n"
        "Unhandled kestrane type\n";
    EXPECT_EQ(printed(e), expected);
    // A second print must match, which fails if printing uses up the stored locations.
    EXPECT_EQ(printed(e), expected);
  }
}

TEST(Exception, CopyHasItsOwnStack) {
  vox::ErrDivZero original("origin");
  vox::ErrDivZero copy(original);
  copy.addStack("handler");
  EXPECT_EQ(printed(original), "Exception vox::ErrDivZero thrown\n  from: origin\nDivide by zero exception\n");
  EXPECT_EQ(printed(copy),
            "Exception vox::ErrDivZero thrown\n  from: handler\n  from: origin\nDivide by zero exception\n");
}

TEST(Exception, EveryNameQueryWritesOneLineOnStandardError) {
  const vox::KestraneUnknownType e("setType(void)");
  const std::function<void()> calls[] = {
      [&] { (void)e.what(); },
      [&] { std::string s; e.getException(s); },
      [&] { printed(e); },
  };
  for (const auto& call : calls) {
    // Capturing starts anew for each call, and GetCapturedStderr ends it; print therefore has to
    // query the name exactly once to pass.
    testing::internal::CaptureStderr();
    call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "In Exception\n");
  }
}

TEST(Exception, WhatTextStaysReadableAcrossCalls) {
  const vox::VoxelInvalidValue e("VoxelFV::scan");
  // The pointer is read again after other queries, so its text may not sit in storage that a later
  // call overwrites or frees.
  const char* first = e.what();
  std::string name;
  e.getException(name);
  printed(e);
  (void)e.what();
  EXPECT_STREQ(first, "vox::Voxel::InvalidValue");
  EXPECT_EQ(name, "vox::Voxel::InvalidValue");
}

TEST(ExceptionDeathTest, FatalEndsTheProcessWithCodeMinusOne) {
  // On POSIX systems an exit status keeps only the low 8 bits of -1, which is 255. The parentheses
  // are escaped because the expected text is a regular expression.
  EXPECT_EXIT(vox::Exception::fatal("Exception::print(ostream&)"), testing::ExitedWithCode(255),
              "^Fatal: exception received in Exception::print\\(ostream&\\) while handling exception.\n$");
}

}  // namespace
