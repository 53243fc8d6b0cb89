#include "platform/dir_listing.h"

#include "platform/win_text.h"

namespace tarnwick {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + '\\' + name;
}

// A symbolic link's target is looked up to tell a link to a folder from one to a file.
bool target_is_dir(const std::string& path) {
  win::Handle h(CreateFileW(win::file_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return h && GetFileInformationByHandle(h.h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::error_code list_dir(const std::string& folder, std::vector<DirEntry>& out) {
  if (folder.empty() || folder.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  std::wstring pattern = win::file_path(join(folder, "*"));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty drive root has no entries at all; anything else is a failure.
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? std::error_code() : win::error_code(err);
  }
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    DirEntry e;
    e.name = win::narrow(name);
    const DWORD attrs = data.dwFileAttributes;
    const bool reparse = attrs & FILE_ATTRIBUTE_REPARSE_POINT;
    if (reparse && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
      e.is_link = true;
      e.is_dir = target_is_dir(join(folder, e.name));
    } else {
      // Folders. A junction (or another folder reparse point) is a folder reached through a
      // link, like a symbolic link: a junction to a folder above it would be an endless walk.
      e.is_dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
      e.is_link = reparse && e.is_dir;
    }
    out.push_back(std::move(e));
  } while (FindNextFileW(find, &data));
  const DWORD err = GetLastError();
  FindClose(find);
  return err == ERROR_NO_MORE_FILES ? std::error_code() : win::error_code(err);
}

FileStatus stat_path(const std::string& path) {
  FileStatus s;
  if (path.empty() || path.find('\0') != std::string::npos) return s;
  const std::wstring wide = win::file_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return s;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link or junction: the status is the target's, and a dangling one does not exist.
    win::Handle h(CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !GetFileInformationByHandle(h.h, &info)) return s;
    data.dwFileAttributes = info.dwFileAttributes;
    data.nFileSizeHigh = info.nFileSizeHigh;
    data.nFileSizeLow = info.nFileSizeLow;
  }
  s.exists = true;
  s.is_dir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  // Windows has no devices or pipes among files: whatever is not a folder is a regular file.
  s.is_regular = !s.is_dir;
  s.size =
      s.is_dir ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return s;
}

}  // namespace tarnwick
