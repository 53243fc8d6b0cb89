// The system calls of the guarded file operations on Windows: every name opened relative to its
// folder's handle (NtCreateFile with a root directory) with FILE_OPEN_REPARSE_POINT, so that a
// symbolic link or a junction is seen as itself and never followed. Other reparse points (cloud
// files, deduplicated files) are ordinary files and folders: they are opened again normally and
// must be the same file as the one checked.
#include "platform/win_text.h"

#include <winternl.h>

#include <algorithm>
#include <filesystem>

#include "base/paths.h"
#include "platform/file_calls.h"

namespace tarnwick::calls {

namespace {

HANDLE h_of(const Handle& h) { return reinterpret_cast<HANDLE>(h.get()); }

constexpr NTSTATUS STATUS_OK = 0;
constexpr NTSTATUS NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BAL);

std::error_code nt_error(NTSTATUS status) {
  if (status == NOT_A_DIRECTORY) return std::make_error_code(std::errc::not_a_directory);
  if (status == FILE_IS_A_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  return win::error_code(RtlNtStatusToDosError(status));
}

std::error_code link_error() {
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders are read through their handles; only the folders a copy makes are written to.
constexpr ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK MADE_FOLDER_ACCESS = FOLDER_ACCESS | FILE_WRITE_ATTRIBUTES;

// Opens `name` relative to the folder `dir`.
NTSTATUS open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                       ULONG options, bool reparse_point, HANDLE& out) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  options |= FILE_SYNCHRONOUS_IO_NONALERT | 0x00004000 /* FILE_OPEN_FOR_BACKUP_INTENT */;
  if (reparse_point) options |= FILE_OPEN_REPARSE_POINT;
  out = nullptr;
  return NtCreateFile(&out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                      SHARE_ALL, disposition, options, nullptr, 0);
}

bool is_link_tag(DWORD attributes, DWORD tag) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // A reparse point whose tag the system does not give is taken for a link.
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0;
}

std::error_code read_status(HANDLE h, Status& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return win::last_error();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    tag.ReparseTag = 0;
  if (is_link_tag(info.dwFileAttributes, tag.ReparseTag))
    out.kind = Kind::Link;
  else
    out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
  out.id = {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {};
}

ACCESS_MASK access_for(Kind want) {
  if (want == Kind::Folder) return FOLDER_ACCESS;
  return GENERIC_READ;
}

ULONG options_for(Kind want) {
  if (want == Kind::Folder) return FILE_DIRECTORY_FILE;
  if (want == Kind::File) return FILE_NON_DIRECTORY_FILE;
  return 0;
}

// The times and the attributes that a copy carries over.
FILE_BASIC_INFO copied_basics(const FILE_BASIC_INFO& from) {
  FILE_BASIC_INFO basics = from;
  basics.FileAttributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (!basics.FileAttributes) basics.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return basics;
}

std::error_code copy_basics(HANDLE in, HANDLE out, bool folder) {
  FILE_BASIC_INFO basics{};
  if (!GetFileInformationByHandleEx(in, FileBasicInfo, &basics, sizeof basics))
    return win::last_error();
  FILE_BASIC_INFO copied = copied_basics(basics);
  if (folder)
    copied.FileAttributes =
        (copied.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_DIRECTORY;
  if (!SetFileInformationByHandle(out, FileBasicInfo, &copied, sizeof copied))
    return win::last_error();
  return {};
}

bool mark_deleted(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID context,
                                               PIO_STATUS_BLOCK io, PVOID info, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                               PUNICODE_STRING name, BOOLEAN restart);

constexpr NTSTATUS NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006L);

// The status of the entry `name` as its folder lists it: a link is told by the listing (which
// also shows what Wine makes of a Linux link, where opening the entry follows it), and the
// identity is what an open must find there.
std::error_code listed_status(HANDLE dir, const std::wstring& name, Status& out) {
  BY_HANDLE_FILE_INFORMATION folder;
  if (!GetFileInformationByHandle(dir, &folder)) return win::last_error();
  // A folder's handle keeps the first name it was asked about, so each question goes through a
  // handle of its own, opened from the folder's handle (the same folder, whatever its path).
  HANDLE fresh = nullptr;
  NTSTATUS opened = open_relative(dir, L"", FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, true, fresh);
  if (opened != STATUS_OK) return nt_error(opened);
  Handle query(reinterpret_cast<std::intptr_t>(fresh));
  alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 600 * sizeof(wchar_t)];
  UNICODE_STRING mask;
  mask.Buffer = const_cast<wchar_t*>(name.data());
  mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  mask.MaximumLength = mask.Length;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryDirectoryFile(fresh, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                           FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
  if (status == NO_SUCH_FILE || status == NO_MORE_FILES) {
    out = Status{};
    return {};
  }
  if (status != STATUS_OK) return nt_error(status);
  const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  // For a reparse point the listing gives its tag where the size of extended attributes is.
  if (is_link_tag(e->FileAttributes, e->EaSize))
    out.kind = Kind::Link;
  else
    out.kind = (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
  out.id = {folder.dwVolumeSerialNumber, static_cast<std::uint64_t>(e->FileId.QuadPart)};
  out.size = static_cast<std::uint64_t>(e->EndOfFile.QuadPart);
  return {};
}

// The entry `name` of `dir` as its folder lists it (see listed_status), with the name in the
// system's form for the calls that follow. A name that is no plain name is refused, and so is a
// missing entry, with `missing`.
std::error_code listed_entry(HANDLE dir, const std::string& name, std::wstring& wide, Status& out,
                             std::errc missing = std::errc::no_such_file_or_directory) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  wide = win::widen(name);
  if (auto ec = listed_status(dir, wide, out)) return ec;
  if (out.kind == Kind::Missing) return std::make_error_code(missing);
  return {};
}

// Opens the entry that was listed as `listed`, itself and not what a link leads to. It must still
// be that entry: one swapped for a link, or for another entry, since it was listed is refused.
std::error_code open_listed(HANDLE dir, const std::wstring& wide, const Status& listed,
                            ACCESS_MASK access, ULONG options, Handle& out) {
  HANDLE h = nullptr;
  const NTSTATUS status = open_relative(dir, wide, access, FILE_OPEN, options, true, h);
  if (status != STATUS_OK) return nt_error(status);
  Handle opened(reinterpret_cast<std::intptr_t>(h));
  Status checked;
  if (auto ec = read_status(h, checked)) return ec;
  if (checked.kind == Kind::Link || !(checked.id == listed.id)) return link_error();
  out = std::move(opened);
  return {};
}

// The final path of an open folder, in the "\\?\" form that takes any length.
std::error_code final_path_of(HANDLE h, std::wstring& out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return win::last_error();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  out = std::move(buf);
  return {};
}

}  // namespace

