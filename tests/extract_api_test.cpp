// The extraction endpoints over HTTP: whole runs with the stand-in RePKG, progress, targets,
// refusals, the stop, the event stream's bytes and the copy guard.
#include <functional>
#include <map>
#include <regex>

#include "backend/extraction_task.h"
#include "base/paths.h"
#include "tests/support/support.h"
#include "tests/support/task_logs.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string FAKE = FAKE_REPKG_PATH;

// "level|message" or "level|message|detail" with timings replaced by T.
Rows rows(const Json& logs) {
  // Only a number with exactly two decimals in front of 秒 is a timing. The captured group keeps
  // the optional space, so "0.05秒" becomes "T秒" and "0.05 秒" becomes "T 秒", while counts such as
  // "3 个" stay comparable.
  static const std::regex timing("[0-9]+\\.[0-9]{2}( ?秒)");
  Rows out;
  for (const auto& e : logs) {
    std::string row = e["level"].get<std::string>() + "|" + e["message"].get<std::string>();
    // A missing third part therefore means an empty detail, and an unexpected detail makes the row
    // differ.
    if (!e["detail"].get<std::string>().empty()) row += "|" + e["detail"].get<std::string>();
    out.push_back(std::regex_replace(row, timing, "T$1"));
  }
  return out;
}

const std::string TOP = "info|╔════════════════════════════════════════════════╗";
const std::string BOTTOM = "info|╚════════════════════════════════════════════════╝";

// The service on a fresh application folder, and an input and output folder beside it.
struct Fixture {
  // The member order matters: the paths below are built from dir, so it must be initialised first,
  // and service, declared last, is destroyed before the folder it works on.
  TempDir dir;
  std::string app = dir / "app";
  // A non-ASCII input name and an output name with a space make the runs carry such paths through
  // JSON, the log and the tool's command line. The constructor creates the input folder but not
  // the output folder, which is left to the task.
  std::string in = dir / "输入";
  std::string out = dir / "out put";
  std::unique_ptr<LiveService> service;

  Fixture() {
    make_app_folder(app);
    make_dirs(in);
    service = std::make_unique<LiveService>(app);
  }

  Json progress() const { return service->get_json("/api/progress")["data"]; }

  // Polls the progress answer until `done` holds (30 s at most).
  Json wait_for(const std::function<bool(const Json&)>& done) const {
    Json data;
    if (!wait_until([&] { return done(data = progress()); }, 30s, 5ms))
      throw std::runtime_error("waited in vain: " + data.dump());
    return data;
  }

  // Each answer is one moment of the task, so the one that shows the last line also shows the
  // task as ended.
  Json wait_for_last_line(const std::string& message) const {
    // Only the final line is compared, so this suits messages that end a run; a line that others
    // soon follow could slip by between two polls. The empty check must come first, because back()
    // on an empty array is undefined.
    return wait_for([&](const Json& d) {
      return !d["logs"].empty() && d["logs"].back()["message"] == message;
    });
  }

  // The scan answer's files, in the order the task will meet them.
  Json scan() const { return service->post("/api/scan", {{"path", in}})["data"]["files"]; }

  Json start(const Json& body) const { return service->post("/api/extract", body); }

  Json report() const { return service->get_json("/api/task")["data"]; }

  // Polls the task report until its state is `state` (30 s at most).
  Json wait_for_state(const std::string& state) const {
    Json data;
    if (!wait_until([&] { return (data = report())["state"] == state; }, 30s, 5ms))
      throw std::runtime_error("waited in vain: " + data.dump());
    return data;
  }
};

// A scene project whose stand-in RePKG behaves as `behaviour` says.
void scene_project(const std::string& folder, const std::string& title, const Json& behaviour) {
  // The title is written even when empty, which lets a test check the fallback to the folder name.
  write_file(folder + native("/project.json"), Json{{"type", "scene"}, {"title", title}}.dump());
  write_file(folder + native("/scene.pkg"), "PKGV0001");
  // The behaviour lies in the project's own folder, so projects in one run can act differently.
  write_file(folder + native("/fake-repkg.json"), behaviour.dump());
}

// outcome and reason of each item, by folder name.
std::map<std::string, std::pair<std::string, std::string>> outcomes(const Json& report) {
  // Keying by the last path component makes comparisons independent of the processing order. Two
  // items with the same folder name would collapse into the later one, so the projects of a test
  // need distinct names.
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& item : report["items"])
    out[last_component(item["dir_path"].get<std::string>())] = {item["outcome"], item["reason"]};
  return out;
}

// Copies TOP and BOTTOM during start-up, so it must stay below them: globals in one source file
// are initialised in the order they are defined.
const Rows PROCESSING_BANNER = {TOP, "info|║               开始处理项目               ║", BOTTOM,
                                "info|"};
const Rows STATISTICS_BANNER = {TOP, "info|║               任务完成统计               ║", BOTTOM,
                                "info|"};

std::string size_text(const Json& file) { return format_size(file["size"].get<std::uint64_t>()); }

