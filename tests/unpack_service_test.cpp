// A scene extraction through the running service with Tarnwick's own unpacker as RePKG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/process.h"

#include "backend/json.h"
#include "base/paths.h"
#include "tests/support/support.h"
#include "unpack/src/writer.h"

namespace tarnwick::testing {
namespace {

const std::string FAKE = FAKE_REPKG_PATH;

// Runs one extraction of the input folder through the service with our unpacker as RePKG;
// the progress data once the task has ended.
Json extract_with_own_unpacker(const std::string& app, const std::string& input,
                               const std::string& output) {
  LiveService service(app);
  Json started = service.post(
      "/api/extract",
      {{"inputPath", input}, {"outputPath", output}, {"repkgPath", TARNWICK_UNPACK_PATH}});
  EXPECT_EQ(started, notice_of("task.started", "任务已开始"));
  Json data;
  wait_until(
      [&] {
        data = service.get_json("/api/progress")["data"];
        return !data["logs"].empty() && data["logs"].back()["message"] == "提取任务已完成";
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  return data;
}

// Whether a log line of this level holds every one of the parts.
bool has_line(const Json& logs, const std::string& level, const std::vector<std::string>& parts) {
  for (const auto& entry : logs) {
    if (entry["level"] != level) continue;
    const std::string message = entry["message"];
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& p) { return message.find(p) != std::string::npos; }))
      return true;
  }
  return false;
}

TEST(UnpackThroughService, SceneIsExtractedAndTheToolsLinesReachTheLog) {
  TempDir app, input, output;
  make_app_folder(app.path());
  const std::string project = input / "2001";
  write_file(join_path(project, "project.json"),
             R"({"title": "星空", "type": "scene", "preview": "preview.jpg"})");
  write_file(join_path(project, "preview.jpg"), "\xFF\xD8\xFFjpeg");
  const std::string tex =
      unpack::build_tex(unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(8, 8)));
  write_file(join_path(project, "scene.pkg"),
             unpack::build_pkg({{"scene.json", "{}"}, {"materials/café.tex", tex}}));

  Json data = extract_with_own_unpacker(app.path(), input.path(), output.path());
  ASSERT_EQ(data["logs"].back()["message"], "提取任务已完成") << data.dump(2);

  bool extracting = false, complete = false;
  for (const auto& entry : data["logs"]) {
    const std::string message = entry["message"];
    // The tool's lines come through unchanged.
    if (entry["level"] == "debug" &&
        message.find("Extracting: materials/café.tex") != std::string::npos)
      extracting = true;
    if (entry["level"] == "success" && message.find("complete") != std::string::npos)
      complete = true;
    EXPECT_NE(entry["level"], "error") << message;
  }
  EXPECT_TRUE(extracting);
  EXPECT_TRUE(complete);

  const std::string out = output / "2001";
  for (const char* file :
       {"scene.json", "materials/café.tex", "materials/café.png", "project.json", "preview.jpg"}) {
    EXPECT_TRUE(fs::is_regular_file(fs_path(join_path(out, file)))) << file;
  }
}

// The unpacker's counts reach the task report; a second run without overwrite, where every
// entry is already there, is reported as skipped rather than as a success.
TEST(UnpackThroughService, CountsReachTheReportAndARunOverPresentFilesIsSkipped) {
  TempDir app, input, output;
  make_app_folder(app.path());
  const std::string project = input / "2002";
  write_file(join_path(project, "project.json"), R"({"title": "Звёзды", "type": "scene"})");
  const std::string tex =
      unpack::build_tex(unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(8, 8)));
  write_file(join_path(project, "scene.pkg"),
             unpack::build_pkg({{"scene.json", "{}"}, {"materials/a.tex", tex}}));

  LiveService service(app.path());
  auto run = [&] {
    EXPECT_EQ(service.post("/api/extract", {{"inputPath", input.path()},
                                            {"outputPath", output.path()},
                                            {"repkgPath", TARNWICK_UNPACK_PATH}}),
              notice_of("task.started", "任务已开始"));
    const Json report = service.wait_for_task("ended", std::chrono::seconds(60));
    EXPECT_EQ(report["state"], "ended") << report.dump(2);
    EXPECT_EQ(report["items"].size(), 1u) << report.dump(2);
    return report["items"].empty() ? Json::object() : report["items"][0];
  };

  const Json first = run();
  EXPECT_EQ(first["outcome"], "extracted") << first.dump(2);
  EXPECT_EQ(first["entries_written"], 2);
  EXPECT_EQ(first["entries_skipped"], 0);
  EXPECT_EQ(first["textures_converted"], 1);
  EXPECT_EQ(first["textures_failed"], 0);

  const Json second = run();
  EXPECT_EQ(second["outcome"], "skipped") << second.dump(2);
  EXPECT_EQ(second["entries_written"], 0);
  EXPECT_GT(second.value("entries_skipped", 0), 0);  // the tool counts what it left alone
}

