/*
 * Replaces a file by writing the bytes to a new file in the same folder and moving that over the
 * old name. check_replaceable runs first and settles the target, because the new file must sit
 * beside the link's target, not beside the link. The order is then write, flush, close, move;
 * after an error the move is skipped and the temporary file is deleted.
 */
#include <algorithm>
#include <atomic>

#include "base/paths.h"
#include "platform/atomic_file.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {

// The final path of a link, so that the new content goes to its target.
std::string link_target(const std::string& path) {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows the link. The backup flag lets a folder
  // be opened too, so a link to one resolves and is then refused by the caller.
  win::Handle h(CreateFileW(win::file_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return path;
  std::wstring buf(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  // When the buffer is too small, the result is the size needed with the terminator; on success it
  // is the length without it. So `n >= buf.size()` means nothing usable was written.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h.h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  }
  if (n == 0 || n >= buf.size()) return path;
  buf.resize(n);
  // `\\?\UNC\srv\share` becomes `\\srv\share` and `\\?\C:\a` becomes `C:\a`. The UNC form is
  // tested first because it also starts with the shorter prefix.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
    buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0)
    buf = buf.substr(4);
  return win::narrow(buf);
}

std::error_code write_all(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB: 2.5
    // GiB needs at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) return win::last_error();
    done += wrote;
  }
  return {};
}

// Whether the entry at `path` may be replaced: a folder may not, nor a file that is read-only
// or locked. `target` becomes the final path when `path` is a link.
std::error_code check_replaceable(const std::string& path, std::string& target) {
  target = path;
  DWORD attrs = GetFileAttributesW(win::file_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    // No file yet is no obstacle: `target` stays `path`, and the move creates it.
    return err == ERROR_FILE_NOT_FOUND ? std::error_code() : win::error_code(err);
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    target = link_target(path);
    // The first attributes were the link's own. A dangling link keeps its own path here and fails
    // at the probe below, which needs an existing file.
    attrs = GetFileAttributesW(win::file_path(target).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_error();
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  win::Handle probe(CreateFileW(win::file_path(target).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) return win::last_error();
  return {};
}

// Creates a new file beside the target, exclusively; `tmp` gets its name.
std::error_code create_temp_beside(const std::string& target, std::wstring& tmp,
                                   win::Handle& file) {
  std::string dir = parent_path(target);
  std::string base = join_path(dir.empty() ? "." : dir, "." + last_component(target) + ".tmp-");
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = win::file_path(base + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(counter++));
    file = win::Handle(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return {};
    if (GetLastError() != ERROR_FILE_EXISTS) return win::last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

std::error_code replace_file_contents(const std::string& path, const std::string& bytes) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  std::string target;
  if (std::error_code ec = check_replaceable(path, target)) return ec;

  std::wstring tmp;
  win::Handle file;
  if (std::error_code ec = create_temp_beside(target, tmp, file)) return ec;
  std::error_code ec = write_all(file.h, bytes);
  if (!ec && !FlushFileBuffers(file.h)) ec = win::last_error();
  // The file was opened with no sharing, so the move would fail while this handle is open.
  file.reset();
  if (!ec && !MoveFileExW(tmp.c_str(), win::file_path(target).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ec = win::last_error();
  if (ec) DeleteFileW(tmp.c_str());
  return ec;
}

bool process_running(unsigned long pid) {
  if (pid == 0) return false;
  win::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // A process that exists but may not be asked about still runs.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An ended process can still be opened while some handle to it is held, so opening it proves
  // nothing and the exit code decides.
  return GetExitCodeProcess(h.h, &code) && code == STILL_ACTIVE;
}

}  // namespace tarnwick