std::map<std::string, std::string> tree_contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(fs_path(root))) {
    // Cutting off the root leaves keys that start with a separator, so two snapshots of one root
    // compare directly. Folders get an entry too, which makes a lost or added empty folder
    // visible.
    std::string rel = utf8_path(e.path()).substr(root.size());
    out[rel] = e.is_regular_file() ? read_file(utf8_path(e.path())) : "<folder>";
  }
  return out;
}

// Reads events from "/api/logs" until `count` have arrived; returns the bytes and content type.
std::pair<std::string, std::string> read_events(const LiveService& service, int count) {
  auto client = service.client();
  std::string body, type;
  // The response handler runs before any body arrives and records the content type. Returning
  // false from the second callback makes the client drop the connection, which is how reading ends
  // here.
  client->Get(
      "/api/logs",
      [&](const httplib::Response& r) {
        type = r.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, size_t n) {
        body.append(data, n);
        int events = 0;
        // The whole body is searched again for each chunk because a chunk may end anywhere, even
        // between the two newlines. Stepping on by 2 counts each terminator once: "x\n\ny\n\n"
        // gives 2. A chunk that brings more than the wanted events is still kept whole.
        for (size_t at = body.find("\n\n"); at != std::string::npos; at = body.find("\n\n", at + 2))
          ++events;
        return events < count;
      });
  return {body, type};
}

// The keys are inserted in the order the stream writes them, since the result is compared as text.
// isRunning is left out because the event does not carry it.
std::string event_of(const Json& progress) {
  Json payload = Json::object();
  payload["progress"] = progress["progress"];
  payload["current"] = progress["current"];
  payload["logs"] = progress["logs"];
  return "data: " + dump_ascii(payload) + "\n\n";
}

// Written out by hand, spaces after colons and commas included, so it fixes the exact bytes
// without help from the serializer.
const std::string IDLE_EVENT = "data: {\"progress\": 0, \"current\": \"\", \"logs\": []}\n\n";

TEST(ExtractApi, IdleProgressAndStopWithoutATask) {
  Fixture f;
  EXPECT_EQ(
      f.service->get_json("/api/progress"),
      Json::parse(
          R"({"success": true, "data": {"isRunning": false, "progress": 0, "current": "", "logs": []}})"));
  EXPECT_EQ(f.service->post("/api/stop", Json::object()), Json::parse(R"({"success": true})"));
  // No task was ever started in this process (this test comes first): the idle report.
  EXPECT_EQ(f.service->get_json("/api/task"), Json::parse(R"({"success": true, "data": {
      "state": "idle", "started_at": "", "ended_at": "", "end_reason": "", "input_dir": "",
      "output_dir": "", "repkg_path": "", "options": {}, "targets": null, "progress": 0,
      "current_item": null, "items": [],
      "totals": {"extracted": 0, "copied": 0, "copied_with_warning": 0, "skipped": 0, "failed": 0,
                 "not_reached": 0},
      "processed": 0, "total": 0, "end_reason_key": null, "end_reason_params": null,
      "end_reason_detail": "", "estimated_bytes": null, "available_bytes": null,
      "logs": []}})"));
}

// The scan's files in the order their blocks stand in the log (by each block's folder line);
// a file whose block is missing is left out, so a comparison of the whole log fails.
Json in_order_ended(const Json& files, const Json& logs) {
  Json ordered = Json::array();
  for (const auto& row : rows(logs)) {
    for (const auto& file : files)
      if (row == "info|  目录: " + file["dir"].get<std::string>()) ordered.push_back(file);
  }
  return ordered;
}

