// File-system operations whose safe form differs between operating systems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick {

// Removes a folder with everything in it, from the bottom of the tree up. Links inside the tree
// are removed as entries and never followed; a folder that is itself a link is refused (ELOOP).
// Stops at the first failure and returns its error; what was removed before stays removed.
std::error_code remove_tree(const std::string& folder);

// Creates a file that must not exist yet (any kind of entry of that name counts) and writes the
// bytes. An existing name gives std::errc::file_exists and touches nothing; a failed write
// removes the half-written file again.
std::error_code write_new_file(const std::string& path, std::string_view bytes);

// Whether the entry itself is a link (on Windows also a junction or another reparse point),
// without following it.
bool is_link(const std::string& path);

// The path with every link (on Windows also junctions) resolved in the part that exists, each
// existing name in the file system's own spelling; the part that does not exist follows as
// written. Throws std::filesystem::filesystem_error when the existing part cannot be resolved.
std::string resolved_path(const std::string& path);

// What makes a file or folder the same one whatever path reaches it (links, bind mounts, a
// second drive letter): device and inode on POSIX, volume serial number and file ID on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && file == other.file;
  }
};

// The identity of what `path` leads to, links followed; empty when there is nothing there, it
// cannot be opened or its file system gives no identity.
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace tarnwick
