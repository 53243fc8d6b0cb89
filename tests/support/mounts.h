// Mounts for tests that need them (POSIX, root): made in a mount namespace of the test process
// alone and undone at its end.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tarnwick::testing {

// Mounts made in a mount namespace of this test process alone, undone at the end. ok() is false
// where this process may not mount (not root); the test then skips.
class Mounts {
 public:
  Mounts() {
    ok_ = ::unshare(CLONE_NEWNS) == 0 &&
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ok_) why_ = std::strerror(errno);
  }
  ~Mounts() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // What `mount --bind source target` does.
  bool bind(const std::string& source, const std::string& target) {
    make_dirs(target);
    return done(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), target);
  }
  bool tmpfs(const std::string& target) {
    make_dirs(target);
    return done(::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m"), target);
  }

 private:
  bool done(int rc, const std::string& target) {
    if (rc != 0) {
      why_ = std::strerror(errno);
      return false;
    }
    made_.push_back(target);
    return true;
  }
  bool ok_ = false;
  std::string why_;
  std::vector<std::string> made_;
};

#define REQUIRE_MOUNT(expr, mounts) \
  if (!(expr)) GTEST_SKIP() << "cannot mount here (needs root): " << (mounts).why()

}  // namespace tarnwick::testing
