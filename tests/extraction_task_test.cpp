// The extraction task: its log, item processing with the stand-in RePKG, and the run.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

#include <regex>
#include <sstream>

#include "backend/extraction_task.h"
#include "backend/folder_copy.h"
#include "backend/scene_cost.h"
#include "base/paths.h"
#include "platform/process.h"
#include "tests/support/project_steps.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"
#include "tests/support/task_logs.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string FAKE = FAKE_REPKG_PATH;

// "level|message" or "level|message|detail", timings replaced by T, for whole-list comparisons.
std::vector<std::string> rows(const LogList& logs) {
  // The pattern needs two decimals before 秒 and keeps the optional space through the capture: "耗时:
  // 1.00秒" becomes "耗时: T秒" and "1.23 秒" becomes "T 秒". A time limit such as "超过0.2秒" has one
  // decimal, so it stays as written and a test can still compare it.
  static const std::regex timing("[0-9]+\\.[0-9]{2}( ?秒)");
  std::vector<std::string> out;
  for (const auto& e : logs) {
    // An empty detail adds no trailing bar, so a blank info line of the log reads "info|" in the
    // expected lists.
    std::string row = e->level + "|" + e->message + (e->detail.empty() ? "" : "|" + e->detail);
    out.push_back(std::regex_replace(row, timing, "T$1"));
  }
  return out;
}

// The five values fill the leading members in the order of the JSON names: convertTex,
// copyProject, overwrite, recursive, copyPreview. The members after them keep their defaults, so
// even all_options(true) leaves onlyChanged off and outputNames at "id".
ExtractOptions all_options(bool on) { return ExtractOptions{on, on, on, on, on}; }

// Every option off but the recursive scan.
const ExtractOptions ONLY_RECURSIVE{false, false, false, true, false};

