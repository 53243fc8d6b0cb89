#include "backend/project_verdict.h"

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/app_dir.h"
#include "backend/extract_options.h"
#include "backend/scanner.h"
#include "backend/service_messages.h"
#include "base/file_read.h"
#include "base/lru_cache.h"
#include "base/paths.h"
#include "platform/process.h"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

namespace msg = service_messages;

// What one unpacker run may take: it reads only the entry table and the texture headers.
constexpr auto INFO_TIMEOUT = 30s;
constexpr auto VERSION_TIMEOUT = 5s;
// The JSON of a package with the most entries the unpacker accepts stays below this.
constexpr std::size_t MAX_INFO_OUTPUT = 64u << 20;
constexpr std::size_t VERDICT_CACHE_ENTRIES = 8192;

LruCache<std::shared_ptr<const Json>>& verdict_cache() {
  static LruCache<std::shared_ptr<const Json>> cache(VERDICT_CACHE_ENTRIES);
  return cache;
}

// Which program paths are Tarnwick's unpacker, as their --version said.
std::mutex tool_mutex;
std::map<std::string, bool> tool_answers;

// Lets at most MAX_VERDICT_RUNS unpacker runs go at once.
class RunGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return running_ < MAX_VERDICT_RUNS; });
    ++running_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::size_t running_ = 0;
};

RunGate& run_gate() {
  static RunGate gate;
  return gate;
}

// Runs the unpacker once the gate lets it. Its standard output loses the UTF-8 byte-order
// mark that it writes first on Windows for the service.
RunResult run_gated(const std::vector<std::string>& args, const RunLimits& limits) {
  run_gate().enter();
  struct Leave {
    ~Leave() { run_gate().leave(); }
  } leave;
  RunResult run = run_process(args, limits);
  if (run.out.rfind("\xEF\xBB\xBF", 0) == 0) run.out.erase(0, 3);
  return run;
}

// Whether the program at path says it is Tarnwick's unpacker. Only the shipped program is
// asked: it is the one Tarnwick runs by default.
bool answers_as_unpacker(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fs_path(path), ec)) return false;
  {
    std::lock_guard lock(tool_mutex);
    auto it = tool_answers.find(path);
    if (it != tool_answers.end()) return it->second;
  }
  RunLimits limits;
  limits.timeout = VERSION_TIMEOUT;
  limits.max_capture = 4096;
  RunResult run = run_gated({path, "--version"}, limits);
  const bool ours = run.status == RunStatus::Exited && run.exit_code == 0 &&
                    run.out.rfind("tarnwick-unpack ", 0) == 0;
  std::lock_guard lock(tool_mutex);
  tool_answers[path] = ours;
  return ours;
}

// Whether two paths hold the same program: the same file, or a copy of it. A configured
// program is never run to find out: it may be anything.
bool same_program(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(fs_path(a), fs_path(b), ec)) return true;
  const std::string key = "same:" + a + '\n' + b;
  {
    std::lock_guard lock(tool_mutex);
    auto it = tool_answers.find(key);
    if (it != tool_answers.end()) return it->second;
  }
  bool same = false;
  const auto size_a = fs::file_size(fs_path(a), ec);
  if (!ec && fs::file_size(fs_path(b), ec) == size_a && !ec) {
    std::ifstream fa(fs_path(a), std::ios::binary), fb(fs_path(b), std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    same = fa && fb;
    while (same && fa && fb) {
      fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
      fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
      same = fa.gcount() == fb.gcount() &&
             std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin());
    }
  }
  std::lock_guard lock(tool_mutex);
  tool_answers[key] = same;
  return same;
}

std::string resolved_tool_path(const std::string& configured) {
  std::string path = configured.empty() ? DEFAULT_REPKG_PATH : configured;
  return is_absolute_path(path) ? path : join_path(app_dir(), path);
}

// "BC7" (the unpacker's name of the format), or for an unreadable texture the reason's short
// form.
Message gap_format(const Json& tex) {
  if (member_or(tex, "readable", true) == false) return msg::texture_unreadable();
  Json fif = member_or(tex, "embedded_format", nullptr);
  if (fif.is_number()) return msg::embedded_image(fif.dump());
  return plain_text(text_or(member_or(tex, "format", ""), "?"));
}

// The reason beside its key and parameters.
void put_reason(Json& v, const Message& reason) {
  v["reason"] = reason.text;
  v["reason_key"] = reason.key;
  v["reason_params"] = reason.params;
}

