// The path-text rules that every module shares.
//
// Paths travel through the program as UTF-8 texts, exactly as they were formed: the scanner
// never normalises them, so one base path always yields the same texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The platform separator: "\" on Windows, "/" elsewhere.
extern const char PATH_SEP;

// Joins a folder and a name: a separator is added unless the folder already ends in one, and a
// name that is itself an absolute path stands for itself.
std::string join_path(const std::string& folder, const std::string& name);

// True for "/x" on POSIX; for "C:\x" or "\\server\share" on Windows.
bool is_absolute_path(const std::string& path);

// The text after the last separator (empty when the path ends in one).
std::string last_component(const std::string& path);

// The path without the extension of its last component; a last component of only dots before
// its last dot (".gif", "..x") has none.
std::string strip_extension(const std::string& path);

// The extension of the path's last component with its dot, as it is written; empty when it has
// none (the same rule as strip_extension).
std::string extension_of(const std::string& path);

// The folder part: everything before the last separator.
std::string parent_path(const std::string& path);

// Whether `name` can be the name of a project's own folder: not empty, not "." or "..", and
// without a separator.
bool is_plain_name(const std::string& name);

// The path made absolute against the working folder when it is relative; nothing else changes.
std::string absolute_path(const std::string& path);

// The names that lead from `folder` to `path` when `path` is `folder` itself (no names) or lies
// below it; empty when it does not. Both are compared component by component after "." and ".."
// are resolved in the text; on Windows letter case does not tell names apart.
std::optional<std::vector<std::string>> names_below(const std::string& path,
                                                    const std::string& folder);

// Whether `path` lies strictly below `folder` by the same rule.
bool lies_within(const std::string& path, const std::string& folder);

// Conversions between UTF-8 path texts and std::filesystem paths.
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& path);

}  // namespace tarnwick
