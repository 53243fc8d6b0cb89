// The system calls of the guarded file operations on POSIX systems: descriptors relative to
// their folders, O_NOFOLLOW on every name, openat2 where the kernel has it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/file_calls.h"

namespace tarnwick::calls {

namespace {

std::error_code last_error() { return errno_code(errno); }

int fd_of(const Handle& h) { return static_cast<int>(h.get()); }

// glibc 2.36 has no wrapper for openat2; where the kernel lacks it (or a sandbox forbids it)
// the walk of open_at takes over for the rest of the run.
std::atomic<bool> openat2_usable{true};

int openat2_beneath(int dir, const std::string& relative, int flags) {
#ifdef SYS_openat2
  if (openat2_usable) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
      return static_cast<int>(fd);
    openat2_usable = false;
  }
#endif
  errno = ENOSYS;
  return -1;
}

int open_flags(Kind want) {
  if (want == Kind::Folder) return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Non-blocking, so that a pipe cannot hold the caller.
  return O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
}

Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

Status status_from(const struct stat& st) {
  return {kind_of(st.st_mode),
          {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::uint64_t>(st.st_size)};
}

// Copies the bytes of `in` to `out`: in the kernel where it can, else through a buffer.
int copy_contents(int in, int out, off_t size) {
  if (size == 0) return 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Not between these two files: the buffer copy goes on from the current offsets.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM || errno == ETXTBSY)
      break;
    return errno;
  }
  static thread_local char buf[1 << 17];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

bool ignorable_xattr_error(int err) {
  return err == ENOTSUP || err == ENODATA || err == EINVAL || err == EPERM || err == EACCES;
}

// Copies the extended attributes (ACLs among them) where the file systems allow it.
int copy_xattrs(int in, int out) {
  ssize_t len = ::flistxattr(in, nullptr, 0);
  if (len < 0) return ignorable_xattr_error(errno) ? 0 : errno;
  if (len == 0) return 0;
  std::string names(static_cast<size_t>(len), '\0');
  len = ::flistxattr(in, names.data(), names.size());
  if (len < 0) return ignorable_xattr_error(errno) ? 0 : errno;
  names.resize(static_cast<size_t>(len));
  std::string value;
  for (size_t i = 0; i < names.size();) {
    const char* name = names.c_str() + i;
    i += std::strlen(name) + 1;
    ssize_t vlen = ::fgetxattr(in, name, nullptr, 0);
    if (vlen < 0) {
      if (ignorable_xattr_error(errno)) continue;
      return errno;
    }
    value.resize(static_cast<size_t>(vlen));
    vlen = ::fgetxattr(in, name, value.data(), value.size());
    if (vlen < 0) {
      if (ignorable_xattr_error(errno)) continue;
      return errno;
    }
    if (::fsetxattr(out, name, value.data(), static_cast<size_t>(vlen), 0) != 0 &&
        !ignorable_xattr_error(errno))
      return errno;
  }
  return 0;
}

// Permission bits (the source's, never more: set-user-ID and the like are not carried over),
// attributes and times of `st` onto `out`; times last, so that nothing after them moves the
// modification time.
int copy_metadata(int in, int out, const struct stat& st) {
  if (int err = copy_xattrs(in, out)) return err;
  if (::fchmod(out, st.st_mode & 0777) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return errno;
  return 0;
}

}  // namespace

void Handle::reset() {
  if (h_ != INVALID) ::close(static_cast<int>(h_));
  h_ = INVALID;
}

void set_openat2_allowed(bool allowed) { openat2_usable = allowed; }

std::error_code open_resolved_folder(const std::string& path, Handle& out) {
  if (!is_absolute_path(path)) return std::make_error_code(std::errc::invalid_argument);
  Handle root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return last_error();
  const auto names = names_below(path, "/");
  if (!names) return std::make_error_code(std::errc::invalid_argument);
  return open_below(root, *names, Kind::Folder, out);
}

namespace {

// Takes what was opened as `out`; a file asked for that turned out to be a folder is refused.
std::error_code take_opened(int fd, Kind want, Handle& out) {
  out = Handle(fd);
  if (want != Kind::File) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return {};
  out.reset();
  return std::make_error_code(std::errc::is_a_directory);
}

}  // namespace

std::error_code open_below(const Handle& dir, const std::vector<std::string>& names, Kind want,
                           Handle& out) {
  if (names.empty()) {
    if (want == Kind::File) return std::make_error_code(std::errc::is_a_directory);
    out = Handle(::fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0));
    return out ? std::error_code() : last_error();
  }
  const std::string last = names.back();
  if (want == Kind::Other) {
    // The kind is read from the entry in its folder, then the entry opened as what it is.
    Handle parent;
    std::vector<std::string> up(names.begin(), names.end() - 1);
    if (auto ec = open_below(dir, up, Kind::Folder, parent)) return ec;
    Status st;
    if (auto ec = status_at(parent, last, st)) return ec;
    if (st.kind == Kind::Missing) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (st.kind == Kind::Link)
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return open_at(parent, last, st.kind == Kind::Folder ? Kind::Folder : Kind::File, out);
  }
  std::string relative;
  for (const auto& n : names) {
    if (!is_plain_name(n)) return std::make_error_code(std::errc::invalid_argument);
    relative += (relative.empty() ? "" : "/") + n;
  }
  int fd = openat2_beneath(fd_of(dir), relative, open_flags(want) & ~O_NOFOLLOW);
  if (fd >= 0) return take_opened(fd, want, out);
  if (errno != ENOSYS) return errno == EXDEV ? errno_code(ELOOP) : last_error();
  // The walk: each name opened from its folder without following a link.
  return open_one_by_one(dir, names, want, out);
}