// Names that no single ANSI code page holds (Cyrillic and Chinese together) reach the log whole:
// the service and its own unpacker agree on UTF-8, whatever the system's code page.
TEST(UnpackThroughService, NamesOutsideTheCodePageReachTheLogWhole) {
  TempDir app, input, output;
  make_app_folder(app.path());
  const std::string project = input / "测试壁纸";
  write_file(join_path(project, "project.json"), R"({"title": "圈", "type": "scene"})");
  const std::string tex =
      unpack::build_tex(unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(4, 4)));
  write_file(join_path(project, "scene.pkg"),
             unpack::build_pkg({{"圈.json", "{}"}, {"materials/круг3.tex", tex}}));

  Json data = extract_with_own_unpacker(app.path(), input.path(), output.path());
  ASSERT_EQ(data["logs"].back()["message"], "提取任务已完成") << data.dump(2);
  const std::vector<std::vector<std::string>> lines = {{"Extracting: 圈.json"},
                                                       {"Extracting: materials/круг3.tex"},
                                                       {"Extracting package", "测试壁纸"}};
  for (const auto& line : lines)
    EXPECT_TRUE(has_line(data["logs"], "debug", line)) << line[0] << "\n" << data.dump(2);
  for (const auto& entry : data["logs"]) EXPECT_NE(entry["level"], "error") << entry["message"];
  const std::string out = output / "测试壁纸";
  for (const char* file : {"圈.json", "materials/круг3.tex", "materials/круг3.png"})
    EXPECT_TRUE(fs::is_regular_file(fs_path(join_path(out, file)))) << file;
}

#ifndef _WIN32
// A folder named in another system's encoding (GBK bytes, not UTF-8) holds a scene that the
// unpacker extracts whole: its lines name the folder with the odd bytes as \xNN, so the
// service reads them and the project counts as extracted, not as failed.
TEST(UnpackThroughService, AFolderNameThatIsNotUtf8IsExtracted) {
  TempDir app, input, output;
  make_app_folder(app.path());
  const std::string name = "scene\xD6\xD0";
  const std::string project = input / name;
  write_file(join_path(project, "project.json"), R"({"title": "GBK", "type": "scene"})");
  const std::string tex =
      unpack::build_tex(unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(4, 4)));
  write_file(join_path(project, "scene.pkg"),
             unpack::build_pkg({{"scene.json", "{}"}, {"materials/a.tex", tex}}));

  LiveService service(app.path());
  ASSERT_EQ(service.post("/api/extract", {{"inputPath", input.path()},
                                          {"outputPath", output.path()},
                                          {"repkgPath", TARNWICK_UNPACK_PATH}}),
            notice_of("task.started", "任务已开始"));
  Json report;
  for (int i = 0; i < 600; ++i) {
    // The answer carries the folder's odd bytes as escapes of their own.
    report = parse_json_keeping_bytes(service.get("/api/task")->body)["data"];
    if (report["state"] == "ended") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(report["items"].size(), 1u)
      << report.dump(2, ' ', false, Json::error_handler_t::replace);
  EXPECT_EQ(report["items"][0]["outcome"], "extracted")
      << report.dump(2, ' ', false, Json::error_handler_t::replace);
  EXPECT_TRUE(has_line(report["logs"], "debug", {"Extracting package", "scene\\xD6\\xD0"}));
  for (const char* file : {"scene.json", "materials/a.tex", "materials/a.png"})
    EXPECT_TRUE(fs::is_regular_file(fs_path(join_path(output / name, file)))) << file;
}
#endif