TEST(ExtractApi, WholeRunOverThreeKindsOfProject) {
  Fixture f;
  write_file(f.in + native("/场景 A/project.json"),
             R"({"type": "scene", "title": "场景一", "workshopid": "123456"})");
  write_file(f.in + native("/场景 A/scene.pkg"), "PKGV0001");
  write_file(f.in + native("/场景 A/preview.jpg"), "JPEG");
  write_file(f.in + native("/video-b/project.json"),
             R"({"type": "video", "file": "b.mp4", "title": ""})");
  write_file(f.in + native("/video-b/b.mp4"), "MP4DATA");
  write_file(f.in + native("/web c/project.json"), R"({"type": "web", "title": "网页"})");
  write_file(f.in + native("/web c/index.html"), "<html></html>");
  const Json files = f.scan();
  ASSERT_EQ(files.size(), 3u);

  EXPECT_EQ(f.start({{"inputPath", f.in},
                     {"outputPath", f.out},
                     {"repkgPath", FAKE},
                     {"options", {{"overwrite", false}}}}),
            notice_of("task.started", "任务已开始"));
  const Json done = f.wait_for_last_line("提取任务已完成");

  std::uint64_t total = 0;
  for (const auto& file : files) total += file["size"].get<std::uint64_t>();
  Rows expected =
      concat({task_opening(f.in, f.out, FAKE, "convertTex, copyProject, recursive, copyPreview"),
              {"success|RePKG.exe 已就绪", "info|", "info|【扫描结果】", "info|  发现项目: 3 个",
               "info|  场景类型: 1 个", "info|  视频类型: 1 个", "info|  Web 类型: 1 个",
               "info|  总大小: " + format_size(total), "info|", "success|输出目录已准备", "info|"},
              PROCESSING_BANNER});
  // Each project's lines stand together as one block, the blocks in the order the projects
  // ended and numbered in that order.
  int position = 0;
  for (const auto& file : in_order_ended(files, done["logs"])) {
    const std::string dir_name = file["dir"];
    const std::string target = f.out + native("/") + dir_name;
    expected.push_back("info|【项目 " + std::to_string(++position) + "/3】");
    if (file["is_scene"] == true) {
      expected.insert(expected.end(),
                      {"info|  类型: 📦 场景项目", "info|  名称: 场景一",
                       "info|  Workshop ID: 123456", "info|  目录: 场景 A", "info|  大小: 8.0 B",
                       "debug|  执行: " + FAKE + " extract -t -c -o " + target + " " + f.in +
                           native("/场景 A/scene.pkg"),
                       "debug|  输出到: " + target, "debug|    Extracting scene.json",
                       "debug|    Extracting materials/x.png", "success|    Extraction complete",
                       "debug|  预览图已存在: preview.jpg"});
    } else if (file["is_video"] == true) {
      expected.insert(expected.end(), {"info|  类型: 📹 视频项目", "info|  文件: b.mp4",
                                       "info|  目录: video-b", "info|  大小: " + size_text(file),
                                       "debug|  复制目录: " + f.in + native("/video-b"),
                                       "debug|  输出到: " + target, "info|  📁 已复制 2 个文件"});
    } else {
      expected.insert(expected.end(), {"info|  类型: 🌐 Web 项目", "info|  名称: 网页",
                                       "info|  目录: web c", "info|  大小: " + size_text(file),
                                       "debug|  复制目录: " + f.in + native("/web c"),
                                       "debug|  输出到: " + target, "info|  📁 已复制 2 个文件"});
    }
    expected.insert(expected.end(), {"success|  ✓ 处理成功|耗时: T秒", "info|"});
  }
  expected = concat({expected,
                     STATISTICS_BANNER,
                     {"info|  处理项目: 3 个", "success|  成功: 3 个", "info|  总耗时: T 秒",
                      "info|  平均耗时: T 秒/项目", "info|", "success|提取任务已完成"}});
  EXPECT_EQ(rows(done["logs"]), expected);
  EXPECT_EQ(done["isRunning"], false);
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["current"], "");

  EXPECT_EQ(read_file(f.out + native("/场景 A/scene.json")).substr(0, 8), "{\"fake\":");
  EXPECT_EQ(read_file(f.out + native("/场景 A/project.json")),
            read_file(f.in + native("/场景 A/project.json")));
  EXPECT_EQ(read_file(f.out + native("/video-b/b.mp4")), "MP4DATA");
  EXPECT_EQ(read_file(f.out + native("/web c/index.html")), "<html></html>");

  // The stream carries no ended task: it is idle again.
  EXPECT_EQ(read_events(*f.service, 1).first, IDLE_EVENT);
}

