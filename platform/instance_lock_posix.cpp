#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/instance_lock.h"

namespace tarnwick {

namespace {
std::mutex lock_mutex;
int held_fd = -1;  // never closed: closing would drop the lock
}  // namespace

LockState take_lock_file(const std::string& path, std::error_code& error) {
  std::lock_guard guard(lock_mutex);
  if (held_fd >= 0) return LockState::Taken;
  // O_NOFOLLOW: a link planted in the data folder is not written through.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return LockState::Failed;
  }
  // flock belongs to the open file, not the process: a second open in this process would
  // conflict too, and the lock goes when the last descriptor closes, at the process's end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockState::HeldByOther;
    error = std::error_code(err, std::generic_category());
    return LockState::Failed;
  }
  held_fd = fd;
  return LockState::Taken;
}

std::error_code write_lock_file(const std::string& text) {
  std::lock_guard guard(lock_mutex);
  if (held_fd < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::ftruncate(held_fd, 0) != 0) return std::error_code(errno, std::generic_category());
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(held_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::optional<std::string> read_lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace tarnwick
