/*
 * Creates files that must be new, recognises links, identifies files and resolves paths through
 * POSIX calls and std::filesystem; the functions are independent and share no state.
 */
#include "platform/file_ops.h"
#include "platform/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/paths.h"
#include "platform/error_text.h"

namespace tarnwick {

std::error_code write_exclusive_file(const std::string& path, std::string_view bytes) {
  // c_str() ends at an embedded NUL, so "a\0b" would otherwise create "a".
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  // O_EXCL fails on a taken name, even a dangling link, so the unlink below is reached only after
  // this call created the file.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno_code(errno);
  std::error_code ec;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = errno_code(errno);
      break;
    }
    // A write may be partial: after 4096 of 10000 bytes, the next pass sends the remaining 5904.
    done += static_cast<size_t>(n);
  }
  // Closing can report a delayed write error; an earlier error takes precedence.
  if (close(fd) != 0 && !ec) ec = errno_code(errno);
  if (ec) unlink(path.c_str());
  return ec;
}

bool is_link(const std::string& path) {
  struct stat st;
  // lstat examines the link itself, where stat would follow it.
  return path.find('\0') == std::string::npos && lstat(path.c_str(), &st) == 0 &&
         S_ISLNK(st.st_mode);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st;
  // stat follows links, so a link and its target share one identity.
  if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::error_code resolve_path(const std::string& path, std::string& resolved) {
  std::error_code ec;
  // The path need not exist in full: missing trailing parts are appended to the resolved front. On
  // error `resolved` stays unchanged.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(fs_path(path), ec);
  if (!ec) resolved = utf8_path(canonical);
  return ec;
}

}  // namespace tarnwick
