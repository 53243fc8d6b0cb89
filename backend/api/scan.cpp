#include "backend/api/scan.h"

#include <algorithm>
#include <filesystem>

#include "base/ascii.h"
#include "base/paths.h"
#include "backend/project_verdict.h"
#include "backend/scanner.h"

namespace tarnwick::api {

namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(fs_path(path), ec);
}

// At most this many passed-over folders are named in an answer; the total counts them all.
constexpr size_t MAX_SKIPPED_LISTED = 200;

Json skipped_json(const std::vector<SkippedFolder>& skipped) {
  Json folders = Json::array();
  for (size_t i = 0; i < skipped.size() && i < MAX_SKIPPED_LISTED; ++i)
    folders.push_back(skipped[i].to_json());
  return Json{{"total", skipped.size()}, {"folders", std::move(folders)}};
}

// The answer's JSON text is written directly: for thousands of projects, building the
// equivalent JSON value first costs more than the scan itself.
Answer scan_answer(const std::string& folder, bool recursive) {
  std::string text = "{\"success\":true,\"data\":{\"files\":[";
  size_t count = 0;
  std::uint64_t total_size = 0;
  // Room for records of 1 KB: the pages not written are never touched, and a text that outgrew
  // a smaller guess would be held twice while it is copied.
  auto make_room = [&](size_t found) { text.reserve(1024 * found + 256); };
  // Each record is written as the scan hands it out, then dropped: a large library's records
  // are never all held at once besides the text.
  auto write_record = [&](PkgFile&& record) {
    if (count++) text += ',';
    record.append_json(text);
    total_size += record.size;
  };
  const std::vector<SkippedFolder> skipped =
      FileScanner(folder, recursive).scan_each(make_room, write_record);
  text += "],\"summary\":";
  text += dump_json(FileScanner::summary_of(count, total_size));
  text += ",\"skipped\":";
  text += dump_json_keeping_bytes(skipped_json(skipped));
  text += "}}";
  return json_text_answer(std::move(text));
}

}  // namespace

Answer scan_files(const Request& req) {
  Json path;
  bool recursive = true;
  if (req.http.method == "GET") {
    path = req.http.get_param_value("path");
    if (req.http.has_param("recursive")) {
      recursive = ascii_lower(req.http.get_param_value("recursive")) == "true";
    }
  } else {
    path = req.get("path", "");
    if (is_empty(path)) path = req.get("inputPath", "");
    recursive = !is_empty(req.get("recursive", true));
  }
  if (is_empty(path)) return fail("输入路径不能为空");
  if (!path.is_string()) return fail("输入路径必须是文本");
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return fail("输入路径不存在");
  return scan_answer(folder, recursive);
}

Answer scan_output(const Request& req) {
  Json path = req.get("outputPath", "");
  if (is_empty(path)) return fail("输出路径不能为空");
  if (!path.is_string()) return fail("输出路径必须是文本");
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return fail("输出路径不存在");
  return scan_answer(folder, true);
}

Answer clear_cache(const Request&) {
  clear_scanner_cache();
  clear_verdict_cache();
  return ok_message("缓存已清除");
}

}  // namespace tarnwick::api
