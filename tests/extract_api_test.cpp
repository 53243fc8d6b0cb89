// The extraction endpoints over HTTP: whole runs with the stand-in RePKG, progress, targets,
// refusals, the stop, the event stream's bytes and the copy guard.
#include <functional>
#include <map>
#include <regex>

#include "backend/executor.h"
#include "backend/paths.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string FAKE = FAKE_REPKG_PATH;
using Rows = std::vector<std::string>;

// "level|message" or "level|message|detail" with timings replaced by T.
Rows rows(const Json& logs) {
  static const std::regex timing("[0-9]+\\.[0-9]{2}( ?秒)");
  Rows out;
  for (const auto& e : logs) {
    std::string row = e["level"].get<std::string>() + "|" + e["message"].get<std::string>();
    if (!e["detail"].get<std::string>().empty()) row += "|" + e["detail"].get<std::string>();
    out.push_back(std::regex_replace(row, timing, "T$1"));
  }
  return out;
}

Rows concat(std::initializer_list<Rows> parts) {
  Rows out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::string TOP = "info|╔════════════════════════════════════════════════╗";
const std::string BOTTOM = "info|╚════════════════════════════════════════════════╝";

// The service on a fresh application folder, and an input and output folder beside it.
struct Fixture {
  TempDir dir;
  std::string app = dir / "app";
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
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      Json data = progress();
      if (done(data)) return data;
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("waited in vain: " + data.dump());
      std::this_thread::sleep_for(5ms);
    }
  }

  Json wait_for_last_line(const std::string& message) const {
    return wait_for([&](const Json& d) {
      return !d["logs"].empty() && d["logs"].back()["message"] == message;
    });
  }

  // The scan answer's files, in the order the task will meet them.
  Json scan() const { return service->post("/api/scan", {{"path", in}})["data"]["files"]; }

  Json start(const Json& body) const { return service->post("/api/extract", body); }
};

Rows opening(const std::string& in, const std::string& out, const std::string& repkg,
             const std::string& names) {
  return {TOP, "info|║               开始提取任务               ║", BOTTOM, "info|", "info|【配置信息】",
          "info|  输入目录: " + in, "info|  输出目录: " + out, "info|  RePKG路径: " + repkg,
          "info|  提取选项: " + names, "info|"};
}

const Rows PROCESSING_BANNER = {TOP, "info|║               开始处理项目               ║", BOTTOM, "info|"};
const Rows STATISTICS_BANNER = {TOP, "info|║               任务完成统计               ║", BOTTOM, "info|"};

std::string size_text(const Json& file) {
  return RePKGExecutor::_format_size(file["size"].get<std::uint64_t>());
}

std::map<std::string, std::string> tree_contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(fs_path(root))) {
    std::string rel = utf8_path(e.path()).substr(root.size());
    out[rel] = e.is_regular_file() ? read_file(utf8_path(e.path())) : "<folder>";
  }
  return out;
}

// Reads events from "/api/logs" until `count` have arrived; returns the bytes and content type.
std::pair<std::string, std::string> read_events(const LiveService& service, int count) {
  auto client = service.client();
  std::string body, type;
  client->Get(
      "/api/logs",
      [&](const httplib::Response& r) {
        type = r.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, size_t n) {
        body.append(data, n);
        int events = 0;
        for (size_t at = body.find("\n\n"); at != std::string::npos; at = body.find("\n\n", at + 2))
          ++events;
        return events < count;
      });
  return {body, type};
}

std::string event_of(const Json& progress) {
  Json payload = Json::object();
  payload["progress"] = progress["progress"];
  payload["current"] = progress["current"];
  payload["logs"] = progress["logs"];
  return "data: " + dump_ascii(payload) + "\n\n";
}

const std::string IDLE_EVENT = "data: {\"progress\": 0, \"current\": \"\", \"logs\": []}\n\n";

TEST(ExtractApi, IdleProgressAndStopWithoutATask) {
  Fixture f;
  EXPECT_EQ(f.service->get_json("/api/progress"),
            Json::parse(R"({"success": true, "data": {"isRunning": false, "progress": 0, "current": "", "logs": []}})"));
  EXPECT_EQ(f.service->post("/api/stop", Json::object()), Json::parse(R"({"success": true})"));
}

