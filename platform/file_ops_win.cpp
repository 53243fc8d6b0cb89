#include "platform/file_ops.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/paths.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + '\\' + name;
}

struct Found {
  std::string name;
  DWORD attributes = 0;
};

// The entries of a folder, read whole before anything is removed.
std::error_code list_names(const std::string& folder, std::vector<Found>& out) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(win::file_path(join(folder, "*")).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? std::error_code() : win::error_code(err);
  }
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    out.push_back({win::narrow(name), data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  DWORD err = GetLastError();
  FindClose(find);
  return err == ERROR_NO_MORE_FILES ? std::error_code() : win::error_code(err);
}

bool gone(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Removes one entry that is not a folder to descend into: a file, or a link or junction, which
// goes as an entry of its own (RemoveDirectoryW on a folder link removes the link, never what it
// points to).
std::error_code remove_entry(const std::string& path, DWORD attributes) {
  const std::wstring wide = win::file_path(path);
  BOOL done = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str())
                                                      : DeleteFileW(wide.c_str());
  if (!done && !gone(GetLastError())) return win::last_error();
  return {};
}

std::error_code remove_contents(const std::string& folder) {
  std::vector<Found> entries;
  if (auto ec = list_names(folder, entries)) return ec;
  for (const Found& e : entries) {
    const std::string path = join(folder, e.name);
    // The listing's attributes are checked again on the entry itself, so that a folder swapped
    // for a junction meanwhile is removed as a link and not entered.
    DWORD attrs = GetFileAttributesW(win::file_path(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      if (gone(GetLastError())) continue;
      return win::last_error();
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (auto ec = remove_contents(path)) return ec;
      if (!RemoveDirectoryW(win::file_path(path).c_str()) && !gone(GetLastError()))
        return win::last_error();
      continue;
    }
    if (auto ec = remove_entry(path, attrs)) return ec;
  }
  return {};
}

}  // namespace

std::error_code remove_tree(const std::string& folder) {
  if (folder.empty() || folder.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  DWORD attrs = GetFileAttributesW(win::file_path(folder).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_error();
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return win::error_code(ERROR_DIRECTORY);
  // A folder that is itself a link or junction is refused: its target is not ours to empty.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (auto ec = remove_contents(folder)) return ec;
  if (!RemoveDirectoryW(win::file_path(folder).c_str())) return win::last_error();
  return {};
}

std::error_code write_new_file(const std::string& path, std::string_view bytes) {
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
  const DWORD attrs = GetFileAttributesW(win::file_path(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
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

std::string resolved_path(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path whole = fs::absolute(fs_path(path)).lexically_normal();
  // The longest part that exists is resolved by the system; the rest follows as written.
  fs::path existing = whole;
  fs::path rest;
  while (!existing.empty()) {
    std::error_code ec;
    if (fs::exists(existing, ec)) break;
    if (existing == existing.root_path() || !existing.has_relative_path()) {
      existing.clear();
      break;
    }
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  if (existing.empty()) return utf8_path(whole);
  fs::path resolved;
  DWORD err = 0;
  bool opened = false;
  if (!final_path(existing, resolved, err, opened)) {
    // An entry that cannot even be opened fails; one the system opens but cannot name is taken
    // as given (every later step still opens what it reaches and checks it).
    if (!opened)
      throw fs::filesystem_error("resolve", existing,
                                 std::error_code(static_cast<int>(err), std::system_category()));
    resolved = existing;
  }
  return utf8_path(rest.empty() ? resolved : (resolved / rest).lexically_normal());
}

}  // namespace tarnwick
