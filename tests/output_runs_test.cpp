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
// Makes the files a run left under `dir` older than the next run's, on a system that keeps
// whole seconds too.
void age_files(const std::string& dir) {
  for (const auto& e : fs::recursive_directory_iterator(fs_path(dir)))
    if (e.is_regular_file())
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(10));
}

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
  const auto left = read_output_record(lib.out + native("/333"));
  EXPECT_FALSE(left &&
               record_is_current(*left, source_state(lib.in + native("/333")), options.to_json()));
  age_files(lib.out + native("/333"));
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
  // Nothing of the tool's; only the record that names the project.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fs_path(lib.out + native("/星空_ 夜_"))))
    left.push_back(utf8_path(e.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{OUTPUT_RECORD_NAME});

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

// Runs by title one after another, each with what the unpacker does in it: the scene keeps one
// folder whatever happened before (a run that merged into its output without overwrite, an
// unpacking cut short after it wrote files, as a stop or a kill leaves it).
TEST(OutputNamesRun, EveryRunFindsTheSceneFolderAgain) {
  const Json works = Json::object();
  const Json breaks = {{"exit", 1}, {"stderr", "cut short"}};  // files written, then failed
  const struct {
    const char* what;
    std::vector<Json> runs;
    bool overwrite;
    bool empty_folder_there = false;  // as a failure of an older version left it
  } cases[] = {
      {"the same run three times", {works, works, works}, false},
      {"a run cut short, then two that work", {breaks, works, works}, false},
      {"a working run, one cut short, one that works", {works, breaks, works}, false},
      {"with overwrite: one cut short between two that work", {works, breaks, works}, true},
      {"an empty folder there, a run cut short, one that works", {breaks, works}, false, true},
  };
  for (const auto& c : cases) {
    Library lib;
    if (c.empty_folder_there) make_dirs(lib.out + native("/星空_ 夜_"));
    ExtractOptions options;
    options.output_names = OutputNames::Title;
    options.overwrite = c.overwrite;
    Json last;
    for (const Json& behaviour : c.runs) {
      write_file(lib.in + native("/333/fake-repkg.json"), behaviour.dump());
      last = run_task(lib.in, lib.out, options);
      EXPECT_EQ(folders(last)["333"], "星空_ 夜_") << c.what;
    }
    EXPECT_NE(outcomes(last)["333"], "failed") << c.what;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(fs_path(lib.out)))
      made.push_back(utf8_path(e.path().filename()));
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"Sea", "Sky", "星空_ 夜_"})) << c.what;
  }
}

// A replace by title cut short between its two renames leaves the old folder aside, with its
// record (or, where the old folder could not be removed, beside the new one): the next run uses
// the title folder, never the folder aside, and puts the old one back or removes it.
TEST(OutputNamesRun, AnOldFolderLeftAsideIsNeverTheOutput) {
  for (const bool new_one_stands : {false, true}) {
    Library lib;
    ExtractOptions options;
    options.output_names = OutputNames::Title;
    run_task(lib.in, lib.out, options);
    const std::string sky = lib.out + native("/Sky");
    const std::string aside = lib.out + native("/.tarnwick-old-Sky-12345");
    if (new_one_stands)
      fs::copy(fs_path(sky), fs_path(aside), fs::copy_options::recursive);
    else
      fs::rename(fs_path(sky), fs_path(aside));
    const Json again = run_task(lib.in, lib.out, options);
    EXPECT_EQ(folders(again)["111"], "Sky") << new_one_stands;
    EXPECT_EQ(read_file(sky + native("/v.mp4")), "MP4 of Sky") << new_one_stands;
    EXPECT_FALSE(fs::exists(fs_path(aside))) << new_one_stands;
  }
}

// With only the changed projects made again, an output cut short is made again by the next
// run, never passed over as current.
TEST(OnlyChanged, AnOutputCutShortIsNeverCurrent) {
  Library lib;
  ExtractOptions options;
  options.output_names = OutputNames::Title;
  options.only_changed = true;
  write_file(lib.in + native("/333/fake-repkg.json"),
             Json{{"record", lib.record}, {"exit", 1}}.dump());
  EXPECT_EQ(outcomes(run_task(lib.in, lib.out, options))["333"], "failed");
  age_files(lib.out + native("/星空_ 夜_"));
  write_file(lib.in + native("/333/fake-repkg.json"), Json{{"record", lib.record}}.dump());
  const Json again = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(again)["333"], "extracted");
  EXPECT_EQ(folders(again)["333"], "星空_ 夜_");
  const Json third = run_task(lib.in, lib.out, options);
  EXPECT_EQ(outcomes(third)["333"], "skipped");
  EXPECT_EQ(tool_runs(lib.record).size(), 2u);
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