std::error_code open_at(const Handle& dir, const std::string& name, Kind want, Handle& out) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  int fd = ::openat(fd_of(dir), name.c_str(), open_flags(want));
  if (fd < 0) return last_error();
  return take_opened(fd, want, out);
}

std::error_code status_of(const Handle& h, Status& out) {
  struct stat st {};
  if (::fstat(fd_of(h), &st) != 0) return last_error();
  out = status_from(st);
  return {};
}

std::error_code status_at(const Handle& dir, const std::string& name, Status& out) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  struct stat st {};
  if (::fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return last_error();
    out = Status{};
    return {};
  }
  out = status_from(st);
  return {};
}

std::error_code list_names(const Handle& dir, std::vector<std::string>& out) {
  int fd = ::fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_error();
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  // The copy shares its position with `dir`: a folder listed before is listed from its start.
  ::rewinddir(listing);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(listing);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    out.emplace_back(name);
  }
  auto ec = errno ? last_error() : std::error_code();
  ::closedir(listing);
  return ec;
}

std::error_code make_folder_at(const Handle& dir, const std::string& name, Handle& out) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  if (::mkdirat(fd_of(dir), name.c_str(), 0700) != 0) return last_error();
  return open_at(dir, name, Kind::Folder, out);
}

std::error_code copy_file_at(const Handle& in, const Handle& dir, const std::string& name) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  struct stat st {};
  if (::fstat(fd_of(in), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  Handle out(::openat(fd_of(dir), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return last_error();
  // From the start of the file, whatever read it before.
  ::lseek(fd_of(in), 0, SEEK_SET);
  int err = copy_contents(fd_of(in), fd_of(out), st.st_size);
  if (!err) err = copy_metadata(fd_of(in), fd_of(out), st);
  if (!err && ::close(static_cast<int>(out.release())) != 0) err = errno;
  if (!err) return {};
  out.reset();
  ::unlinkat(fd_of(dir), name.c_str(), 0);
  return errno_code(err);
}

std::error_code copy_folder_metadata(const Handle& in, const Handle& out) {
  struct stat st {};
  if (::fstat(fd_of(in), &st) != 0) return last_error();
  if (int err = copy_metadata(fd_of(in), fd_of(out), st)) return errno_code(err);
  return {};
}

std::error_code remove_at(const Handle& dir, const std::string& name) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  if (::unlinkat(fd_of(dir), name.c_str(), 0) == 0) return {};
  const int err = errno;
  if (err == EISDIR || err == EPERM) {
    struct stat st {};
    if (::fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (::unlinkat(fd_of(dir), name.c_str(), AT_REMOVEDIR) == 0) return {};
      return last_error();
    }
  }
  return errno_code(err);
}

std::error_code allow_removal(const Handle& dir, const std::string&) {
  struct stat st {};
  if (::fstat(fd_of(dir), &st) != 0) return last_error();
  const mode_t wanted = S_IWUSR | S_IXUSR;
  if (st.st_uid != ::geteuid() || (st.st_mode & wanted) == wanted) return errno_code(EACCES);
  if (::fchmod(fd_of(dir), (st.st_mode & 07777) | wanted) != 0) return last_error();
  return {};
}

std::error_code rename_at(const Handle& dir, const std::string& from, const std::string& to,
                          bool replace) {
  if (!is_plain_name(from) || !is_plain_name(to))
    return std::make_error_code(std::errc::invalid_argument);
  if (replace) {
    if (::renameat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str()) != 0) return last_error();
    return {};
  }
  if (::renameat2(fd_of(dir), from.c_str(), fd_of(dir), to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without RENAME_NOREPLACE: a folder is never renamed over an existing entry
  // unless that is an empty folder, which the check just before rules out.
  struct stat st {};
  if (::fstatat(fd_of(dir), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::make_error_code(std::errc::file_exists);
  if (::renameat(fd_of(dir), from.c_str(), fd_of(dir), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code link_destination(const std::string& path, std::string& out) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return last_error();
  out = resolved;
  std::free(resolved);
  return {};
}

}  // namespace tarnwick::calls
