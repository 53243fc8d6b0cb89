#include "backend/api/scan.h"

#include <algorithm>
#include <filesystem>

#include "backend/project_verdict.h"
#include "backend/scanner.h"
#include "backend/service_messages.h"
#include "base/ascii.h"
#include "base/paths.h"

namespace tarnwick::api {

namespace msg = service_messages;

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
  const ScanResult result = FileScanner(folder, recursive).scan_all();
  std::string text = "{\"success\":true,\"data\":{\"files\":[";
  // Room for records of 1 KB: the pages not written are never touched, and a text that outgrew
  // a smaller guess would be held twice while it is copied.
  text.reserve(1024 * result.files.size() + 256);
  for (size_t i = 0; i < result.files.size(); ++i) {
    if (i) text += ',';
    result.files[i].append_json(text);
  }
  text += "],\"summary\":";
  text += dump_json(FileScanner::get_summary(result.files));
  text += ",\"skipped\":";
  text += dump_json_keeping_bytes(skipped_json(result.skipped));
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
  if (is_empty(path)) return fail(msg::input_required());
  if (!path.is_string()) return fail(msg::input_not_text());
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return fail(msg::input_missing());
  return scan_answer(folder, recursive);
}

Answer scan_output(const Request& req) {
  Json path = req.get("outputPath", "");
  if (is_empty(path)) return fail(msg::output_required());
  if (!path.is_string()) return fail(msg::output_not_text());
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return fail(msg::output_missing());
  return scan_answer(folder, true);
}

Answer clear_cache(const Request&) {
  clear_scanner_cache();
  clear_verdict_cache();
  return ok_message(msg::cache_cleared());
}

}  // namespace tarnwick::api