// The report of one extraction through the service with the given tool, once it has ended.
Json report_of_run(const std::string& app, const std::string& input, const std::string& output,
                   const std::string& tool) {
  LiveService service(app);
  EXPECT_EQ(service.post("/api/extract",
                         {{"inputPath", input}, {"outputPath", output}, {"repkgPath", tool}}),
            notice_of("task.started", "任务已开始"));
  const Json report = service.wait_for_task("ended", std::chrono::seconds(120));
  EXPECT_EQ(report["state"], "ended") << report.dump(2);
  return report;
}

// A failed scene carries what a bug report needs: the workshop id, the package's magic and
// entry count, the entry the tool named with its texture header, the tool and its version.
TEST(UnpackThroughService, AFailedSceneCarriesTheFactsOfABugReport) {
  TempDir app, input, output;
  make_app_folder(app.path());
  const std::string project = input / "3100000001";
  write_file(join_path(project, "project.json"),
             R"({"title": "坏包", "type": "scene", "workshopid": "3100000001"})");
  const std::string tex =
      unpack::build_tex(unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(8, 6)));
  // An entry that would leave the output folder: the unpacker refuses it and fails.
  write_file(join_path(project, "scene.pkg"),
             unpack::build_pkg({{"scene.json", "{}"}, {"../materials/evil.tex", tex}}, "PKGV0019"));

  const Json report = report_of_run(app.path(), input.path(), output.path(), TARNWICK_UNPACK_PATH);
  ASSERT_EQ(report["items"].size(), 1u) << report.dump(2);
  const Json item = report["items"][0];
  ASSERT_EQ(item["outcome"], "failed") << item.dump(2);
  EXPECT_EQ(item["reason_key"], "scene.tool_failed");
  EXPECT_NE(item["reason"].get<std::string>().find("../materials/evil.tex"), std::string::npos);
  const Json& p = item["problem"];
  EXPECT_EQ(p["workshop_id"], "3100000001");
  EXPECT_EQ(p["package"]["magic"], "PKGV0019");
  EXPECT_EQ(p["package"]["entries"], 2);
  EXPECT_EQ(p["entry"]["name"], "../materials/evil.tex");
  EXPECT_EQ(p["entry"]["length"], tex.size());
  EXPECT_EQ(p["entry"]["header"]["magic"], "TEXV0005");
  EXPECT_EQ(p["entry"]["header"]["info_magic"], "TEXI0001");
  EXPECT_EQ(p["entry"]["header"]["format"], unpack::kRGBA8888);
  EXPECT_EQ(p["entry"]["header"]["image_width"], 8);
  EXPECT_EQ(p["entry"]["header"]["image_height"], 6);
  EXPECT_EQ(p["tool"]["path"], TARNWICK_UNPACK_PATH);
  EXPECT_EQ(p["tool"]["version"].get<std::string>().rfind("tarnwick-unpack ", 0), 0u) << p.dump();
}

