#include "backend/file_actions.h"

#include <filesystem>
#include <system_error>

#include "backend/app_dir.h"
#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/launcher.h"
#include "platform/steam_locations.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The absolute form of a path, taken from the working folder when relative, with separators
// unified, repeated ones collapsed and "." and ".." resolved by text.
fs::path absolute_normal(const std::string& text, std::error_code& ec) {
  fs::path p = fs::absolute(fs_path(text), ec);
  if (ec) return {};
  p = p.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

// True when `folder` is `inside` itself or one of the folders above it, compared by file
// identity, so that another path to the same folder (a bind mount) is seen too.
bool holds(const fs::path& folder, const fs::path& inside) {
  std::error_code ec;
  for (fs::path p = inside;; p = p.parent_path()) {
    if (fs::equivalent(folder, p, ec)) return true;
    if (p == p.root_path() || !p.has_relative_path()) return false;
  }
}

// Why a folder must never be removed, empty when it may be: the file-system root, a drive root,
// the user's home folder or a folder holding it (removing one takes the user's files with it),
// and the working folder, the application folder or a folder holding one of them.
std::string protected_folder_reason(const fs::path& path) {
  std::error_code ec;
  if (path == path.root_path() || fs::equivalent(path, path.root_path(), ec))
    return "不能删除根目录或用户主目录";
  const std::string home = home_folder();
  if (!home.empty() && holds(path, absolute_normal(home, ec))) return "不能删除根目录或用户主目录";
  const fs::path working = fs::current_path(ec);
  if ((!ec && holds(path, working)) || holds(path, absolute_normal(app_dir(), ec)))
    return "不能删除程序所在的目录或其上级目录";
  return "";
}

}  // namespace

// "." and ".." are taken by their text first, so that the folder removed is the one the text
// names and never one that a link in the middle leads to; then the link test applies to it.
std::string delete_folder(const std::string& entry) {
  if (entry.empty() || entry.find('\0') != std::string::npos) return "目录不存在";
  std::error_code ec;
  const fs::path p = absolute_normal(entry, ec);
  if (ec) return error_text(ec);
  if (!fs::is_directory(p, ec)) return "目录不存在";
  const std::string path = utf8_path(p);
  if (is_link(path)) return "不能删除指向文件夹的链接";
  if (std::string reason = protected_folder_reason(p); !reason.empty()) return reason;
  if (auto err = remove_tree(path)) return error_text(err);
  return "";
}

std::string reveal_path(const std::string& text) {
  if (text.find('\0') != std::string::npos) return "路径不存在";
  std::error_code ec;
  const fs::path path = absolute_normal(text, ec);
  if (ec) return error_text(ec);
  if (!fs::exists(path, ec)) return "路径不存在";
  const std::string normal = utf8_path(path);
  const std::error_code shown =
      fs::is_directory(path, ec) ? open_folder(normal) : reveal_file(normal);
  return shown ? error_text(shown) : "";
}

}  // namespace tarnwick
