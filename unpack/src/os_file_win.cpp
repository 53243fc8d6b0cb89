// Windows counterpart of os_file_posix.cpp: wide-character paths, positioned reads
// through OVERLAPPED offsets, and MoveFileExW to put a finished file in place.
#include "os_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace unpack {

namespace {

// Handles are kept as intptr_t so that the shared header needs no Windows types.
HANDLE h(intptr_t v) { return reinterpret_cast<HANDLE>(v); }
bool valid(intptr_t v) { return v != -1 && h(v) != INVALID_HANDLE_VALUE; }

std::string last_error_text() {
  // Read before any other call, since later API calls may overwrite the thread's last error.
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  // System messages end in a line break, which would split the error text.
  if (n && buf) {
    while (n && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    // The first conversion only measures the UTF-8 length; the second fills the string.
    int len =
        WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (buf) LocalFree(buf);
  return out.empty() ? "错误 " + std::to_string(code) : out;
}

[[noreturn]] void fail(const std::string& what, const fs::path& p) {
  // Taken before the path is converted, which could change the last error.
  std::string reason = last_error_text();
  throw IoError(what + " " + u8string(p) + ": " + reason);
}

}  // namespace

InputFile::InputFile(const fs::path& path) : name_(u8string(path)) {
  // Writers are not admitted while the file is open, but renaming and deleting are.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) fail("无法打开", path);
  handle_ = reinterpret_cast<intptr_t>(f);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f, &size)) fail("无法读取文件信息", path);
  if (GetFileType(f) != FILE_TYPE_DISK) throw IoError("不是普通文件: " + name_);
  size_ = static_cast<uint64_t>(size.QuadPart);
}

InputFile::~InputFile() {
  if (valid(handle_)) CloseHandle(h(handle_));
}

void InputFile::read_at(uint64_t offset, void* dst, size_t n) const {
  if (n == 0) return;
  // Written as a subtraction so that offset + n cannot wrap. With size 100 and offset 90, n = 20
  // is refused because only 10 bytes remain.
  if (offset > size_ || n > size_ - offset) throw IoError("读取超出文件末尾: " + name_);
  if (in_memory_) {
    std::memcpy(dst, memory_.data() + offset, n);
    return;
  }
  auto* out = static_cast<char*>(dst);
  while (n > 0) {
    // Each read carries its own offset, so threads sharing the file do not depend on a common file
    // position. Offset 0x100000005 is split into Offset 5 and OffsetHigh 1.
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile takes a 32-bit length, so large reads go in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h(handle_), out, chunk, &got, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) throw IoError("文件被截断: " + name_);
      throw IoError("读取失败 " + name_ + ": " + last_error_text());
    }
    if (got == 0) throw IoError("文件被截断: " + name_);
    out += got;
    n -= got;
    offset += got;
  }
}

fs::path guard_writes_below(const fs::path& root) { return root; }

OutputFile::OutputFile(const fs::path& target, unsigned) : target_(target) {
  // Always written beside the target and renamed onto it on commit: a run killed mid-file must
  // never leave a cut file under the entry's name.
  static std::atomic<unsigned> counter{0};
  // The process id separates concurrent runs and the counter separates files within one, giving
  // names like "a.png.twpart-4120-0".
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = target.filename();
    name += ".twpart-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    temp_ = target.parent_path() / name;
    // CREATE_NEW refuses an existing name, so a leftover or foreign file is never overwritten.
    // Share mode 0 keeps others from opening the file until it is closed.
    HANDLE f = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(f);
      return;
    }
    // Only a name collision is worth another try; any other error is reported at once.
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  fail("无法创建", target);
}

// The handle is closed first, because a file opened without delete sharing cannot be deleted while
// it is open.
OutputFile::~OutputFile() {
  close_fd();
  if (!committed_) DeleteFileW(temp_.c_str());
}

// Resetting to -1 makes a repeated call harmless.
void OutputFile::close_fd() {
  if (valid(handle_)) CloseHandle(h(handle_));
  handle_ = -1;
}

void OutputFile::write(const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h(handle_), p, chunk, &done, nullptr)) fail("写入失败", target_);
    p += done;
    n -= done;
  }
}

// Copies through a buffer of at most 4 MiB: 10 MiB goes as 4, 4 and 2. The range is checked up
// front, so a bad one writes nothing. With n = 0 the buffer is empty and the loop does not run.
void OutputFile::copy_from(const InputFile& src, uint64_t offset, uint64_t n) {
  if (offset > src.size() || n > src.size() - offset)
    throw IoError("读取超出文件末尾: " + src.name());
  if (src.in_memory_) {
    write(src.memory_.data() + offset, static_cast<size_t>(n));
    return;
  }
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(n, 4u << 20)));
  while (n > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    src.read_at(offset, buf.data(), chunk);
    write(buf.data(), chunk);
    offset += chunk;
    n -= chunk;
  }
}

// Closing comes before the move, since the open handle would block the rename.
void OutputFile::commit() {
  BOOL closed = CloseHandle(h(handle_));
  // Cleared even when closing failed, so the destructor does not close it again.
  handle_ = -1;
  if (!closed) fail("写入失败", target_);
  // Replaces a file or a link at the target itself, never what a link points to.
  if (temp_ != target_ && !MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
    fail("无法写入", target_);
  // Set only after the move succeeds; after any earlier failure the destructor still deletes the
  // temporary file.
  committed_ = true;
}

// A path whose attributes cannot be read, such as a missing one, counts as no link.
bool is_link(const fs::path& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace unpack
