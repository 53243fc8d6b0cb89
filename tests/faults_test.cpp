// Faults from outside: a RePKG that hangs or floods its output, a disk that fills during a copy,
// a save or an upload, and project folders that vanish while they are scanned.
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "backend/extraction_task.h"
#include "base/paths.h"
#include "tests/support/support.h"
#include "tests/support/task_logs.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Handed to each task below as its tool. Projects choose its faults, such as sleeping or flooding,
// through their behaviour file.
const std::string FAKE = FAKE_REPKG_PATH;

void scene_project(const std::string& dir, const Json& behaviour) {
  write_file(join_path(dir, "scene.pkg"), "PKGV0001");
  write_file(join_path(dir, "project.json"), R"({"type": "scene"})");
  write_file(join_path(dir, "preview.jpg"), "JPEG");
  // An empty object writes no behaviour file, which gives an ordinary project that extracts
  // without trouble.
  if (!behaviour.empty()) write_file(join_path(dir, "fake-repkg.json"), behaviour.dump());
}

// Processes whose command line mentions `text`.
int processes_mentioning(const std::string& text) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have names made of digits only; entries such as "self" or "meminfo"
    // are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this open. The stream then yields an empty string,
    // which matches no real path, so the race does no harm. The arguments in cmdline are separated
    // by zero bytes, which std::string carries like other characters.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ++count;
  }
  return count;
}

long peak_memory_kb() {
  std::ifstream in("/proc/self/status");
  // VmHWM is the highest resident memory the process has reached so far. For "VmHWM:   5120 kB",
  // substr(6) drops the label, and stol skips the blanks and stops at the unit, giving 5120. If
  // the line is absent the result is 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(RePKGFaults, OneThatHangsIsKilledAtTheTimeLimitAndTheRunGoesOn) {
  SKIP_ON_WINDOWS(
      "reads processes and peak memory from /proc (the time limit itself is tested with the "
      "runner)");
  TempDir dir;
  scene_project(dir / "in/a-hangs", {{"sleep_ms", 600000}});
  scene_project(dir / "in/b-fine", Json::object());
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, {});
  task->repkg_timeout = 300ms;
  run_to_end(*task);
  const LogList logs = task->progress_snapshot().logs;
  EXPECT_TRUE(has_log_row(logs, "error|  处理超时（超过0.3秒）"));
  EXPECT_TRUE(has_log_row(logs, "success|  成功: 1 个"));
  EXPECT_TRUE(has_log_row(logs, "error|  失败: 1 个"));
  EXPECT_TRUE(fs::exists(fs_path(dir / "out/b-fine/scene.json")));
  EXPECT_EQ(processes_mentioning(dir / "in/a-hangs"), 0) << "the hung stand-in still runs";
}

TEST(RePKGFaults, OutputOfHundredsOfMegabytesIsCutAndMemoryStaysBounded) {
  SKIP_ON_WINDOWS(
      "reads processes and peak memory from /proc (the time limit itself is tested with the "
      "runner)");
  TempDir dir;
  scene_project(dir / "in/loud", {{"stdout", "Extracting scene.json\n"},
                                  {"flood_stdout", 300LL << 20},
                                  {"flood_stderr", 200LL << 20}});
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, {});
  const long before = peak_memory_kb();
  run_to_end(*task);
  const long growth_mb = (peak_memory_kb() - before) / 1024;
  const LogList logs = task->progress_snapshot().logs;
  EXPECT_TRUE(has_log_row(logs, "success|  成功: 1 个"));
  EXPECT_TRUE(has_log_row_containing(logs, "（输出超过 16 MiB，其余部分已舍弃）"));
  EXPECT_TRUE(fs::exists(fs_path(dir / "out/loud/scene.json")));
  // 500 MB went through the pipes; what is kept is capped at 16 MiB per stream. The sanitizers
  // keep freed memory in quarantine and shadow it, so the bound holds for the plain build only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(growth_mb, 150) << "peak memory grew by " << growth_mb << " MB";
#else
  (void)growth_mb;
#endif
}

