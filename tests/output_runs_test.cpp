// Whole runs with output folders named by title and only the changed projects made again: a
// run, a change of one source file, a second run that remakes that project alone.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "backend/extraction_task.h"
#include "backend/output_record.h"
#include "base/paths.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

const std::string FAKE = FAKE_REPKG_PATH;

void make_video(const std::string& project, const std::string& title, const std::string& id) {
  write_file(
      project + native("/project.json"),
      Json{{"title", title}, {"workshopid", id}, {"type", "video"}, {"file", "v.mp4"}}.dump());
  write_file(project + native("/v.mp4"), "MP4 of " + title);
}

void make_scene(const std::string& project, const std::string& title, const std::string& id,
                const std::string& record) {
  write_file(project + native("/project.json"),
             Json{{"title", title}, {"workshopid", id}, {"type", "scene"}}.dump());
  write_file(project + native("/scene.pkg"), "PKGV0001");
  write_file(project + native("/preview.jpg"), "JPEG");
  write_file(project + native("/fake-repkg.json"), Json{{"record", record}}.dump());
}

Json run_task(const std::string& in, const std::string& out, ExtractOptions options) {
  auto task = ExtractionTask::create(in, out, FAKE, options);
  task->run();
  return task->report();
}

// Outcome and output folder name of each project, by its folder name (scan order is the file
// system's).
std::map<std::string, std::string> outcomes(const Json& report) {
  std::map<std::string, std::string> out;
  for (const auto& item : report["items"]) out[last_component(item["dir_path"])] = item["outcome"];
  return out;
}

std::map<std::string, std::string> folders(const Json& report) {
  std::map<std::string, std::string> out;
  for (const auto& item : report["items"])
    out[last_component(item["dir_path"])] = last_component(item["output_dir"]);
  return out;
}

using Map = std::map<std::string, std::string>;

int count_lines(const Json& report, const std::string& message) {
  int n = 0;
  for (const auto& e : report["logs"]) n += e["message"] == message;
  return n;
}

std::vector<std::string> tool_runs(const std::string& record) {
  std::vector<std::string> lines;
  std::istringstream in(fs::exists(fs_path(record)) ? read_file(record) : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Library {
  TempDir dir;
  std::string in = dir / "in", out = dir / "out", record = dir / "tool-runs.txt";
  Library() {
    make_video(in + native("/111"), "Sky", "111");
    make_video(in + native("/222"), "Sea", "222");
    make_scene(in + native("/333"), "星空: 夜?", "333", record);
  }
};

TEST(OnlyChanged, ASecondRunRemakesOnlyTheChangedProject) {
  Library lib;
  ExtractOptions options;
  options.output_names = OutputNames::Title;
  options.only_changed = true;

  const Json first = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(first), (Map{{"111", "copied"}, {"222", "copied"}, {"333", "extracted"}}));
  const Map names = {{"111", "Sky"}, {"222", "Sea"}, {"333", "星空_ 夜_"}};
  EXPECT_EQ(folders(first), names);
  for (const auto& [id, name] : names) {
    const auto made = read_output_record(lib.out + native("/" + name));
    ASSERT_TRUE(made) << name;
    EXPECT_EQ(made->source_folder, lib.in + native("/" + id));
    EXPECT_EQ(made->workshop_id, id);
  }
  EXPECT_EQ(tool_runs(lib.record).size(), 1u);

  // One source file changes; markers show what is replaced.
  const std::string video = lib.in + native("/222/v.mp4");
  write_file(video, "a longer video than before");
  fs::last_write_time(fs_path(video),
                      fs::last_write_time(fs_path(video)) + std::chrono::seconds(3));
  write_file(lib.out + native("/Sky/marker"), "kept");
  write_file(lib.out + native("/Sea/marker"), "goes");

  const Json second = run_task(lib.in, lib.out, options);
  EXPECT_EQ(count_lines(second, "  未变化，跳过"), 2);
  EXPECT_EQ(outcomes(second), (Map{{"111", "skipped"}, {"222", "copied"}, {"333", "skipped"}}));
  EXPECT_EQ(folders(second), names);
  EXPECT_TRUE(fs::exists(fs_path(lib.out + native("/Sky/marker"))));
  EXPECT_FALSE(fs::exists(fs_path(lib.out + native("/Sea/marker"))));
  EXPECT_EQ(read_file(lib.out + native("/Sea/v.mp4")), "a longer video than before");
  EXPECT_EQ(tool_runs(lib.record).size(), 1u) << "the scene was not unpacked again";

  // A new title is a change of project.json: remade, in the folder its record names.
  make_video(lib.in + native("/111"), "Sky at night", "111");
  const Json third = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(third), (Map{{"111", "copied"}, {"222", "skipped"}, {"333", "skipped"}}));
  EXPECT_EQ(folders(third), names);
  EXPECT_FALSE(fs::exists(fs_path(lib.out + native("/Sky/marker"))));
  EXPECT_FALSE(fs::exists(fs_path(lib.out + native("/Sky at night"))));

  // An option that shapes the output is a change: the scene is unpacked again, over its output.
  options.convert_tex = false;
  const Json fourth = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(fourth)["333"], "extracted");
  const auto runs = tool_runs(lib.record);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1].find("--overwrite"), std::string::npos) << runs[1];
}

