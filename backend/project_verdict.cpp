#include "backend/project_verdict.h"

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "backend/app_dir.h"
#include "backend/extract_options.h"
#include "backend/scanner.h"
#include "base/file_read.h"
#include "base/lru_cache.h"
#include "base/paths.h"
#include "platform/process.h"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

constexpr const char* MOTION_NOTE =
    "场景中没有动画纹理和视频：它的动态来自场景特效，提取后不会保留";
constexpr const char* OTHER_TOOL_NOTE =
    "当前设置的 RePKG 不是 Tarnwick 的解包程序：此结论描述的是 Tarnwick 自带的解包程序";
constexpr const char* NO_TOOL = "找不到 Tarnwick 的解包程序，无法判断";
constexpr const char* NO_PACKAGE = "场景项目中没有 .pkg 包";
constexpr const char* NOT_A_FILE = "场景包不是普通文件";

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

// "BC7", or for an unreadable texture the reason's short form.
std::string gap_format(const Json& tex) {
  if (member_or(tex, "readable", true) == false) return "无法读取";
  Json fif = member_or(tex, "embedded_format", nullptr);
  if (fif.is_number()) return "嵌入图像 " + fif.dump();
  return text_or(member_or(tex, "format", ""), "?");
}

Json failed_verdict(const std::string& reason) {
  return {{"status", "failed"}, {"verdict", "无法提取"}, {"reason", reason}};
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
Json copied_verdict(const PkgFile& p) {
  Json v = {{"status", "complete"}, {"verdict", "完整"}, {"reason", nullptr}};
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
std::optional<Json> scene_facts(const PkgFile& p, const std::string& tool, std::string& why) {
  RunLimits limits;
  limits.timeout = INFO_TIMEOUT;
  limits.max_capture = MAX_INFO_OUTPUT;
  // "--" ends the options: a package path that begins with "-" stays the input.
  RunResult run = run_gated({tool, "info", "--json", "--", p.path}, limits);
  if (run.status == RunStatus::TimedOut) {
    why = "解包程序超时";
    return std::nullopt;
  }
  if (run.status != RunStatus::Exited || !run.crash.empty() || run.out_cut) {
    why = run.out_cut ? "解包程序的输出过大" : "解包程序未能运行";
    return std::nullopt;
  }
  Json info = parse_json(run.out);
  if (!info.is_object()) {
    why = "解包程序的回答无法识别";
    return std::nullopt;
  }
  return info;
}

Json unknown_verdict(const std::string& reason) {
  return {{"status", "unknown"}, {"verdict", "未知"}, {"reason", reason}};
}

Json scene_verdict(const PkgFile& p, const VerdictTool& tool) {
  if (p.path == p.dir_path) return failed_verdict(NO_PACKAGE);
  if (auto hit = verdict_cache().get(p.dir_path)) return **hit;
  if (tool.path.empty()) return unknown_verdict(NO_TOOL);
  // A pipe or a device in the package's place would hold an unpacker run until its time
  // limit (opening a pipe waits for a writer).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fs_path(p.path), ec)) return failed_verdict(NOT_A_FILE);
  std::string why;
  auto info = scene_facts(p, tool.path, why);
  if (!info) return unknown_verdict(why);
  Json v = scene_verdict_from_info(*info);
  verdict_cache().put(p.dir_path, std::make_shared<const Json>(v));
  return v;
}

Json verdict_data(const PkgFile& p, const VerdictTool& tool) {
  const char* kind = p.is_scene ? "scene" : p.is_video ? "video" : p.is_web ? "web" : "application";
  Json data = {{"dir", p.dir_path}, {"kind", kind}};
  Json v;
  if (p.is_scene) {
    data["package"] = p.path == p.dir_path ? Json(nullptr) : Json(p.path);
    data["package_size"] = p.path == p.dir_path ? 0 : p.size;
    v = scene_verdict(p, tool);
    v["describes"] = "tarnwick-unpack";
    v["tool_note"] = tool.other_tool ? Json(OTHER_TOOL_NOTE) : Json(nullptr);
  } else {
    v = copied_verdict(p);
  }
  for (auto& [key, value] : v.items()) data[key] = value;
  return data;
}

}  // namespace

Json scene_verdict_from_info(const Json& info) {
  if (info.contains("error")) return failed_verdict(text_or(info["error"], "无法读取"));
  const Json entries = member_or(info, "entries", Json::array());
  if (!entries.is_array()) return failed_verdict("解包程序的回答无法识别");
  std::size_t images = 0, gifs = 0, videos = 0, animated = 0, textures = 0;
  Json gaps = Json::array();
  std::size_t gap_count = 0;
  std::set<std::string> formats;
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
      const std::string format = gap_format(tex);
      formats.insert(format);
      if (gaps.size() < MAX_GAPS_LISTED)
        gaps.push_back({{"path", text_or(member_or(e, "path", ""))},
                        {"format", format},
                        {"reason", text_or(member_or(tex, "reason", ""))}});
    }
  }
  const bool still = animated == 0 && videos == 0;
  Json v = {
      {"status", gap_count ? "partial" : "complete"},
      {"verdict", gap_count ? "部分" : "完整"},
      {"reason", nullptr},
      {"entries", entries.size()},
      {"textures", textures},
      {"images", images},
      {"gifs", gifs},
      {"videos", videos},
      {"unconvertible", std::move(gaps)},
      {"unconvertible_count", gap_count},
      {"unconvertible_formats", Json(std::vector<std::string>(formats.begin(), formats.end()))},
      {"motion_from_effects", still},
      {"motion_note", still ? Json(MOTION_NOTE) : Json(nullptr)}};
  return v;
}

VerdictTool verdict_tool(const std::string& configured) {
  const std::string shipped = resolved_tool_path(DEFAULT_REPKG_PATH);
  if (!answers_as_unpacker(shipped)) return {"", false};
  const std::string path = resolved_tool_path(configured);
  return {shipped, path != shipped && !same_program(path, shipped)};
}

Result<Json> project_verdict(const std::string& dir, const VerdictTool& tool) {
  if (dir.empty()) return failure("路径不能为空");
  std::error_code ec;
  if (!std::filesystem::is_directory(fs_path(dir), ec)) return failure("项目文件夹不存在");
  std::vector<PkgFile> found;
  try {
    found = FileScanner(dir, false).scan();
  } catch (const std::exception&) {
    return failure("无法读取项目文件夹");
  }
  if (found.empty()) return failure("该文件夹不是可提取的项目");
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
          item["error"] = one.error().text;
      } catch (const std::exception& e) {
        // A helper thread must not let anything escape; the folder gets the reason.
        item["success"] = false;
        item["error"] = std::string("无法判断：") + e.what();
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