std::vector<Json> read_records(const std::string& path) {
  std::vector<Json> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

// ---------------------------------------------------------------- log

TEST(TaskLog, KeepsTheNewest500AndCopiesNeverChange) {
  auto task = ExtractionTask::create("in", "out", FAKE, {});
  for (int i = 1; i <= 500; ++i) task->add_log("info", "line " + std::to_string(i));
  LogList before = task->progress_snapshot().logs;
  ASSERT_EQ(before.size(), 500u);
  task->add_log("debug", "line 501");
  LogList after = task->progress_snapshot().logs;
  ASSERT_EQ(after.size(), 500u);
  EXPECT_EQ(after.front()->message, "line 2");
  EXPECT_EQ(after.back()->message, "line 501");
  // The earlier copy still holds what it held.
  EXPECT_EQ(before.front()->message, "line 1");
  EXPECT_EQ(before.back()->message, "line 500");
  EXPECT_EQ(before.size(), 500u);
}

TEST(TaskLog, EntryMembersAndTimestamp) {
  auto task = ExtractionTask::create("in", "out", FAKE, {});
  task->add_log("info", "");
  task->add_log("success", "  ✓ 处理成功", "耗时: 1.00秒");
  LogList logs = task->progress_snapshot().logs;
  ASSERT_EQ(logs.size(), 2u);
  Json first = logs[0]->to_json();
  // Comparing the dumped text rather than parsed values pins the order of the members too. The
  // timestamp is taken from the entry itself because the test cannot know the clock. A plain
  // add_log gives the key "text" with the message as its parameter.
  EXPECT_EQ(first.dump(), R"({"level":"info","message":"","detail":"","timestamp":")" +
                              logs[0]->timestamp + R"(","key":"text","params":{"text":""}})");
  EXPECT_TRUE(std::regex_match(logs[0]->timestamp, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << logs[0]->timestamp;
  EXPECT_EQ(logs[1]->detail, "耗时: 1.00秒");
}

// ---------------------------------------------------------------- options and sizes

TEST(ExtractOptions, DefaultsAndJsonNamesInOrder) {
  // The whole text is compared, so renaming or reordering a member, or changing a default, fails
  // here.
  EXPECT_EQ(
      ExtractOptions{}.to_json().dump(),
      R"({"convertTex":true,"copyProject":true,"overwrite":false,"recursive":true,"copyPreview":true,)"
      R"("onlyChanged":false,"outputNames":"id"})");
}

TEST(FormatSize, OneDecimalThroughTheUnits) {
  // The unit is chosen before rounding: 1024 * 1024 - 1 bytes is 1023.999 KB, still below the step
  // to MB, and one decimal rounds it up to "1024.0 KB". TB is the last unit, so 2^51 bytes reads
  // "2048.0 TB" instead of moving on. The ULL suffixes keep the larger products from overflowing
  // int.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.0 B"},
      {1023, "1023.0 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1024.0 KB"},
      {1024 * 1024, "1.0 MB"},
      {1024ULL * 1024 * 1024 * 3 / 2, "1.5 GB"},
      {1024ULL * 1024 * 1024 * 1024, "1.0 TB"},
      {1024ULL * 1024 * 1024 * 1024 * 1024 * 2, "2048.0 TB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(format_size(size), text) << size;
}

// The title and workshop id of a record as the task logs them.
TEST(ProjectRecord, JsonValuesAsTextWithEmptyValuesAbsent) {
  // Null, an empty string, the number 0 and an empty array count as absent, just like a missing
  // value. A string comes back without its JSON quotes, while numbers, booleans and filled arrays
  // come back as their JSON text.
  const std::vector<std::pair<std::optional<Json>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json(""), std::nullopt},
      {Json(0), std::nullopt},
      {Json::array(), std::nullopt},
      {Json("名字"), "名字"},
      {Json(123456), "123456"},
      {Json(true), "true"},
      {Json::parse(R"(["a",1])"), R"(["a",1])"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(optional_text(value), text) << (value ? value->dump() : "absent");
}

// ---------------------------------------------------------------- scene extraction

// A scene project folder with a package, a project file and a preview, and a behaviour file.
struct SceneFixture {
  // The folder must be declared first: the members below build their paths from it in declaration
  // order, and it is destroyed after them. The blanks and the non-ASCII name in those paths make
  // each test also check that arguments reach the child process whole.
  TempDir dir;
  std::string project = dir / "in/项目 一";
  std::string out = dir / "out dir";
  std::string record = dir / "record.txt";
  ProjectRecord pkg = scene_record(project, "scene.pkg");

  explicit SceneFixture(Json behaviour = Json::object()) {
    write_file(project + native("/scene.pkg"), "PKGV0001");
    write_file(project + native("/project.json"), R"({"type": "scene"})");
    write_file(project + native("/preview.jpg"), "JPEGDATA");
    behaviour["record"] = record;
    write_file(project + native("/fake-repkg.json"), behaviour.dump());
  }
  ProjectSteps task(ExtractOptions options) const { return ProjectSteps(out, FAKE, options); }
};

// Checks the exact arguments the child received against the command the log shows, for both ends
// of the option range. The preview row appears in the first case alone, which shows that
// extract_scene itself goes on to the preview step once the tool has ended well.
TEST(ExtractScene, ArgumentListAndLogWithEveryOptionOnAndOff) {
  struct Case {
    bool on;
    std::vector<std::string> flags;
    Rows output_rows;
  };
  const std::vector<Case> cases = {
      {true,
       {"-t", "-c", "--overwrite"},
       {"debug|    Extracting scene.json", "debug|    Extracting materials/x.png",
        "success|    Extraction complete", "debug|  预览图已存在: preview.jpg"}},
      {false,
       {},
       {"debug|    Extracting scene.json", "debug|    Extracting materials/x.tex",
        "success|    Extraction complete"}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps the record file and the output folder of one case from
    // reaching the next.
    SceneFixture f;
    auto task = f.task(all_options(c.on));
    // The project output folder takes the name of the project's own folder, below the task's
    // output folder.
    const std::string target = f.out + native("/项目 一");
    EXPECT_TRUE(task.extract_scene(f.pkg));

    std::vector<std::string> args = {FAKE, "extract"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    for (const std::string& a : {std::string("-o"), target, f.pkg.path}) args.push_back(a);
    auto records = read_records(f.record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], Json(args));

    std::string command;
    // The logged command is the arguments joined with single blanks and no quoting, even though
    // the paths here contain blanks. It is meant for reading, and the record above is what proves
    // where one argument ends.
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    Rows expected = {"debug|  执行: " + command, "debug|  输出到: " + target};
    expected.insert(expected.end(), c.output_rows.begin(), c.output_rows.end());
    EXPECT_EQ(rows(task.lines), expected);
    EXPECT_TRUE(fs::exists(fs_path(target + native("/scene.json"))));
  }
}

TEST(ExtractScene, StandardOutputLinesAreSortedByTheirWords) {
  // Covers the order of the word checks. "Writing complete" is debug, so extracting and writing
  // are tested before complete and success. Matching ignores case and looks inside words:
  // "unsuccessful retry" counts as success and "extractingly" as debug. A lone carriage return
  // ends a line as well, blank lines and "other line" leave no row, and standard error is not
  // logged when the tool succeeds.
  SceneFixture f({{"stdout",
                   "  Extracting a.tex  \r\nWRITING b\nSuccess!\nall complete\nWriting complete\n"
                   "other line\n\n \t \nunsuccessful retry\rextractingly\n"},
                  {"stderr", "ignored on success"}});
  auto task = f.task(all_options(false));
  EXPECT_TRUE(task.extract_scene(f.pkg));
  Rows got = rows(task.lines);
  got.erase(got.begin(), got.begin() + 2);  // 执行 and 输出到
  EXPECT_EQ(got, (Rows{"debug|    Extracting a.tex", "debug|    WRITING b", "success|    Success!",
                       "success|    all complete", "debug|    Writing complete",
                       "success|    unsuccessful retry", "debug|    extractingly"}));
}

TEST(ExtractScene, FailureLogsEachStandardErrorLine) {
  struct Case {
    Json behaviour;
    Rows error_rows;
  };
  // A nonzero exit decides the outcome: the first two cases print "complete" on standard output,
  // yet no success row appears. Error lines are trimmed and blank ones dropped, so the first case
  // gives two rows from four lines, and an empty standard error gives none.
  const std::vector<Case> cases = {
      {{{"exit", 2}, {"stderr", "  first error \r\n\r\n second\n   \n"}, {"stdout", "complete"}},
       {"error|    错误: first error", "error|    错误: second"}},
      {{{"exit", 1}, {"stderr", ""}, {"stdout", "Extraction complete"}}, {}},
#ifdef _WIN32
      // The tool writes in the ANSI code page: 936 (GBK) on a Chinese system, else 1252.
      GetACP() == 936
          ? Case{{{"exit", 1}, {"stderr_hex", "b0fc20cbf0bbb5"}}, {"error|    错误: 包 损坏"}}
          : Case{{{"exit", 1}, {"stderr_hex", "5061636b61676520636166e920ab6c6f7374bb"}},
                 {"error|    错误: Package café «lost»"}},
#else
      {{{"exit", 1}, {"stderr", "包 损坏"}}, {"error|    错误: 包 损坏"}},
#endif
  };
  for (const auto& c : cases) {
    Json behaviour = c.behaviour;
    behaviour["write_files"] = false;
    SceneFixture f(behaviour);
    auto task = f.task(all_options(true));
    EXPECT_FALSE(task.extract_scene(f.pkg)) << c.behaviour;
    Rows got = rows(task.lines);
    // Drops the two opening rows, the command and the target folder, which come before the tool's
    // outcome is known.
    got.erase(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, c.error_rows) << c.behaviour;
    // The project output folder stays, even empty.
    EXPECT_TRUE(fs::is_directory(fs_path(f.out + native("/项目 一"))));
  }
}

TEST(ExtractScene, TimeLimitMissingProgramAndUndecodableOutput) {
  {
    // The child would sleep for 20 seconds against a limit of 200 ms, so a limit that did not work
    // would show as another last row. The message gives the limit in seconds with one decimal,
    // hence 0.2.
    SceneFixture f(Json{{"sleep_ms", 20000}});
    auto task = f.task(all_options(true));
    task.settings.repkg_timeout = 200ms;
    EXPECT_FALSE(task.extract_scene(f.pkg));
    EXPECT_EQ(rows(task.lines).back(), "error|  处理超时（超过0.2秒）");
  }
  {
    SceneFixture f;
    const std::string missing = f.dir / "no such/RePKG.exe";
    ProjectSteps task(f.out, missing);
    EXPECT_FALSE(task.extract_scene(f.pkg));
    EXPECT_EQ(rows(task.lines).back(), "error|  RePKG 未找到: " + missing);
  }
#ifndef _WIN32  // every byte is a character in Windows' single-byte ANSI code pages
  {
    // Bytes that are not valid in the expected character set fail the project with a message
    // naming that set. They are not replaced or passed on to the log half decoded.
    SceneFixture f({{"stdout_hex", "457874726163746696ff0a"}, {"write_files", false}});
    auto task = f.task(all_options(true));
    EXPECT_FALSE(task.extract_scene(f.pkg));
    EXPECT_EQ(rows(task.lines).back(),
              "error|  处理异常: RePKG 的输出无法按 " + child_output_charset() + " 解码");
  }
#endif
  {
    SceneFixture f;
    // A file occupies the path of the output folder, so the project folder below it cannot be
    // made. That happens before the command is logged, which is why a single row is expected. The
    // reason comes from the system and differs between platforms, so the start of the message is
    // all that is compared.
    write_file(f.dir / "blocker", "a file where the output folder should be");
    ProjectSteps task(f.dir / "blocker", FAKE);
    EXPECT_FALSE(task.extract_scene(f.pkg));
    Rows got = rows(task.lines);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("error|  处理异常: ", 0), 0u) << got[0];
  }
}

TEST(ExtractScene, FloodedOutputIsCutAndSaidSo) {
  // 17LL << 20 is 17 MiB, one more than the 16 MiB that are kept. Cutting the output does not fail
  // the project: the lines read before the cut are still logged and the warning follows them. The
  // flood itself yields no rows, so four remain.
  SceneFixture f({{"stdout", "Extracting first\n"}, {"flood_stdout", 17LL << 20}});
  auto task = f.task(all_options(false));
  EXPECT_TRUE(task.extract_scene(f.pkg));
  Rows got = rows(task.lines);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "debug|    Extracting first");
  EXPECT_EQ(got[3], "warning|    （输出超过 16 MiB，其余部分已舍弃）");
}

// ---------------------------------------------------------------- preview

TEST(FindPreviewImage, CandidatesInOrder) {
  struct Case {
    std::vector<std::string> files;  // in the package's folder
    std::optional<std::string> preview_path;
    std::optional<std::string> found;
  };
  // The recorded preview path wins when the file exists and is passed over when it does not, as
  // with missing.png. Then come the fixed names: preview.jpg before preview.gif, scene.tiff before
  // thumb.png, and thumbnail.webp before both cover.bmp and icon.png. A picture with another name,
  // such as other.jpg, is not taken at all.
  const std::vector<Case> cases = {
      {{"custom.webp", "preview.png"}, "custom.webp", "custom.webp"},
      {{"preview.gif", "preview.jpg"}, "missing.png", "preview.jpg"},
      {{"scene.tiff", "thumb.png"}, std::nullopt, "scene.tiff"},
      {{"icon.png", "cover.bmp", "thumbnail.webp"}, std::nullopt, "thumbnail.webp"},
      {{"icon.webp"}, std::nullopt, "icon.webp"},
#ifdef _WIN32
      // The file system ignores letter case; the name found is the one built.
      {{"Preview.PNG", "other.jpg"}, std::nullopt, "preview.png"},
#else
      {{"Preview.PNG", "other.jpg"}, std::nullopt, std::nullopt},
#endif
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = dir / "p";
    for (const auto& name : c.files) write_file(project + native("/") + name, "img");
    make_dirs(project + native("/preview.bmp"));  // a folder never counts
    ProjectRecord pkg = scene_record(project, "scene.pkg");
    // The path is set whether or not the file exists, because a scan's record may name a file that
    // is gone and the search has to fall back.
    if (c.preview_path) pkg.preview_path = project + native("/") + *c.preview_path;
    ProjectSteps task(dir / "out", FAKE);
    auto found = task.find_preview_image(pkg);
    if (c.found)
      EXPECT_EQ(found, project + native("/") + *c.found) << c.files[0];
    else
      EXPECT_EQ(found, std::nullopt) << c.files[0];
  }
}

TEST(FindPreviewImage, SceneWithoutPackageLooksInsideItsFolder) {
  TempDir dir;
  write_file(dir / "in/p/preview.png", "img");
  write_file(dir / "in/preview.png", "a neighbour's");
  // Taking the parent of the record's path, which is right for a package file, would lead to "in"
  // here and pick up the neighbour's picture. The flags are then switched to scene by hand to get
  // a scene record whose path is a folder.
  ProjectRecord pkg = video_record(dir / "in/p");  // path is the folder itself
  pkg.type = "scene";
  pkg.is_video = false;
  pkg.is_scene = true;
  ProjectSteps task(dir / "out", FAKE);
  EXPECT_EQ(task.find_preview_image(pkg), dir / "in/p/preview.png");
}

TEST(CopyAdditionalPreview, JpegSizeRuleAndOtherKinds) {
  struct Case {
    std::string preview;  // name and content in the project folder
    std::string content;
    std::optional<std::string> existing;  // already in the output folder
    bool overwrite;
    std::string log;
    std::string result_content;
  };
  // For jpg and jpeg an existing file of equal size counts as the same picture: AAAA and BBBB are
  // both 4 bytes, so BBBB stays even with overwrite on. With 4 against 6 bytes the overwrite
  // option decides. The gif and png cases are copied over the existing file although overwrite is
  // off.
  const std::vector<Case> cases = {
      {"preview.jpg", "AAAA", "BBBB", true, "debug|  预览图已存在: preview.jpg", "BBBB"},
      {"preview.jpg", "AAAA", "BBBBBB", false, "debug|  预览图已存在（不同），跳过覆盖", "BBBBBB"},
      {"preview.jpeg", "AAAA", "BBBBBB", true, "info|  📷 已拷贝预览图: preview.jpeg", "AAAA"},
      {"preview.gif", "GIF", "GIF", false, "info|  📷 已拷贝预览图: preview.gif", "GIF"},
      {"preview.PNG", "PNG", "old", false, "info|  📷 已拷贝预览图: preview.PNG", "PNG"},
      {"preview.jpg", "AAAA", std::nullopt, false, "info|  📷 已拷贝预览图: preview.jpg", "AAAA"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = dir / "in/p";
    const std::string out = dir / "out/p";
    write_file(project + native("/") + c.preview, c.content);
    make_dirs(out);
    if (c.existing) write_file(out + native("/") + c.preview, *c.existing);
    ProjectRecord pkg = scene_record(project, "scene.pkg");
    pkg.preview_path = project + native("/") + c.preview;
    ExtractOptions options;
    options.overwrite = c.overwrite;
    ProjectSteps task(dir / "out", FAKE, options);
    // The step reports success for a skipped copy as well, because the output folder then holds a
    // preview either way.
    EXPECT_TRUE(task.copy_additional_preview(pkg, out)) << c.log;
    EXPECT_EQ(rows(task.lines), Rows{c.log});
    EXPECT_EQ(read_file(out + native("/") + c.preview), c.result_content) << c.log;
  }
}

TEST(CopyAdditionalPreview, NoPreviewAndNoOutputFolder) {
  TempDir dir;
  ProjectRecord pkg = scene_record(dir / "in/p", "scene.pkg");
  make_dirs(dir / "in/p");
  ProjectSteps task(dir / "out", FAKE);
  // Both the preview and the output folder are missing at this point, and just the missing preview
  // is logged, so the search comes first. The second call finds scene.png and then stops at the
  // missing folder, which this step does not create.
  EXPECT_FALSE(task.copy_additional_preview(pkg, dir / "out/p"));
  write_file(dir / "in/p/scene.png", "img");
  EXPECT_FALSE(task.copy_additional_preview(pkg, dir / "out/p"));
  EXPECT_EQ(rows(task.lines),
            (Rows{"debug|  未找到预览图像", "warning|  找不到项目输出目录: " + dir / "out/p"}));
}

// A preview that cannot be copied is a warning naming both ends, and the output stays as it was.
TEST(CopyAdditionalPreview, ACopyThatFailsIsAWarningWithItsPlace) {
  SKIP_ON_WINDOWS("a file renamed over a folder is refused as access denied there, a known cause");
  TempDir dir;
  const std::string project = dir / "in/p";
  const std::string out = dir / "out/p";
  write_file(project + native("/preview.png"), "PNG");
  write_file(out + native("/preview.png/mine.txt"), "mine");  // a folder where the file would go
  ProjectRecord pkg = scene_record(project, "scene.pkg");
  pkg.preview_path = project + native("/preview.png");
  ProjectSteps task(dir / "out", FAKE);
  EXPECT_FALSE(task.copy_additional_preview(pkg, out));
  const Rows got = rows(task.lines);
  ASSERT_EQ(got.size(), 1u);
  // The text after this start is the system's own reason and is left out of the comparison.
  const std::string start = "warning|  拷贝预览图失败: " + *pkg.preview_path + " -> " + out +
                            native("/preview.png") + ": ";
  EXPECT_EQ(got[0].rfind(start, 0), 0u) << got[0];
  EXPECT_EQ(read_file(out + native("/preview.png/mine.txt")), "mine");
}

// ---------------------------------------------------------------- folder copy

// A video project of 3 files and a subfolder of 2.
std::string make_video_project(const TempDir& dir, const std::string& rel) {
  // The tests below rely on this exact content: five files and one subfolder make the 6 entries
  // that a copy reports, and the file sizes add up to the 42 bytes that a scan reports.
  const std::string project = dir / rel;
  write_file(project + native("/project.json"), R"({"type": "video", "file": "v.mp4"})");
  write_file(project + native("/v.mp4"), "MP4");
  write_file(project + native("/preview.gif"), "GIF");
  write_file(project + native("/sub/a.txt"), "a");
  write_file(project + native("/sub/b.txt"), "b");
  return project;
}

// The scan's record of such a project, its video file found.
ProjectRecord video_project_record(const std::string& project) {
  ProjectRecord pkg = video_record(project);
  pkg.video_file = project + native("/v.mp4");
  return pkg;
}

// The logged number counts entries, not files alone: project.json, v.mp4, preview.gif, sub,
// sub/a.txt and sub/b.txt make 6.
TEST(CopyProject, CopiesAndCountsEntries) {
  TempDir dir;
  const std::string project = make_video_project(dir, "in/视频 1");
  ProjectRecord pkg = video_project_record(project);
  ProjectSteps task(dir / "out", FAKE);
  EXPECT_TRUE(task.copy_project(pkg));
  EXPECT_EQ(rows(task.lines),
            (Rows{"debug|  复制目录: " + project, "debug|  输出到: " + dir / "out/视频 1",
                  "info|  📁 已复制 6 个文件"}));
  EXPECT_EQ(read_file(dir / "out/视频 1/sub/b.txt"), "b");
}

TEST(CopyProject, ExistingTargetIsSkippedOrReplaced) {
  // Without overwrite an existing target counts as success and nothing is merged into it, so v.mp4
  // is still missing afterwards. With overwrite the folder is replaced as a whole, so old.txt is
  // gone rather than mixed in with the new files.
  for (bool overwrite : {false, true}) {
    TempDir dir;
    const std::string project = make_video_project(dir, "in/v");
    write_file(dir / "out/v/old.txt", "old");
    ProjectRecord pkg = video_project_record(project);
    ExtractOptions options;
    options.overwrite = overwrite;
    ProjectSteps task(dir / "out", FAKE, options);
    EXPECT_TRUE(task.copy_project(pkg));
    if (!overwrite) {
      EXPECT_EQ(rows(task.lines), Rows{"warning|  目标目录已存在，跳过"});
      EXPECT_TRUE(fs::exists(fs_path(dir / "out/v/old.txt")));
      EXPECT_FALSE(fs::exists(fs_path(dir / "out/v/v.mp4")));
    } else {
      EXPECT_EQ(rows(task.lines),
                (Rows{"debug|  目标目录已存在，将覆盖", "debug|  复制目录: " + project,
                      "debug|  输出到: " + dir / "out/v", "info|  📁 已复制 6 个文件"}));
      EXPECT_FALSE(fs::exists(fs_path(dir / "out/v/old.txt")));
      EXPECT_EQ(read_file(dir / "out/v/v.mp4"), "MP4");
    }
  }
}

TEST(CopyProject, FailuresAreLoggedAsCopyFailed) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  struct Case {
    std::string name;
    // Runs after the project has been made and before the copy, so it can damage either side. It
    // receives the project path because that depends on the temporary folder.
    std::function<void(const TempDir&, const std::string& project)> prepare;
    std::string message_start;
  };
  // One entry that cannot be copied fails the whole project: the dangling link is enough, although
  // the other six entries could be copied. A file in the target's place is refused even with
  // overwrite on, since replacing applies to folders.
  const std::vector<Case> cases = {
      {"file in the way",
       [](const TempDir& d, const std::string&) { write_file(d / "out/v", "a file"); },
       "  复制失败: 目标不是文件夹: "},
      {"broken entry",
       [](const TempDir& d, const std::string& project) {
         fs::create_symlink(fs_path(d / "gone"), fs_path(project + native("/dangling")));
       },
       "  复制失败: 1 项复制失败: "},
      // The copy cannot begin: the failure names the folder it could not open.
      {"source gone",
       [](const TempDir&, const std::string& project) { fs::remove_all(fs_path(project)); },
       "  复制失败: {project}: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = make_video_project(dir, "in/v");
    c.prepare(dir, project);
    ProjectRecord pkg = video_project_record(project);
    ExtractOptions options;
    options.overwrite = true;
    ProjectSteps task(dir / "out", FAKE, options);
    EXPECT_FALSE(task.copy_project(pkg)) << c.name;
    const auto logs = task.lines;
    EXPECT_EQ(logs.back()->level, "error") << c.name;
    std::string start = c.message_start;
    // The table is built before the temporary folder exists, so it carries a placeholder for the
    // project path. The 9 is the length of "{project}".
    if (const auto at = start.find("{project}"); at != std::string::npos)
      start.replace(at, 9, project);
    EXPECT_EQ(logs.back()->message.rfind(start, 0), 0u) << logs.back()->message;
    // Nothing half-made stays aside.
    std::error_code ec;
    // The error code overload turns a missing output folder into an empty loop. Without it the
    // iterator would throw if a case failed before the folder was made.
    for (const auto& e : fs::directory_iterator(fs_path(dir / "out"), ec))
      EXPECT_FALSE(is_aside_name(utf8_path(e.path().filename()))) << c.name;
  }
}

TEST(CopyProject, NeverDeletesOrWritesIntoItsOwnSource) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  struct Case {
    std::string project_rel;  // the project folder below the temp folder
    std::string output_rel;   // the output folder
    std::string reason_start;
  };
  // The target is the output folder plus the last part of the project path. Project in/v with
  // output in gives in/v, the project itself; with output in/v it gives in/v/v, inside the
  // project; project in/v/v with output in gives in/v, its parent. Replacing or filling any of
  // these three would damage the source.
  const std::vector<Case> cases = {
      {"in/v", "in", "项目输出目录就是项目目录本身: "},
      {"in/v", "in/v", "项目输出目录位于项目目录之内: "},
      {"in/v/v", "in", "项目输出目录包含项目目录: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = make_video_project(dir, c.project_rel);
    // A link to the input folder counts as that folder.
    fs::create_directory_symlink(fs_path(dir / "in"), fs_path(dir / "in-link"));
    // The second output reaches the same place through the link: substr(2) cuts the leading "in",
    // so "in/v" becomes "in-link/v". A check that compared the path texts alone would miss it.
    for (const std::string& output :
         {dir / c.output_rel, dir / ("in-link" + c.output_rel.substr(2))}) {
      ProjectRecord pkg = video_project_record(project);
      ExtractOptions options;
      // Overwrite is on because that is when an existing target is removed, which here would be
      // the source.
      options.overwrite = true;
      ProjectSteps task(output, FAKE, options);
      EXPECT_FALSE(task.copy_project(pkg)) << output;
      Rows got = rows(task.lines);
      // A single row means the refusal comes before the lines that announce a copy or an
      // overwrite. The reads below then confirm that the source files still hold their content.
      ASSERT_EQ(got.size(), 1u) << output;
      EXPECT_EQ(got[0].rfind("error|  复制失败: " + c.reason_start, 0), 0u) << got[0];
      EXPECT_EQ(read_file(project + native("/v.mp4")), "MP4");
      EXPECT_EQ(read_file(project + native("/sub/b.txt")), "b");
    }
  }
}

// ---------------------------------------------------------------- the run

TEST(Run, EarlyEnds) {
  TempDir dir;
  make_dirs(dir / "empty");
  make_video_project(dir, "in/v");
  const std::string all = "convertTex, copyProject, overwrite, recursive, copyPreview";
  struct Case {
    std::string name;
    std::string input;
    std::string repkg;
    ExtractOptions options;
    // No value stands for the whole scan, while a list limits the run to the given project
    // folders.
    std::optional<std::vector<std::string>> targets;
    Rows tail;
  };
  // The program check comes before the scan, and a folder at the program's path counts as missing.
  // Targets are compared with the scanned paths as exact text: "in/V" differs in letter case and
  // "in/v/" in its trailing separator, so neither selects the project in/v.
  const std::vector<Case> cases = {
      {"missing RePKG",
       dir / "in",
       dir / "nothing.exe",
       all_options(false),
       std::nullopt,
       {"error|RePKG.exe 未找到", "error|  路径: " + dir / "nothing.exe",
        "error|  请确保 RePKG.exe 存在于指定路径"}},
      {"RePKG path is a folder",
       dir / "in",
       dir / "empty",
       all_options(true),
       std::nullopt,
       {"error|RePKG.exe 未找到", "error|  路径: " + dir / "empty",
        "error|  请确保 RePKG.exe 存在于指定路径"}},
      {"no projects",
       dir / "empty",
       FAKE,
       all_options(true),
       std::nullopt,
       {"success|RePKG.exe 已就绪", "info|", "warning|未找到任何项目文件",
        "warning|  请检查输入目录: " + dir / "empty"}},
      {"missing input folder",
       dir / "nowhere",
       FAKE,
       all_options(true),
       std::vector<std::string>{},
       {"success|RePKG.exe 已就绪", "info|", "warning|未找到任何项目文件",
        "warning|  请检查输入目录: " + dir / "nowhere"}},
      {"targets match nothing",
       dir / "in",
       FAKE,
       all_options(true),
       std::vector<std::string>{dir / "in/V", dir / "in/v/"},
       {"success|RePKG.exe 已就绪", "info|", "info|  指定提取: 0 个项目",
        "warning|未找到任何项目文件", "warning|  请检查输入目录: " + dir / "in"}},
  };
  for (const auto& c : cases) {
    auto task = ExtractionTask::create(c.input, dir / "out", c.repkg, c.options, c.targets);
    task->run();
    // Two outcomes are enough because the cases use all_options alone, where the options are on or
    // off together. With none on, the opening prints 无 in place of the names.
    const std::string names = c.options.convert_tex ? all : "无";
    EXPECT_EQ(rows(task->progress_snapshot().logs),
              concat({task_opening(c.input, dir / "out", c.repkg, names), c.tail}))
        << c.name;
    EXPECT_FALSE(task->is_running());
    EXPECT_FALSE(task->is_active());
    EXPECT_EQ(task->progress_snapshot().progress, 0) << c.name;
    EXPECT_FALSE(fs::exists(fs_path(dir / "out"))) << c.name;
  }
}

TEST(Run, StopBeforeTheFirstRecord) {
  TempDir dir;
  make_video_project(dir, "in/v");
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, ONLY_RECURSIVE);
  task->stop();  // before the run: its notice goes with the emptied log, the flag stays
  task->run();
  // The stop flag is read just before a project is taken up, so the scan and the preparation of
  // the output folder still happen, and the statistics and final progress follow the notice. The
  // 42.0 B are 34 bytes of project.json, 3 each for v.mp4 and preview.gif, and 1 each for the two
  // text files.
  EXPECT_EQ(rows(task->progress_snapshot().logs),
            concat({task_opening(dir / "in", dir / "out", FAKE, "recursive"),
                    {"success|RePKG.exe 已就绪",
                     "info|",
                     "info|【扫描结果】",
                     "info|  发现项目: 1 个",
                     "info|  视频类型: 1 个",
                     "info|  总大小: 42.0 B",
                     "info|",
                     "success|输出目录已准备",
                     "info|",
                     "info|╔════════════════════════════════════════════════╗",
                     "info|║               开始处理项目               ║",
                     "info|╚════════════════════════════════════════════════╝",
                     "info|",
                     "warning|任务被用户停止",
                     "info|╔════════════════════════════════════════════════╗",
                     "info|║               任务完成统计               ║",
                     "info|╚════════════════════════════════════════════════╝",
                     "info|",
                     "info|  处理项目: 0 个",
                     "success|  成功: 0 个",
                     "info|  总耗时: T 秒",
                     "info|",
                     "success|提取任务已完成"}}));
  EXPECT_EQ(task->progress_snapshot().progress, 100);
  EXPECT_EQ(task->progress_snapshot().current, "");
  EXPECT_TRUE(fs::is_directory(fs_path(dir / "out")));
  EXPECT_FALSE(fs::exists(fs_path(dir / "out/v")));
  task->stop();  // a finished task still takes the notice
  EXPECT_EQ(task->progress_snapshot().logs.back()->message, "正在停止任务...");
}

TEST(Run, OutputFolderThatCannotBeMadeEndsTheRun) {
  TempDir dir;
  make_video_project(dir, "in/v");
  // A path below a file cannot become a folder on any platform, which makes the failure reliable
  // without touching permissions. The error must be the last line: no statistics follow it.
  write_file(dir / "blocker", "file");
  auto task = ExtractionTask::create(dir / "in", dir / "blocker/out", FAKE, ONLY_RECURSIVE);
  task->run();
  const auto logs = task->progress_snapshot().logs;
  EXPECT_EQ(logs.back()->level, "error");
  EXPECT_EQ(logs.back()->message.rfind("创建输出目录失败: " + dir / "blocker/out: ", 0), 0u)
      << logs.back()->message;
  EXPECT_FALSE(task->is_running());
  EXPECT_FALSE(task->is_active());
}

TEST(Run, ProgressCountsTheEndedProjects) {
  // While record 58 of 100 is under way 57 have ended, which gives 56: the division comes
  // first, in double precision.
  struct Case {
    int position, total, progress;
  };
  // The value is (position - 1) / total * 100, cut to a whole number. For 3 of 3 that is 66.67, so
  // 66. For 58 of 100, 0.57 is stored slightly low and the product falls just under 57, giving 56,
  // whereas multiplying first would give 57. For 29 of 100 the product lands just above 28 and
  // stays 28.
  const std::vector<Case> cases = {{1, 3, 0}, {2, 3, 33},    {3, 3, 66},
                                   {1, 1, 0}, {29, 100, 28}, {58, 100, 56}};
  // Gates and output folders live here, outside the scanned input folder, so they cannot turn up
  // as projects.
  TempDir dir;
  for (const auto& c : cases) {
    // total projects, copied without a child process, except the one at `position`: a scene
    // project whose stand-in RePKG waits until the test has looked.
    TempDir in;
    const std::string gate =
        dir / ("gate-" + std::to_string(c.position) + "-" + std::to_string(c.total));
    for (int i = 1; i <= c.total; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%03d", i);
      write_file(in / name + native("/project.json"), R"({"type": "video", "file": "v.mp4"})");
      write_file(in / name + native("/v.mp4"), "MP4");
    }
    // The run goes in the scan's order, which is the file system's listing order.
    const ProjectRecord held =
        FileScanner(in.path()).scan().value().at(static_cast<size_t>(c.position - 1));
    write_file(held.dir_path + native("/project.json"), R"({"type": "scene"})");
    write_file(held.dir_path + native("/scene.pkg"), "PKG");
    write_file(held.dir_path + native("/fake-repkg.json"), Json{{"wait_for", gate}}.dump());
    clear_scanner_cache();  // the task's own scan reads the changed project anew
    const std::string out =
        dir / ("out-" + std::to_string(c.position) + "-" + std::to_string(c.total));
    auto task = ExtractionTask::create(in.path(), out, FAKE, ONLY_RECURSIVE);
    task->workers = 1;  // the ones before it have ended, the ones after it wait
    std::weak_ptr<ExtractionTask> watch = task;
    task->start();
    const std::string expected_name = "scene.pkg";
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // The held project is the one whose name is scene.pkg, so seeing it as current means that
    // those before it have ended. It cannot end until the gate exists, which makes the progress
    // read below stable.
    while (task->progress_snapshot().current != expected_name &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(task->progress_snapshot().current, expected_name);
    EXPECT_EQ(task->progress_snapshot().progress, c.progress) << c.position << "/" << c.total;
    EXPECT_TRUE(task->is_running());
    // The thread owns the task: it lives on after the last outside owner is gone.
    task.reset();
    EXPECT_FALSE(watch.expired());
    write_file(gate, "go");
    // Expiry of the weak pointer shows that the thread has let go of the task. The wait also keeps
    // the input folder in place until the run is over, since it is deleted at the end of the loop
    // body.
    while (!watch.expired() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(watch.expired());
  }
}

// ---------------------------------------------------------------- projects side by side

// Waits (30 s at most) until `done` holds; false when it never did.
template <typename Done>
bool eventually(Done&& done) {
  // A steady clock keeps the limit right when the system time is changed. The condition is tested
  // before the deadline, so it gets at least one try.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A scene project at `folder` with the package `pkg_name` (content `package`), whose stand-in
// RePKG records its start in began-{tag} and then waits for the file gate-{tag}.
void held_scene(const TempDir& dir, const std::string& folder, const std::string& tag,
                const std::string& pkg_name = "scene.pkg", const std::string& package = "PKG") {
  // The tag is separate from the folder name because some tests put two projects in folders of the
  // same name and must still tell their starts and gates apart.
  write_file(folder + native("/project.json"), R"({"type": "scene"})");
  write_file(folder + native("/") + pkg_name, package);
  write_file(folder + native("/fake-repkg.json"),
             Json{{"record", dir / ("began-" + tag)}, {"wait_for", dir / ("gate-" + tag)}}.dump());
}

bool began(const TempDir& dir, const std::string& tag) {
  return fs::exists(fs_path(dir / ("began-" + tag)));
}

void open_gate(const TempDir& dir, const std::string& tag) {
  // May be called before the tool has started: the file stays, and the tool then passes without
  // waiting.
  write_file(dir / ("gate-" + tag), "go");
}

// A package with the given entries ({name, bytes}), laid out as a scene's package is.
std::string package_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Writes the low byte first, so 4096 becomes 00 10 00 00. The braces build the string from a
  // list of characters, which keeps zero bytes that a C string would end at.
  const auto u32 = [](std::uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
  };
  std::string table = u32(8) + "PKGV0001" + u32(static_cast<std::uint32_t>(entries.size()));
  std::string data;
  for (const auto& [name, bytes] : entries) {
    // An entry's row holds the name length, the name, the offset and the size. The offset counts
    // from the start of the data after the table, which is why data.size() is read before the
    // bytes are appended: after a first entry of 1000 bytes the second one gets offset 1000.
    table += u32(static_cast<std::uint32_t>(name.size())) + name +
             u32(static_cast<std::uint32_t>(data.size())) +
             u32(static_cast<std::uint32_t>(bytes.size()));
    data += bytes;
  }
  return table + data;
}

// The start of a texture whose allocated picture is width x height.
std::string texture_of(std::uint32_t width, std::uint32_t height) {
  const auto u32 = [](std::uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
  };
  // The length 9 takes in the terminating zero of each eight-letter mark. With eight 32-bit
  // numbers the result is 27 + 32 = 59 bytes whatever the dimensions are, so the picture adds to
  // the estimated memory but hardly to the package size.
  return std::string("TEXV0005", 9) + std::string("TEXI0001", 9) + u32(0) + u32(0) + u32(width) +
         u32(height) + u32(width) + u32(height) + u32(0) + std::string("TEXB0003", 9) + u32(1);
}

// The folder line of the block that the heading `heading` opens, or empty.
std::string folder_of_block(const LogList& logs, const std::string& heading) {
  // A blank message ends a block, so the search cannot run on into the next project's folder line.
  // An empty result means that the heading has not been logged yet or that its block names no
  // folder, and the tests use it to show that a block is still missing.
  for (std::size_t i = 0; i < logs.size(); ++i) {
    if (logs[i]->message != heading) continue;
    for (std::size_t j = i + 1; j < logs.size() && !logs[j]->message.empty(); ++j)
      if (logs[j]->message.rfind("  目录: ", 0) == 0) return logs[j]->message;
  }
  return "";
}

TEST(ParallelRun, BlocksInTheOrderTheProjectsEndTheReportInTheOrderOfTheSelection) {
  TempDir dir;
  // The packages get different names so that the current name tells which of the two projects is
  // meant.
  held_scene(dir, dir / "in/a", "a", "a.pkg");
  held_scene(dir, dir / "in/b", "b", "b.pkg");
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, ONLY_RECURSIVE);
  task->workers = 2;
  task->start();
  ASSERT_TRUE(eventually([&] { return began(dir, "a") && began(dir, "b"); }));
  const auto both = task->progress_snapshot();
  EXPECT_EQ(both.progress, 0);
  EXPECT_TRUE(both.current == "a.pkg" || both.current == "b.pkg") << both.current;
  // The scan follows the file system's listing order, which the test cannot predict, so it asks
  // the report which project is first in the selection and names the other one from that.
  const std::string first = task->report()["items"][0]["dir_path"];
  const std::string first_tag = last_component(first), second_tag = first_tag == "a" ? "b" : "a";

  // The second of the selection ends first: its block is number 1, the other stays current.
  open_gate(dir, second_tag);
  ASSERT_TRUE(eventually([&] { return task->progress_snapshot().progress == 50; }));
  const auto one_ended = task->progress_snapshot();
  EXPECT_EQ(one_ended.current, first_tag + ".pkg");
  // The number in a heading follows the order of ending, so the second of the selection gets 1/2.
  // Nothing of the project still under way is in the log yet.
  EXPECT_EQ(folder_of_block(one_ended.logs, "【项目 1/2】"), "  目录: " + second_tag);
  EXPECT_EQ(folder_of_block(one_ended.logs, "【项目 2/2】"), "");
  // Index 0 is the place in the selection, not the block number: the first project is the one
  // still being worked on.
  EXPECT_EQ(task->report()["current_item"], 0);

  open_gate(dir, first_tag);
  ASSERT_TRUE(eventually([&] { return !task->is_active() && !task->is_running(); }));
  const auto done = task->progress_snapshot();
  EXPECT_EQ(folder_of_block(done.logs, "【项目 2/2】"), "  目录: " + first_tag);
  EXPECT_EQ(done.logs.back()->message, "提取任务已完成");
  const Json report = task->report();
  ASSERT_EQ(report["items"].size(), 2u);
  EXPECT_EQ(report["items"][0]["dir_path"], first);
  for (const auto& item : report["items"]) EXPECT_EQ(item["outcome"], "extracted");
  // The lines of each project stand together: its heading, its own lines, its result.
  const Rows got = rows(done.logs);
  for (const std::string heading : {"info|【项目 1/2】", "info|【项目 2/2】"}) {
    // Exactly one command line must stand between a heading and the next result. Lines mixed from
    // two projects would make the count zero or two for one of the blocks.
    auto at = std::find(got.begin(), got.end(), heading);
    ASSERT_NE(at, got.end());
    auto result = std::find(at, got.end(), "success|  ✓ 处理成功|耗时: T秒");
    ASSERT_NE(result, got.end());
    EXPECT_EQ(
        std::count_if(at, result,
                      [](const std::string& r) { return r.find("执行: ") != std::string::npos; }),
        1)
        << heading;
  }
}

TEST(ParallelRun, AStopEndsEveryToolUnderWay) {
  TempDir dir;
  for (const std::string name : {"a", "b"}) {
    write_file(dir / ("in/" + name + "/project.json"), R"({"type": "scene"})");
    write_file(dir / ("in/" + name + "/scene.pkg"), "PKG");
    write_file(dir / ("in/" + name + "/fake-repkg.json"),
               Json{{"hang", true}, {"pid_file", dir / ("pid-" + name)}}.dump());
  }
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, ONLY_RECURSIVE);
  task->workers = 2;
  task->start();
  // Waiting for both process ids makes sure that the stop meets two live tools. An earlier stop
  // could keep one from starting, and the counts below would differ.
  const long a = wait_for_pid_file(dir / "pid-a"), b = wait_for_pid_file(dir / "pid-b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  task->stop();
  EXPECT_TRUE(process_ends(a));
  EXPECT_TRUE(process_ends(b));
  ASSERT_TRUE(eventually([&] { return !task->is_active() && !task->is_running(); }));
  const Json report = task->report();
  EXPECT_EQ(report["state"], "stopped");
  // The run as a whole is "stopped", while a project interrupted midway counts as failed with the
  // stop as its reason. Such projects are still included in the processed count of 2.
  for (const auto& item : report["items"]) {
    EXPECT_EQ(item["outcome"], "failed");
    EXPECT_EQ(item["reason"], "任务被用户停止，处理已中断");
  }
  const Rows got = rows(task->progress_snapshot().logs);
  EXPECT_EQ(std::count(got.begin(), got.end(), "warning|  处理已停止（RePKG 进程已结束）"), 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), "info|  处理项目: 2 个"), 1);
  // Every project had begun: nothing was left for the stop to keep from beginning.
  EXPECT_EQ(std::count(got.begin(), got.end(), "warning|任务被用户停止"), 0);
}

