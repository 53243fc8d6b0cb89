// Extraction in hostile surroundings: second paths to a project folder (links, bind mounts),
// links in the output folder, previews that lead out of their project, and stand-in RePKG
// programs that crash, hang or leave a process behind that holds their output.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cstring>
#include <regex>
#include <thread>

#include "backend/extraction_task.h"
#include "tests/support/project_steps.h"
#include "base/paths.h"
#include "tests/support/child_process.h"
#ifndef _WIN32
#include "tests/support/mounts.h"
#endif
#include "tests/support/support.h"
#include "tests/support/task_logs.h"
#include "tests/support/wait.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The path comes in as a macro, so it must be defined when this is compiled. Each task below gets
// it as its tool, and what a run then does is steered by the fake-repkg.json that scene_project()
// writes into the project folder.
const std::string FAKE = FAKE_REPKG_PATH;

// The flags are set by position and include overwrite. The overlap tests need that one on, so that
// a refusal cannot be put down to files being kept.
ExtractOptions all_on() { return ExtractOptions{true, true, true, true, true}; }

// A scene project as Wallpaper Engine lays it out, with a behaviour file for the stand-in.
void scene_project(const std::string& dir, const Json& behaviour = Json::object()) {
  write_file(join_path(dir, "scene.pkg"), "PKGV0001");
  write_file(join_path(dir, "project.json"), R"({"type": "scene", "title": "场景"})");
  write_file(join_path(dir, "preview.jpg"), "JPEG-original");
  if (!behaviour.empty()) write_file(join_path(dir, "fake-repkg.json"), behaviour.dump());
}

// A video project of 3 files and a subfolder of 2.
void video_project(const std::string& dir) {
  write_file(join_path(dir, "project.json"), R"({"type": "video", "file": "v.mp4"})");
  write_file(join_path(dir, "v.mp4"), "MP4");
  write_file(join_path(dir, "preview.gif"), "GIF");
  write_file(join_path(dir, native("sub/a.txt")), "a");
  write_file(join_path(dir, native("sub/b.txt")), "b");
}

// The project's files are what they were, and the stand-in wrote nothing into the folder.
void expect_scene_untouched(const std::string& project, const std::string& label) {
  EXPECT_EQ(read_file(join_path(project, "scene.pkg")), "PKGV0001") << label;
  EXPECT_EQ(read_file(join_path(project, "project.json")), R"({"type": "scene", "title": "场景"})")
      << label;
  EXPECT_EQ(read_file(join_path(project, "preview.jpg")), "JPEG-original") << label;
  EXPECT_FALSE(fs::exists(fs_path(join_path(project, "scene.json")))) << label;
}

void expect_video_untouched(const std::string& project, const std::string& label) {
  EXPECT_EQ(read_file(join_path(project, "v.mp4")), "MP4") << label;
  EXPECT_EQ(read_file(join_path(project, native("sub/b.txt"))), "b") << label;
}

// ---------------------------------------------------------------- the same folder by two paths

struct Overlap {
  std::string project_rel;  // the project folder below the temporary folder
  std::string output_rel;   // the output folder, below the temporary folder or the second path
  // The text ends at the colon, and only this much of the message is compared; what the task adds
  // behind it is left open.
  std::string reason_start;
};

// A project's output goes to a subfolder of the output folder named after the project. Project
// in/p with output "in" therefore lands on in/p itself, and with output in/p on in/p/p, inside the
// project. Project in/p/p with output "in" lands on in/p, which contains the project.
const std::vector<Overlap> OVERLAPS = {
    {"in/p", "in", "项目输出目录就是项目目录本身: "},
    {"in/p", "in/p", "项目输出目录位于项目目录之内: "},
    {"in/p", "in/p/deeper", "项目输出目录位于项目目录之内: "},
    {"in/p/p", "in", "项目输出目录包含项目目录: "},
};