TEST(ExtractApi, WholeRunOverThreeKindsOfProject) {
  Fixture f;
  write_file(f.in + native("/场景 A/project.json"),
             R"({"type": "scene", "title": "场景一", "workshopid": "123456"})");
  write_file(f.in + native("/场景 A/scene.pkg"), "PKGV0001");
  write_file(f.in + native("/场景 A/preview.jpg"), "JPEG");
  write_file(f.in + native("/video-b/project.json"), R"({"type": "video", "file": "b.mp4", "title": ""})");
  write_file(f.in + native("/video-b/b.mp4"), "MP4DATA");
  write_file(f.in + native("/web c/project.json"), R"({"type": "web", "title": "网页"})");
  write_file(f.in + native("/web c/index.html"), "<html></html>");
  const Json files = f.scan();
  ASSERT_EQ(files.size(), 3u);

  EXPECT_EQ(f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE},
                     {"options", {{"overwrite", false}}}}),
            Json::parse(R"({"success": true, "message": "任务已开始"})"));
  const Json done = f.wait_for_last_line("提取任务已完成");

  std::uint64_t total = 0;
  for (const auto& file : files) total += file["size"].get<std::uint64_t>();
  Rows expected = concat({opening(f.in, f.out, FAKE, "convertTex, copyProject, recursive, copyPreview"),
                          {"success|RePKG.exe 已就绪", "info|", "info|【扫描结果】", "info|  发现项目: 3 个",
                           "info|  场景类型: 1 个", "info|  视频类型: 1 个", "info|  Web 类型: 1 个",
                           "info|  总大小: " + RePKGExecutor::_format_size(total), "info|",
                           "success|输出目录已准备", "info|"},
                          PROCESSING_BANNER});
  int position = 0;
  for (const auto& file : files) {
    const std::string dir_name = file["dir"];
    const std::string target = f.out + native("/") + dir_name;
    expected.push_back("info|【项目 " + std::to_string(++position) + "/3】");
    if (file["is_scene"] == true) {
      expected.insert(expected.end(),
                      {"info|  类型: 📦 场景项目", "info|  名称: 场景一", "info|  Workshop ID: 123456",
                       "info|  目录: 场景 A", "info|  大小: 8.0 B",
                       "debug|  执行: " + FAKE + " extract -t -c -o " + target + " " + f.in + native("/场景 A/scene.pkg"),
                       "debug|  输出到: " + target, "debug|    Extracting scene.json",
                       "debug|    Extracting materials/x.png", "success|    Extraction complete",
                       "debug|  预览图已存在: preview.jpg"});
    } else if (file["is_video"] == true) {
      expected.insert(expected.end(),
                      {"info|  类型: 📹 视频项目", "info|  文件: b.mp4", "info|  目录: video-b",
                       "info|  大小: " + size_text(file), "debug|  复制目录: " + f.in + native("/video-b"),
                       "debug|  输出到: " + target, "info|  📁 已复制 2 个文件"});
    } else {
      expected.insert(expected.end(),
                      {"info|  类型: 🌐 Web 项目", "info|  名称: 网页", "info|  目录: web c",
                       "info|  大小: " + size_text(file), "debug|  复制目录: " + f.in + native("/web c"),
                       "debug|  输出到: " + target, "info|  📁 已复制 2 个文件"});
    }
    expected.insert(expected.end(), {"success|  ✓ 处理成功|耗时: T秒", "info|"});
  }
  expected = concat({expected, STATISTICS_BANNER,
                     {"info|  处理项目: 3 个", "success|  成功: 3 个", "info|  总耗时: T 秒",
                      "info|  平均耗时: T 秒/项目", "info|", "success|提取任务已完成"}});
  EXPECT_EQ(rows(done["logs"]), expected);
  EXPECT_EQ(done["isRunning"], false);
  EXPECT_EQ(done["progress"], 100);
  EXPECT_EQ(done["current"], "");

  EXPECT_EQ(read_file(f.out + native("/场景 A/scene.json")).substr(0, 8), "{\"fake\":");
  EXPECT_EQ(read_file(f.out + native("/场景 A/project.json")), read_file(f.in + native("/场景 A/project.json")));
  EXPECT_EQ(read_file(f.out + native("/video-b/b.mp4")), "MP4DATA");
  EXPECT_EQ(read_file(f.out + native("/web c/index.html")), "<html></html>");

  // The stream carries no ended task: it is idle again.
  EXPECT_EQ(read_events(*f.service, 1).first, IDLE_EVENT);
}