// Two projects that share a project output folder, and a third with a folder of its own: the
// third begins beside the first, the second waits for the first to end.
TEST(ParallelRun, ProjectsSharingAnOutputFolderRunOneAfterAnother) {
  // The same folder name, and names that a case-blind, normalising file system takes for one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p", "p"}, {"Straße", "STRASSE"}, {"caf\u00e9", "cafe\u0301"}};
  // The pair sits below the separate folders x and y, so the input can be created even where the
  // file system takes both names for one. The second pair differs by case folding, where ß equals
  // SS, and the third by a composed against a decomposed é.
  for (const auto& [x_name, y_name] : cases) {
    TempDir dir;
    held_scene(dir, dir / ("in/x/" + x_name), "x");
    held_scene(dir, dir / ("in/y/" + y_name), "y");
    held_scene(dir, dir / "in/z/q", "z");
    // The later of the two is the costlier, which would otherwise be taken up first.
    std::string later, scanned_first;
    const auto records = FileScanner(dir / "in").scan().value();
    // The loop leaves `later` at the last scanned project of the pair and `scanned_first` at x or
    // y, the parent folder's name, for the first. The project q is passed over because it shares
    // no output folder.
    for (const auto& record : records) {
      if (record.dir_name == "q") continue;
      later = record.path;
      if (scanned_first.empty()) scanned_first = last_component(parent_path(record.dir_path));
    }
    // With conversion on, a 4096 x 4096 texture adds 2 * 4 * 4096 * 4096 = 134217728 bytes to the
    // estimate, far above the other one's three-byte package. Order by cost alone would therefore
    // start the wrong project first.
    write_file(later, package_of({{"big.tex", texture_of(4096, 4096)}}));
    auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE,
                                       ExtractOptions{true, false, false, true, false});
    // One worker per project, so a project that waits does so because of the shared folder and not
    // for lack of a worker.
    task->workers = 3;
    task->start();
    ASSERT_TRUE(
        eventually([&] { return began(dir, "z") && (began(dir, "x") || began(dir, "y")); }));
    const std::string first = began(dir, "x") ? "x" : "y", second = first == "x" ? "y" : "x";
    EXPECT_FALSE(began(dir, second)) << x_name;
    // The first of the selection goes first: the last to write the folder is the last chosen.
    EXPECT_EQ(first, scanned_first) << x_name;
    open_gate(dir, "z");
    open_gate(dir, second);  // ready, yet it may begin only once the first has ended
    // Progress 33 means that z, one of three, has ended and its worker is free. The second project
    // still has not begun although its gate is open, so the shared folder is what holds it back.
    ASSERT_TRUE(eventually([&] { return task->progress_snapshot().progress == 33; }));
    EXPECT_FALSE(began(dir, second)) << x_name;
    open_gate(dir, first);
    ASSERT_TRUE(eventually([&] { return !task->is_active() && !task->is_running(); }));
    EXPECT_TRUE(began(dir, second)) << x_name;
    const Rows got = rows(task->progress_snapshot().logs);
    EXPECT_EQ(std::count(got.begin(), got.end(), "success|  成功: 3 个"), 1) << x_name;
  }
}