// A 1 MiB tmpfs mounted over a fresh folder for the life of the object; ok() is false where
// this process may not mount (then the test skips).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    make_dirs(path);
#ifdef _WIN32
    errno = ENOSYS;  // no small file system can be mounted from a test on Windows
#else
    ok_ = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
#endif
  }
  ~SmallDisk() {
#ifndef _WIN32
    if (ok_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  bool ok() const { return ok_; }
  // Fills what is left with one file.
  void fill() const {
    std::ofstream out(fs_path(join_path(path_, "filler")), std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1024 && out; ++i) out.write(block.data(), block.size());
    out.flush();
  }
  void unfill() const { fs::remove(fs_path(join_path(path_, "filler"))); }
  // Mounts it again read-only: even root cannot write there then.
  bool make_read_only() const {
#ifdef _WIN32
    return false;
#else
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   "size=1m") == 0;
#endif
  }

 private:
  std::string path_;
  bool ok_ = false;
};

// The message reads errno as the constructor left it, so this belongs right after the SmallDisk is
// declared, before another call can overwrite it. GTEST_SKIP returns, which ties the macro to a
// test body.
#define REQUIRE_SMALL_DISK(disk) \
  if (!(disk).ok())              \
  GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno)

TEST(FullDisk, SettingsSaveFailsAndConfigJsonKeepsItsContent) {
  TempDir root;
  SmallDisk disk(root / "app");
  REQUIRE_SMALL_DISK(disk);
  make_app_folder(root / "app");
  LiveService service(root / "app");
  ASSERT_EQ(service.post("/api/settings", {{"inputPath", "old"}}), ok());
  const std::string old_text = read_file(root / "app/config.json");

  disk.fill();
  const Json big = {{"inputPath", std::string(256 * 1024, 'n')}};
  EXPECT_EQ(service.post("/api/settings", big), failure_of("settings.save_failed", "保存失败"));
  EXPECT_EQ(read_file(root / "app/config.json"), old_text);
  for (const auto& e : fs::directory_iterator(fs_path(root / "app")))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  // The store still answers with what is in memory, and a save succeeds once there is room.
  EXPECT_TRUE(service.get_json("/api/settings")["success"]);
  disk.unfill();
  EXPECT_EQ(service.post("/api/settings", {{"inputPath", "new"}}), ok());
  EXPECT_EQ(Json::parse(read_file(root / "app/config.json"))["user"]["inputPath"], "new");
}

TEST(FullDisk, UploadFailsWithTheSystemsTextAndLeavesNoFile) {
  TempDir root;
  SmallDisk disk(root / "app");
  REQUIRE_SMALL_DISK(disk);
  make_app_folder(root / "app");
  LiveService service(root / "app");
  httplib::MultipartFormDataItems items = {
      {"file", std::string(2 << 20, 'p'), "big.png", "image/png"}};
  auto res = service.client()->Post("/api/backgrounds/upload", items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body),
            system_failure_of(std::make_error_code(std::errc::no_space_on_device).message()));
  EXPECT_EQ(service.get_json("/api/backgrounds")["data"], Json::array());
  items = {{"file", "PNG", "small.png", "image/png"}};
  EXPECT_TRUE(
      Json::parse(service.client()->Post("/api/backgrounds/upload", items)->body)["success"]);
}

