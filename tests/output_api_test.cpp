// The output options and states through the HTTP API: a start request with outputNames and
// onlyChanged, the library scan telling which projects have no output or an outdated one, and
// the output scan naming what each output folder was made from.
#include <chrono>
#include <map>
#include <thread>

#include "base/paths.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  TempDir dir;
  std::string app = dir / "app";
  std::string in = dir / "输入";
  std::string out = dir / "out";
  std::unique_ptr<LiveService> service;

  Fixture() {
    make_app_folder(app);
    for (const auto& [id, title] : {std::pair{"111", "Sky"}, std::pair{"222", "海: 夜"}}) {
      const std::string project = in + native("/") + id;
      write_file(
          project + native("/project.json"),
          Json{{"title", title}, {"workshopid", id}, {"type", "video"}, {"file", "v.mp4"}}.dump());
      write_file(project + native("/v.mp4"), "MP4");
    }
    service = std::make_unique<LiveService>(app);
  }

  Json extract(const Json& options) const {
    const Json answer =
        service->post("/api/extract", {{"inputPath", in},
                                       {"outputPath", out},
                                       {"repkgPath", app + native("/static/js/app.js")},
                                       {"options", options}});
    if (answer["success"] != true) return answer;
    const Json report = service->wait_for_task("ended", 30s);
    if (report["state"] != "ended") throw std::runtime_error("the task did not end");
    return report;
  }

  // State of each project of the library scan, by folder name.
  std::map<std::string, std::string> states(const Json& body) const {
    const Json answer = service->post("/api/scan", body);
    std::map<std::string, std::string> out_states;
    for (const auto& f : answer["data"]["files"])
      out_states[f["dir"]] = f.contains("output") ? f["output"]["state"].get<std::string>() : "-";
    return out_states;
  }
};

TEST(OutputApi, UnknownNamingIsRefusedInChinese) {
  Fixture f;
  for (const Json& names : {Json("Title"), Json(1), Json::array()}) {
    const Json answer = f.service->post(
        "/api/extract",
        {{"inputPath", f.in}, {"outputPath", f.out}, {"options", {{"outputNames", names}}}});
    EXPECT_EQ(answer,
              failure_of("request.output_names", "输出文件夹命名只能是 id、title 或 title_id"))
        << names;
  }
}

TEST(OutputApi, LibraryShowsMissingOutdatedAndCurrentOutputs) {
  Fixture f;
  const Json scan = {{"path", f.in}, {"outputPath", f.out}};
  EXPECT_EQ(f.states({{"path", f.in}}),
            (std::map<std::string, std::string>{{"111", "-"}, {"222", "-"}}));
  // No output folder yet: nothing to compare.
  EXPECT_EQ(f.states(scan), (std::map<std::string, std::string>{{"111", "-"}, {"222", "-"}}));
  make_dirs(f.out);
  EXPECT_EQ(f.states(scan), (std::map<std::string, std::string>{{"111", "none"}, {"222", "none"}}));

  const Json report = f.extract({{"outputNames", "title"}, {"onlyChanged", true}});
  ASSERT_TRUE(report.contains("items")) << report.dump();
  EXPECT_EQ(report["options"]["outputNames"], "title");
  EXPECT_EQ(report["options"]["onlyChanged"], true);
  EXPECT_EQ(f.states(scan),
            (std::map<std::string, std::string>{{"111", "current"}, {"222", "current"}}));

  write_file(f.in + native("/222/v.mp4"), "a new video");
  EXPECT_EQ(f.states(scan),
            (std::map<std::string, std::string>{{"111", "current"}, {"222", "outdated"}}));
  // Options that shape the output, when named, count too.
  EXPECT_EQ(
      f.states({{"path", f.in}, {"outputPath", f.out}, {"options", {{"copyPreview", false}}}}),
      (std::map<std::string, std::string>{{"111", "outdated"}, {"222", "outdated"}}));

  // The output scan names each output folder and what it was made from.
  const Json outputs = f.service->post("/api/output/scan", {{"outputPath", f.out}});
  std::map<std::string, std::string> made_from;
  for (const auto& o : outputs["data"]["files"])
    made_from[o["dir"]] = o["made_from"]["workshop_id"];
  EXPECT_EQ(made_from, (std::map<std::string, std::string>{{"Sky", "111"}, {"海_ 夜", "222"}}));

  const Json again = f.extract({{"outputNames", "title"}, {"onlyChanged", true}});
  std::map<std::string, std::string> outcomes;
  for (const auto& item : again["items"])
    outcomes[last_component(item["output_dir"])] = item["outcome"];
  EXPECT_EQ(outcomes,
            (std::map<std::string, std::string>{{"Sky", "skipped"}, {"海_ 夜", "copied"}}));
  EXPECT_EQ(f.states(scan),
            (std::map<std::string, std::string>{{"111", "current"}, {"222", "current"}}));
}

}  // namespace
}  // namespace tarnwick::testing
