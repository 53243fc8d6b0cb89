#include "platform/file_ops.h"
#include "platform/file_calls.h"

#include <algorithm>
#include <filesystem>

#include "base/paths.h"
#include "platform/win_text.h"

namespace tarnwick {

std::error_code write_exclusive_file(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  const std::wstring wide = win::file_path(path);
  // CREATE_NEW fails for any entry of that name, a folder included.
  win::Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
      return std::make_error_code(std::errc::file_exists);
    // A folder of that name is reported as refused access, a file that another writer is just
    // creating as a sharing violation; either way the name is taken.
    if ((err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) &&
        GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
      return std::make_error_code(std::errc::file_exists);
    if (err == ERROR_SHARING_VIOLATION) return std::make_error_code(std::errc::file_exists);
    return win::error_code(err);
  }
  std::error_code ec;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.h, bytes.data() + done, chunk, &wrote, nullptr)) {
      ec = win::last_error();
      break;
    }
    done += wrote;
  }
  file.reset();
  if (ec) DeleteFileW(wide.c_str());
  return ec;
}

bool is_link(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Only symbolic links and junctions are links; other reparse points (cloud files,
  // deduplicated files) are the files and folders they stand for.
  win::Handle h(CreateFileW(win::file_path(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
         tag.ReparseTag == 0;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  win::Handle h(CreateFileW(win::file_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.h, &info)) return std::nullopt;
  // Some network file systems give every file the ID 0: no identity at all.
  if (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

namespace {

// The longest path the wide file functions take (with the "\\\\?\\" prefix), in characters.
constexpr size_t kLongestPath = 32768;

// The final path of an existing entry as the system names it, links and junctions resolved.
// `opened` tells an entry that could not be opened from one the system could not name.
bool final_path(const std::filesystem::path& existing, std::filesystem::path& out, DWORD& err,
                bool& opened) {
  win::Handle h(CreateFileW(win::file_path(utf8_path(existing)).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  opened = static_cast<bool>(h);
  if (!h) {
    err = GetLastError();
    return false;
  }
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Some systems (Wine among them) fail a path past MAX_PATH outright instead of giving the
    // length it needs: once more with room for the longest path there is.
    if (n == 0 && buf.size() < kLongestPath) {
      buf.assign(kLongestPath, L'\0');
      continue;
    }
    if (n == 0) {
      err = GetLastError();
      return false;
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  // "\\?\C:\x" back to "C:\x", "\\?\UNC\server\share" back to "\\server\share".
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
    buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0)
    buf = buf.substr(4);
  out = std::filesystem::path(buf);
  return true;
}

}  // namespace

namespace {

std::error_code resolve_existing_part(const std::string& path, std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path whole = fs::absolute(fs_path(path), ec);
  if (ec) return ec;
  whole = whole.lexically_normal();
  // The longest part that exists is resolved by the system; the rest follows as written.
  fs::path existing = whole;
  fs::path rest;
  while (!existing.empty()) {
    std::error_code probe;
    if (fs::exists(existing, probe)) break;
    if (existing == existing.root_path() || !existing.has_relative_path()) {
      existing.clear();
      break;
    }
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  if (existing.empty()) {
    out = utf8_path(whole);
    return {};
  }
  fs::path resolved;
  DWORD err = 0;
  bool opened = false;
  if (!final_path(existing, resolved, err, opened)) {
    // An entry that cannot even be opened fails; one the system opens but cannot name is taken
    // as given (every later step still opens what it reaches and checks it).
    if (!opened) return std::error_code(static_cast<int>(err), std::system_category());
    resolved = existing;
  }
  out = utf8_path(rest.empty() ? resolved : (resolved / rest).lexically_normal());
  return {};
}

}  // namespace

std::error_code resolve_path(const std::string& path, std::string& resolved) {
  // The conversions between UTF-8 and the wide names throw on a text that is no UTF-8.
  try {
    std::string out;
    if (auto ec = resolve_existing_part(path, out)) return ec;
    resolved = std::move(out);
    return {};
  } catch (const std::filesystem::filesystem_error& e) {
    return e.code();
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::invalid_argument);
  }
}

}  // namespace tarnwick
