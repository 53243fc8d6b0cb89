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
#include "platform/error_text.h"

namespace tarnwick {

namespace {

std::error_code write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// The file a link leads to, so that the new content goes to its target.
std::string link_target(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_symlink(fs_path(path), ec)) return path;
  fs::path real = fs::canonical(fs_path(path), ec);
  return ec ? path : utf8_path(real);
}

// Whether the file that is there may be replaced: it must be writable where it stands. Opening
// it for writing (without truncating) asks the kernel, which also knows immutable files and
// read-only mounts. `mode` gets its permission bits; `exists` says whether there is one.
std::error_code check_replaceable(const std::string& target, mode_t& mode, bool& exists) {
  struct stat st {};
  exists = false;
  if (::lstat(target.c_str(), &st) != 0)
    return errno == ENOENT ? std::error_code() : errno_code(errno);
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return errno_code(errno);
  ::close(probe);
  mode = st.st_mode & 07777;
  exists = true;
  return {};
}

// Creates a new file beside the target, exclusively, with the umask's mode; `tmp` gets its name.
std::error_code create_temp_beside(const std::string& target, std::string& tmp, int& fd) {
  std::string dir = parent_path(target);
  std::string base = join_path(dir.empty() ? "." : dir, "." + last_component(target) + ".tmp-");
  static std::atomic<unsigned> counter{0};
  fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = base + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {};
    if (errno != EEXIST) return errno_code(errno);
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

std::error_code replace_file_contents(const std::string& path, const std::string& bytes) {
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  const std::string target = link_target(path);
  mode_t mode = 0;
  bool keep_mode = false;
  if (std::error_code ec = check_replaceable(target, mode, keep_mode)) return ec;

  std::string tmp;
  int fd = -1;
  if (std::error_code ec = create_temp_beside(target, tmp, fd)) return ec;
  std::error_code ec = write_all(fd, bytes);
  if (!ec && keep_mode && ::fchmod(fd, mode) != 0) ec = errno_code(errno);
  if (!ec && ::fsync(fd) != 0) ec = errno_code(errno);
  if (::close(fd) != 0 && !ec) ec = errno_code(errno);
  if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = errno_code(errno);
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

bool process_running(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tarnwick
