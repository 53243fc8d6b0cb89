#include "os_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unpack {

namespace {

std::string os_reason() { return std::strerror(errno); }

[[noreturn]] void fail(const std::string& what, const fs::path& p) {
  // Taken first, because building the message could change errno.
  std::string reason = os_reason();
  throw IoError(what + " " + u8string(p) + ": " + reason);
}

}  // namespace

InputFile::InputFile(const fs::path& path) : name_(u8string(path)) {
  // Non-blocking, so that a named pipe is refused below instead of holding the open until a
  // writer comes; reads of a regular file are not affected.
  handle_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle_ < 0) fail("无法打开", path);
  struct stat st {};
  if (::fstat(handle_, &st) != 0) {
    int e = errno;
    ::close(handle_);
    errno = e;
    fail("无法读取文件信息", path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(handle_);
    throw IoError("不是普通文件: " + name_);
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(handle_);
}

void InputFile::read_at(uint64_t offset, void* dst, size_t n) const {
  if (n == 0) return;
  // Written as a subtraction so that offset + n cannot overflow: with size 100 and offset 90, n =
  // 20 exceeds the 10 bytes left.
  if (offset > size_ || n > size_ - offset) throw IoError("读取超出文件末尾: " + name_);
  if (in_memory_) {
    std::memcpy(dst, memory_.data() + offset, n);
    return;
  }
  auto* out = static_cast<char*>(dst);
  while (n > 0) {
    // pread leaves the descriptor's own position alone, which is what lets threads share the file.
    // It may return less than asked, hence the loop.
    ssize_t r = ::pread(handle_, out, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw IoError("读取失败 " + name_ + ": " + os_reason());
    }
    // The range lay inside the size seen at opening, so reaching the end means that the file has
    // shrunk since.
    if (r == 0) throw IoError("文件被截断: " + name_);
    out += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
}

namespace {

std::mutex guarded_mu;
fs::path guarded_root;  // the resolved root of guard_writes_below, empty when none
int guarded_fd = -1;    // that root, opened once

// The names of `folder` below `root`, when it lies there (the same folder included).
std::optional<std::vector<std::string>> names_below(const fs::path& folder, const fs::path& root) {
  if (root.empty()) return std::nullopt;
  auto f = folder.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == folder.end() || *f != *r) return std::nullopt;
  }
  std::vector<std::string> names;
  for (; f != folder.end(); ++f)
    if (!f->empty() && *f != ".") names.push_back(f->string());
  return names;
}

// Opens the folder that `target` is written in: below the guarded root one name at a time
// without following links, elsewhere by its path.
int open_target_folder(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::unique_lock lock(guarded_mu);
  const auto names = names_below(folder, guarded_root);
  int fd = names ? ::openat(guarded_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  lock.unlock();
  if (fd < 0) fail("无法打开", folder);
  for (const auto& name : names ? *names : std::vector<std::string>()) {
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(fd);
    if (next < 0 && (err == ELOOP || err == ENOTDIR))
      throw IoError("输出路径中有符号链接，拒绝经过它写入: " + u8string(folder));
    errno = err;
    if (next < 0) fail("无法打开", folder);
    fd = next;
  }
  return fd;
}

}  // namespace

fs::path guard_writes_below(const fs::path& root) {
  std::error_code ec;
  fs::path resolved = fs::canonical(root, ec);
  const int fd = ec ? -1 : ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::lock_guard lock(guarded_mu);
  if (guarded_fd >= 0) ::close(guarded_fd);
  guarded_fd = fd;
  guarded_root = fd >= 0 ? resolved : fs::path();
  return ec ? root : resolved;
}

OutputFile::OutputFile(const fs::path& target, unsigned mode) : target_(target) {
  folder_ = open_target_folder(target);
  // Always written beside the target and renamed onto it on commit, also where nothing is there
  // yet: a run killed mid-file must never leave a cut file under the entry's name, which the
  // next run would keep as already extracted.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = target.filename();
    name += ".twpart-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    temp_ = target.parent_path() / name;
    handle_ = ::openat(static_cast<int>(folder_), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (handle_ >= 0) return;
    if (errno != EEXIST) break;
  }
  const int err = errno;
  ::close(static_cast<int>(folder_));
  folder_ = -1;
  errno = err;
  fail("无法创建", target);
}

OutputFile::~OutputFile() {
  close_fd();
  if (folder_ < 0) return;
  if (!committed_) ::unlinkat(static_cast<int>(folder_), temp_.filename().c_str(), 0);
  ::close(static_cast<int>(folder_));
}

void OutputFile::close_fd() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

void OutputFile::write(const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(handle_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("写入失败", target_);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OutputFile::copy_from(const InputFile& src, uint64_t offset, uint64_t n) {
  if (offset > src.size() || n > src.size() - offset)
    throw IoError("读取超出文件末尾: " + src.name());
  if (src.in_memory_) {
    write(src.memory_.data() + offset, static_cast<size_t>(n));
    return;
  }
  // Ask the kernel to copy large ranges; small ones are cheaper through a buffer.
  loff_t in_off = static_cast<loff_t>(offset);
  // From 262144 bytes up.
  bool kernel_copy = n >= (256u << 10);
  while (n > 0 && kernel_copy) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
    // The output offset is null, so the copy moves handle_'s own position and later writes append
    // after it. The kernel also advances in_off, which lets the buffered loop resume where the
    // copy stopped.
    ssize_t c =
        ::copy_file_range(static_cast<int>(src.handle_), &in_off, handle_, nullptr, chunk, 0);
    if (c < 0) {
      if (errno == EINTR) continue;
      // These errors are taken to mean that this pair of files cannot be copied in the kernel, so
      // the rest goes through the buffer.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EPERM || errno == EBADF) {
        kernel_copy = false;
        break;
      }
      fail("写入失败", target_);
    }
    if (c == 0) throw IoError("文件被截断: " + src.name());
    n -= static_cast<uint64_t>(c);
  }
  if (n == 0) return;
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(n, 1u << 20)));
  uint64_t pos = static_cast<uint64_t>(in_off);
  while (n > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    src.read_at(pos, buf.data(), chunk);
    write(buf.data(), chunk);
    pos += chunk;
    n -= chunk;
  }
}

void OutputFile::commit() {
  if (::close(handle_) != 0) {
    handle_ = -1;
    fail("写入失败", target_);
  }
  handle_ = -1;
  const int folder = static_cast<int>(folder_);
  if (::renameat(folder, temp_.filename().c_str(), folder, target_.filename().c_str()) != 0)
    fail("无法写入", target_);
  committed_ = true;
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  // With the error code ignored, a path that is absent or cannot be examined counts as not a link.
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink;
}

}  // namespace unpack
