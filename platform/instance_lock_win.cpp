#include <mutex>

#include "platform/instance_lock.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {
std::mutex lock_mutex;
HANDLE held = INVALID_HANDLE_VALUE;  // never closed: the open file is the lock
}  // namespace

LockState take_lock_file(const std::string& path, std::error_code& error) {
  std::lock_guard guard(lock_mutex);
  if (held != INVALID_HANDLE_VALUE) return LockState::Taken;
  // Opened for writing without letting anyone else write: a second opener gets a sharing
  // violation until this process ends. Readers may still read the port. The handle is not
  // inheritable.
  HANDLE h = CreateFileW(win::file_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
      return LockState::HeldByOther;
    error = win::error_code(err);
    return LockState::Failed;
  }
  held = h;
  return LockState::Taken;
}

std::error_code write_lock_file(const std::string& text) {
  std::lock_guard guard(lock_mutex);
  if (held == INVALID_HANDLE_VALUE) return win::error_code(ERROR_INVALID_HANDLE);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(held, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(held))
    return win::last_error();
  DWORD written = 0;
  if (!WriteFile(held, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size())
    return win::last_error();
  FlushFileBuffers(held);
  return {};
}

std::optional<std::string> read_lock_file(const std::string& path) {
  HANDLE h = CreateFileW(win::file_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text(4096, '\0');
  DWORD n = 0;
  const BOOL ok = ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  text.resize(n);
  return text;
}

}  // namespace tarnwick