void Handle::reset() {
  if (h_ != INVALID) CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = INVALID;
}

void set_openat2_allowed(bool) {}

std::error_code open_resolved_folder(const std::string& path, Handle& out) {
  const std::filesystem::path whole(win::widen(path));
  const std::filesystem::path root = whole.root_path();
  if (!whole.is_absolute() || root.empty())
    return std::make_error_code(std::errc::invalid_argument);
  // The root of a drive or a share is never a link.
  HANDLE top = CreateFileW(win::file_path(win::narrow(root.wstring())).c_str(), FOLDER_ACCESS,
                           SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (top == INVALID_HANDLE_VALUE) return win::last_error();
  Handle start(reinterpret_cast<std::intptr_t>(top));
  const auto names = names_below(path, win::narrow(root.wstring()));
  if (!names) return std::make_error_code(std::errc::invalid_argument);
  return open_below(start, *names, Kind::Folder, out);
}

std::error_code open_below(const Handle& dir, const std::vector<std::string>& names, Kind want,
                           Handle& out) {
  if (names.empty()) {
    if (want == Kind::File) return std::make_error_code(std::errc::is_a_directory);
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h_of(dir), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return win::last_error();
    out = Handle(reinterpret_cast<std::intptr_t>(copy));
    return {};
  }
  return open_one_by_one(dir, names, want, out);
}

std::error_code open_at(const Handle& dir, const std::string& name, Kind want, Handle& out) {
  std::wstring wide;
  Status listed;
  if (auto ec = listed_entry(h_of(dir), name, wide, listed)) return ec;
  if (listed.kind == Kind::Link) return link_error();
  if (want == Kind::Folder && listed.kind != Kind::Folder)
    return std::make_error_code(std::errc::not_a_directory);
  if (want == Kind::File && listed.kind == Kind::Folder)
    return std::make_error_code(std::errc::is_a_directory);
  Handle opened;
  if (auto ec = open_listed(h_of(dir), wide, listed, access_for(want), options_for(want), opened))
    return ec;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h_of(opened), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Another kind of reparse point: opened again through its filter, and it must still be the
    // file that was checked.
    HANDLE again = nullptr;
    const NTSTATUS status = open_relative(h_of(dir), wide, access_for(want), FILE_OPEN,
                                          options_for(want), false, again);
    if (status != STATUS_OK) return nt_error(status);
    Handle reopened(reinterpret_cast<std::intptr_t>(again));
    Status now;
    if (auto ec = read_status(again, now)) return ec;
    if (!(now.id == listed.id)) return link_error();
    opened = std::move(reopened);
  }
  out = std::move(opened);
  return {};
}

std::error_code status_of(const Handle& h, Status& out) { return read_status(h_of(h), out); }

std::error_code status_at(const Handle& dir, const std::string& name, Status& out) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  return listed_status(h_of(dir), win::widen(name), out);
}

