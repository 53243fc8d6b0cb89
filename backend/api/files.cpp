#include "backend/api/files.h"

#include <filesystem>
#include <system_error>

#include "backend/app_dir.h"
#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/launcher.h"
#include "platform/steam_locations.h"

namespace tarnwick::api {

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

// Removes one folder of a delete request; the result is the error text, empty on success.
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

}  // namespace

void serve_preview(const Request& req, httplib::Response& res) {
  std::string path = req.filename;
  for (char& c : path) {
    if (c == '/' || c == '\\') c = PATH_SEP;
  }
  // Any file on the machine can be asked for: a page or a script among them must not run as
  // one of ours, so everything but pictures and videos is shown in a sandbox.
  if (!is_raster_image_or_video(content_type_for(path)))
    res.set_header("Content-Security-Policy", "sandbox");
  send_file(req.http, res, path);
  // The grid builds and drops cards while it scrolls; a short cache keeps it from asking for
  // the same previews again and again, while a re-extracted preview still shows within a minute.
  if (res.status == 200 || res.status == 206) res.set_header("Cache-Control", "private, max-age=60");
}

void delete_project(const Request& req, httplib::Response& res) {
  const Json dir_paths = req.get("dirPaths", Json::array());
  if (is_empty(dir_paths)) return send_json(res, fail("未指定要删除的项目"));
  // Only texts in a list name folders: a single text is never taken apart into paths.
  bool texts = dir_paths.is_array();
  for (const auto& entry : dir_paths) texts = texts && entry.is_string();
  if (!texts) return send_json(res, fail("\"dirPaths\" 必须是文件夹路径文本的列表"));

  Json results = Json::array();
  int deleted = 0;
  for (const auto& value : dir_paths) {
    const std::string entry = value.get<std::string>();
    const std::string error = delete_folder(entry);
    Json result = {{"path", entry}, {"success", error.empty()}};
    if (error.empty()) {
      ++deleted;
    } else {
      result["error"] = error;
    }
    results.push_back(std::move(result));
  }
  const int total = static_cast<int>(results.size());
  send_json(res, ok_data({{"total", total},
                          {"deleted", deleted},
                          {"failed", total - deleted},
                          {"results", std::move(results)}}));
}

void open_location(const Request& req, httplib::Response& res) {
  const Json value = req.get("path", "");
  if (is_empty(value)) return send_json(res, fail("路径不能为空"));
  if (!value.is_string()) return send_json(res, fail("路径必须是文本"));
  const std::string text = value.get<std::string>();
  if (text.find('\0') != std::string::npos) return send_json(res, fail("路径不存在"));

  std::error_code ec;
  const fs::path path = absolute_normal(text, ec);
  if (ec) return send_json(res, fail(error_text(ec)));
  if (!fs::exists(path, ec)) return send_json(res, fail("路径不存在"));

  const std::string normal = utf8_path(path);
  const std::string error = fs::is_directory(path, ec) ? open_folder(normal) : reveal_file(normal);
  if (!error.empty()) return send_json(res, fail(error));
  send_json(res, ok());
}

}  // namespace tarnwick::api
