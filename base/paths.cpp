/*
 * Splits, joins and compares paths as UTF-8 strings, mostly by scanning for separators and without
 * asking whether a file exists. The extension rules build on each other: extension_of cuts where
 * strip_extension ends, and that looks only inside last_component. Containment uses the lexical
 * normal form of std::filesystem instead, with lies_within resting on names_below, so symbolic
 * links are not followed there.
 */
#include "base/paths.h"

#include <algorithm>
#include <cctype>

#include "base/ascii.h"

namespace tarnwick {

#ifdef _WIN32
const char PATH_SEP = '\\';
static bool is_sep(char c) { return c == '\\' || c == '/'; }
#else
const char PATH_SEP = '/';
static bool is_sep(char c) { return c == '/'; }
#endif

bool is_absolute_path(const std::string& path) {
#ifdef _WIN32
  // The separator after the colon is required, since "C:x" is relative to the current folder of
  // drive C. The cast keeps isalpha defined for bytes from 0x80 up, which are negative where char
  // is signed.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      is_sep(path[2]))
    return true;
  return path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string join_path(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  // A name with a drive or a leading separator replaces the folder, as the platform's join does.
  if (is_absolute_path(name) || (name.size() >= 2 && name[1] == ':')) return name;
  if (!name.empty() && is_sep(name[0])) {
    if (folder.size() >= 2 && folder[1] == ':') return folder.substr(0, 2) + name;
    return name;
  }
#else
  if (is_absolute_path(name)) return name;
#endif
  if (folder.empty()) return name;
  if (is_sep(folder.back())) return folder + name;
  return folder + PATH_SEP + name;
}

std::string strip_extension(const std::string& path) {
  // A dot before start belongs to a folder name: in "a.b/c" start is 4 and the dot is at 1, so
  // nothing is cut.
  size_t start = path.size() - last_component(path).size();
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < start) return path;
  for (size_t i = start; i < dot; ++i) {
    if (path[i] != '.') return path.substr(0, dot);
  }
  return path;
}

std::string extension_of(const std::string& path) {
  return path.substr(strip_extension(path).size());
}

std::string last_component(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !is_sep(path[i - 1])) --i;
#ifdef _WIN32
  if (i == 0 && path.size() >= 2 && path[1] == ':') return path.substr(2);
#endif
  return path.substr(i);
}

std::string parent_path(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !is_sep(path[i - 1])) --i;
  if (i == 0) return "";
  size_t end = i - 1;
  while (end > 0 && is_sep(path[end - 1])) --end;
  if (end == 0) return path.substr(0, 1);  // the root itself
  return path.substr(0, end);
}

std::filesystem::path fs_path(const std::string& utf8) {
  // The char8_t string makes the path constructor read UTF-8; on Windows a plain std::string would
  // be read in the system's narrow encoding.
  std::u8string u(utf8.begin(), utf8.end());
  return std::filesystem::path(u);
}

std::string utf8_path(const std::filesystem::path& path) {
  std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (is_sep(c) || c == '\0') return false;
#ifdef _WIN32
  if (name.find(':') != std::string::npos) return false;
#endif
  return true;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || is_absolute_path(path)) return path;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(fs_path(path), ec);
  return ec ? path : utf8_path(absolute);
}

namespace {

// The components of a path with "." and ".." resolved by text, in the form they are compared in.
std::vector<std::string> compared_parts(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : fs_path(path).lexically_normal()) {
    std::string text = utf8_path(part);
#ifdef _WIN32
    text = ascii_lower(std::move(text));
    if (text == "/") text = "\\";
#endif
    // A trailing separator yields an empty last part; dropping it makes "a/b/" equal to "a/b".
    if (!text.empty() && text != ".") parts.push_back(std::move(text));
  }
  return parts;
}

}  // namespace

std::optional<std::vector<std::string>> names_below(const std::string& path,
                                                    const std::string& folder) {
  if (path.empty() || folder.empty()) return std::nullopt;
  const auto inner = compared_parts(path);
  const auto outer = compared_parts(folder);
  // The size test must come first, or std::equal could read past the end of inner.
  if (inner.size() < outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin()))
    return std::nullopt;
  // The names below in their own spelling.
  std::vector<std::string> names;
  std::size_t index = 0;
  for (const auto& part : fs_path(path).lexically_normal()) {
    std::string text = utf8_path(part);
    // Skips the same parts as compared_parts does, so that index stays in step with outer.
    if (text.empty() || text == ".") continue;
    if (index++ >= outer.size()) names.push_back(std::move(text));
  }
  // The folder "." leaves no parts to compare, so "../x" gets through the prefix test, but its
  // leftover ".." leads out of the folder.
  if (!names.empty() && names.front() == "..") return std::nullopt;
  return names;
}

bool lies_within(const std::string& path, const std::string& folder) {
  const auto names = names_below(path, folder);
  return names && !names->empty();
}

}  // namespace tarnwick
