// The one home for touching the user's files: creating, copying, replacing and removing them
// (file_ops.cpp over the system calls of file_calls_posix.cpp and file_calls_win.cpp).
//
// A folder the user names is made absolute and resolved once, following the links the user set
// up. Everything below it is then reached from that opened folder, one name at a time, without
// following links, and what was opened is checked by its identity: a path swapped for a link
// after a check changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/platform_error.h"

namespace tarnwick {

// What makes a file or folder the same one whatever path reaches it (links, bind mounts, a
// second drive letter): device and inode on POSIX, volume serial number and file ID on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && file == other.file;
  }
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : file < other.file;
  }
};

// The identity of what `path` leads to, links followed; empty when there is nothing there, it
// cannot be opened or its file system gives no identity.
std::optional<FileIdentity> file_identity(const std::string& path);

// The identities of the folder at `path` (links resolved) and of every folder that holds it, up
// to the root of its file system. Empty when nothing is there.
std::vector<FileIdentity> holder_identities(const std::string& path);

// The path with every link (on Windows also junctions) resolved in the part that exists, each
// existing name in the file system's own spelling, into `resolved`; the part that does not
// exist follows as written. Fails when the existing part cannot be resolved (`resolved` is left
// as it was).
std::error_code resolve_path(const std::string& path, std::string& resolved);

// Whether the entry itself is a link (on Windows a symbolic link or a junction), not followed.
bool is_link(const std::string& path);

// How a target folder lies to a source folder: the same folder, inside it, or holding it.
// Folders are told apart by identity (a second path through a link or a bind mount is seen
// through) and, for file systems without identities, by their resolved paths.
enum class Overlap { None, Same, Inside, Holds };
Overlap overlap_of(const std::string& target, const std::string& source);

// Why a folder met by a removal must be left alone (empty when it may go). It is asked about
// the folder named and every folder below it before that one is entered.
using Refusal = std::function<std::string(const FileIdentity&)>;

struct Removal {
  std::error_code error;  // why the removal failed
  std::string refused;    // what `refuse` said, when it refused a folder
  explicit operator bool() const { return error || !refused.empty(); }
};

// Removes the folder `folder` (an absolute path, its parent resolved once) with everything in
// it, from the bottom up, through the handles opened on the way: links inside are removed as
// entries and never followed; a folder that is itself a link is refused (too many symbolic link
// levels). With `check_first`, the whole tree is checked with `refuse` before anything goes.
// Stops at the first failure; what was removed before stays removed.
Removal remove_tree(const std::string& folder, const Refusal& refuse = nullptr,
                    bool check_first = false);

// What `refuse` says about the folder `folder` (links not followed) or any folder below it;
// empty when it says nothing, also when the folder cannot be opened.
std::string refused_in_tree(const std::string& folder, const Refusal& refuse);

// Renames the entry `from` of the folder `folder` to `to`, never over an existing entry.
std::error_code rename_in(const std::string& folder, const std::string& from,
                          const std::string& to);

// Creates a file that must not exist yet (any kind of entry of that name counts) and writes the
// bytes: written whole under ".{name}.tarnwick-new-{digits}" beside it, then renamed to its name,
// so that a write cut short never stands under the name. An existing name gives
// std::errc::file_exists and touches nothing; a failed write removes what it wrote.
std::error_code write_new_file(const std::string& path, std::string_view bytes);

// Whether `entry` is what a write_new_file of `name` cut short left behind.
bool is_new_file_leftover(const std::string& entry, const std::string& name);

// Removes one file (never a folder; a link goes as a link) from the folder `folder`.
std::error_code remove_file_in(const std::string& folder, const std::string& name);

struct CopyFailure {
  std::string source;
  std::string target;
  std::string reason;
};

// Why a copy failed or could not begin: the error, and the text that says where, as the
// extraction task reports it ("{path}: {reason}", "{source} -> {target}: {reason}").
struct CopyError {
  std::error_code error;  // empty: nothing failed
  std::string text;
  explicit operator bool() const { return static_cast<bool>(error); }
};

struct CopyResult {
  CopyError error;                    // why the copy could not begin; then nothing was made
  std::vector<CopyFailure> failures;  // what could not be copied, with the reasons
  std::vector<std::string> left_out;  // links that lead out of the source, not followed
};

// Copies the folder `source` with everything below it to `target`, which must not exist yet;
// its missing parent folders are made. Files keep contents, permission bits (never widened),
// times and attributes; folders get those of their sources once they are filled. A link that
// leads to a file or folder inside `source` is copied as what it leads to; one that leads out
// of it is left out, and one that leads back into a folder being copied, or into the copy, is
// reported. The copy cannot begin (`error`) when the source is no folder, or the target exists
// or cannot be made; otherwise the whole tree is tried.
CopyResult copy_tree(const std::string& source, const std::string& target);

// Copies the file `name` of the folder `folder` (a name or a relative path below it, reached
// without leaving `folder`: a link is followed only while it stays inside) over `target`,
// which is replaced and never written through. PlatformError::outside_folder, copying nothing,
// when the file lies outside `folder`; also fails onto itself.
CopyError copy_file_from(const std::string& folder, const std::string& name,
                         const std::string& target);

// Copies one file's contents, permission bits, attributes and times over `target` (created or
// replaced). Refuses to copy a file onto itself: std::errc::file_exists, the target being the
// source.
std::error_code copy_file_with_metadata(const std::string& source, const std::string& target);

// The number of files and folders below `folder` at any depth, `folder` itself not counted.
// Links are counted but not entered; folders that cannot be listed are passed over.
std::uint64_t count_entries(const std::string& folder);

}  // namespace tarnwick