std::error_code list_names(const Handle& dir, std::vector<std::string>& out) {
  std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(h_of(dir), kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      DWORD err = GetLastError();
      if (err == ERROR_NO_MORE_FILES || err == ERROR_FILE_NOT_FOUND) return {};
      return win::error_code(err);
    }
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") out.push_back(win::narrow(name));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

std::error_code make_folder_at(const Handle& dir, const std::string& name, Handle& out) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  HANDLE h = nullptr;
  NTSTATUS status = open_relative(h_of(dir), win::widen(name), MADE_FOLDER_ACCESS, FILE_CREATE,
                                  FILE_DIRECTORY_FILE, true, h);
  if (status != STATUS_OK) return nt_error(status);
  out = Handle(reinterpret_cast<std::intptr_t>(h));
  return {};
}

std::error_code copy_file_at(const Handle& in, const Handle& dir, const std::string& name) {
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  HANDLE h = nullptr;
  NTSTATUS status =
      open_relative(h_of(dir), win::widen(name), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                    FILE_CREATE, FILE_NON_DIRECTORY_FILE, true, h);
  if (status != STATUS_OK) return nt_error(status);
  Handle out(reinterpret_cast<std::intptr_t>(h));
  std::error_code ec;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h_of(in), start, nullptr, FILE_BEGIN)) ec = win::last_error();
  std::vector<char> buffer(1 << 20);
  while (!ec) {
    DWORD got = 0;
    if (!ReadFile(h_of(in), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      ec = win::last_error();
      break;
    }
    if (got == 0) break;
    for (DWORD done = 0; done < got && !ec;) {
      DWORD wrote = 0;
      if (!WriteFile(h, buffer.data() + done, got - done, &wrote, nullptr)) ec = win::last_error();
      done += wrote;
    }
  }
  if (!ec) ec = copy_basics(h_of(in), h, false);
  if (ec) mark_deleted(h);
  return ec;
}

std::error_code copy_folder_metadata(const Handle& in, const Handle& out) {
  return copy_basics(h_of(in), h_of(out), true);
}

std::error_code remove_at(const Handle& dir, const std::string& name) {
  std::wstring wide;
  Status listed;
  if (auto ec = listed_entry(h_of(dir), name, wide, listed)) return ec;
  HANDLE h = nullptr;
  // The entry itself, a link or junction as a link: what it leads to is never touched.
  NTSTATUS status =
      open_relative(h_of(dir), wide, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, true, h);
  if (status != STATUS_OK) return nt_error(status);
  Handle opened(reinterpret_cast<std::intptr_t>(h));
  // What was opened must be the entry listed, and a link must have been opened as a link (Wine
  // opens what a Linux link leads to): otherwise the removal would take something else.
  Status checked;
  if (auto ec = read_status(h, checked)) return ec;
  if ((listed.kind == Kind::Link) != (checked.kind == Kind::Link) ||
      (listed.kind != Kind::Link && !(checked.id == listed.id)))
    return link_error();
  if (!mark_deleted(h)) return win::last_error();
  return {};
}

std::error_code allow_removal(const Handle& dir, const std::string& name) {
  std::wstring wide;
  Status listed;
  if (auto ec = listed_entry(h_of(dir), name, wide, listed, std::errc::permission_denied))
    return ec;
  if (listed.kind == Kind::Link) return std::make_error_code(std::errc::permission_denied);
  Handle opened;
  if (auto ec = open_listed(h_of(dir), wide, listed, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            0, opened))
    return ec;
  const HANDLE h = h_of(opened);
  FILE_BASIC_INFO basics{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basics, sizeof basics))
    return win::last_error();
  if (!(basics.FileAttributes & FILE_ATTRIBUTE_READONLY))
    return std::make_error_code(std::errc::permission_denied);
  basics.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  if (!basics.FileAttributes) basics.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Only the attributes change: zero times are left as they are.
  basics.CreationTime.QuadPart = basics.LastAccessTime.QuadPart = 0;
  basics.LastWriteTime.QuadPart = basics.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basics, sizeof basics))
    return win::last_error();
  return {};
}

std::error_code rename_at(const Handle& dir, const std::string& from, const std::string& to,
                          bool replace) {
  if (!is_plain_name(from) || !is_plain_name(to))
    return std::make_error_code(std::errc::invalid_argument);
  HANDLE h = nullptr;
  NTSTATUS status = open_relative(h_of(dir), win::widen(from), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_OPEN, 0, true, h);
  if (status != STATUS_OK) return nt_error(status);
  Handle opened(reinterpret_cast<std::intptr_t>(h));
  const std::wstring target = win::widen(to);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = h_of(dir);
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
    return {};
  // Where a rename relative to a folder's handle is not supported (Wine), the folder's own
  // final path names both entries.
  opened.reset();
  std::wstring folder;
  if (auto ec = final_path_of(h_of(dir), folder)) return ec;
  const std::wstring from_path = folder + L"\\" + win::widen(from);
  const std::wstring to_path = folder + L"\\" + target;
  if (!MoveFileExW(from_path.c_str(), to_path.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
    return win::last_error();
  return {};
}

std::error_code link_destination(const std::string& path, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(win::widen(path)), ec))
    return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
  return resolve_path(path, out);
}

}  // namespace tarnwick::calls