TEST(FullDisk, CopyFailsTheItemWithTheErrorLoggedAndTheRunEnds) {
  TempDir root;
  SmallDisk disk(root / "out");
  REQUIRE_SMALL_DISK(disk);
  write_file(root / "in/big/project.json", R"({"type": "web"})");
  // The size the scan remembers is from before the files grew: the check of the free space
  // before the first item lets the run begin, and the copy itself meets the full disk.
  for (int i = 0; i < 3; ++i) write_file(root / ("in/big/part" + std::to_string(i) + ".bin"), "b");
  ASSERT_EQ(FileScanner(root / "in", true).scan().value().size(), 1u);
  for (int i = 0; i < 3; ++i)
    write_file(root / ("in/big/part" + std::to_string(i) + ".bin"), std::string(600 << 10, 'b'));
  auto task = ExtractionTask::create(root / "in", root / "out", FAKE, {});
  run_to_end(*task);
  const LogList logs = task->progress_snapshot().logs;
  EXPECT_TRUE(has_log_row_containing(logs, "复制失败"));
  // The log line names the cause in plain words, the system's text is its detail.
  EXPECT_TRUE(has_log_row(logs, "error|  复制失败: 磁盘空间已满"));
  bool detail = false;
  for (const auto& e : logs)
    detail |= e->detail.find(std::make_error_code(std::errc::no_space_on_device).message()) !=
              std::string::npos;
  EXPECT_TRUE(detail);
  EXPECT_TRUE(has_log_row(logs, "error|  失败: 1 个"));
  EXPECT_EQ(task->progress_snapshot().progress, 100);
  // The report names the cause in plain words; the system's text is only its detail.
  const Json item = task->report()["items"][0];
  EXPECT_EQ(item["outcome"], "failed");
  EXPECT_EQ(item["reason_key"], "copy.error");
  EXPECT_EQ(item["reason_params"]["cause"]["key"], "system.no_space");
  EXPECT_EQ(item["reason"], "复制失败: 磁盘空间已满");
  EXPECT_NE(item["reason_detail"].get<std::string>().find(
                std::make_error_code(std::errc::no_space_on_device).message()),
            std::string::npos);
  // The source is untouched.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(fs::file_size(fs_path(root / ("in/big/part" + std::to_string(i) + ".bin"))),
              600u << 10);
}

// Three projects of 600 KiB each.
void three_big_projects(const std::string& in) {
  for (const char* name : {"a", "b", "c"}) {
    write_file(join_path(in, std::string(name) + "/project.json"), R"({"type": "web"})");
    write_file(join_path(in, std::string(name) + "/index.html"), std::string(600 << 10, 'h'));
  }
}

// An output folder that cannot take the run ends it before the first project, with one reason
// by key; no project is attempted and the probe file is gone again.
TEST(OutputCheck, ReadOnlyOrTooSmallOutputEndsTheRunAtOnce) {
  struct Case {
    const char* name;
    bool read_only;
    const char* subfolder;  // the output folder inside the mount
    const char* key;
    const char* cause_key;  // of the cause inside, when there is one
  };
  const std::vector<Case> cases = {
      {"read-only, to be made", true, "wp", "output.failed", "system.read_only"},
      {"read-only, there", true, "", "output.not_writable", "system.read_only"},
      {"too small", false, "wp", "output.no_space", nullptr},
  };
  for (const auto& c : cases) {
    TempDir root;
    SmallDisk disk(root / "out");
    REQUIRE_SMALL_DISK(disk);
    if (c.read_only) ASSERT_TRUE(disk.make_read_only()) << std::strerror(errno);
    three_big_projects(root / "in");
    const std::string out =
        *c.subfolder ? root / ("out/" + std::string(c.subfolder)) : root / "out";
    auto task = ExtractionTask::create(root / "in", out, FAKE, {});
    task->run();
    const Json report = task->report();
    EXPECT_EQ(report["state"], "ended") << c.name;
    EXPECT_EQ(report["end_reason_key"], c.key) << c.name;
    if (c.cause_key) EXPECT_EQ(report["end_reason_params"]["cause"]["key"], c.cause_key) << c.name;
    EXPECT_EQ(report["totals"]["not_reached"], 3) << c.name;
    EXPECT_EQ(report["processed"], 0) << c.name;
    EXPECT_EQ(report["estimated_bytes"], 3 * (600 << 10) + 3 * 15) << c.name;
    int errors = 0;
    for (const auto& line : report["logs"]) errors += line["level"] == "error";
    EXPECT_EQ(errors, 1) << c.name;
    // The output folder itself may have been made; nothing is left inside it.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs_path(out), ec), end; !ec && it != end; ++it)
      ADD_FAILURE() << c.name << ": left behind " << it->path();
  }
}

