// The path-text rules that every module shares.
//
// Paths travel through the program as UTF-8 texts, exactly as they were formed: the scanner
// never normalises them, so one base path always yields the same texts.
#pragma once

#include <filesystem>
#include <string>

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

// Conversions between UTF-8 path texts and std::filesystem paths.
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& path);

}  // namespace tarnwick
