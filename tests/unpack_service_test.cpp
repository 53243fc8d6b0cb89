// A scene extraction through the running service with Tarnwick's own unpacker as RePKG.
#include <gtest/gtest.h>

#include "backend/paths.h"
#include "tests/support/support.h"
#include "unpack/src/writer.h"

namespace tarnwick::testing {
namespace {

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

  LiveService service(app.path());
  Json started = service.post("/api/extract", {{"inputPath", input.path()},
                                               {"outputPath", output.path()},
                                               {"repkgPath", TARNWICK_UNPACK_PATH}});
  ASSERT_EQ(started, ok_message("任务已开始"));
  Json data;
  for (int i = 0; i < 600; ++i) {
    data = service.get_json("/api/progress")["data"];
    if (!data["logs"].empty() && data["logs"].back()["message"] == "提取任务已完成") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(data["logs"].back()["message"], "提取任务已完成") << data.dump(2);

  bool extracting = false, complete = false;
  for (const auto& entry : data["logs"]) {
    const std::string message = entry["message"];
    // The tool's lines come through its output text convention unchanged (on Windows the
    // ANSI code page, which holds "é").
    if (entry["level"] == "debug" && message.find("Extracting: materials/café.tex") != std::string::npos)
      extracting = true;
    if (entry["level"] == "success" && message.find("complete") != std::string::npos) complete = true;
    EXPECT_NE(entry["level"], "error") << message;
  }
  EXPECT_TRUE(extracting);
  EXPECT_TRUE(complete);

  const std::string out = output / "2001";
  for (const char* file : {"scene.json", "materials/café.tex", "materials/café.png", "project.json",
                           "preview.jpg"}) {
    EXPECT_TRUE(fs::is_regular_file(fs_path(join_path(out, file)))) << file;
  }
}

}  // namespace
}  // namespace tarnwick::testing
