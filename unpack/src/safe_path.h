// Turns an entry path from a package (outside input) into a place under the output
// folder, refusing anything that could land elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os_file.h"

namespace unpack {

// Splits an entry path at '/' and '\' into names. Returns the reason for refusing it:
// absolute, a drive letter, "..", a NUL byte, no name at all, or a name the system cannot
// use. "." and empty names between separators are dropped.
std::optional<std::string> split_entry_path(std::string_view path, std::vector<std::string>& names);

// The limits of what an entry may make, checked before any folder is made: the length of one
// name, of a whole target path, and how deep below the output folder an entry may lie.
constexpr size_t kMaxNameBytes = 255;  // POSIX file systems: bytes of one name
constexpr size_t kMaxNameUnits = 255;  // Windows: UTF-16 units of one name
#ifdef _WIN32
constexpr size_t kMaxTargetPath = 32767;
#else
constexpr size_t kMaxTargetPath = 4096;
#endif
constexpr size_t kMaxEntryDepth = 64;

// Why this system cannot use name (one part of an entry path) as a file name, or nullopt.
std::optional<std::string> unusable_name(std::string_view name);

// Why this system cannot write a file at `target` (its whole path too long), or nullopt.
std::optional<std::string> target_too_long(const fs::path& target);

// The key under which two joined entry paths name the same file here: the path itself, and
// on Windows, whose file names ignore letter case, the path in upper case.
std::string same_file_key(const std::string& joined);

// Creates the folders names[0..n-2] under root and returns root/names... . Refuses to
// pass through a symbolic link or anything that is not a folder (IoError), so that no
// write can leave root even through links already present in it.
fs::path prepare_target(const fs::path& root, const std::vector<std::string>& names);

// The path of a sibling of target with the given file name.
fs::path sibling(const fs::path& target, std::string_view file_name);

// The entry path joined again with '/', as used for reporting and collision checks.
std::string join_names(const std::vector<std::string>& names);

}  // namespace unpack
