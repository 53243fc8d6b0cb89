#include "backend/api/scan.h"

#include <algorithm>
#include <filesystem>

#include "backend/paths.h"
#include "backend/scanner.h"

namespace tarnwick::api {

namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(fs_path(path), ec);
}

Json scan_answer(const std::string& folder, bool recursive) {
  FileScanner scanner(folder, recursive);
  std::vector<PkgFile> files = scanner.scan();
  Json list = Json::array();
  for (const auto& f : files) list.push_back(f.to_json());
  return ok_data(Json{{"files", std::move(list)}, {"summary", FileScanner::get_summary(files)}});
}

}  // namespace

void scan_files(const Request& req, httplib::Response& res) {
  Json path;
  bool recursive = true;
  if (req.http.method == "GET") {
    path = req.http.get_param_value("path");
    if (req.http.has_param("recursive")) {
      std::string flag = req.http.get_param_value("recursive");
      std::transform(flag.begin(), flag.end(), flag.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      recursive = flag == "true";
    }
  } else {
    path = req.get("path", "");
    if (is_empty(path)) path = req.get("inputPath", "");
    recursive = !is_empty(req.get("recursive", true));
  }
  if (is_empty(path)) return send_json(res, fail("输入路径不能为空"));
  if (!path.is_string()) return send_json(res, fail("输入路径必须是文本"));
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return send_json(res, fail("输入路径不存在"));
  send_json(res, scan_answer(folder, recursive));
}

void scan_output(const Request& req, httplib::Response& res) {
  Json path = req.get("outputPath", "");
  if (is_empty(path)) return send_json(res, fail("输出路径不能为空"));
  if (!path.is_string()) return send_json(res, fail("输出路径必须是文本"));
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return send_json(res, fail("输出路径不存在"));
  send_json(res, scan_answer(folder, true));
}

void clear_cache(const Request&, httplib::Response& res) {
  clear_scanner_cache();
  send_json(res, ok_message("缓存已清除"));
}

}  // namespace tarnwick::api
