// The folder copy on Windows: the system's file copy for contents and attributes, then the
// source's times; links and junctions are followed, loops through them are reported.
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/folder_copy.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + '\\' + name;
}

using Identity = std::pair<DWORD, std::uint64_t>;  // volume serial number, file index

// Opens a file or folder (links followed) for reading its information.
win::Handle open_info(const std::string& path, DWORD access = 0) {
  return win::Handle(CreateFileW(win::file_path(path).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool information(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(h, &info);
}

Identity identity(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Gives `target` the attributes and the three times of the source. Returns 0 or an error code.
DWORD copy_times_and_attributes(const std::string& target, const BY_HANDLE_FILE_INFORMATION& src) {
  win::Handle h = open_info(target, FILE_WRITE_ATTRIBUTES);
  if (!h) return GetLastError();
  if (!SetFileTime(h.h, &src.ftCreationTime, &src.ftLastAccessTime, &src.ftLastWriteTime))
    return GetLastError();
  h.reset();
  DWORD attrs = src.dwFileAttributes &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (!SetFileAttributesW(win::file_path(target).c_str(), attrs ? attrs : FILE_ATTRIBUTE_NORMAL))
    return GetLastError();
  return 0;
}

// Copies one regular file (links followed) over `target`. Returns 0 or an error code.
DWORD copy_one_file(const std::string& source, const std::string& target,
                    const BY_HANDLE_FILE_INFORMATION& info) {
  if (!CopyFileExW(win::file_path(source).c_str(), win::file_path(target).c_str(), nullptr, nullptr,
                   nullptr, 0))
    return GetLastError();
  // The copy has the contents, attributes and modification time; the other two times follow.
  win::Handle h = open_info(target, FILE_WRITE_ATTRIBUTES);
  if (!h) return GetLastError();
  if (!SetFileTime(h.h, &info.ftCreationTime, &info.ftLastAccessTime, &info.ftLastWriteTime))
    return GetLastError();
  return 0;
}

struct TreeCopy {
  std::vector<CopyFailure> failures;
  std::vector<Identity> open_sources;  // the source folders from the top to the current one
  std::set<Identity> made;             // every folder this copy has made

  void fail(const std::string& source, const std::string& target, const std::string& reason) {
    failures.push_back({source, target, reason});
  }
  void fail(const std::string& source, const std::string& target, DWORD code) {
    fail(source, target, win::error_text(code));
  }

  // Fills the new folder `dst` from the folder `src`, then gives it the source's attributes
  // and times.
  void fill(const std::string& src, const BY_HANDLE_FILE_INFORMATION& info,
            const std::string& dst) {
    open_sources.push_back(identity(info));
    if (win::Handle out = open_info(dst)) {
      BY_HANDLE_FILE_INFORMATION out_info;
      if (information(out.h, out_info)) made.insert(identity(out_info));
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(win::file_path(join(src, "*")).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) fail(src, dst, GetLastError());
    } else {
      do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        const std::string n = win::narrow(name);
        entry(join(src, n), join(dst, n));
      } while (FindNextFileW(find, &data));
      if (GetLastError() != ERROR_NO_MORE_FILES) fail(src, dst, GetLastError());
      FindClose(find);
    }
    if (DWORD err = copy_times_and_attributes(dst, info)) fail(src, dst, err);
    open_sources.pop_back();
  }

  void entry(const std::string& src, const std::string& dst) {
    // Links and junctions are followed: what counts is what they lead to.
    win::Handle in = open_info(src);
    if (!in) return fail(src, dst, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!information(in.h, info)) return fail(src, dst, GetLastError());
    in.reset();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (DWORD err = copy_one_file(src, dst, info)) fail(src, dst, err);
      return;
    }
    if (guarded(info, src, dst)) return;
    if (!CreateDirectoryW(win::file_path(dst).c_str(), nullptr))
      return fail(src, dst, GetLastError());
    fill(src, info, dst);
  }

  // A folder reached again through a link: its own ancestor (an endless loop) or a folder of
  // the copy (which would copy the copy into itself).
  bool guarded(const BY_HANDLE_FILE_INFORMATION& info, const std::string& src,
               const std::string& dst) {
    Identity id = identity(info);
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

std::uint64_t count_below(const std::string& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(win::file_path(join(folder, "*")).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t count = 0;
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    ++count;
    // Links and junctions are counted, not entered.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      count += count_below(join(folder, win::narrow(name)));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return count;
}

}  // namespace

void copy_file_with_metadata(const std::string& source, const std::string& target) {
  win::Handle in = open_info(source);
  if (!in) throw std::runtime_error(source + ": " + win::error_text(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!information(in.h, info))
    throw std::runtime_error(source + ": " + win::error_text(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    throw std::runtime_error(source + ": 不是普通文件");
  if (win::Handle out = open_info(target)) {
    BY_HANDLE_FILE_INFORMATION out_info;
    if (information(out.h, out_info) && identity(out_info) == identity(info))
      throw std::runtime_error(source + " 与 " + target + " 是同一个文件");
  }
  in.reset();

  // The copy is made as a new file beside the target and moved over it, so that whatever stands
  // at the target (a link above all) is replaced and never written through.
  std::string folder = target;
  while (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder.pop_back();
  const std::string name = target.substr(folder.size());
  std::string temp;
  DWORD err = 0;
  for (unsigned attempt = 0;; ++attempt) {
    temp = folder + "." + name + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(attempt);
    if (CopyFileExW(win::file_path(source).c_str(), win::file_path(temp).c_str(), nullptr, nullptr,
                    nullptr, COPY_FILE_FAIL_IF_EXISTS))
      break;
    err = GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 1000)
      throw std::runtime_error(source + " -> " + target + ": " + win::error_text(err));
  }
  // The copy has the contents, attributes and modification time; the other two times follow.
  if (win::Handle h = open_info(temp, FILE_WRITE_ATTRIBUTES)) {
    if (!SetFileTime(h.h, &info.ftCreationTime, &info.ftLastAccessTime, &info.ftLastWriteTime))
      err = GetLastError();
  } else {
    err = GetLastError();
  }
  if (!err && !MoveFileExW(win::file_path(temp).c_str(), win::file_path(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING))
    err = GetLastError();
  if (err) {
    // A read-only copy cannot be deleted as it is.
    SetFileAttributesW(win::file_path(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(win::file_path(temp).c_str());
    throw std::runtime_error(source + " -> " + target + ": " + win::error_text(err));
  }
}

std::vector<CopyFailure> copy_tree(const std::string& source, const std::string& target) {
  win::Handle in = open_info(source);
  if (!in) throw std::runtime_error(source + ": " + win::error_text(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!information(in.h, info))
    throw std::runtime_error(source + ": " + win::error_text(GetLastError()));
  in.reset();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::runtime_error(source + ": " + win::error_text(ERROR_DIRECTORY));

  std::string parent = target;
  while (!parent.empty() && parent.back() != '\\' && parent.back() != '/') parent.pop_back();
  while (parent.size() > 1 && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(win::widen(parent)), ec);
    if (ec) throw std::runtime_error(parent + ": " + win::error_text(ec.value()));
  }
  if (!CreateDirectoryW(win::file_path(target).c_str(), nullptr))
    throw std::runtime_error(target + ": " + win::error_text(GetLastError()));

  TreeCopy copy;
  copy.fill(source, info, target);
  return std::move(copy.failures);
}

std::uint64_t count_entries(const std::string& folder) { return count_below(folder); }

}  // namespace tarnwick