TEST(ExtractApi, ProgressStreamRefusalAndStopWhileItemsRun) {
  Fixture f;
  // Three scene projects that share their project output folder "p", so that they run one
  // after another; the stand-in holds each until the test opens its gate.
  for (const char* name : {"a", "b", "c"}) {
    const std::string folder = f.in + native("/") + name + native("/p");
    write_file(folder + native("/project.json"), R"({"type": "scene"})");
    write_file(folder + native("/") + name + ".pkg", "PKG");
    write_file(folder + native("/fake-repkg.json"),
               Json{{"wait_for", f.dir / (std::string("gate-") + name)},
                    {"record", f.dir / (std::string("began-") + name)},
                    {"write_files", false}}
                   .dump());
  }
  const Json files = f.scan();
  const Json body = {{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}};
  ASSERT_EQ(f.start(body)["success"], true);

  // Progress counts the projects that have ended.
  const int expected_progress[] = {0, 33};
  for (int k = 0; k < 3; ++k) {
    const std::string name = files[k]["name"];
    const std::string parent = last_component(parent_path(files[k]["dir_path"].get<std::string>()));
    const std::string gate = f.dir / ("gate-" + parent);
    // Held once its tool runs (its lines reach the log together when it ends).
    const std::string began = f.dir / ("began-" + parent);
    const Json held = f.wait_for(
        [&](const Json& d) { return d["current"] == name && fs::exists(fs_path(began)); });
    EXPECT_EQ(held["isRunning"], true);
    EXPECT_EQ(held["progress"], expected_progress[k]);
    if (k == 0) {
      // The stream's event is the same snapshot, in its exact text form.
      auto [events, type] = read_events(*f.service, 1);
      EXPECT_EQ(type, "text/event-stream");
      EXPECT_EQ(events, event_of(f.progress()));
      EXPECT_NE(events.find(R"({"level": "info", "message": "\u2554\u2550\u2550)"),
                std::string::npos);
      for (unsigned char c : events) ASSERT_LT(c, 0x80) << "non-ASCII byte in the stream";
      // One task at a time.
      EXPECT_EQ(f.start(body), failure_of("task.already_running", "已有提取任务正在运行"));
    }
    if (k == 1) {
      // Stopped, the task is forgotten at once and the RePKG child under way is ended.
      EXPECT_EQ(f.service->post("/api/stop", Json::object()), Json::parse(R"({"success": true})"));
      EXPECT_EQ(f.progress(),
                Json::parse(R"({"isRunning": false, "progress": 0, "current": "", "logs": []})"));
      break;
    }
    write_file(gate, "go");
  }
  // The stopped task has ended with its child, so a start is accepted.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  Json answer;
  do {
    answer = f.start({{"inputPath", f.dir / "empty"}, {"outputPath", f.out}, {"repkgPath", FAKE}});
  } while (answer["success"] != true && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(answer, notice_of("task.started", "任务已开始"));
  f.wait_for_last_line("  请检查输入目录: " + f.dir / "empty");
  // The stopped task began its second project and never began the third.
  EXPECT_TRUE(fs::exists(fs_path(
      f.dir / ("began-" + last_component(parent_path(files[1]["dir_path"].get<std::string>()))))));
  EXPECT_FALSE(fs::exists(fs_path(
      f.dir / ("began-" + last_component(parent_path(files[2]["dir_path"].get<std::string>()))))));
}

TEST(ExtractApi, TargetsLimitTheRun) {
  struct Case {
    std::string name;
    std::function<Json(const Json& files)> targets;
    int processed;
  };
  // An empty list and null both mean no limit, so both projects run. The single target is the
  // second scanned project, so a run that merely stopped after one project would fail the folder
  // checks.
  const std::vector<Case> cases = {
      {"one target", [](const Json& files) { return Json::array({files[1]["dir_path"]}); }, 1},
      {"empty list", [](const Json&) { return Json::array(); }, 2},
      {"null", [](const Json&) { return Json(nullptr); }, 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A project.json without its media file is enough here for the scan to list the project and
    // for the run to process it.
    write_file(f.in + native("/v1/project.json"), R"({"type": "video"})");
    write_file(f.in + native("/v2/project.json"), R"({"type": "video"})");
    const Json files = f.scan();
    f.start({{"inputPath", f.in},
             {"outputPath", f.out},
             {"repkgPath", FAKE},
             {"targets", c.targets(files)}});
    const Rows got = rows(f.wait_for_last_line("提取任务已完成")["logs"]);
    // The case with one processed project is the only one with a limit, so this also decides
    // whether the "指定提取" line is due and whether the first project's folder must be absent.
    const bool filtered = c.processed == 1;
    EXPECT_EQ(std::count(got.begin(), got.end(), "info|  指定提取: 1 个项目"), filtered ? 1 : 0)
        << c.name;
    EXPECT_EQ(std::count(got.begin(), got.end(),
                         "info|  处理项目: " + std::to_string(c.processed) + " 个"),
              1)
        << c.name;
    EXPECT_TRUE(fs::exists(fs_path(f.out + native("/") + files[1]["dir"].get<std::string>())))
        << c.name;
    EXPECT_EQ(fs::exists(fs_path(f.out + native("/") + files[0]["dir"].get<std::string>())),
              !filtered)
        << c.name;
  }
}

TEST(ExtractApi, EmptyPathsAreRefusedAndTheEarlierTaskStays) {
  Fixture f;
  f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", f.dir / "none.exe"}});
  const Json before = f.wait_for_last_line("  请确保 RePKG.exe 存在于指定路径");
  const std::vector<Json> bodies = {
      Json::object(),
      {{"inputPath", ""}, {"outputPath", f.out}},
      {{"inputPath", f.in}},
      {{"inputPath", nullptr}, {"outputPath", f.out}},
      {{"inputPath", f.in}, {"outputPath", ""}, {"repkgPath", FAKE}},
  };
  for (const auto& b : bodies)
    EXPECT_EQ(f.start(b), failure_of("request.path_required", "路径不能为空")) << b;
  EXPECT_EQ(f.start({{"inputPath", 5}, {"outputPath", f.out}}),
            failure_of("request.bad_params", "参数格式不正确"));
  EXPECT_EQ(f.progress(), before);
}

TEST(ExtractApi, RePKGPathAndOptionsAsTheLogShowsThem) {
  struct Case {
    Json repkg;  // null: the key is left out
    Json options;
    std::string logged_path;  // relative to the application folder when it starts with "./"
    std::string names;
    bool found;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "./static/assets/RePKG.exe",
       "convertTex, copyProject, recursive, copyPreview", false},
      {"./tools/re pkg", Json::object(), "./tools/re pkg",
       "convertTex, copyProject, recursive, copyPreview", true},
      {"tools/../tools/re pkg",
       {{"convertTex", false}, {"copyProject", 0}, {"recursive", false}, {"copyPreview", ""}},
       "tools/../tools/re pkg",
       "无",
       true},
      {FAKE,
       {{"overwrite", true}, {"convertTex", false}},
       FAKE,
       "copyProject, overwrite, recursive, copyPreview",
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    fs::create_directories(fs_path(f.app + native("/tools")));
    fs::copy_file(FAKE, fs_path(f.app + native("/tools/re pkg")));
    Json body = {{"inputPath", f.in}, {"outputPath", f.out}};
    if (!c.repkg.is_null()) body["repkgPath"] = c.repkg;
    if (!c.options.is_null()) body["options"] = c.options;
    ASSERT_EQ(f.start(body)["success"], true);
    const std::string path =
        is_absolute_path(c.logged_path) ? c.logged_path : f.app + native("/") + c.logged_path;
    const std::string last =
        c.found ? "  请检查输入目录: " + f.in : "  请确保 RePKG.exe 存在于指定路径";
    const Rows got = rows(f.wait_for_last_line(last)["logs"]);
    Rows tail = c.found ? Rows{"success|RePKG.exe 已就绪", "info|", "warning|未找到任何项目文件",
                               "warning|  请检查输入目录: " + f.in}
                        : Rows{"error|RePKG.exe 未找到", "error|  路径: " + path,
                               "error|  请确保 RePKG.exe 存在于指定路径"};
    EXPECT_EQ(got, concat({task_opening(f.in, f.out, path, c.names), tail})) << c.logged_path;
  }
}

TEST(ExtractApi, OverwriteIntoTheInputFolderLeavesTheProjectsWhole) {
  Fixture f;
  write_file(f.in + native("/v/project.json"), R"({"type": "video", "file": "v.mp4"})");
  write_file(f.in + native("/v/v.mp4"), "precious video");
  write_file(f.in + native("/w/project.json"), R"({"type": "web"})");
  write_file(f.in + native("/w/sub/index.html"), "precious page");
  // Taken before the start, because input and output are the same folder and each project's output
  // folder is then the project itself.
  const auto before = tree_contents(f.in);
  f.start({{"inputPath", f.in},
           {"outputPath", f.in},
           {"repkgPath", FAKE},
           {"options", {{"overwrite", true}}}});
  const Rows got = rows(f.wait_for_last_line("提取任务已完成")["logs"]);
  EXPECT_EQ(tree_contents(f.in), before);
  int refused = 0;
  for (const auto& r : got) {
    if (r == "error|  复制失败: 项目输出目录就是项目目录本身: " + f.in + native("/v") ||
        r == "error|  复制失败: 项目输出目录就是项目目录本身: " + f.in + native("/w"))
      ++refused;
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), "error|  失败: 2 个"), 1);
  // No overwrite notice may appear: the refusal has to come before the task treats the existing
  // folder as something to replace.
  EXPECT_EQ(std::count(got.begin(), got.end(), "info|  目标目录已存在，将覆盖"), 0);
}