// Both item kinds with overwrite on against one output folder: each refuses with its reason,
// nothing of the project changes, and the tool never runs.
void expect_refused(const TempDir& dir, const Overlap& c, const std::string& output) {
  const std::string project = dir / c.project_rel;
  const std::string record = dir / "tool-ran.txt";
  {
    ProjectSteps task(output, FAKE, all_on());
    const ProjectRecord pkg = video_record(project);
    EXPECT_FALSE(task.copy_project(pkg)) << output;
    EXPECT_EQ(log_rows(task.lines).at(0).rfind("error|  复制失败: " + c.reason_start, 0), 0u)
        << log_rows(task.lines).at(0);
    expect_video_untouched(project, output);
  }
  {
    ProjectSteps task(output, FAKE, all_on());
    const ProjectRecord pkg = scene_record(project);
    EXPECT_FALSE(task.extract_scene(pkg)) << output;
    const Rows got = log_rows(task.lines);
    ASSERT_EQ(got.size(), 1u) << output;
    EXPECT_EQ(got[0].rfind("error|  处理异常: " + c.reason_start, 0), 0u) << got[0];
    expect_scene_untouched(project, output);
    EXPECT_FALSE(fs::exists(fs_path(record))) << "the tool ran for " << output;
  }
}

void make_overlap_project(const TempDir& dir, const Overlap& c) {
  const std::string project = dir / c.project_rel;
  // The order matters. Both helpers write project.json, and the scene version has to come last
  // because expect_scene_untouched() compares its exact text. The video files stay beside it, so
  // one folder serves both item kinds.
  video_project(project);
  scene_project(project, {{"record", dir / "tool-ran.txt"}});
}

TEST(OverlapGuard, SceneAndCopyRefuseTheirOwnProjectFolder) {
  for (const auto& c : OVERLAPS) {
    // A fresh folder for each row keeps the trees apart, since the rows reuse the same names below
    // "in".
    TempDir dir;
    make_overlap_project(dir, c);
    expect_refused(dir, c, dir / c.output_rel);
  }
}

TEST(OverlapGuard, ASecondPathThroughALinkIsSeenThrough) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  for (const auto& c : OVERLAPS) {
    TempDir dir;
    make_overlap_project(dir, c);
    fs::create_directory_symlink(fs_path(dir / "in"), fs_path(dir / "second"));
    expect_refused(dir, c, dir / ("second" + c.output_rel.substr(2)));
  }
}

#ifndef _WIN32

TEST(OverlapGuard, ABindMountOfTheInputIsSeenThrough) {
  for (const auto& c : OVERLAPS) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the mounts are gone by the time the temporary
    // folder is cleaned up.
    Mounts mounts;
    REQUIRE_MOUNT(mounts.ok(), mounts);
    make_overlap_project(dir, c);
    // A bind mount leaves no link to resolve: dir/mnt/p is a real folder path whose canonical form
    // differs from dir/in/p. Only the identity of the folder, such as its device and inode, shows
    // that the two are one.
    REQUIRE_MOUNT(mounts.bind(dir / "in", dir / "mnt"), mounts);
    expect_refused(dir, c, dir / ("mnt" + c.output_rel.substr(2)));
  }
}

TEST(OverlapGuard, AnotherFileSystemIsNotMistakenForTheProject) {
  TempDir dir;
  Mounts mounts;
  REQUIRE_MOUNT(mounts.ok(), mounts);
  REQUIRE_MOUNT(mounts.tmpfs(dir / "in"), mounts);
  REQUIRE_MOUNT(mounts.tmpfs(dir / "out"), mounts);
  video_project(dir / "in/p");
  make_dirs(dir / "out/p");
  ProjectSteps task(dir / "out", FAKE, all_on());
  const ProjectRecord pkg = video_record(dir / "in/p");
  EXPECT_TRUE(task.copy_project(pkg)) << log_rows(task.lines).back();
  EXPECT_EQ(read_file(dir / "out/p/sub/b.txt"), "b");
  expect_video_untouched(dir / "in/p", "two file systems");
}
#endif