// Every entry of a folder, names and contents, below it.
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(fs_path(folder))) {
    const std::string rel = utf8_path(e.path().lexically_relative(fs_path(folder)));
    out[rel] = e.is_regular_file() ? read_file(utf8_path(e.path())) : "<folder>";
  }
  return out;
}

// A copy cut short by a full disk leaves nothing under the project's name, so the next run with
// the default options copies it whole; with overwrite, the old output stays whole until the new
// one is in place.
TEST(FullDisk, ACopyCutShortNeverPassesAsFinished) {
  for (bool overwrite : {false, true}) {
    TempDir root;
    SmallDisk disk(root / "out");
    REQUIRE_SMALL_DISK(disk);
    write_file(root / "in/web/project.json", R"({"type": "web", "file": "index.html"})");
    write_file(root / "in/web/index.html", "<p>");
    // The size the scan remembers is from before the files grew: the check of the free space
    // before the first item lets the run begin, and the copy itself meets the full disk.
    const auto part = [&](int i) { return root / ("in/web/part" + std::to_string(i) + ".bin"); };
    for (int i = 0; i < 3; ++i) write_file(part(i), "b");
    ASSERT_EQ(FileScanner(root / "in", true).scan().value().size(), 1u);
    for (int i = 0; i < 3; ++i) write_file(part(i), std::string(200 << 10, 'b'));
    if (overwrite) write_file(root / "out/web/old.txt", "the old output");
    ExtractOptions options;
    options.overwrite = overwrite;
    write_file(root / "out/filler", std::string(700 << 10, 'f'));  // 300 KiB are left
    {
      auto task = ExtractionTask::create(root / "in", root / "out", FAKE, options);
      run_to_end(*task);
      EXPECT_TRUE(has_log_row(task->progress_snapshot().logs, "error|  失败: 1 个")) << overwrite;
    }
    if (overwrite)
      EXPECT_EQ(tree_of(root / "out/web"),
                (std::map<std::string, std::string>{{"old.txt", "the old output"}}));
    else
      EXPECT_FALSE(fs::exists(fs_path(root / "out/web")));
    for (const auto& e : fs::directory_iterator(fs_path(root / "out")))
      EXPECT_TRUE(e.path().filename() == "filler" || e.path().filename() == "web") << e.path();

    disk.unfill();
    auto task = ExtractionTask::create(root / "in", root / "out", FAKE, options);
    run_to_end(*task);
    EXPECT_TRUE(has_log_row(task->progress_snapshot().logs, "success|  成功: 1 个")) << overwrite;
    EXPECT_EQ(tree_of(root / "out/web"), tree_of(root / "in/web")) << overwrite;
  }
}

// What an interrupted copy left beside the output (killed before its rename) is never listed,
// and goes with the next run that writes that project.
TEST(Leftovers, AnInterruptedCopyIsNotListedAndTheNextRunRemovesIt) {
  TempDir root;
  write_file(root / "in/web/project.json", R"({"type": "web", "file": "index.html"})");
  write_file(root / "in/web/index.html", "<p>");
  const std::string left = root / "out/.tarnwick-part-web-123456";
  write_file(join_path(left, "project.json"), R"({"type": "web", "file": "index.html"})");
  write_file(join_path(left, "index.html"), "<");  // cut short
  write_file(root / "out/.tarnwick-part-web-x-1/keep.txt", "another project's name");
  EXPECT_TRUE(FileScanner(root / "out").scan().value().empty());
  write_file(root / "tool.exe", "");  // copies only: the tool is never started
  auto task =
      ExtractionTask::create(root / "in", root / "out", root / "tool.exe", ExtractOptions{});
  run_to_end(*task);
  std::string log;
  for (const auto& e : task->progress_snapshot().logs) log += e->level + "|" + e->message + "\n";
  EXPECT_EQ(read_file(root / "out/web/index.html"), "<p>") << log;
  EXPECT_FALSE(fs::exists(fs_path(left)));
  EXPECT_TRUE(fs::exists(fs_path(root / "out/.tarnwick-part-web-x-1/keep.txt")));
}

