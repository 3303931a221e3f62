// Included before every unit test file (see lumivex_add_tests).
//
// ctest runs the tests of one executable side by side, each in a process of
// its own: tests that wrote fixed names into one shared scratch folder would
// overwrite each other's files.  So every test gets a folder of its own,
// <scratch>/<Suite>.<Test>, made when the test starts; the test runs with it
// as the current folder (for code that writes into the current folder) and
// LUMIVEX_TEST_TMP_DIR names it.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace lumivex_test {

inline const char* scratchFolder()
{
  static std::set<std::string> folders;  // stable storage for the returned names
  std::string folder = LUMIVEX_TEST_TMP_BASE;
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';  // parameterised names hold slashes
    folder += "/" + name;
  }
  ::mkdir(folder.c_str(), 0777);  // an existing folder is fine
  return folders.insert(folder).first->c_str();
}

class ScratchFolderListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override
  {
    if (::chdir(scratchFolder()) != 0) ADD_FAILURE() << "cannot enter the test's scratch folder";
  }
};

inline const bool scratchFolderListenerInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(new ScratchFolderListener), true);

}  // namespace lumivex_test

#define LUMIVEX_TEST_TMP_DIR (::lumivex_test::scratchFolder())