// A project folder swapped for a link to somewhere else while an earlier project of the run is
// under way: the run reads nothing through it (no file of the other place copied, no foreign
// package handed to the unpacker) and fails the project with that reason.
TEST(SourceSwap, AProjectFolderReplacedByALinkAfterTheScanIsNotRead) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  for (const std::string type : {"web", "scene"}) {
    TempDir dir;
    for (const char* name : {"p1", "p2"})
      write_file(join_path(dir / "in", std::string(name) + "/project.json"),
                 R"({"type": "web", "file": "index.html"})");
    // The run goes in the scan's order (the file system's listing order), one at a time.
    const auto records = FileScanner(dir / "in").scan().value();
    ASSERT_EQ(records.size(), 2u);
    const std::string first = records[0].dir_path, second = records[1].dir_path;
    scene_project(first, {{"wait_for", dir / "gate"}, {"pid_file", dir / "held.pid"}});
    if (type == "scene")
      scene_project(second, {{"record", dir / "second-ran"}});
    else
      write_file(join_path(second, "index.html"), "own page");
    clear_scanner_cache();
    const std::string elsewhere = dir / "elsewhere";
    write_file(join_path(elsewhere, "secret.txt"), "not the project's");
    scene_project(elsewhere, {{"record", dir / "elsewhere-ran"}});

    auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, all_on());
    task->workers = 1;
    task->start();
    ASSERT_GT(wait_for_pid_file(dir / "held.pid"), 0) << type;
    fs::rename(fs_path(second), fs_path(dir / "moved-away"));
    fs::create_directory_symlink(fs_path(elsewhere), fs_path(second));
    write_file(dir / "gate", "go");
    ASSERT_TRUE(wait_until([&] { return !task->is_active(); })) << type;

    const Json report = task->report();
    const Json* item = nullptr;
    for (const auto& i : report["items"])
      if (i["dir_path"] == second) item = &i;
    ASSERT_TRUE(item) << type;
    EXPECT_EQ((*item)["outcome"], "failed") << type;
    EXPECT_NE(item->dump().find(R"("key":"guard.source_replaced")"), std::string::npos)
        << item->dump();
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(fs_path(dir / "out"), ec))
      EXPECT_NE(e.path().filename(), "secret.txt") << type << ": " << utf8_path(e.path());
    EXPECT_FALSE(fs::exists(fs_path(dir / "elsewhere-ran"))) << type;
    EXPECT_TRUE(fs::exists(fs_path(join_path(elsewhere, "secret.txt")))) << type;
  }
}

// The same swap made before the run took the folder's identity (while its scan still ran): the
// project folder now leads out of the scanned folder, through the link or a folder on the way.
TEST(SourceSwap, AProjectFolderThatNowLeadsOutOfTheInputIsNotRead) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  for (const bool on_the_way : {false, true}) {
    TempDir dir;
    const std::string project = dir / "in/group/p";
    write_file(join_path(project, "project.json"), R"({"type": "web", "file": "index.html"})");
    write_file(join_path(project, "index.html"), "own page");
    const auto records = FileScanner(dir / "in").scan().value();
    ASSERT_EQ(records.size(), 1u);
    write_file(dir / "elsewhere/p/secret.txt", "not the project's");
    write_file(dir / "elsewhere/p/project.json", R"({"type": "web", "file": "index.html"})");
    const std::string swapped = on_the_way ? dir / "in/group" : project;
    fs::rename(fs_path(swapped), fs_path(dir / "moved-away"));
    fs::create_directory_symlink(fs_path(on_the_way ? dir / "elsewhere" : dir / "elsewhere/p"),
                                 fs_path(swapped));

    ProjectSteps steps(dir / "out", FAKE, all_on());
    steps.settings.input_dir = dir / "in";
    EXPECT_FALSE(steps.copy_project(records[0])) << on_the_way;
    EXPECT_TRUE(has_log_row_starting(steps.lines, "error|  复制失败: 项目目录在扫描后被替换"))
        << on_the_way;
    EXPECT_FALSE(fs::exists(fs_path(dir / "out/p/secret.txt"))) << on_the_way;
  }
}