// An overwrite cut between moving the old output aside and renaming the new copy into place
// leaves the old output only under its aside name: the next run puts it back rather than
// removing it as a leftover, and replaces it only when asked to overwrite.
TEST(Leftovers, TheOldOutputOfACutOverwriteIsPutBackNotRemoved) {
  for (bool overwrite : {false, true}) {
    TempDir root;
    write_file(root / "in/web/project.json", R"({"type": "web", "file": "index.html"})");
    write_file(root / "in/web/index.html", "<p>new");
    write_file(root / "out/.tarnwick-old-web-123456/index.html", "<p>old");
    write_file(root / "out/.tarnwick-part-web-123457/index.html", "<p>n");
    write_file(root / "tool.exe", "");  // copies only: the tool is never started
    ExtractOptions options;
    options.overwrite = overwrite;
    auto task = ExtractionTask::create(root / "in", root / "out", root / "tool.exe", options);
    run_to_end(*task);
    EXPECT_EQ(read_file(root / "out/web/index.html"), overwrite ? "<p>new" : "<p>old") << overwrite;
    for (const auto& e : fs::directory_iterator(fs_path(root / "out")))
      EXPECT_EQ(e.path().filename(), "web") << overwrite;
  }
}

TEST(VanishingFiles, ScansWhileProjectFoldersComeAndGoAlwaysAnswer) {
  TempDir app, lib;
  make_app_folder(app.path());
  LiveService service(app.path());
#ifdef _WIN32
  // Every file operation goes through Wine's server there: fewer folders, the same races.
  const int count = 100, scans = 20;
#else
  const int count = 300, scans = 40;
#endif
  // Odd numbers become scenes and even ones videos, so both kinds are among the folders that
  // disappear. The nested file gives a scan a deeper level to lose.
  auto make = [&](int i) {
    const std::string dir = lib / ("p" + std::to_string(i));
    write_file(join_path(dir, "project.json"),
               i % 2 ? R"({"type": "scene", "preview": "preview.jpg"})" : R"({"type": "video"})");
    write_file(join_path(dir, i % 2 ? "scene.pkg" : "clip.mp4"), "data");
    write_file(join_path(dir, "preview.jpg"), "JPEG");
    write_file(join_path(dir, "sub/deeper/x.txt"), "x");
  };
  for (int i = 0; i < count; ++i) make(i);

  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      // Each round handles every third folder. Even rounds only delete and odd ones delete and
      // rebuild: round 0 removes p0, p3, p6 and so on, and round 3 brings them back. A scan
      // therefore meets missing, half-removed and half-written projects.
      for (int i = round % 3; i < count && !done; i += 3) {
        std::error_code ec;
        // The overload with an error code does not throw. An exception leaving the thread's
        // function would end the whole test program.
        fs::remove_all(fs_path(lib / ("p" + std::to_string(i))), ec);
        if (round % 2) make(i);
      }
    }
  });
  // Problems are counted, not asserted on the spot. A fatal assertion in the loop would return
  // with the thread still joinable, and destroying it in that state calls std::terminate.
  int failures = 0;
  for (int i = 0; i < scans; ++i) {
    // Every fourth scan starts by clearing the cache, so the races are met both with and without
    // results from earlier scans.
    if (i % 4 == 0) service.post("/api/cache/clear", nullptr);
    auto res = service.post_json("/api/scan", Json{{"path", lib.path()}}.dump());
    if (!res || res->status != 200) {
      ++failures;
      continue;
    }
    const Json answer = Json::parse(res->body);
    // Folders may be missing from an answer but never made up, so the number created is an upper
    // bound; no exact count can be expected while they come and go.
    if (answer["success"] != true || answer["data"]["files"].size() > static_cast<size_t>(count)) {
      ++failures;
      continue;
    }
    for (const auto& f : answer["data"]["files"]) {
      // A project caught halfway must still give a complete record: all 18 fields, and a folder
      // inside the scanned one.
      if (f.size() != 18 || f["dir_path"].get<std::string>().rfind(lib.path(), 0) != 0) ++failures;
    }
  }
  // The flag must be set before the join, as the thread leaves its loops only when it sees it.
  done = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tarnwick::testing