TEST(OnlyChanged, AnOutputWithoutRecordOrOfAnotherSourceIsRemade) {
  Library lib;
  ExtractOptions options;
  options.only_changed = true;
  run_task(lib.in, lib.out, options);
  // By id: the folders as they always were, each with its record.
  for (const char* id : {"111", "222", "333"})
    EXPECT_TRUE(read_output_record(lib.out + native("/") + id)) << id;
  ASSERT_TRUE(remove_output_record(lib.out + native("/111")));
  write_file(lib.out + native("/111/marker"), "goes");
  const Json again = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(again), (Map{{"111", "copied"}, {"222", "skipped"}, {"333", "skipped"}}));
  EXPECT_FALSE(fs::exists(fs_path(lib.out + native("/111/marker"))));
}

TEST(OnlyChanged, AFailedRemakeLeavesNoRecordThatPassesForCurrent) {
  Library lib;
  ExtractOptions options;
  options.only_changed = true;
  run_task(lib.in, lib.out, options);
  ASSERT_TRUE(read_output_record(lib.out + native("/333")));
  // The scene changes and its unpacking fails part-way: its old record is gone.
  write_file(lib.in + native("/333/fake-repkg.json"),
             Json{{"record", lib.record}, {"exit", 1}}.dump());
  const Json failed = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(failed)["333"], "failed");
  EXPECT_FALSE(read_output_record(lib.out + native("/333")));
  // The files it left are older than the next run's, on a system that keeps whole seconds too.
  for (const auto& e : fs::recursive_directory_iterator(fs_path(lib.out + native("/333"))))
    if (e.is_regular_file())
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(10));
  // Once the unpacker works again, the next run makes it whole, with a record.
  write_file(lib.in + native("/333/fake-repkg.json"), Json{{"record", lib.record}}.dump());
  const Json again = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(again)["333"], "extracted");
  EXPECT_TRUE(read_output_record(lib.out + native("/333")));
  EXPECT_EQ(tool_runs(lib.record).size(), 3u);
}

