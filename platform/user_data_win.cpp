#include "platform/user_data.h"

#include <shlobj.h>

#include "base/paths.h"
#include "platform/win_text.h"

namespace tarnwick {

std::string home_folder() {
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(L"USERPROFILE", buf.data(), n);
  buf.resize(n);
  return win::narrow(buf);
}

bool folder_writable(const std::string& folder) {
  // The folder's security settings decide, not its read-only attribute (which Explorer
  // ignores for folders): ask for the right to add a file.
  HANDLE dir = CreateFileW(win::widen(folder).c_str(), FILE_ADD_FILE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  CloseHandle(dir);
  return true;
}

std::error_code user_data_folder(std::string& folder) {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  folder = join_path(win::narrow(path), "Tarnwick");
  return {};
}

}  // namespace tarnwick