// A tool that ends with status 0 and did nothing has failed, however silently; one that changed
// nothing because everything was there already has skipped. A video project without its video
// is copied with a warning.
TEST(TaskReport, NoFailureIsReportedAsSuccess) {
  Fixture f;
  scene_project(f.in + native("/g-silent"), "无声", {{"write_files", false}});
  write_file(f.in + native("/g-silent/preview.jpg"), "JPEG");
  scene_project(f.in + native("/h-own-zero"), "零",
                {{"stdout",
                  "Extraction complete（解包完成）: 0 entries extracted（条目）, "
                  "0 skipped（跳过）\n"},
                 {"write_files", false}});
  scene_project(f.in + native("/i-rerun"), "重来", {{"write_files", false}});
  write_file(f.out + native("/i-rerun/scene.json"), "{}");
  scene_project(f.in + native("/k-wrote"), "写了", {{"stdout", ""}});
  // A count of nothing is not believed over the files the tool did write.
  scene_project(f.in + native("/l-miscounted"), "数错",
                {{"stdout", "Extraction complete: 0 entries extracted, 0 skipped\n"}});
  write_file(f.in + native("/j-no-video/project.json"),
             R"({"type": "video", "file": "gone.mp4", "title": "没有视频"})");
  write_file(f.in + native("/j-no-video/preview.gif"), "GIF");
  ASSERT_EQ(f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}})["success"],
            true);
  const Json report = f.wait_for_state("ended");
  const std::string nothing = "处理异常: RePKG 未写出任何文件";
  EXPECT_EQ(outcomes(report), (std::map<std::string, std::pair<std::string, std::string>>{
                                  {"g-silent", {"failed", nothing}},
                                  {"h-own-zero", {"failed", nothing}},
                                  {"i-rerun", {"skipped", ""}},
                                  {"j-no-video", {"copied_with_warning", ""}},
                                  {"k-wrote", {"extracted", ""}},
                                  {"l-miscounted", {"extracted", ""}},
                              }));
  EXPECT_EQ(report["totals"]["copied_with_warning"], 1);
  for (const auto& item : report["items"]) {
    const std::string name = last_component(item["dir_path"].get<std::string>());
    if (item["outcome"] == "failed") {
      EXPECT_EQ(item["reason_key"], "scene.error") << name;
      EXPECT_EQ(item["reason_params"]["cause"]["key"], "scene.nothing_written") << name;
      EXPECT_EQ(item["problem"]["tool"]["path"], FAKE) << name;
    } else {
      EXPECT_TRUE(item["problem"].is_null()) << name;
    }
    // The tool's own "0 written, 0 skipped" is kept as counts, whichever way the outcome goes.
    if (name == "h-own-zero" || name == "l-miscounted") {
      EXPECT_EQ(item["entries_written"], 0) << name;
      EXPECT_EQ(item["entries_skipped"], 0) << name;
    }
    if (name == "j-no-video") {
      EXPECT_EQ(item["warning_key"], "copy.video_missing");
      EXPECT_EQ(item["warning"], "  项目中没有视频文件: " + item["dir_path"].get<std::string>());
    } else {
      EXPECT_TRUE(item["warning"].is_null()) << name;
    }
  }
  // The failure was found before the preview copy: no preview stands in for the output.
  EXPECT_FALSE(fs::exists(fs_path(f.out + native("/g-silent/preview.jpg"))));
  // Every log line carries its key; a line's key and params make its text again.
  for (const auto& line : report["logs"]) {
    EXPECT_FALSE(line["key"].get<std::string>().empty()) << line.dump();
    EXPECT_TRUE(line["params"].is_object()) << line.dump();
  }
}