TEST(OnlyChanged, OffKeepsTodaysBehaviour) {
  Library lib;
  const Json first = run_task(lib.in, lib.out, {});
  EXPECT_EQ(folders(first), (Map{{"111", "111"}, {"222", "222"}, {"333", "333"}}));
  write_file(lib.out + native("/111/marker"), "kept");
  const Json second = run_task(lib.in, lib.out, {});
  EXPECT_EQ(count_lines(second, "  未变化，跳过"), 0);
  EXPECT_EQ(count_lines(second, "  目标目录已存在，跳过"), 2);
  EXPECT_EQ(outcomes(second)["111"], "skipped");
  EXPECT_TRUE(fs::exists(fs_path(lib.out + native("/111/marker"))));
  EXPECT_EQ(tool_runs(lib.record).size(), 2u) << "the scene is unpacked again, as always";
  for (const char* id : {"111", "222", "333"})
    EXPECT_FALSE(read_output_record(lib.out + native("/") + id)) << "no record file by default";
  for (const auto& e : second["logs"])
    EXPECT_EQ(e["message"].get<std::string>().find("输出文件夹命名"), std::string::npos);
}

TEST(OutputNamesRun, ClashingTitlesGetTheirIds) {
  TempDir dir;
  make_video(dir / "in/1", "Straße", "1");
  make_video(dir / "in/2", "STRASSE", "2");
  make_video(dir / "in/3", "CON", "3");
  make_video(dir / "in/4", "...", "4");
  ExtractOptions options;
  options.output_names = OutputNames::Title;
  const Json report = run_task(dir / "in", dir / "out", options);
  const Map expected = {{"1", "Straße (1)"}, {"2", "STRASSE (2)"}, {"3", "_CON"}, {"4", "4"}};
  EXPECT_EQ(folders(report), expected);
  for (const auto& [id, d] : expected)
    EXPECT_TRUE(fs::is_directory(fs_path(dir / ("out/" + d)))) << d;
}

// The real projects of the shared fixtures, extracted with titles as names (read in place).
// A failed scene leaves its empty output folder; the next run by title takes that folder again
// instead of a new name beside it on every run.
TEST(OutputNamesRun, AFailedSceneLeavesNoNewNameForTheNextRun) {
  Library lib;
  const std::string scene = lib.in + native("/333");
  write_file(scene + native("/fake-repkg.json"),
             Json{{"exit", 1}, {"write_files", false}, {"stderr", "broken"}}.dump());
  ExtractOptions options;
  options.output_names = OutputNames::Title;
  EXPECT_EQ(outcomes(run_task(lib.in, lib.out, options))["333"], "failed");
  EXPECT_TRUE(fs::is_empty(fs_path(lib.out + native("/星空_ 夜_"))));

  write_file(scene + native("/fake-repkg.json"), Json{{"record", lib.record}}.dump());
  const Json again = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(again)["333"], "extracted");
  EXPECT_EQ(folders(again)["333"], "星空_ 夜_");
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(fs_path(lib.out)))
    made.push_back(utf8_path(e.path().filename()));
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Sea", "Sky", "星空_ 夜_"}));
}

TEST(OutputNamesRun, RealProjectsWithTitlesAsNames) {
  const std::string real = "/work/shared/fixtures-real/projects";
  std::error_code ec;
  if (!fs::is_directory(fs_path(real), ec)) GTEST_SKIP() << real << " is absent";
  TempDir out;
  ExtractOptions options;
  options.output_names = OutputNames::Title;
  options.only_changed = true;
  const Json report = run_task(real, out.path(), options);
  ASSERT_GT(report["items"].size(), 20u);
  for (const auto& item : report["items"]) {
    // Some real video projects come without their video file: copied, with a warning.
    const std::string outcome = item["outcome"];
    if (item["type"] == "scene")
      EXPECT_EQ(outcome, "extracted") << item.dump();
    else
      EXPECT_TRUE(outcome == "copied" || outcome == "copied_with_warning") << item.dump();
    EXPECT_TRUE(read_output_record(item["output_dir"])) << item["output_dir"];
  }
  const Json again = run_task(real, out.path(), options);
  for (const auto& item : again["items"]) EXPECT_EQ(item["outcome"], "skipped") << item.dump();
}

}  // namespace
}  // namespace tarnwick::testing
