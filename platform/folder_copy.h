// Copying files and folder trees with their time stamps and attributes
// (folder_copy_posix.cpp, folder_copy_win.cpp).
//
// Links are followed: a link to a file is copied as that file, a link to a folder as that
// folder. A folder copy goes on past a file that fails and reports every failure at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct CopyFailure {
  std::string source;
  std::string target;
  std::string reason;
};

// Copies one file's contents, permission bits, extended attributes and access and modification
// times over `target` (created or replaced). Throws std::runtime_error when it cannot; refuses
// to copy a file onto itself.
void copy_file_with_metadata(const std::string& source, const std::string& target);

// Copies the folder `source` with everything below it to `target`, which must not exist yet;
// its missing parent folders are made. Files keep contents, times and attributes, folders get
// the times and attributes of their sources once they are filled. Throws std::runtime_error when
// the copy cannot begin (source not a folder, target exists or cannot be made); otherwise tries
// the whole tree and returns what failed (empty when everything was copied). A link that leads
// back into a folder being copied, or into the copy itself, is reported, not followed.
std::vector<CopyFailure> copy_tree(const std::string& source, const std::string& target);

// The number of files and folders below `folder` at any depth, `folder` itself not counted.
// Links are counted but not entered; folders that cannot be listed are passed over.
std::uint64_t count_entries(const std::string& folder);

}  // namespace tarnwick