// The stand-in's output is ASCII: on Windows a foreign tool's output is read in the ANSI code
// page, and the counts are read from the words of our own unpacker's result line.
TEST(TaskReport, OutcomesReasonsAndTotalsOfAWholeRun) {
  Fixture f;
  scene_project(f.in + native("/a-extracted"), "场景 A",
                {{"stdout",
                  "Extracting scene.json\nExtraction complete: 12 entries extracted, "
                  "0 skipped, 3 textures converted, 1 textures failed\n"}});
  write_file(f.in + native("/b-copied/project.json"),
             R"({"type": "video", "file": "b.mp4", "title": "视频 Б"})");
  write_file(f.in + native("/b-copied/b.mp4"), "MP4");
  write_file(f.in + native("/c-present/project.json"), R"({"type": "web"})");
  write_file(f.in + native("/c-present/index.html"), "<html></html>");
  write_file(f.out + native("/c-present/old.txt"), "kept");
  scene_project(
      f.in + native("/d-failed"), "",
      {{"exit", 1}, {"stderr", "package damaged\n\n  second line  \n"}, {"write_files", false}});
  scene_project(f.in + native("/e-failed"), "无输出", {{"exit", 2}, {"write_files", false}});
  scene_project(f.in + native("/f-all-present"), "全部已存在",
                {{"stdout", "Extraction complete: 0 entries extracted, 24 skipped\n"},
                 {"write_files", false}});
  ASSERT_EQ(f.scan().size(), 6u);

  ASSERT_EQ(f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}})["success"],
            true);
  const Json report = f.wait_for_state("ended");
  EXPECT_EQ(outcomes(report), (std::map<std::string, std::pair<std::string, std::string>>{
                                  {"a-extracted", {"extracted", ""}},
                                  {"b-copied", {"copied", ""}},
                                  {"c-present", {"skipped", ""}},
                                  {"d-failed", {"failed", "package damaged"}},
                                  {"e-failed", {"failed", "处理失败，没有给出错误信息"}},
                                  {"f-all-present", {"skipped", ""}},
                              }));
  EXPECT_EQ(
      report["totals"],
      Json::parse(
          R"({"extracted": 1, "copied": 1, "copied_with_warning": 0, "skipped": 2, "failed": 2,
              "not_reached": 0})"));
  // One reason per item, by key, with every line of the tool as its detail.
  for (const auto& item : report["items"]) {
    if (item["dir_path"] != f.in + native("/d-failed")) continue;
    EXPECT_EQ(item["reason_key"], "scene.tool_failed");
    EXPECT_EQ(item["reason_params"], Json::parse(R"({"line": "package damaged"})"));
    EXPECT_EQ(item["reason_detail"], "package damaged\nsecond line");
  }
  EXPECT_EQ(report["end_reason"], "");
  EXPECT_EQ(report["progress"], 100);
  EXPECT_EQ(report["current_item"], nullptr);
  EXPECT_EQ(report["input_dir"], f.in);
  EXPECT_EQ(report["output_dir"], f.out);
  EXPECT_EQ(report["options"], ExtractOptions{}.to_json());
  EXPECT_NE(report["ended_at"], "");
  EXPECT_TRUE(
      std::regex_match(report["started_at"].get<std::string>(),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
  for (const auto& item : report["items"]) {
    const std::string name = last_component(item["dir_path"].get<std::string>());
    EXPECT_EQ(item["output_dir"], f.out + native("/") + name);
    if (name == "a-extracted") {
      EXPECT_EQ(item["title"], "场景 A");
      EXPECT_EQ(item["type"], "scene");
      EXPECT_EQ(item["entries_written"], 12);
      EXPECT_EQ(item["entries_skipped"], 0);
      EXPECT_EQ(item["textures_converted"], 3);
      EXPECT_EQ(item["textures_failed"], 1);
    } else if (name == "f-all-present") {
      EXPECT_EQ(item["entries_skipped"], 24);
      EXPECT_FALSE(item.contains("textures_converted"));
    } else {
      EXPECT_FALSE(item.contains("entries_written")) << name;
    }
    if (name == "b-copied") EXPECT_EQ(item["type"], "video");
    if (name == "d-failed") EXPECT_EQ(item["title"], "d-failed");
  }
  // The log beside the report is the task's log, which the progress answer still carries.
  const Json progress = f.progress();
  EXPECT_EQ(report["logs"], progress["logs"]);
  EXPECT_EQ(progress["logs"].back()["message"], "提取任务已完成");
  EXPECT_EQ(read_file(f.out + native("/c-present/old.txt")), "kept");
}

TEST(TaskReport, EarlyEndSaysWhy) {
  Fixture f;
  ASSERT_EQ(f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}})["success"],
            true);
  const Json report = f.wait_for_state("ended");
  // The reason joins into one line what the log spreads over two, the missing projects and the
  // input folder.
  EXPECT_EQ(report["end_reason"], "未找到任何项目文件: " + f.in);
  EXPECT_EQ(report["items"], Json::array());
  EXPECT_EQ(report["totals"]["not_reached"], 0);
}