// A package without entries has nothing to write: its extraction is no failure.
#ifndef _WIN32
// A scene whose package is a named pipe (nobody writes to it): the unpacker refuses it at once
// and the task ends with that project failed, instead of waiting on the pipe, first in the
// unpacker until its time limit and then, for the problem report, for ever.
TEST(UnpackThroughService, APackageThatIsAPipeFailsAtOnce) {
  TempDir app, input, output;
  make_app_folder(app.path());
  write_file(input / "pipe/project.json", R"({"title": "pipe", "type": "scene"})");
  ASSERT_EQ(::mkfifo((input / "pipe/scene.pkg").c_str(), 0600), 0);
  const Json report = report_of_run(app.path(), input.path(), output.path(), TARNWICK_UNPACK_PATH);
  ASSERT_EQ(report["items"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["items"][0]["outcome"], "failed") << report.dump(2);
  EXPECT_NE(report["items"][0]["reason"].get<std::string>().find("不是普通文件"), std::string::npos)
      << report.dump(2);
  if (report["state"] != "ended") {  // let whatever waits on the pipe go, so the test can end
    const int fd = ::open((input / "pipe/scene.pkg").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
}
#endif

TEST(UnpackThroughService, AnEmptyPackageIsNoFailure) {
  TempDir app, input, output;
  make_app_folder(app.path());
  const std::string project = input / "2003";
  write_file(join_path(project, "project.json"), R"({"title": "空", "type": "scene"})");
  write_file(join_path(project, "scene.pkg"), unpack::build_pkg({}));
  const Json report = report_of_run(app.path(), input.path(), output.path(), TARNWICK_UNPACK_PATH);
  ASSERT_EQ(report["items"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["items"][0]["outcome"], "extracted") << report.dump(2);
  EXPECT_EQ(report["items"][0]["entries_written"], 0);
}

#ifndef _WIN32
// Under a GBK locale the unpacker's UTF-8 output is read as UTF-8, and a foreign tool's GBK
// output is read as GBK. The locale is compiled into a folder of the test's own (LOCPATH) and
// the checks run in a child of this program that starts in it.
TEST(GbkLocale, OwnUnpackerAndAForeignToolAreBothReadRight) {
  if (const char* child = std::getenv("TARNWICK_GBK_CHILD"); child && *child) {
    ASSERT_EQ(child_output_charset(), "GBK");
    TempDir app, input, output;
    make_app_folder(app.path());
    const std::string project = input / "星空";
    write_file(join_path(project, "project.json"), R"({"title": "星空", "type": "scene"})");
    const std::string tex =
        unpack::build_tex(unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(4, 4)));
    write_file(join_path(project, "scene.pkg"),
               unpack::build_pkg({{"场景.json", "{}"}, {"materials/星.tex", tex}}));
    const Json own = report_of_run(app.path(), input.path(), output.path(), TARNWICK_UNPACK_PATH);
    ASSERT_EQ(own["items"].size(), 1u);
    EXPECT_EQ(own["items"][0]["outcome"], "extracted") << own.dump(2);
    for (const auto& line : own["logs"]) EXPECT_NE(line["level"], "error") << line.dump();
    EXPECT_TRUE(has_line(own["logs"], "debug", {"Extracting: materials/星.tex"}));

    // "解包完成 complete" in GBK: not UTF-8, so read in the locale's character set.
    write_file(join_path(project, "fake-repkg.json"),
               Json{{"stdout_hex", "bde2b0fccdeab3c920636f6d706c6574650a"}}.dump());
    TempDir output2;
    const Json foreign = report_of_run(app.path(), input.path(), output2.path(), FAKE);
    EXPECT_EQ(foreign["items"][0]["outcome"], "extracted") << foreign.dump(2);
    EXPECT_TRUE(has_line(foreign["logs"], "success", {"解包完成 complete"})) << foreign.dump(2);
    return;
  }
  TempDir locales;
  RunLimits limits;
  limits.timeout = std::chrono::seconds(120);
  const RunResult made = run_process(
      {"/usr/bin/localedef", "-i", "zh_CN", "-f", "GBK", locales / "zh_CN.GBK"}, limits);
  if (made.status != RunStatus::Exited || !fs::exists(fs_path(locales / "zh_CN.GBK")))
    GTEST_SKIP() << "localedef cannot make zh_CN.GBK here (Debian: the locales package)";
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  ::setenv("LC_ALL", "zh_CN.GBK", 1);
  ::setenv("TARNWICK_GBK_CHILD", "1", 1);
  // glibc keeps a few bytes of a locale loaded from LOCPATH for good: not a leak of ours.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const RunResult child = run_process(
      {self, "--gtest_filter=GbkLocale.OwnUnpackerAndAForeignToolAreBothReadRight"}, limits);
  ::unsetenv("TARNWICK_GBK_CHILD");
  ::unsetenv("LC_ALL");
  ASSERT_EQ(child.status, RunStatus::Exited);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
#endif

}  // namespace
}  // namespace tarnwick::testing
