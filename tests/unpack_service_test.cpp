// A scene extraction through the running service with Tarnwick's own unpacker as RePKG.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/paths.h"
#include "tests/support/support.h"
#include "unpack/src/writer.h"

namespace tarnwick::testing {
namespace {

// Runs one extraction of the input folder through the service with our unpacker as RePKG;
// the progress data once the task has ended.
Json extract_with_own_unpacker(const std::string& app, const std::string& input,
                               const std::string& output) {
  LiveService service(app);
  Json started = service.post(
      "/api/extract",
      {{"inputPath", input}, {"outputPath", output}, {"repkgPath", TARNWICK_UNPACK_PATH}});
  EXPECT_EQ(started, ok_message("任务已开始"));
  Json data;
  for (int i = 0; i < 600; ++i) {
    data = service.get_json("/api/progress")["data"];
    if (!data["logs"].empty() && data["logs"].back()["message"] == "提取任务已完成") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
              ok_message("任务已开始"));
    Json report;
    for (int i = 0; i < 600; ++i) {
      report = service.get_json("/api/task")["data"];
      if (report["state"] == "ended") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

}  // namespace
}  // namespace tarnwick::testing
