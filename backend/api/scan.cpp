#include "backend/api/scan.h"

#include <algorithm>
#include <filesystem>

#include "backend/output_check.h"
#include "backend/output_record.h"
#include "backend/project_verdict.h"
#include "backend/scanner.h"
#include "backend/service_messages.h"
#include "base/ascii.h"
#include "base/paths.h"

namespace tarnwick::api {

namespace msg = service_messages;

namespace {

bool is_folder(const std::string& path) {
  // With the error code overload, a path that cannot be examined counts as no folder instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_directory(fs_path(path), ec);
}

// At most this many passed-over folders are named in an answer; the total counts them all.
constexpr size_t MAX_SKIPPED_LISTED = 200;

// With 250 skipped folders, "total" is 250 and "folders" holds the first 200.
Json skipped_json(const std::vector<SkippedFolder>& skipped) {
  Json folders = Json::array();
  for (size_t i = 0; i < skipped.size() && i < MAX_SKIPPED_LISTED; ++i)
    folders.push_back(skipped[i].to_json());
  return Json{{"total", skipped.size()}, {"folders", std::move(folders)}};
}

// The answer's JSON text is written directly: for thousands of projects, building the
// equivalent JSON value first costs more than the scan itself.

// What each record gains beside its own keys, as JSON members: ",\"key\":value".
using RecordExtras = std::vector<std::string>;

// Writes a record's JSON with the extra members before its closing brace.
void append_with_extra(std::string& text, const ProjectRecord& record, const std::string& extra) {
  record.append_json(text);
  if (extra.empty() || text.empty() || text.back() != '}') return;
  text.pop_back();
  text += extra;
  text += '}';
}

// The library's "output" member: whether each project has an output yet and whether it is
// current, in the output folder named by the request.
RecordExtras output_extras(const std::vector<ProjectRecord>& files, const std::string& output_dir,
                           const Json& options) {
  RecordExtras extras;
  for (const auto& status : output_statuses(files, output_dir, options)) {
    Json output = {{"state", status.state},
                   {"dir", status.dir.empty() ? Json(nullptr) : Json(status.dir)}};
    extras.push_back(",\"output\":" + dump_json_keeping_bytes(output));
  }
  return extras;
}

// The output scan's "made_from" member: what each output folder's record says it was made from.
RecordExtras record_extras(const std::vector<ProjectRecord>& files) {
  RecordExtras extras;
  for (const auto& file : files) {
    const auto made = read_output_record(file.dir_path);
    Json from = nullptr;
    if (made)
      from = {{"source_folder", made->source_folder},
              {"workshop_id", made->workshop_id},
              {"version", made->version}};
    extras.push_back(",\"made_from\":" + dump_json_keeping_bytes(from));
  }
  return extras;
}

enum class Extras { none, output_state, made_from };

const char* const ANSWER_HEAD = "{\"success\":true,\"data\":{\"files\":[";

// Room for records of 1 KB: the pages not written are never touched, and a text that outgrew a
// smaller guess would be held twice while it is copied.
void make_room(std::string& text, size_t records) { text.reserve(1024 * records + 256); }

// The rest of the answer after its records: the summary and the folders passed over.
void finish_answer(std::string& text, size_t count, std::uint64_t total_size,
                   const std::vector<SkippedFolder>& skipped) {
  text += "],\"summary\":";
  text += dump_json(FileScanner::summary_of(count, total_size));
  text += ",\"skipped\":";
  text += dump_json_keeping_bytes(skipped_json(skipped));
  text += "}}";
}

// A scan without extras: each record is written as the walk hands it out, then dropped, so a
// large library's records are never all held at once besides the text.
Answer plain_scan_answer(const std::string& folder, bool recursive) {
  std::string text = ANSWER_HEAD;
  size_t count = 0;
  std::uint64_t total_size = 0;
  auto write_record = [&](ProjectRecord&& record) {
    if (count++) text += ',';
    record.append_json(text);
    total_size += record.size;
  };
  const Result<std::vector<SkippedFolder>> skipped =
      FileScanner(folder, recursive)
          .scan_each([&](size_t found) { make_room(text, found); }, write_record);
  if (!skipped) return fail(skipped.error());
  finish_answer(text, count, total_size, skipped.value());
  return json_text_answer(std::move(text));
}

// The scan's answer, or why the folder could not be read (a folder of another account, say).
// With extras, which are worked out over all records together, the records are held first.
Answer records_answer(const std::string& folder, bool recursive, Extras kind = Extras::none,
                      const std::string& output_dir = "", const Json& options = nullptr) {
  if (kind == Extras::none) return plain_scan_answer(folder, recursive);
  const Result<ScanResult> scanned = FileScanner(folder, recursive).scan_all();
  if (!scanned) return fail(scanned.error());
  const ScanResult& result = scanned.value();
  const RecordExtras extras = kind == Extras::output_state
                                  ? output_extras(result.files, output_dir, options)
                                  : record_extras(result.files);
  std::string text = ANSWER_HEAD;
  make_room(text, result.files.size());
  std::uint64_t total_size = 0;
  for (size_t i = 0; i < result.files.size(); ++i) {
    if (i) text += ',';
    append_with_extra(text, result.files[i], i < extras.size() ? extras[i] : "");
    total_size += result.files[i].size;
  }
  finish_answer(text, result.files.size(), total_size, result.skipped);
  return json_text_answer(std::move(text));
}

}  // namespace

Answer scan_files(const Request& req) {
  Json path;
  Json output = nullptr;
  Json options = nullptr;
  bool recursive = true;
  if (req.http.method == "GET") {
    if (req.http.has_param("outputPath")) output = req.http.get_param_value("outputPath");
    path = req.http.get_param_value("path");
    if (req.http.has_param("recursive")) {
      recursive = ascii_lower(req.http.get_param_value("recursive")) == "true";
    }
  } else {
    path = req.get("path", "");
    if (is_falsy(path)) path = req.get("inputPath", "");
    recursive = !is_falsy(req.get("recursive", true));
    output = req.get("outputPath", nullptr);
    options = req.get("options", nullptr);
  }
  if (is_falsy(path)) return fail(msg::input_required());
  if (!path.is_string()) return fail(msg::input_not_text());
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return fail(msg::input_missing());
  // With an output folder, each project says whether its output is there and current.
  if (is_falsy(output)) return records_answer(folder, recursive);
  if (!output.is_string()) return fail(msg::output_not_text());
  // An output folder not made yet holds no output to compare.
  if (!is_folder(output.get<std::string>())) return records_answer(folder, recursive);
  if (!options.is_null() && !options.is_object()) return fail(msg::bad_params());
  return records_answer(folder, recursive, Extras::output_state, output.get<std::string>(),
                        options);
}

Answer scan_output(const Request& req) {
  Json path = req.get("outputPath", "");
  if (is_falsy(path)) return fail(msg::output_required());
  if (!path.is_string()) return fail(msg::output_not_text());
  const std::string folder = path.get<std::string>();
  if (!is_folder(folder)) return fail(msg::output_missing());
  return records_answer(folder, true, Extras::made_from);
}

Answer clear_cache(const Request&) {
  clear_scanner_cache();
  clear_verdict_cache();
  return ok_message(msg::cache_cleared());
}

}  // namespace tarnwick::api