TEST(TaskReport, StopKeepsTheReportWithTheItemsNotReached) {
  Fixture f;
  // One project output folder "p" for all three: they run one after another.
  for (const char* name : {"a", "b", "c"})
    scene_project(f.in + native("/") + name + native("/p"), std::string("项目 ") + name,
                  {{"wait_for", f.dir / (std::string("gate-") + name)}, {"write_files", false}});
  const Json body = {{"inputPath", f.in},
                     {"outputPath", f.out},
                     {"repkgPath", FAKE},
                     {"targets", Json::array({f.in + native("/a/p"), f.in + native("/b/p"),
                                              f.in + native("/c/p")})}};
  ASSERT_EQ(f.start(body)["success"], true);
  // The report is running as soon as the start is accepted, before the thread has begun.
  const Json first = f.report();
  EXPECT_EQ(first["state"], "running");
  EXPECT_EQ(first["targets"], body["targets"]);

  const Json held = f.wait_for([&](const Json& d) { return d["current"] == "scene.pkg"; });
  ASSERT_EQ(held["isRunning"], true);
  const Json running = f.report();
  EXPECT_EQ(running["current_item"], 0);
  EXPECT_EQ(running["totals"]["not_reached"], 3);

  // The stop ends the held tool at once: its project failed for the stop, the rest not reached.
  EXPECT_EQ(f.service->post("/api/stop", Json::object()), Json::parse(R"({"success": true})"));
  EXPECT_NE(f.report()["state"], "running");
  const Json held_dir = running["items"][0]["dir_path"];
  const Json stopped = f.wait_for_state("stopped");
  for (const auto& item : stopped["items"]) {
    const auto outcome =
        std::make_pair(item["outcome"].get<std::string>(), item["reason"].get<std::string>());
    if (item["dir_path"] == held_dir)
      EXPECT_EQ(outcome,
                std::make_pair(std::string("failed"), std::string("任务被用户停止，处理已中断")));
    else
      EXPECT_EQ(outcome.first, "not_reached") << item["dir_path"];
  }
  EXPECT_EQ(stopped["totals"],
            Json::parse(R"({"extracted": 0, "copied": 0, "copied_with_warning": 0, "skipped": 0,
                      "failed": 1, "not_reached": 2})"));
  // The stopped task's log stays with its report, though the progress answer forgot the task.
  const Rows log = rows(stopped["logs"]);
  EXPECT_EQ(std::count(log.begin(), log.end(), "warning|任务被用户停止"), 1);
  EXPECT_EQ(log.back(), "success|提取任务已完成");
  EXPECT_EQ(f.progress()["logs"], Json::array());
  // Read again (a page reloaded) it is the same; a new start replaces it at once.
  EXPECT_EQ(f.report(), stopped);
  ASSERT_EQ(
      f.start(
          {{"inputPath", f.dir / "empty"}, {"outputPath", f.out}, {"repkgPath", FAKE}})["success"],
      true);
  const Json next = f.report();
  EXPECT_NE(next["state"], "stopped");
  EXPECT_EQ(next["input_dir"], f.dir / "empty");
}