TEST(SceneCost, TheLargestEntryAndTheLargestTexturesDecoded) {
  TempDir dir;
  const std::uint64_t base = UNPACKER_BASE_BYTES;
  const std::string json(1000, 'j');
  const std::string five = package_of({{"scene.json", json},
                                       {"a.tex", texture_of(1024, 1024)},
                                       {"b.TEX", texture_of(2048, 2048)},
                                       {"c.tex", texture_of(512, 512)},
                                       {"d.tex", texture_of(256, 256)},
                                       {"e.tex", texture_of(128, 128)}});
  // Four bytes a pixel, counted twice, for the four largest textures: 8 * 5570560 = 44564480
  // bytes. The 128 x 128 one is left out. The second file is named b.TEX, so the sum also checks
  // that letter case in the extension does not matter.
  const std::uint64_t four_largest = 2 * 4 * (2048ULL * 2048 + 1024 * 1024 + 512 * 512 + 256 * 256);
  struct Case {
    std::string name;
    std::optional<std::string> package;  // none: the project has no package
    bool convert;
    std::uint64_t cost;
  };
  // The cost is the base, plus the largest entry, plus the decoded textures when they are
  // converted. The largest entry is the 1000-byte JSON, since a texture here has 59 bytes. A
  // missing or unreadable package falls back to the base. An impossible side length adds no
  // decoded size, which keeps a damaged header from blocking a run, and leaves just the entry's
  // own 59 bytes.
  const std::vector<Case> cases = {
      {"no package", std::nullopt, true, base},
      {"not a package", std::string("not a package at all"), true, base},
      {"no textures", package_of({{"scene.json", json}}), true, base + 1000},
      {"five textures, converted", five, true, base + 1000 + four_largest},
      {"five textures, kept as they are", five, false, base + 1000},
      {"a side beyond any texture", package_of({{"x.tex", texture_of(0x7FFFFFFF, 2)}}), true,
       base + texture_of(1, 1).size()},
  };
  for (const auto& c : cases) {
    const std::string project = dir / c.name;
    ProjectRecord record = scene_record(project);
    // A scene without a package has its folder as the path, so the estimate must cope with a path
    // that is not a file.
    if (c.package)
      write_file(record.path, *c.package);
    else
      record.path = record.dir_path;
    EXPECT_EQ(scene_memory_cost(record, c.convert), c.cost) << c.name;
  }
}