Json failed_verdict(const Message& reason) {
  Json v = {{"status", "failed"}, {"verdict", msg::verdict_word("failed").text}};
  put_reason(v, reason);
  return v;
}

// Why the request failed for one folder, beside its key and parameters.
void put_error(Json& item, const Message& error) {
  item["error"] = error.text;
  item["error_key"] = error.key;
  item["error_params"] = error.params;
}

// The project's "file" member (the page of a web project, the program of an application).
std::optional<std::string> project_file_member(const std::string& dir) {
  std::string text;
  if (read_whole_file(join_path(dir, "project.json"), text, 8u << 20)) return std::nullopt;
  Json j = parse_json(text);
  if (!j.is_object()) return std::nullopt;
  std::string file = text_or(member_or(j, "file", ""));
  if (file.empty()) return std::nullopt;
  return file;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(fs_path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Video, web and application projects are copied whole: their answer is their kind.
Json copied_verdict(const ProjectRecord& p) {
  Json v = {
      {"status", "complete"}, {"verdict", msg::verdict_word("complete").text}, {"reason", nullptr}};
  if (p.is_video) {
    v["video_file"] = p.video_file ? Json(*p.video_file) : Json(nullptr);
    v["video_size"] = p.video_file ? file_size_or_zero(*p.video_file) : 0;
  } else {
    auto file = project_file_member(p.dir_path);
    v["file"] = file ? Json(*file) : Json(nullptr);
  }
  return v;
}

// The unpacker's facts of a package, or nothing when the run said nothing usable (then the
// answer is not remembered: another try may do better).
std::optional<Json> scene_facts(const ProjectRecord& p, const std::string& tool, Message& why) {
  RunLimits limits;
  limits.timeout = INFO_TIMEOUT;
  limits.max_capture = MAX_INFO_OUTPUT;
  // "--" ends the options: a package path that begins with "-" stays the input.
  RunResult run = run_gated({tool, "info", "--json", "--", p.path}, limits);
  if (run.status == RunStatus::TimedOut) {
    why = msg::unpacker_timed_out();
    return std::nullopt;
  }
  if (run.status != RunStatus::Exited || !run.crash.empty() || run.out_cut) {
    why = run.out_cut ? msg::unpacker_output_too_large() : msg::unpacker_not_run();
    return std::nullopt;
  }
  Json info = parse_json(run.out);
  if (!info.is_object()) {
    why = msg::unpacker_answer_unreadable();
    return std::nullopt;
  }
  return info;
}

Json unknown_verdict(const Message& reason) {
  Json v = {{"status", "unknown"}, {"verdict", msg::verdict_word("unknown").text}};
  put_reason(v, reason);
  return v;
}

Json scene_verdict(const ProjectRecord& p, const VerdictTool& tool) {
  if (p.path == p.dir_path) return failed_verdict(msg::no_package());
  if (auto hit = verdict_cache().get(p.dir_path)) return **hit;
  if (tool.path.empty()) return unknown_verdict(msg::no_unpacker());
  // A pipe or a device in the package's place would hold an unpacker run until its time
  // limit (opening a pipe waits for a writer).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fs_path(p.path), ec))
    return failed_verdict(msg::package_not_file());
  Message why;
  auto info = scene_facts(p, tool.path, why);
  if (!info) return unknown_verdict(why);
  Json v = scene_verdict_from_info(*info);
  verdict_cache().put(p.dir_path, std::make_shared<const Json>(v));
  return v;
}

Json verdict_data(const ProjectRecord& p, const VerdictTool& tool) {
  const char* kind = p.is_scene ? "scene" : p.is_video ? "video" : p.is_web ? "web" : "application";
  Json data = {{"dir", p.dir_path}, {"kind", kind}};
  Json v;
  if (p.is_scene) {
    data["package"] = p.path == p.dir_path ? Json(nullptr) : Json(p.path);
    data["package_size"] = p.path == p.dir_path ? 0 : p.size;
    v = scene_verdict(p, tool);
    v["describes"] = "tarnwick-unpack";
    v["tool_note"] = tool.other_tool ? Json(msg::other_tool().text) : Json(nullptr);
  } else {
    v = copied_verdict(p);
  }
  for (auto& [key, value] : v.items()) data[key] = value;
  return data;
}

}  // namespace

Json scene_verdict_from_info(const Json& info) {
  // The unpacker's own reason is its text, which no table here knows.
  if (info.contains("error")) {
    const Json& error = info["error"];
    return failed_verdict(error.is_string() ? plain_text(error.get<std::string>())
                                            : msg::texture_unreadable());
  }
  const Json entries = member_or(info, "entries", Json::array());
  if (!entries.is_array()) return failed_verdict(msg::unpacker_answer_unreadable());
  std::size_t images = 0, gifs = 0, videos = 0, animated = 0, textures = 0;
  Json gaps = Json::array();
  std::size_t gap_count = 0;
  std::map<std::string, Message> formats;  // by text, in the order of the texts
  for (const Json& e : entries) {
    const Json tex = member_or(e, "texture", nullptr);
    if (!tex.is_object()) continue;
    ++textures;
    if (member_or(tex, "animated", false) == true) ++animated;
    const std::string result = text_or(member_or(tex, "result", ""));
    if (result == "png" || result == "embedded") {
      ++images;
    } else if (result == "gif") {
      ++gifs;
    } else if (result == "mp4") {
      ++videos;
    } else {
      ++gap_count;
      const Message format = gap_format(tex);
      formats.emplace(format.text, format);
      if (gaps.size() < MAX_GAPS_LISTED)
        gaps.push_back({{"path", text_or(member_or(e, "path", ""))},
                        {"format", format.text},
                        {"reason", text_or(member_or(tex, "reason", ""))}});
    }
  }
  const bool still = animated == 0 && videos == 0;
  Json format_texts = Json::array(), format_messages = Json::array();
  for (const auto& [text, message] : formats) {
    format_texts.push_back(text);
    format_messages.push_back(message.to_json());
  }
  Json v = {{"status", gap_count ? "partial" : "complete"},
            {"verdict", msg::verdict_word(gap_count ? "partial" : "complete").text},
            {"reason", nullptr},
            {"entries", entries.size()},
            {"textures", textures},
            {"images", images},
            {"gifs", gifs},
            {"videos", videos},
            {"unconvertible", std::move(gaps)},
            {"unconvertible_count", gap_count},
            {"unconvertible_formats", format_texts},
            {"unconvertible_format_messages", format_messages},
            {"motion_from_effects", still},
            {"motion_note", still ? Json(msg::no_motion().text) : Json(nullptr)}};
  return v;
}

VerdictTool verdict_tool(const std::string& configured) {
  const std::string shipped = resolved_tool_path(DEFAULT_REPKG_PATH);
  if (!answers_as_unpacker(shipped)) return {"", false};
  const std::string path = resolved_tool_path(configured);
  return {shipped, path != shipped && !same_program(path, shipped)};
}

Result<Json> project_verdict(const std::string& dir, const VerdictTool& tool) {
  if (dir.empty()) return failure(msg::path_required());
  std::error_code ec;
  if (!std::filesystem::is_directory(fs_path(dir), ec))
    return failure(msg::project_folder_missing());
  const Result<std::vector<ProjectRecord>> scanned = FileScanner(dir, false).scan();
  if (!scanned) return failure(msg::project_folder_unreadable());
  const std::vector<ProjectRecord>& found = scanned.value();
  if (found.empty()) return failure(msg::not_a_project());
  return verdict_data(found.front(), tool);
}

Json project_verdicts(const std::vector<std::string>& dirs, const VerdictTool& tool) {
  std::vector<Json> out(dirs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < dirs.size();) {
      Json item = {{"dir", dirs[i]}};
      try {
        auto one = project_verdict(dirs[i], tool);
        item["success"] = one.ok();
        if (one)
          item["data"] = std::move(one.value());
        else
          put_error(item, one.error());
      } catch (const std::exception& e) {
        // A helper thread must not let anything escape; the folder gets the reason.
        item["success"] = false;
        put_error(item, msg::verdict_failed(e.what()));
      }
      out[i] = std::move(item);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = std::min(dirs.size(), MAX_VERDICT_RUNS);
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer helpers: the ones started and this thread share the list
  }
  work();
  for (auto& t : helpers) t.join();
  return Json(std::move(out));
}

void clear_verdict_cache() {
  verdict_cache().clear();
  std::lock_guard lock(tool_mutex);
  tool_answers.clear();
}

}  // namespace tarnwick
