// The system calls under the guarded file operations of file_ops.h (file_calls_posix.cpp,
// file_calls_win.cpp). Everything below a folder is reached through that folder's open handle,
// one name at a time, and never through a link; only platform/file_ops.cpp uses these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_ops.h"

namespace tarnwick {

// Creates the file `path`, which must not exist (any entry of that name counts), and writes the
// bytes; a failed write removes it again.
std::error_code write_exclusive_file(const std::string& path, std::string_view bytes);

}  // namespace tarnwick

namespace tarnwick::calls {

// An open file or folder: a descriptor on POSIX, a HANDLE on Windows. Closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::intptr_t h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, INVALID);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  explicit operator bool() const { return h_ != INVALID; }
  std::intptr_t get() const { return h_; }
  void reset();
  std::intptr_t release() { return std::exchange(h_, INVALID); }

  static constexpr std::intptr_t INVALID = -1;

 private:
  std::intptr_t h_ = INVALID;
};

enum class Kind { Missing, File, Folder, Link, Other };

struct Status {
  Kind kind = Kind::Missing;
  FileIdentity id;
  std::uint64_t size = 0;
};

// Opens the folder at an absolute path that holds no link (a resolved path): every component
// is opened without following links, so a component swapped for one meanwhile is refused.
std::error_code open_resolved_folder(const std::string& path, Handle& out);

// Opens what the names lead to below the open folder `dir`, never through a link nor above
// `dir` (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one
// name at a time as open_at does).
std::error_code open_below(const Handle& dir, const std::vector<std::string>& names, Kind want,
                           Handle& out);

// The walk under open_below: each name opened from the folder before it with open_at, the last
// as `want`, the others as folders. `names` must not be empty.
std::error_code open_one_by_one(const Handle& dir, const std::vector<std::string>& names, Kind want,
                                Handle& out);

// Whether open_below may use openat2 (POSIX; the tests also run the walk that replaces it).
void set_openat2_allowed(bool allowed);

// Opens the entry `name` of the open folder `dir` without following a link: a link there is
// refused (too many symbolic link levels), so is a file where a folder is wanted and the reverse.
std::error_code open_at(const Handle& dir, const std::string& name, Kind want, Handle& out);

// The status of what is open, and of the entry `name` of `dir` itself (a link is Kind::Link).
std::error_code status_of(const Handle& h, Status& out);
std::error_code status_at(const Handle& dir, const std::string& name, Status& out);

// The names in the open folder, in the file system's order, "." and ".." left out.
std::error_code list_names(const Handle& dir, std::vector<std::string>& out);

// Makes the folder `name` in `dir` (it must not exist) and opens it.
std::error_code make_folder_at(const Handle& dir, const std::string& name, Handle& out);

// Copies the open regular file `in` to the new file `name` in `dir` (an existing entry of that
// name is an error): contents, permission bits (never widened), attributes and times.
std::error_code copy_file_at(const Handle& in, const Handle& dir, const std::string& name);

// Gives the open folder `out` the permission bits, attributes and times of the folder `in`.
std::error_code copy_folder_metadata(const Handle& in, const Handle& out);

// Removes the entry `name` of `dir`: a file, a link (never what it leads to) or an empty folder.
std::error_code remove_at(const Handle& dir, const std::string& name);

// Lets the entry `name` of `dir` be removed where only a read-only mark keeps it (a copy of a
// read-only project keeps that mark): on POSIX the folder `dir`, when it is the caller's own,
// gets its owner's write and search permission; on Windows the entry loses its read-only
// attribute. An error when there was nothing to change.
std::error_code allow_removal(const Handle& dir, const std::string& name);

// Renames the entry `from` of `dir` to `to`. With `replace`, a file (or link) standing at `to`
// is replaced; without, any entry there is an error (file exists).
std::error_code rename_at(const Handle& dir, const std::string& from, const std::string& to,
                          bool replace = true);

// Where the link `path` leads, resolved whole; an error when it leads nowhere.
std::error_code link_destination(const std::string& path, std::string& out);

}  // namespace tarnwick::calls