// ---------------------------------------------------------------- links in the output folder

TEST(SceneOutput, AProjectOutputFolderThatIsALinkIsRefused) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  for (bool overwrite : {false, true}) {
    TempDir dir;
    scene_project(dir / "in/s", {{"record", dir / "tool-ran.txt"}});
    make_dirs(dir / "elsewhere");
    make_dirs(dir / "out");
    fs::create_directory_symlink(fs_path(dir / "elsewhere"), fs_path(dir / "out/s"));
    ExtractOptions options = all_on();
    options.overwrite = overwrite;
    ProjectSteps task(dir / "out", FAKE, options);
    const ProjectRecord pkg = scene_record(dir / "in/s");
    EXPECT_FALSE(task.extract_scene(pkg));
    EXPECT_EQ(log_rows(task.lines),
              Rows{"error|  处理异常: 目标是符号链接，不会写入: " + dir / "out/s"});
    EXPECT_TRUE(fs::is_empty(fs_path(dir / "elsewhere"))) << overwrite;
    EXPECT_FALSE(fs::exists(fs_path(dir / "tool-ran.txt")));
  }
}

TEST(PreviewCopy, ALinkAtTheTargetIsReplacedNeverWrittenThrough) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  struct Case {
    std::string preview;  // in the project folder
    bool dangling;        // the link in the output folder leads nowhere yet
    std::string log;
  };
  const std::vector<Case> cases = {
      {"preview.png", false, "info|  📷 已拷贝预览图: preview.png"},
      {"preview.png", true, "info|  📷 已拷贝预览图: preview.png"},
      {"preview.jpg", false, "info|  📷 已拷贝预览图: preview.jpg"},
      {"preview.gif", true, "info|  📷 已拷贝预览图: preview.gif"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = dir / "in/p";
    const std::string out = dir / "out/p";
    write_file(join_path(project, c.preview), "the project's preview");
    const std::string victim = dir / "elsewhere/victim";
    if (!c.dangling) write_file(victim, "not ours");
    make_dirs(dir / "elsewhere");
    make_dirs(out);
    fs::create_symlink(fs_path(victim), fs_path(join_path(out, c.preview)));
    ProjectRecord pkg = scene_record(project);
    ExtractOptions options;
    options.overwrite = true;
    ProjectSteps task(dir / "out", FAKE, options);
    EXPECT_TRUE(task.copy_additional_preview(pkg, out)) << c.preview;
    EXPECT_EQ(log_rows(task.lines), Rows{c.log});
    const std::string target = join_path(out, c.preview);
    EXPECT_FALSE(fs::is_symlink(fs_path(target))) << c.preview;
    EXPECT_EQ(read_file(target), "the project's preview") << c.preview;
    if (c.dangling)
      EXPECT_FALSE(fs::exists(fs_path(victim))) << c.preview;
    else
      EXPECT_EQ(read_file(victim), "not ours") << c.preview;
    // Only the preview is new in the output folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs_path(out)), fs::directory_iterator()), 1)
        << c.preview;
  }
}

// ---------------------------------------------------------------- a preview from elsewhere

