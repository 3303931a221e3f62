// Test support: the process takes another user's rights (its effective user
// id) for the life of the object, so that a test running as root can see
// what a file another user's mode keeps from this one does.
#ifndef LUMIVEX_TESTS_SUPPORT_OTHERUSER_H
#define LUMIVEX_TESTS_SUPPORT_OTHERUSER_H

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

namespace lumivex_test {

class AsOtherUser {
public:
  // 65534 is "nobody" on Debian.  taken() is false when the process may
  // not change its user (it is not root).
  explicit AsOtherUser(uid_t user = 65534) : taken_(::geteuid() == 0 && ::seteuid(user) == 0) {}
  ~AsOtherUser()
  {
    if (taken_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  AsOtherUser(const AsOtherUser&) = delete;
  AsOtherUser& operator=(const AsOtherUser&) = delete;

  bool taken() const { return taken_; }

private:
  bool taken_;
};

}  // namespace lumivex_test

#endif
