#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "base/paths.h"
#include "platform/atomic_file.h"

namespace tarnwick {

namespace {

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool replace_file_contents(const std::string& path, const std::string& bytes) {
  if (path.find('\0') != std::string::npos) return false;
  namespace fs = std::filesystem;
  std::string target = path;
  std::error_code ec;
  if (fs::is_symlink(fs_path(path), ec)) {
    fs::path real = fs::canonical(fs_path(path), ec);
    if (!ec) target = utf8_path(real);
  }

  // The file that is there must be writable where it stands; opening it for writing (without
  // truncating) asks the kernel, which also knows immutable files and read-only mounts.
  mode_t mode = 0;
  bool keep_mode = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return false;
    ::close(probe);
    mode = st.st_mode & 07777;
    keep_mode = true;
  } else if (errno != ENOENT) {
    return false;
  }

  // A new name beside the target, created exclusively; a new file gets the umask's mode.
  std::string dir = parent_path(target);
  std::string base = join_path(dir.empty() ? "." : dir, "." + last_component(target) + ".tmp-");
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = base + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && (!keep_mode || ::fchmod(fd, mode) == 0) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool process_running(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tarnwick