// A stop in the middle of a run: the report says "stopping" exactly as long as a new start is
// refused, then "stopped" with the share of projects really processed.
TEST(TaskReport, StopMidRunSaysStoppingUntilANewStartIsAccepted) {
  Fixture f;
  const std::vector<std::string> names = {"p1", "p2", "p3", "p4", "p5"};
  // One project output folder "p" for all: they run one after another, each saying that it
  // wrote its entries (the files of the one before are there already).
  for (const auto& name : names)
    scene_project(
        f.in + native("/") + name + native("/p"), "项目 " + name,
        {{"wait_for", f.dir / ("gate-" + name)},
         {"stdout",
          "Extraction complete（解包完成）: 2 entries extracted（条目）, 0 skipped（跳过）\n"}});
  ASSERT_EQ(f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}})["success"],
            true);
  // The first two projects are let through, the third is held when the stop comes.
  for (int k = 0; k < 3; ++k) {
    Json report;
    ASSERT_TRUE(wait_until([&] { return (report = f.report())["current_item"] == k; }, 30s, 5ms))
        << report.dump();
    if (k < 2) {
      const std::string dir = report["items"][k]["dir_path"];
      write_file(f.dir / ("gate-" + last_component(parent_path(dir))), "go");
    }
  }
  EXPECT_EQ(f.service->post("/api/stop", Json::object()), Json::parse(R"({"success": true})"));
  // Read the state, then try a start: a start after "stopped" is accepted, a refused one came
  // while the report still said the task was live.
  const Json other = {
      {"inputPath", f.dir / "empty"}, {"outputPath", f.dir / "out2"}, {"repkgPath", FAKE}};
  Json stopped;
  for (bool accepted = false; !accepted;) {
    const Json before = f.report();
    const Json answer = f.start(other);
    accepted = answer["success"] == true;
    if (!accepted) {
      EXPECT_EQ(answer["error"], "已有提取任务正在运行");
      EXPECT_TRUE(before["state"] == "stopping" || before["state"] == "running") << before["state"];
    } else {
      EXPECT_TRUE(before["state"] == "stopping" || before["state"] == "stopped") << before["state"];
      if (before["state"] == "stopped") stopped = before;
    }
    if (before["state"] == "stopped") EXPECT_TRUE(accepted);
  }
  if (stopped.is_null()) GTEST_SKIP() << "the new start came in the moment of the change";
  EXPECT_EQ(stopped["processed"], 3);
  EXPECT_EQ(stopped["total"], 5);
  EXPECT_EQ(stopped["progress"], 60);
  EXPECT_EQ(stopped["totals"]["extracted"], 2);
  EXPECT_EQ(stopped["totals"]["failed"], 1);
  EXPECT_EQ(stopped["totals"]["not_reached"], 2);
}

// The estimate a page asks for before a large start: the same choice of projects as the task's,
// their likely output and the free space, with nothing started or written.
TEST(ExtractApi, EstimateCountsTheSelectionAndWritesNothing) {
  Fixture f;
  for (const char* name : {"a", "b", "c"}) {
    write_file(f.in + native("/") + name + native("/project.json"), R"({"type": "web"})");
    write_file(f.in + native("/") + name + native("/index.html"), std::string(1000, 'h'));
  }
  write_file(f.out + native("/c/old.txt"), "there");  // skipped without overwrite
  const std::string never = f.dir / "new/deeper";
  const Json started_before = f.report()["started_at"];
  struct Case {
    Json body;
    std::size_t count;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {{{"inputPath", f.in}, {"outputPath", f.out}}, 3, 2 * (1000 + 15)},
      {{{"inputPath", f.in}, {"outputPath", f.out}, {"options", {{"overwrite", true}}}},
       3,
       3 * 1015},
      {{{"inputPath", f.in}, {"outputPath", never}, {"targets", {f.in + native("/a")}}}, 1, 1015},
  };
  for (const auto& c : cases) {
    const Json answer = f.service->post("/api/extract/estimate", c.body);
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["data"]["count"], c.count) << c.body.dump();
    EXPECT_EQ(answer["data"]["bytes"], c.bytes) << c.body.dump();
    EXPECT_GT(answer["data"]["available"].get<std::uint64_t>(), 0u) << c.body.dump();
  }
  EXPECT_FALSE(fs::exists(fs_path(never)));
  EXPECT_EQ(f.report()["started_at"], started_before);
  EXPECT_EQ(f.service->post("/api/extract/estimate", {{"inputPath", f.in}}),
            failure_of("request.path_required", "路径不能为空"));
}

TEST(ExtractApi, IdleStreamRepeatsItsSnapshot) {
  Fixture f;
  // Waiting for two events shows that the stream repeats the snapshot though nothing has changed.
  // The bytes must equal exactly two idle events, with nothing before, between or after them.
  auto [events, type] = read_events(*f.service, 2);
  EXPECT_EQ(type, "text/event-stream");
  EXPECT_EQ(events, IDLE_EVENT + IDLE_EVENT);
}

}  // namespace
}  // namespace tarnwick::testing
