/*
 * Checks entry paths and maps them to places below a root folder. split_entry_path turns a path
 * into a list of names or gives the reason for refusing it; prepare_target takes such a list,
 * makes the folders one level at a time and returns the file's path without creating the file.
 * prepare_target does not check the names again, so they must have passed split_entry_path first.
 */
#include "safe_path.h"

#include <system_error>

namespace unpack {

std::optional<std::string> split_entry_path(std::string_view path,
                                            std::vector<std::string>& names) {
  names.clear();
  if (path.empty()) return "路径为空";
  if (path.find('\0') != std::string_view::npos) return "路径含有 NUL 字符";
  if (path[0] == '/' || path[0] == '\\') return "绝对路径";
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return "带盘符的路径";
  size_t start = 0;
  // The bound includes path.size(), where substr gives an empty name that is dropped: "a/" yields
  // "a", then an empty name at 2, then stops.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (name == "..") return "路径含有 \"..\"";
    if (!name.empty() && name != ".") {
      if (auto why = unusable_name(name)) return *why;
      names.emplace_back(name);
    }
    start = end + 1;
  }
  if (names.empty()) return "路径中没有文件名";
  return std::nullopt;
}

fs::path prepare_target(const fs::path& root, const std::vector<std::string>& names) {
  fs::path dir = root;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    dir /= u8path(names[i]);
    std::error_code ec;
    // Each level is examined without following links, before the next one is built on it.
    auto st = fs::symlink_status(dir, ec);
    if (st.type() == fs::file_type::not_found) {
      fs::create_directory(dir, ec);
      if (ec) {
        // Another thread may have made it meanwhile; check again below.
        st = fs::symlink_status(dir, ec);
        if (st.type() != fs::file_type::directory)
          throw IoError("无法创建文件夹 " + u8string(dir) + ": " + ec.message());
      }
      continue;
    }
    if (st.type() == fs::file_type::symlink || is_link(dir))
      throw IoError("输出路径中有符号链接，拒绝经过它写入: " + u8string(dir));
    if (st.type() != fs::file_type::directory)
      throw IoError("输出路径中已有同名的非文件夹项: " + u8string(dir));
  }
  // names must not be empty here, which a successful split_entry_path ensures.
  return dir / u8path(names.back());
}

fs::path sibling(const fs::path& target, std::string_view file_name) {
  return target.parent_path() / u8path(file_name);
}

std::string join_names(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += '/';
    s += n;
  }
  return s;
}

}  // namespace unpack
