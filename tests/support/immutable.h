// Marks a file or folder immutable for the life of the object, so that not even root can remove
// it or change what it holds. ok() is false where the file system offers no such mark.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace tarnwick::testing {

class Immutable {
 public:
  explicit Immutable(const std::string& path) : path_(path) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) set(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
};

}  // namespace tarnwick::testing
