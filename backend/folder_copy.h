// Copying files and folder trees with their time stamps and attributes.
//
// Links are followed: a link to a file is copied as that file, a link to a folder as that
// folder. A folder copy goes on past a file that fails and reports every failure at the end.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

struct CopyFailure {
  std::string source;
  std::string target;
  std::string reason;
};

// The error of a folder copy that could not copy everything: one text naming each failure
// (the first MAX_LISTED_FAILURES of them; the count of the rest).
class CopyTreeError : public std::runtime_error {
 public:
  explicit CopyTreeError(std::vector<CopyFailure> failures);
  const std::vector<CopyFailure>& failures() const { return failures_; }

 private:
  std::vector<CopyFailure> failures_;
};

constexpr std::size_t MAX_LISTED_FAILURES = 100;

// Copies one file's contents, permission bits, extended attributes and access and modification
// times over `target` (created or replaced). Throws std::runtime_error when it cannot; refuses
// to copy a file onto itself.
void copy_file_with_metadata(const std::string& source, const std::string& target);

// Copies the folder `source` with everything below it to `target`, which must not exist yet;
// its missing parent folders are made. Files keep contents, times and attributes, folders get
// the times and attributes of their sources once they are filled. Throws std::runtime_error when
// the copy cannot begin (source not a folder, target exists or cannot be made), and
// CopyTreeError after the whole tree has been tried when anything in it failed. A link that
// leads back into a folder being copied, or into the copy itself, is reported, not followed.
void copy_tree(const std::string& source, const std::string& target);

// The number of files and folders below `folder` at any depth, `folder` itself not counted.
// Links are counted but not entered; folders that cannot be listed are passed over.
std::uint64_t count_entries(const std::string& folder);

}  // namespace tarnwick