// Two scenes whose textures take more than the budget holds side by side, and a small one:
// the small one runs beside the first big one, the second big one waits for it.
TEST(ParallelRun, ScenesRunSideBySideOnlyWithinTheMemoryBudget) {
  TempDir dir;
  const std::string big = package_of({{"big.tex", texture_of(4096, 4096)}});
  held_scene(dir, dir / "in/big1", "big1", "scene.pkg", big);
  held_scene(dir, dir / "in/big2", "big2", "scene.pkg", big);
  held_scene(dir, dir / "in/small", "small");
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE,
                                     ExtractOptions{true, false, false, true, false});
  task->workers = 3;
  // Read from the package on disk, so the projects must be written first. The budget is one big
  // scene plus two bases: the small scene, whose three-byte package is unreadable and costs one
  // base, fits beside the first big one, and the second big one does not.
  task->memory_budget =
      scene_memory_cost(scene_record(dir / "in/big1"), true) + 2 * UNPACKER_BASE_BYTES;
  task->start();
  ASSERT_TRUE(eventually(
      [&] { return began(dir, "small") && (began(dir, "big1") || began(dir, "big2")); }));
  const std::string first = began(dir, "big1") ? "big1" : "big2";
  const std::string second = first == "big1" ? "big2" : "big1";
  EXPECT_FALSE(began(dir, second));
  open_gate(dir, "small");
  open_gate(dir, second);
  // The small scene has ended and given back its share, a worker is free and the gate is open, yet
  // the second big scene stays out until the first one returns its memory.
  ASSERT_TRUE(eventually([&] { return task->progress_snapshot().progress == 33; }));
  EXPECT_FALSE(began(dir, second));
  open_gate(dir, first);
  ASSERT_TRUE(eventually([&] { return !task->is_active() && !task->is_running(); }));
  EXPECT_TRUE(began(dir, second));
}