TEST(PreviewCopy, APreviewOutsideTheProjectIsPassedOver) {
  struct Case {
    std::string name;
    std::string preview;  // the record's preview path, "{dir}" standing for the temporary folder
    bool fallback;        // the project also has a preview.jpg of its own
    bool outside;
    std::optional<std::string> copied;  // the file that lands in the output folder
  };
  const std::vector<Case> cases = {
      {"up and out", "{dir}/in/p/../../secret/secret.png", true, true, "preview.jpg"},
      {"absolute", "{dir}/secret/secret.png", false, true, std::nullopt},
      {"into a sibling", "{dir}/in/p/../p2/shot.png", false, true, std::nullopt},
      {"down and back inside", "{dir}/in/p/sub/../shot.png", false, false, "shot.png"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = dir / "in/p";
    const std::string out = dir / "out/p";
    write_file(dir / "secret/secret.png", "SECRET");
    write_file(dir / "in/p2/shot.png", "SIBLING");
    write_file(project + native("/shot.png"), "SHOT");
    make_dirs(project + native("/sub"));
    if (c.fallback) write_file(project + native("/preview.jpg"), "JPEG");
    make_dirs(out);
    ProjectRecord pkg = scene_record(project);
    pkg.preview_path = native(std::regex_replace(c.preview, std::regex("\\{dir\\}"), dir.path()));
    ProjectSteps task(dir / "out", FAKE);
    Rows expected;
    if (c.outside)
      expected.push_back("warning|  预览图不在项目目录之内，已忽略: " + *pkg.preview_path);
    expected.push_back(c.copied ? "info|  📷 已拷贝预览图: " + *c.copied : "debug|  未找到预览图像");
    EXPECT_EQ(task.copy_additional_preview(pkg, out), c.copied.has_value()) << c.name;
    EXPECT_EQ(log_rows(task.lines), expected) << c.name;
    EXPECT_FALSE(fs::exists(fs_path(out + native("/secret.png")))) << c.name;
    if (c.copied) EXPECT_NE(read_file(join_path(out, *c.copied)), "SIBLING") << c.name;
    if (!c.copied) EXPECT_TRUE(fs::is_empty(fs_path(out))) << c.name;
  }
}

TEST(PreviewCopy, AProjectFileThatPointsOutsideGetsNoForeignPreviewInARealRun) {
  TempDir dir;
  write_file(dir / "secret/passwords.png", "SECRET");
  scene_project(dir / "in/p");
  fs::remove(fs_path(dir / "in/p/preview.jpg"));
  write_file(dir / "in/p/project.json",
             R"({"type": "scene", "preview": "../../secret/passwords.png"})");
  ExtractOptions options = all_on();
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, options);
  run_to_end(*task);
  const LogList logs = task->progress_snapshot().logs;
  EXPECT_TRUE(has_log_row_starting(logs, "warning|  预览图不在项目目录之内，已忽略: "))
      << log_rows(logs).size();
  EXPECT_TRUE(has_log_row(logs, "debug|  未找到预览图像"));
  EXPECT_TRUE(has_log_row(logs, "success|  成功: 1 个"));
  EXPECT_FALSE(fs::exists(fs_path(dir / "out/p/passwords.png")));
  EXPECT_TRUE(fs::exists(fs_path(dir / "out/p/scene.json")));
}

// ---------------------------------------------------------------- crashing, hanging, forking tools

TEST(ExtractScene, ACrashOfTheToolIsLoggedWithItsSignal) {
  TempDir dir;
  scene_project(dir / "in/s",
                {{"stderr", "decoding texture\n"}, {"crash", true}, {"write_files", false}});
  ProjectSteps task(dir / "out", FAKE, all_on());
  const ProjectRecord pkg = scene_record(dir / "in/s");
  EXPECT_FALSE(task.extract_scene(pkg));
  const Rows got = log_rows(task.lines);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "error|    错误: decoding texture");
#ifdef _WIN32
  EXPECT_EQ(got.back(), "error|  RePKG 异常终止: 0xC0000005 STATUS_ACCESS_VIOLATION（访问冲突）");
#else
  EXPECT_EQ(got.back(), "error|  RePKG 异常终止: SIGSEGV（段错误）");
#endif
}

TEST(ExtractScene, AnOrdinaryFailureNamesNoCrash) {
  TempDir dir;
  scene_project(dir / "in/s", {{"stderr", "bad package\n"}, {"exit", 1}, {"write_files", false}});
  ProjectSteps task(dir / "out", FAKE, all_on());
  const ProjectRecord pkg = scene_record(dir / "in/s");
  EXPECT_FALSE(task.extract_scene(pkg));
  EXPECT_EQ(log_rows(task.lines).back(), "error|    错误: bad package");
}

