// Included before every unit test file (see lumivex_add_tests).
//
// ctest runs the tests of one executable side by side, each in a process of
// its own: tests that wrote fixed names into one shared scratch folder would
// overwrite each other's files.  So every test gets a folder of its own,
// <scratch>/<Suite>.<Test>, made when the test starts; the test runs with it
// as the current folder (for code that writes into the current folder) and
// LUMIVEX_TEST_TMP_DIR names it.
//
// The folder is emptied when the test starts, so that what an earlier run
// left there (a run stopped before its own clean-up) cannot change this one.
// Two runs of one test at once (two ctest runs in one build folder, a test
// run in a loop beside the suite) would still share that folder, and one's
// set-up would empty it under the other: the test holds a lock on its folder
// while it runs, and a second run waits for the first.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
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
    const char* folder = scratchFolder();
    lock_ = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (lock_ >= 0 && ::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    if (::chdir(folder) != 0) ADD_FAILURE() << "cannot enter the test's scratch folder";
  }
  void OnTestEnd(const ::testing::TestInfo&) override
  {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }
  int lock_ = -1;
};

inline const bool scratchFolderListenerInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(new ScratchFolderListener), true);

}  // namespace lumivex_test

#define LUMIVEX_TEST_TMP_DIR (::lumivex_test::scratchFolder())
