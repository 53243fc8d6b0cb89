#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/paths.h"
#include "platform/error_text.h"

namespace tarnwick {

namespace {

// The names in an open folder, in the file system's order. Reading them all before removing
// anything keeps the listing independent of the removals.
std::error_code list_names(int dir_fd, std::vector<std::string>& names) {
  int fd = dup(dir_fd);
  if (fd < 0) return errno_code(errno);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    auto ec = errno_code(errno);
    close(fd);
    return ec;
  }
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  auto ec = errno ? errno_code(errno) : std::error_code();
  closedir(dir);
  return ec;
}

// Removes everything inside the open folder dir_fd. Each subfolder is opened relative to its
// parent with O_NOFOLLOW, so a folder swapped for a link meanwhile is never entered.
std::error_code remove_contents(int dir_fd) {
  std::vector<std::string> names;
  if (auto ec = list_names(dir_fd, names)) return ec;
  for (const auto& name : names) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return errno_code(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno_code(errno);
      continue;
    }
    int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        // Replaced by a file or a link since fstatat: remove that entry instead.
        if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno_code(errno);
        continue;
      }
      return errno_code(errno);
    }
    std::error_code ec = remove_contents(sub);
    close(sub);
    if (ec) return ec;
    if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return errno_code(errno);
  }
  return {};
}

}  // namespace

std::error_code remove_tree(const std::string& folder) {
  if (folder.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_code(errno);
  std::error_code ec = remove_contents(fd);
  close(fd);
  if (ec) return ec;
  // rmdir refuses a link (ENOTDIR), so a folder swapped for one meanwhile stays.
  if (rmdir(folder.c_str()) != 0) return errno_code(errno);
  return {};
}

std::error_code write_new_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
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
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && !ec) ec = errno_code(errno);
  if (ec) unlink(path.c_str());
  return ec;
}

bool is_link(const std::string& path) {
  struct stat st;
  return path.find('\0') == std::string::npos && lstat(path.c_str(), &st) == 0 &&
         S_ISLNK(st.st_mode);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string resolved_path(const std::string& path) {
  return utf8_path(std::filesystem::weakly_canonical(fs_path(path)));
}

}  // namespace tarnwick