TEST(ExtractApi, ProgressStreamRefusalAndStopWhileItemsRun) {
  Fixture f;
  // Three scene projects; the stand-in holds each until the test opens its gate.
  for (const char* name : {"a", "b", "c"}) {
    write_file(f.in + native("/") + name + native("/project.json"), R"({"type": "scene"})");
    write_file(f.in + native("/") + name + native("/") + name + ".pkg", "PKG");
    write_file(f.in + native("/") + name + native("/fake-repkg.json"),
               Json{{"wait_for", f.dir / (std::string("gate-") + name)}, {"write_files", false}}.dump());
  }
  const Json files = f.scan();
  const Json body = {{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}};
  ASSERT_EQ(f.start(body)["success"], true);

  const int expected_progress[] = {33, 66, 100};
  for (int k = 0; k < 3; ++k) {
    const std::string name = files[k]["name"];
    const std::string gate = f.dir / ("gate-" + files[k]["dir"].get<std::string>());
    // Held once the item's last line before the tool runs is in the log.
    Json held = f.wait_for([&](const Json& d) {
      return d["current"] == name && !d["logs"].empty() &&
             d["logs"].back()["message"].get<std::string>().rfind("  输出到: ", 0) == 0;
    });
    EXPECT_EQ(held["isRunning"], true);
    EXPECT_EQ(held["progress"], expected_progress[k]);
    if (k == 0) {
      // The stream's event is the same snapshot, in its exact text form.
      auto [events, type] = read_events(*f.service, 1);
      EXPECT_EQ(type, "text/event-stream");
      EXPECT_EQ(events, event_of(f.progress()));
      EXPECT_NE(events.find(R"({"level": "info", "message": "\u2554\u2550\u2550)"), std::string::npos);
      for (unsigned char c : events) ASSERT_LT(c, 0x80) << "non-ASCII byte in the stream";
      // One task at a time.
      EXPECT_EQ(f.start(body), Json::parse(R"({"success": false, "error": "已有提取任务正在运行"})"));
    }
    if (k == 1) {
      // Stopped, the task is forgotten at once and the RePKG child under way is ended.
      EXPECT_EQ(f.service->post("/api/stop", Json::object()), Json::parse(R"({"success": true})"));
      EXPECT_EQ(f.progress(), Json::parse(R"({"isRunning": false, "progress": 0, "current": "", "logs": []})"));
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
  EXPECT_EQ(answer, Json::parse(R"({"success": true, "message": "任务已开始"})"));
  f.wait_for_last_line("  请检查输入目录: " + f.dir / "empty");
  // The stopped task began its second project and never began the third (each item makes its
  // project output folder first).
  EXPECT_TRUE(fs::is_directory(fs_path(f.out + native("/") + files[1]["dir"].get<std::string>())));
  EXPECT_FALSE(fs::exists(fs_path(f.out + native("/") + files[2]["dir"].get<std::string>())));
}

TEST(ExtractApi, TargetsLimitTheRun) {
  struct Case {
    std::string name;
    std::function<Json(const Json& files)> targets;
    int processed;
  };
  const std::vector<Case> cases = {
      {"one target", [](const Json& files) { return Json::array({files[1]["dir_path"]}); }, 1},
      {"empty list", [](const Json&) { return Json::array(); }, 2},
      {"null", [](const Json&) { return Json(nullptr); }, 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    write_file(f.in + native("/v1/project.json"), R"({"type": "video"})");
    write_file(f.in + native("/v2/project.json"), R"({"type": "video"})");
    const Json files = f.scan();
    f.start({{"inputPath", f.in}, {"outputPath", f.out}, {"repkgPath", FAKE}, {"targets", c.targets(files)}});
    const Rows got = rows(f.wait_for_last_line("提取任务已完成")["logs"]);
    const bool filtered = c.processed == 1;
    EXPECT_EQ(std::count(got.begin(), got.end(), "info|  指定提取: 1 个项目"), filtered ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(got.begin(), got.end(), "info|  处理项目: " + std::to_string(c.processed) + " 个"), 1)
        << c.name;
    EXPECT_TRUE(fs::exists(fs_path(f.out + native("/") + files[1]["dir"].get<std::string>()))) << c.name;
    EXPECT_EQ(fs::exists(fs_path(f.out + native("/") + files[0]["dir"].get<std::string>())), !filtered) << c.name;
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
    EXPECT_EQ(f.start(b), Json::parse(R"({"success": false, "error": "路径不能为空"})")) << b;
  EXPECT_EQ(f.start({{"inputPath", 5}, {"outputPath", f.out}}),
            Json::parse(R"({"success": false, "error": "参数格式不正确"})"));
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
      {nullptr, nullptr, "./static/assets/RePKG.exe", "convertTex, copyProject, recursive, copyPreview", false},
      {"./tools/re pkg", Json::object(), "./tools/re pkg", "convertTex, copyProject, recursive, copyPreview", true},
      {"tools/../tools/re pkg", {{"convertTex", false}, {"copyProject", 0}, {"recursive", false}, {"copyPreview", ""}},
       "tools/../tools/re pkg", "无", true},
      {FAKE, {{"overwrite", true}, {"convertTex", false}}, FAKE, "copyProject, overwrite, recursive, copyPreview", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    fs::create_directories(fs_path(f.app + native("/tools")));
    fs::copy_file(FAKE, fs_path(f.app + native("/tools/re pkg")));
    Json body = {{"inputPath", f.in}, {"outputPath", f.out}};
    if (!c.repkg.is_null()) body["repkgPath"] = c.repkg;
    if (!c.options.is_null()) body["options"] = c.options;
    ASSERT_EQ(f.start(body)["success"], true);
    const std::string path = is_absolute_path(c.logged_path) ? c.logged_path : f.app + native("/") + c.logged_path;
    const std::string last = c.found ? "  请检查输入目录: " + f.in : "  请确保 RePKG.exe 存在于指定路径";
    const Rows got = rows(f.wait_for_last_line(last)["logs"]);
    Rows tail = c.found ? Rows{"success|RePKG.exe 已就绪", "info|", "warning|未找到任何项目文件",
                               "warning|  请检查输入目录: " + f.in}
                        : Rows{"error|RePKG.exe 未找到", "error|  路径: " + path,
                               "error|  请确保 RePKG.exe 存在于指定路径"};
    EXPECT_EQ(got, concat({opening(f.in, f.out, path, c.names), tail})) << c.logged_path;
  }
}

TEST(ExtractApi, OverwriteIntoTheInputFolderLeavesTheProjectsWhole) {
  Fixture f;
  write_file(f.in + native("/v/project.json"), R"({"type": "video", "file": "v.mp4"})");
  write_file(f.in + native("/v/v.mp4"), "precious video");
  write_file(f.in + native("/w/project.json"), R"({"type": "web"})");
  write_file(f.in + native("/w/sub/index.html"), "precious page");
  const auto before = tree_contents(f.in);
  f.start({{"inputPath", f.in}, {"outputPath", f.in}, {"repkgPath", FAKE}, {"options", {{"overwrite", true}}}});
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
  EXPECT_EQ(std::count(got.begin(), got.end(), "info|  目标目录已存在，将覆盖"), 0);
}

TEST(ExtractApi, IdleStreamRepeatsItsSnapshot) {
  Fixture f;
  auto [events, type] = read_events(*f.service, 2);
  EXPECT_EQ(type, "text/event-stream");
  EXPECT_EQ(events, IDLE_EVENT + IDLE_EVENT);
}

}  // namespace
}  // namespace tarnwick::testing