TEST(TaskReportText, UnpackCountsFromTheResultLine) {
  struct Case {
    std::string line;
    std::optional<long long> written, skipped, converted, failed;
  };
  // A count of 0 is a value and differs from a missing one: the second line gives 0 written and no
  // converted or failed. A number of twenty digits does not fit into long long and is treated as
  // absent rather than cut to the largest value.
  const std::vector<Case> cases = {
      {"Extraction complete（解包完成）: 12 entries extracted（条目）, 2 skipped（跳过）, 3 "
       "textures converted（纹理已转换）, "
       "1 textures failed（转换失败）: a.tex",
       12, 2, 3, 1},
      {"Extraction complete（解包完成）: 0 entries extracted（条目）, 24 skipped（跳过）",
       0,
       24,
       {},
       {}},
      {"Extraction complete", {}, {}, {}, {}},
      {"99999999999999999999 entries extracted", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    ItemReport item;
    // True when the written or the skipped count was found. The right side asks whether the
    // optionals hold a value, so a written count of 0 still expects true.
    EXPECT_EQ(read_unpack_counts(c.line, item), c.written || c.skipped) << c.line;
    EXPECT_EQ(item.entries_written, c.written) << c.line;
    EXPECT_EQ(item.entries_skipped, c.skipped) << c.line;
    EXPECT_EQ(item.textures_converted, c.converted) << c.line;
    EXPECT_EQ(item.textures_failed, c.failed) << c.line;
  }
}

TEST(TaskReportText, ReasonFromTheErrorLines) {
  // When the tool's own line already begins with 错误, the logged line carries the mark twice and
  // the reason keeps one. Lines are trimmed, blank ones dropped and the rest joined with line
  // breaks, so three lines become two in the second case. No lines give an empty reason.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"    错误: 错误: 找不到输入: x.pkg"}, "错误: 找不到输入: x.pkg"},
      {{"    错误: bad", "", "    错误: worse  "}, "错误: bad\n错误: worse"},
      {{"  复制失败: 目标不是文件夹: /o/p"}, "复制失败: 目标不是文件夹: /o/p"},
      {{}, ""},
  };
  for (const auto& [lines, reason] : cases) EXPECT_EQ(reason_from_lines(lines), reason);
}

}  // namespace
}  // namespace tarnwick::testing
