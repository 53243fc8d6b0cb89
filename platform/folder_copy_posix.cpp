// The folder copy on POSIX systems: descriptors relative to their folders (no path lookups per
// file), copy_file_range for the contents, then attributes and times on the open descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/folder_copy.h"
#include "base/paths.h"
#include "platform/error_text.h"

namespace tarnwick {

namespace {

using Identity = std::pair<dev_t, ino_t>;

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Copies the bytes of `in` to `out`: in the kernel where it can, else through a buffer.
// Returns 0 or an errno value.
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
  char small[1024];
  ssize_t len = ::flistxattr(in, small, sizeof small);
  std::string names;
  if (len < 0 && errno == ERANGE) {
    len = ::flistxattr(in, nullptr, 0);
    if (len > 0) {
      names.resize(static_cast<size_t>(len));
      len = ::flistxattr(in, names.data(), names.size());
    }
  } else if (len > 0) {
    names.assign(small, static_cast<size_t>(len));
  }
  if (len < 0) return ignorable_xattr_error(errno) ? 0 : errno;
  if (len == 0) return 0;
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

// Permission bits, attributes and times of `st` onto `out`; times last, so that nothing after
// them moves the modification time.
int copy_metadata(int in, int out, const struct stat& st) {
  if (int err = copy_xattrs(in, out)) return err;
  if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return errno;
  return 0;
}

// Copies the open regular file `in` to `name` in the folder `dir`. Returns 0 or an errno value.
int copy_open_file(int in, const struct stat& st, int dir, const char* name) {
  Fd out(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) return errno;
  if (int err = copy_contents(in, out.fd, st.st_size)) return err;
  if (int err = copy_metadata(in, out.fd, st)) return err;
  if (::close(out.release()) != 0) return errno;
  return 0;
}

struct TreeCopy {
  std::vector<CopyFailure> failures;
  std::vector<Identity> open_sources;  // the source folders from the top to the current one
  std::set<Identity> made;             // every folder this copy has made

  void fail(const std::string& source, const std::string& target, const std::string& reason) {
    failures.push_back({source, target, reason});
  }

  // Fills the new folder `out` from the open folder `in` (which it takes over), then gives it
  // the attributes and times of `st`.
  void fill(int in, const struct stat& st, int out, const std::string& src,
            const std::string& dst) {
    open_sources.push_back({st.st_dev, st.st_ino});
    struct stat out_st {};
    if (::fstat(out, &out_st) == 0) made.insert({out_st.st_dev, out_st.st_ino});

    Fd meta_in(::dup(in));
    DIR* listing = ::fdopendir(in);
    if (!listing) {
      fail(src, dst, errno_text(errno));
      ::close(in);
    } else {
      while (dirent* e = ::readdir(listing)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        entry(::dirfd(listing), e->d_type, name, out, join_path(src, name), join_path(dst, name));
      }
      ::closedir(listing);
    }
    if (meta_in.fd >= 0) {
      if (int err = copy_metadata(meta_in.fd, out, st)) fail(src, dst, errno_text(err));
    }
    open_sources.pop_back();
  }

  void entry(int dir, unsigned char type, const char* name, int out_dir, const std::string& src,
             const std::string& dst) {
    struct stat st {};
    if (type == DT_LNK || type == DT_UNKNOWN) {
      if (::fstatat(dir, name, &st, 0) != 0) return fail(src, dst, errno_text(errno));
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      // Non-blocking, so that a file that turned into a pipe meanwhile cannot hold the copy.
      Fd in(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (in.fd < 0) return fail(src, dst, errno_text(errno));
      if (::fstat(in.fd, &st) != 0) return fail(src, dst, errno_text(errno));
      if (!S_ISREG(st.st_mode)) return fail(src, dst, "不是普通文件");
      if (int err = copy_open_file(in.fd, st, out_dir, name)) fail(src, dst, errno_text(err));
      return;
    }
    if (type == DT_DIR) {
      Fd in(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (in.fd < 0) return fail(src, dst, errno_text(errno));
      if (::fstat(in.fd, &st) != 0) return fail(src, dst, errno_text(errno));
      if (guarded(st, src, dst)) return;
      if (::mkdirat(out_dir, name, 0700) != 0) return fail(src, dst, errno_text(errno));
      Fd out(::openat(out_dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (out.fd < 0) return fail(src, dst, errno_text(errno));
      fill(in.release(), st, out.fd, src, dst);
      return;
    }
    fail(src, dst, "不是普通文件或文件夹");
  }

  // A folder reached again through a link: its own ancestor (an endless loop) or a folder of
  // the copy (which would copy the copy into itself).
  bool guarded(const struct stat& st, const std::string& src, const std::string& dst) {
    Identity id{st.st_dev, st.st_ino};
    for (const auto& open : open_sources) {
      if (open == id) {
        fail(src, dst, "链接指向正在复制的上级文件夹，已跳过");
        return true;
      }
    }
    if (made.count(id)) {
      fail(src, dst, "链接指向复制目标之内，已跳过");
      return true;
    }
    return false;
  }
};

std::uint64_t count_below(int dir) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  std::uint64_t count = 0;
  while (dirent* e = ::readdir(listing)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    ++count;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir =
          ::fstatat(::dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      int sub = ::openat(::dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) count += count_below(sub);
    }
  }
  ::closedir(listing);
  return count;
}

}  // namespace

void copy_file_with_metadata(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.fd < 0) throw std::runtime_error(source + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw std::runtime_error(source + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(source + ": 不是普通文件");
  struct stat target_st {};
  if (::stat(target.c_str(), &target_st) == 0 && target_st.st_dev == st.st_dev &&
      target_st.st_ino == st.st_ino)
    throw std::runtime_error(source + " 与 " + target + " 是同一个文件");

  // The copy is made as a new file beside the target and renamed over it, so that whatever
  // stands at the target (a link above all) is replaced and never written through.
  const std::string folder = parent_path(target).empty() ? "." : parent_path(target);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) throw std::runtime_error(folder + ": " + errno_text(errno));
  const std::string name = last_component(target);
  std::string temp;
  Fd out;
  for (unsigned attempt = 0; out.fd < 0; ++attempt) {
    temp = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    out.fd = ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0 && (errno != EEXIST || attempt == 1000))
      throw std::runtime_error(target + ": " + errno_text(errno));
  }
  int err = copy_contents(in.fd, out.fd, st.st_size);
  if (!err) err = copy_metadata(in.fd, out.fd, st);
  if (!err && ::close(out.release()) != 0) err = errno;
  if (!err && ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(dir.fd, temp.c_str(), 0);
    throw std::runtime_error(source + " -> " + target + ": " + errno_text(err));
  }
}

std::vector<CopyFailure> copy_tree(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (in.fd < 0) throw std::runtime_error(source + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw std::runtime_error(source + ": " + errno_text(errno));

  std::string parent = parent_path(target);
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(fs_path(parent), ec);
    if (ec) throw std::runtime_error(parent + ": " + ec.message());
  }
  if (::mkdir(target.c_str(), 0700) != 0)
    throw std::runtime_error(target + ": " + errno_text(errno));
  Fd out(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (out.fd < 0) throw std::runtime_error(target + ": " + errno_text(errno));

  TreeCopy copy;
  copy.fill(in.release(), st, out.fd, source, target);
  return std::move(copy.failures);
}

std::uint64_t count_entries(const std::string& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  return count_below(dir);
}

}  // namespace tarnwick