TEST(Stop, EndsAHangingToolLogsTheItemAsStoppedAndFreesTheTask) {
  TempDir dir;
  scene_project(dir / "in/a-hangs", {{"hang", true},
                                     {"pid_file", dir / "child.pid"},
                                     {"leave_holder_ms", 600000},
                                     {"holder_pid_file", dir / "holder.pid"},
                                     {"write_files", false}});
  scene_project(dir / "in/b-never");
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, all_on());
  task->workers = 1;  // the second waits for the first
  task->start();
  // The holder's ID is written once it runs, just before the tool hangs.
  const long holder = wait_for_pid_file(dir / "holder.pid");
  const long child = wait_for_pid_file(dir / "child.pid");
  ASSERT_GT(holder, 0);
  ASSERT_GT(child, 0);
  task->stop();
  // The stop has ended the tool and the run by the time it returns.
  EXPECT_FALSE(task->is_active());
  EXPECT_TRUE(process_ends(child)) << "the hanging tool still runs";
  EXPECT_TRUE(process_ends(holder)) << "what it started still runs";
  wait_until([&] { return has_log_row(task->progress_snapshot().logs, "success|提取任务已完成"); },
             2s);
  const LogList logs = task->progress_snapshot().logs;
  EXPECT_TRUE(has_log_row(logs, "warning|  处理已停止（RePKG 进程已结束）"));
  EXPECT_TRUE(has_log_row(logs, "warning|任务被用户停止"));
  EXPECT_TRUE(has_log_row(logs, "info|  处理项目: 1 个"));
  EXPECT_FALSE(fs::exists(fs_path(dir / "out/b-never")));
}

TEST(Stop, ANewStartIsAcceptedRightAfterStoppingAHangingTool) {
  TempDir app, dir;
  make_app_folder(app.path());
  LiveService service(app.path());
  scene_project(dir / "in/hangs",
                {{"hang", true}, {"pid_file", dir / "child.pid"}, {"write_files", false}});
  scene_project(dir / "in2/fine");
  auto start = [&](const std::string& in, const std::string& out) {
    return service.post("/api/extract",
                        {{"inputPath", in}, {"outputPath", out}, {"repkgPath", FAKE}});
  };
  const Json started = notice_of("task.started", "任务已开始");
  EXPECT_EQ(start(dir / "in", dir / "out"), started);
  const long child = wait_for_pid_file(dir / "child.pid");
  ASSERT_GT(child, 0);
  EXPECT_EQ(service.post("/api/stop", nullptr), Json({{"success", true}}));
  EXPECT_EQ(start(dir / "in2", dir / "out2"), started);
  EXPECT_TRUE(process_ends(child)) << "the hanging tool still runs";
  EXPECT_TRUE(wait_until([&] { return fs::exists(fs_path(dir / "out2/fine/scene.json")); }, 5s));
  // The second task ends before the test does: its thread must not outlive the process.
  wait_until([&] { return service.get_json("/api/task")["data"]["state"] == "ended"; }, 5s);
}

TEST(ExtractScene, AProcessLeftHoldingTheOutputDoesNotTurnSuccessIntoATimeout) {
  TempDir dir;
  scene_project(dir / "in/s",
                {{"leave_holder_ms", 600000}, {"holder_pid_file", dir / "holder.pid"}});
  ProjectSteps task(dir / "out", FAKE, all_on());
  // Far below the holder's ten minutes: a run that waits for the holder times out instead.
  task.settings.repkg_timeout = 60s;
  const ProjectRecord pkg = scene_record(dir / "in/s");
  EXPECT_TRUE(task.extract_scene(pkg));
  const LogList logs = task.lines;
  EXPECT_TRUE(has_log_row(logs, "success|    Extraction complete"));
  EXPECT_FALSE(has_log_row_starting(logs, "error|"));
  EXPECT_TRUE(fs::exists(fs_path(dir / "out/s/scene.json")));
  EXPECT_TRUE(process_ends(wait_for_pid_file(dir / "holder.pid")));
}

}  // namespace
}  // namespace tarnwick::testing
