// The extraction task: its log, item processing with the stand-in RePKG, and the run.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

#include <regex>
#include <sstream>

#include "backend/executor.h"
#include "base/paths.h"
#include "platform/process.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Path of the program that tasks here start as RePKG, taken from a macro that the build has to
// define. Cases about a missing tool pass another path instead.
const std::string FAKE = FAKE_REPKG_PATH;

// "level|message" or "level|message|detail", timings replaced by T, for whole-list comparisons.
std::vector<std::string> rows(const LogList& logs) {
  // Matches only numbers with exactly two decimals before 秒 and captures the optional space, so
  // "1.00秒" becomes "T秒" and "0.12 秒" becomes "T 秒". The "0.2秒" of the time limit message has one
  // decimal and stays readable in the comparisons.
  static const std::regex timing("[0-9]+\\.[0-9]{2}( ?秒)");
  std::vector<std::string> out;
  for (const auto& e : logs) {
    // The second bar appears only with a non-empty detail, so an expected row without detail must
    // not end in "|".
    std::string row = e->level + "|" + e->message + (e->detail.empty() ? "" : "|" + e->detail);
    out.push_back(std::regex_replace(row, timing, "T$1"));
  }
  return out;
}

using Rows = std::vector<std::string>;

// Gives the same value to the five switches, the recursive scan included; onlyChanged and
// outputNames are not passed. In the log of a run, false shows as 无, since no option name is left
// to list.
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
  // The log can be filled without running the task, so the folders named here need not exist.
  auto task = RePKGExecutor::create("in", "out", FAKE, {});
  for (int i = 1; i <= 500; ++i) task->add_log("info", "line " + std::to_string(i));
  LogList before = task->get_logs();
  ASSERT_EQ(before.size(), 500u);
  task->add_log("debug", "line 501");
  LogList after = task->get_logs();
  ASSERT_EQ(after.size(), 500u);
  EXPECT_EQ(after.front()->message, "line 2");
  EXPECT_EQ(after.back()->message, "line 501");
  // The earlier copy still holds what it held.
  EXPECT_EQ(before.front()->message, "line 1");
  EXPECT_EQ(before.back()->message, "line 500");
  EXPECT_EQ(before.size(), 500u);
}

TEST(TaskLog, EntryMembersAndTimestamp) {
  auto task = RePKGExecutor::create("in", "out", FAKE, {});
  task->add_log("info", "");
  task->add_log("success", "  ✓ 处理成功", "耗时: 1.00秒");
  LogList logs = task->get_logs();
  ASSERT_EQ(logs.size(), 2u);
  Json first = logs[0]->to_json();
  // Compared as text, so the order of the members counts as well as their values. The timestamp
  // comes from the clock and is therefore spliced in from the entry itself. An empty message still
  // gets the key "text" and a params object.
  EXPECT_EQ(first.dump(), R"({"level":"info","message":"","detail":"","timestamp":")" +
                              logs[0]->timestamp + R"(","key":"text","params":{"text":""}})");
  // regex_match has to cover the whole string, so a date before the time or fractions of a second
  // after it would fail.
  EXPECT_TRUE(std::regex_match(logs[0]->timestamp, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << logs[0]->timestamp;
  EXPECT_EQ(logs[1]->detail, "耗时: 1.00秒");
}

// ---------------------------------------------------------------- options and sizes

TEST(ExtractOptions, DefaultsAndJsonNamesInOrder) {
  // Comparing the dumped text fixes the member order together with the defaults. Tests that create
  // a task with {} rely on these values, above all on overwrite being off.
  EXPECT_EQ(
      ExtractOptions{}.to_json().dump(),
      R"({"convertTex":true,"copyProject":true,"overwrite":false,"recursive":true,"copyPreview":true,)"
      R"("onlyChanged":false,"outputNames":"id"})");
}

// The unit is chosen before rounding: 1048575 bytes are below 1 MB, so they are divided by 1024
// once, give 1023.999 and print as "1024.0 KB". TB is the last unit, so 2048 TB is not carried
// further. The ULL factors keep the larger products out of int arithmetic, which they would
// overflow.
TEST(FormatSize, OneDecimalThroughTheUnits) {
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
  for (const auto& [size, text] : cases) EXPECT_EQ(RePKGExecutor::format_size(size), text) << size;
}

// The title and workshop id of a record as the task logs them.
TEST(ProjectRecord, JsonValuesAsTextWithEmptyValuesAbsent) {
  // Null, an empty string, zero and an empty array all count as no value, just like an absent
  // member. Strings come back without quotes; other values come back as compact JSON, so the
  // number 123456 becomes "123456".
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
  // Must stay the first member: the paths below are built from it while the fixture is
  // constructed, in declaration order.
  TempDir dir;
  // The space and the non-ASCII characters are deliberate test data: the path has to reach the
  // child process as one unchanged argument, and the output folder takes its name from the last
  // part.
  std::string project = dir / "in/项目 一";
  std::string out = dir / "out dir";
  std::string record = dir / "record.txt";
  PkgFile pkg = scene_record(project, "scene.pkg");

  // The behaviour is taken by value because the record path is added to it before it is written.
  // The file goes beside the package, so each fixture steers its own child process without
  // touching the command line that the tests compare.
  explicit SceneFixture(Json behaviour = Json::object()) {
    write_file(project + native("/scene.pkg"), "PKGV0001");
    write_file(project + native("/project.json"), R"({"type": "scene"})");
    write_file(project + native("/preview.jpg"), "JPEGDATA");
    behaviour["record"] = record;
    write_file(project + native("/fake-repkg.json"), behaviour.dump());
  }
  // Uses the parent of the project folder as input. Options are the only thing that varies here;
  // tests that need another program or output folder call create themselves.
  std::shared_ptr<RePKGExecutor> task(ExtractOptions options) const {
    return RePKGExecutor::create(dir / "in", out, FAKE, options);
  }
};

// Runs one scene with the five switches all on and then all off, and compares three views of it:
// the arguments the child really received, the command shown in the log, and the log rows made
// from its output.
TEST(ExtractScene, ArgumentListAndLogWithEveryOptionOnAndOff) {
  struct Case {
    bool on;
    std::vector<std::string> flags;
    // Rows expected after the command and target rows. With -t the texture appears as .png,
    // without it as .tex. The last row of the first case comes from the preview step, which finds
    // a preview.jpg already in the output folder and leaves it there.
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
    SceneFixture f;
    auto task = f.task(all_options(c.on));
    const std::string target = f.out + native("/项目 一");
    EXPECT_TRUE(task->extract_scene(f.pkg));

    // The order matters, since the comparison covers the whole list: program, "extract", flags,
    // "-o", target folder, package. The program path itself is the first recorded element.
    std::vector<std::string> args = {FAKE, "extract"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    for (const std::string& a : {std::string("-o"), target, f.pkg.path}) args.push_back(a);
    auto records = read_records(f.record);
    // Exactly one record proves that the child was started once for the package.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], Json(args));

    // The logged command joins the arguments with single spaces and no quotes, so a path
    // containing a space appears unquoted. It is text for the reader; the recorded list above
    // shows what was passed.
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    Rows expected = {"debug|  执行: " + command, "debug|  输出到: " + target};
    expected.insert(expected.end(), c.output_rows.begin(), c.output_rows.end());
    EXPECT_EQ(rows(task->get_logs()), expected);
    EXPECT_TRUE(fs::exists(fs_path(target + native("/scene.json"))));
  }
}

// Lines are trimmed and matched by substring, ignoring case, with extracting and writing tested
// before success and complete: "Writing complete" is therefore debug, while "unsuccessful retry"
// is success. A lone carriage return also ends a line, which separates "extractingly". Blank lines
// and lines without such a word, like "other line", are dropped, and so is standard error when the
// tool succeeds.
TEST(ExtractScene, StandardOutputLinesAreSortedByTheirWords) {
  SceneFixture f({{"stdout",
                   "  Extracting a.tex  \r\nWRITING b\nSuccess!\nall complete\nWriting complete\n"
                   "other line\n\n \t \nunsuccessful retry\rextractingly\n"},
                  {"stderr", "ignored on success"}});
  auto task = f.task(all_options(false));
  EXPECT_TRUE(task->extract_scene(f.pkg));
  Rows got = rows(task->get_logs());
  // Only the rows made from the child's output matter here; the first two depend on temporary
  // paths.
  got.erase(got.begin(), got.begin() + 2);  // 执行 and 输出到
  EXPECT_EQ(got, (Rows{"debug|    Extracting a.tex", "debug|    WRITING b", "success|    Success!",
                       "success|    all complete", "debug|    Writing complete",
                       "success|    unsuccessful retry", "debug|    extractingly"}));
}

// The exit code decides the result, not the words printed: "complete" on standard output neither
// turns a failure into success nor reaches the log. Standard error lines are trimmed and blank
// ones skipped, so the first case gives two rows and an empty standard error gives none.
TEST(ExtractScene, FailureLogsEachStandardErrorLine) {
  struct Case {
    Json behaviour;
    Rows error_rows;
  };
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
    // Without written files the target folder stays empty, which lets the check at the end of the
    // loop show that a failed extraction does not remove it.
    behaviour["write_files"] = false;
    SceneFixture f(behaviour);
    auto task = f.task(all_options(true));
    EXPECT_FALSE(task->extract_scene(f.pkg)) << c.behaviour;
    Rows got = rows(task->get_logs());
    got.erase(got.begin(), got.begin() + 2);
    // An exact comparison also shows that no preview row follows a failure, although every switch
    // is on.
    EXPECT_EQ(got, c.error_rows) << c.behaviour;
    // The project output folder stays, even empty.
    EXPECT_TRUE(fs::is_directory(fs_path(f.out + native("/项目 一"))));
  }
}

// Four ways an extraction can fail without the tool reporting an error of its own. Each has to
// return false and leave an error row instead of throwing to the caller.
TEST(ExtractScene, TimeLimitMissingProgramAndUndecodableOutput) {
  {
    // The child would sleep for 20 seconds, far beyond the 200 ms limit set on the task below, so
    // the test ends quickly only if the limit stops the wait.
    SceneFixture f(Json{{"sleep_ms", 20000}});
    auto task = f.task(all_options(true));
    task->repkg_timeout = 200ms;
    EXPECT_FALSE(task->extract_scene(f.pkg));
    EXPECT_EQ(rows(task->get_logs()).back(), "error|  处理超时（超过0.2秒）");
  }
  {
    // The package is valid and only the program path is wrong, so the row must name that path
    // rather than the project.
    SceneFixture f;
    const std::string missing = f.dir / "no such/RePKG.exe";
    auto task = RePKGExecutor::create(f.dir / "in", f.out, missing, {});
    EXPECT_FALSE(task->extract_scene(f.pkg));
    EXPECT_EQ(rows(task->get_logs()).back(), "error|  RePKG 未找到: " + missing);
  }
#ifndef _WIN32  // every byte is a character in Windows' single-byte ANSI code pages
  {
    // The item fails because its output cannot be decoded, although this behaviour sets no failing
    // exit code. The message names the charset that was tried, which depends on the platform.
    SceneFixture f({{"stdout_hex", "457874726163746696ff0a"}, {"write_files", false}});
    auto task = f.task(all_options(true));
    EXPECT_FALSE(task->extract_scene(f.pkg));
    EXPECT_EQ(rows(task->get_logs()).back(),
              "error|  处理异常: RePKG 的输出无法按 " + child_output_charset() + " 解码");
  }
#endif
  {
    SceneFixture f;
    // A regular file takes the place of the output folder, so no project folder can be made below
    // it.
    write_file(f.dir / "blocker", "a file where the output folder should be");
    auto task = RePKGExecutor::create(f.dir / "in", f.dir / "blocker", FAKE, {});
    EXPECT_FALSE(task->extract_scene(f.pkg));
    Rows got = rows(task->get_logs());
    // A single row means the failure came before the command and target rows were logged. The text
    // after the prefix comes from the system and varies, so only the start is compared.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("error|  处理异常: ", 0), 0u) << got[0];
  }
}

// The flood of 17 << 20 bytes is 17825792, more than the 16 MiB limit of 16777216. Exceeding it
// does not fail the item: the line before the flood is still logged, and one warning follows for
// the part that was dropped. With the command and target rows this makes four.
TEST(ExtractScene, FloodedOutputIsCutAndSaidSo) {
  SceneFixture f({{"stdout", "Extracting first\n"}, {"flood_stdout", 17LL << 20}});
  auto task = f.task(all_options(false));
  EXPECT_TRUE(task->extract_scene(f.pkg));
  Rows got = rows(task->get_logs());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "debug|    Extracting first");
  EXPECT_EQ(got[3], "warning|    （输出超过 16 MiB，其余部分已舍弃）");
}

// ---------------------------------------------------------------- preview

TEST(FindPreviewImage, CandidatesInOrder) {
  // Each case holds files that compete, so the result shows the order: the record's own preview
  // path if that file exists, then preview.*, then files named after the package, then names such
  // as thumbnail and icon. The base name outranks the extension, as thumbnail.webp beating
  // icon.png shows; within one name, .jpg comes before .gif.
  struct Case {
    std::vector<std::string> files;  // in the package's folder
    std::optional<std::string> preview_path;
    std::optional<std::string> found;
  };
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
    PkgFile pkg = scene_record(project, "scene.pkg");
    // Set only where the case gives one; a path to a missing file must fall through to the search
    // by name.
    if (c.preview_path) pkg.preview_path = project + native("/") + *c.preview_path;
    auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, {});
    auto found = task->find_preview_image(pkg);
    if (c.found)
      EXPECT_EQ(found, project + native("/") + *c.found) << c.files[0];
    else
      EXPECT_EQ(found, std::nullopt) << c.files[0];
  }
}

TEST(FindPreviewImage, SceneWithoutPackageLooksInsideItsFolder) {
  TempDir dir;
  write_file(dir / "in/p/preview.png", "img");
  // This file would be picked if the search used the parent of the record's path, which is right
  // for a package file but not when the path is the folder itself.
  write_file(dir / "in/preview.png", "a neighbour's");
  PkgFile pkg = video_record(dir / "in/p");  // path is the folder itself
  // The type text and both flags are changed together, so the record describes a scene
  // consistently.
  pkg.type = "scene";
  pkg.is_video = false;
  pkg.is_scene = true;
  auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, {});
  EXPECT_EQ(task->find_preview_image(pkg), dir / "in/p/preview.png");
}

// For .jpg and .jpeg an existing output of the same size counts as present and is kept even with
// overwrite on: the first case still holds "BBBB". With different sizes, overwrite decides. Other
// kinds are copied whatever overwrite says, so "old" is replaced by "PNG". Each outcome returns
// true, since a preview is in place afterwards.
TEST(CopyAdditionalPreview, JpegSizeRuleAndOtherKinds) {
  struct Case {
    std::string preview;  // name and content in the project folder
    std::string content;
    std::optional<std::string> existing;  // already in the output folder
    bool overwrite;
    std::string log;
    std::string result_content;
  };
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
    // The output folder has to exist beforehand, because the copy does not create it.
    make_dirs(out);
    if (c.existing) write_file(out + native("/") + c.preview, *c.existing);
    PkgFile pkg = scene_record(project, "scene.pkg");
    pkg.preview_path = project + native("/") + c.preview;
    ExtractOptions options;
    options.overwrite = c.overwrite;
    auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, options);
    EXPECT_TRUE(task->copy_additional_preview(pkg, out)) << c.log;
    EXPECT_EQ(rows(task->get_logs()), Rows{c.log});
    EXPECT_EQ(read_file(out + native("/") + c.preview), c.result_content) << c.log;
  }
}

// The preview is looked for before the output folder is checked. The first call lacks both but
// logs only the missing preview; after scene.png, named after the package, is added, the second
// call gets as far as the missing folder. Both return false.
TEST(CopyAdditionalPreview, NoPreviewAndNoOutputFolder) {
  TempDir dir;
  PkgFile pkg = scene_record(dir / "in/p", "scene.pkg");
  make_dirs(dir / "in/p");
  auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, {});
  EXPECT_FALSE(task->copy_additional_preview(pkg, dir / "out/p"));
  write_file(dir / "in/p/scene.png", "img");
  EXPECT_FALSE(task->copy_additional_preview(pkg, dir / "out/p"));
  EXPECT_EQ(rows(task->get_logs()),
            (Rows{"debug|  未找到预览图像", "warning|  找不到项目输出目录: " + dir / "out/p"}));
}

// ---------------------------------------------------------------- folder copy

// A video project of 3 files and a subfolder of 2.
std::string make_video_project(const TempDir& dir, const std::string& rel) {
  // Sizes and counts here are part of other tests' expectations. The project file has 34 bytes and
  // the others 3, 3, 1 and 1, which gives the "42.0 B" in the log of a run. Five files plus the
  // subfolder make the 6 copied entries. Update those numbers when changing the contents.
  const std::string project = dir / rel;
  write_file(project + native("/project.json"), R"({"type": "video", "file": "v.mp4"})");
  write_file(project + native("/v.mp4"), "MP4");
  write_file(project + native("/preview.gif"), "GIF");
  write_file(project + native("/sub/a.txt"), "a");
  write_file(project + native("/sub/b.txt"), "b");
  return project;
}

// The scan's record of such a project, its video file found.
PkgFile video_project_record(const std::string& project) {
  // The bare record knows only the folder; the video path is filled in by hand because no scan
  // takes place in these tests.
  PkgFile pkg = video_record(project);
  pkg.video_file = project + native("/v.mp4");
  return pkg;
}

TEST(CopyProject, CopiesAndCountsEntries) {
  TempDir dir;
  const std::string project = make_video_project(dir, "in/视频 1");
  PkgFile pkg = video_project_record(project);
  auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, {});
  EXPECT_TRUE(task->copy_project(pkg));
  // The count covers entries and not only files: three files, the folder sub and the two files
  // inside it make 6.
  EXPECT_EQ(rows(task->get_logs()),
            (Rows{"debug|  复制目录: " + project, "debug|  输出到: " + dir / "out/视频 1",
                  "info|  📁 已复制 6 个文件"}));
  EXPECT_EQ(read_file(dir / "out/视频 1/sub/b.txt"), "b");
}

// Skipping counts as success and leaves the target exactly as it was. Overwriting replaces the
// whole folder instead of merging into it, so old.txt disappears even though the project has no
// file of that name.
TEST(CopyProject, ExistingTargetIsSkippedOrReplaced) {
  for (bool overwrite : {false, true}) {
    TempDir dir;
    const std::string project = make_video_project(dir, "in/v");
    write_file(dir / "out/v/old.txt", "old");
    PkgFile pkg = video_project_record(project);
    ExtractOptions options;
    options.overwrite = overwrite;
    auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, options);
    EXPECT_TRUE(task->copy_project(pkg));
    if (!overwrite) {
      EXPECT_EQ(rows(task->get_logs()), Rows{"warning|  目标目录已存在，跳过"});
      EXPECT_TRUE(fs::exists(fs_path(dir / "out/v/old.txt")));
      EXPECT_FALSE(fs::exists(fs_path(dir / "out/v/v.mp4")));
    } else {
      EXPECT_EQ(rows(task->get_logs()),
                (Rows{"debug|  目标目录已存在，将覆盖", "debug|  复制目录: " + project,
                      "debug|  输出到: " + dir / "out/v", "info|  📁 已复制 6 个文件"}));
      EXPECT_FALSE(fs::exists(fs_path(dir / "out/v/old.txt")));
      EXPECT_EQ(read_file(dir / "out/v/v.mp4"), "MP4");
    }
  }
}

// A failed copy has to return false and end the log with an error row, whether the target cannot
// be used at all or only one entry inside the project fails. The rest of the message is a path or
// system text, so the cases give just its start.
TEST(CopyProject, FailuresAreLoggedAsCopyFailed) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  struct Case {
    std::string name;
    std::function<void(const TempDir&, const std::string& project)> prepare;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"file in the way",
       [](const TempDir& d, const std::string&) { write_file(d / "out/v", "a file"); },
       "  复制失败: 目标不是文件夹: "},
      {"broken entry",
       [](const TempDir& d, const std::string& project) {
         // The link's target is never created, so copying this one entry fails and is counted as
         // "1 项".
         fs::create_symlink(fs_path(d / "gone"), fs_path(project + native("/dangling")));
       },
       "  复制失败: 1 项复制失败: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = make_video_project(dir, "in/v");
    c.prepare(dir, project);
    PkgFile pkg = video_project_record(project);
    ExtractOptions options;
    options.overwrite = true;
    auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, options);
    EXPECT_FALSE(task->copy_project(pkg)) << c.name;
    const auto logs = task->get_logs();
    EXPECT_EQ(logs.back()->level, "error") << c.name;
    EXPECT_EQ(logs.back()->message.rfind(c.message_start, 0), 0u) << logs.back()->message;
  }
}

// With overwrite on, an existing target is removed before the copy, so a target that overlaps the
// project would destroy the source. The target is the output folder plus the project's last folder
// name: output "in" with project "in/v" is the project itself, output "in/v" leads to "in/v/v"
// inside it, and project "in/v/v" with output "in" gives "in/v", which contains it.
TEST(CopyProject, NeverDeletesOrWritesIntoItsOwnSource) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  struct Case {
    std::string project_rel;  // the project folder below the temp folder
    std::string output_rel;   // the output folder
    std::string reason_start;
  };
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
    for (const std::string& output :
         {dir / c.output_rel, dir / ("in-link" + c.output_rel.substr(2))}) {
      // Runs once with the plain output path and once through the link: substr(2) cuts off the
      // leading "in", so "in/v" becomes "in-link/v". Comparing path text alone would miss the
      // second overlap.
      PkgFile pkg = video_project_record(project);
      ExtractOptions options;
      options.overwrite = true;
      auto task = RePKGExecutor::create(dir / "in", output, FAKE, options);
      EXPECT_FALSE(task->copy_project(pkg)) << output;
      Rows got = rows(task->get_logs());
      // One row means the refusal came before the overwrite and copy steps, which log rows of
      // their own.
      ASSERT_EQ(got.size(), 1u) << output;
      EXPECT_EQ(got[0].rfind("error|  复制失败: " + c.reason_start, 0), 0u) << got[0];
      EXPECT_EQ(read_file(project + native("/v.mp4")), "MP4");
      EXPECT_EQ(read_file(project + native("/sub/b.txt")), "b");
    }
  }
}

// ---------------------------------------------------------------- the run

// The opening block up to "RePKG.exe 已就绪".
Rows opening(const std::string& in, const std::string& out, const std::string& repkg,
             const std::string& names) {
  // Builds the rows that open every run compared here, including the blank row at the end. The
  // names argument is the text of the enabled options, which the caller supplies because 无
  // replaces an empty list.
  return {"info|╔════════════════════════════════════════════════╗",
          "info|║               开始提取任务               ║",
          "info|╚════════════════════════════════════════════════╝",
          "info|",
          "info|【配置信息】",
          "info|  输入目录: " + in,
          "info|  输出目录: " + out,
          "info|  RePKG路径: " + repkg,
          "info|  提取选项: " + names,
          "info|"};
}

// Joins row lists in the given order, so an expected log can be put together from the shared
// opening and the rows of one case.
Rows concat(std::initializer_list<Rows> parts) {
  Rows out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs that end before any project is handled. The tool is checked before the scan, so a missing
// program or a folder in its place ends the run without the ready row.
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
    // With nullopt the run is not limited to chosen projects. A list is matched by exact path
    // text: neither "in/V" nor "in/v/" selects the project "in/v", which gives 0 projects.
    std::optional<std::vector<std::string>> targets;
    Rows tail;
  };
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
    auto task = RePKGExecutor::create(c.input, dir / "out", c.repkg, c.options, c.targets);
    task->run();
    // The cases turn the switches all on or all off, so one of them is enough to tell which text
    // to expect.
    const std::string names = c.options.convert_tex ? all : "无";
    EXPECT_EQ(rows(task->get_logs()),
              concat({opening(c.input, dir / "out", c.repkg, names), c.tail}))
        << c.name;
    EXPECT_FALSE(task->is_running());
    EXPECT_FALSE(task->is_active());
    EXPECT_EQ(task->get_progress(), 0) << c.name;
    // The output folder is created only after projects were found. This also lets the cases share
    // one path without affecting each other.
    EXPECT_FALSE(fs::exists(fs_path(dir / "out"))) << c.name;
  }
}

TEST(Run, StopBeforeTheFirstRecord) {
  TempDir dir;
  make_video_project(dir, "in/v");
  // Copying is left out of the options, so the log lists the single name "recursive".
  auto task = RePKGExecutor::create(dir / "in", dir / "out", FAKE, ONLY_RECURSIVE);
  task->stop();  // before the run: its notice goes with the emptied log, the flag stays
  task->run();
  // A stop skips the projects but not the closing part: the output folder is prepared, the
  // statistics are logged with zero projects, and the run reports completion.
  EXPECT_EQ(rows(task->get_logs()),
            concat({opening(dir / "in", dir / "out", FAKE, "recursive"),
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
  // Progress ends at 100 even though no project was processed, so it marks the end of the run and
  // not the share of work done.
  EXPECT_EQ(task->get_progress(), 100);
  EXPECT_EQ(task->get_current_file(), "");
  EXPECT_TRUE(fs::is_directory(fs_path(dir / "out")));
  EXPECT_FALSE(fs::exists(fs_path(dir / "out/v")));
  task->stop();  // a finished task still takes the notice
  EXPECT_EQ(task->get_logs().back()->message, "正在停止任务...");
}

TEST(Run, OutputFolderThatCannotBeMadeEndsTheRun) {
  TempDir dir;
  make_video_project(dir, "in/v");
  write_file(dir / "blocker", "file");
  // The output path lies below a regular file, so the folder cannot be created on any platform.
  auto task = RePKGExecutor::create(dir / "in", dir / "blocker/out", FAKE, ONLY_RECURSIVE);
  task->run();
  const auto logs = task->get_logs();
  EXPECT_EQ(logs.back()->level, "error");
  // The failed path is followed by a system message that varies, so only the start is compared.
  // Both state checks after it matter too: an early end must not leave the task marked as running.
  EXPECT_EQ(logs.back()->message.rfind("创建输出目录失败: " + dir / "blocker/out: ", 0), 0u)
      << logs.back()->message;
  EXPECT_FALSE(task->is_running());
  EXPECT_FALSE(task->is_active());
}

TEST(Run, ProgressCountsTheItemAboutToBeProcessed) {
  // Record 29 of 100 gives 28: the division comes first, in double precision.
  struct Case {
    int position, total, progress;
  };
  // The result is cut off, not rounded: 2 of 3 gives 66. Likewise 29 / 50 * 100 comes out just
  // below 58 in double precision and gives 57; multiplying first would give 58.
  const std::vector<Case> cases = {{1, 3, 33},  {2, 3, 66},    {3, 3, 100},
                                   {1, 1, 100}, {29, 100, 28}, {29, 50, 57}};
  TempDir dir;
  for (const auto& c : cases) {
    // total projects, copied without a child process, except the one at `position`: a scene
    // project whose stand-in RePKG waits until the test has looked.
    TempDir in;
    // Lies outside the scanned input folder, and its name differs for each case, so a gate opened
    // earlier cannot release a later child.
    const std::string gate =
        dir / ("gate-" + std::to_string(c.position) + "-" + std::to_string(c.total));
    for (int i = 1; i <= c.total; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%03d", i);
      write_file(in / name + native("/project.json"), R"({"type": "video", "file": "v.mp4"})");
      write_file(in / name + native("/v.mp4"), "MP4");
    }
    // The run goes in the scan's order, which is the file system's listing order.
    const PkgFile held = FileScanner(in.path()).scan().at(static_cast<size_t>(c.position - 1));
    // Turns the project at this place in the listing into a scene, after the scan has told which
    // one it is. Positions count from 1, hence the subtraction above. The existing files are only
    // rewritten or added to, so the folder keeps its name.
    write_file(held.dir_path + native("/project.json"), R"({"type": "scene"})");
    write_file(held.dir_path + native("/scene.pkg"), "PKG");
    write_file(held.dir_path + native("/fake-repkg.json"), Json{{"wait_for", gate}}.dump());
    clear_scanner_cache();  // the task's own scan reads the changed project anew
    const std::string out =
        dir / ("out-" + std::to_string(c.position) + "-" + std::to_string(c.total));
    auto task = RePKGExecutor::create(in.path(), out, FAKE, ONLY_RECURSIVE);
    // Observes the task without keeping it alive, so the end of the thread can be seen through it
    // once the test has dropped its own pointer.
    std::weak_ptr<RePKGExecutor> watch = task;
    task->start();
    const std::string expected_name = "scene.pkg";
    // One deadline covers both waits of a case, so a task that hangs fails the test instead of
    // blocking it forever.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (task->get_current_file() != expected_name && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(2ms);
    ASSERT_EQ(task->get_current_file(), expected_name);
    // Read while the child is still held at the gate, so the value is stable. The item in progress
    // already counts: 3 of 3 shows 100 before that item is finished.
    EXPECT_EQ(task->get_progress(), c.progress) << c.position << "/" << c.total;
    EXPECT_TRUE(task->is_running());
    // The thread owns the task: it lives on after the last outside owner is gone.
    task.reset();
    EXPECT_FALSE(watch.expired());
    // Creating the gate file lets the child finish, and with it the run.
    write_file(gate, "go");
    while (!watch.expired() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(2ms);
    // Waiting for this also means that the thread has let go of the task before the input folder
    // goes out of scope at the end of the iteration.
    EXPECT_TRUE(watch.expired());
  }
}

// The counts are found by their English words, and one that the line lacks stays absent instead of
// becoming zero. A number too large for long long, such as the one with twenty digits, is treated
// as absent and does not throw.
TEST(TaskReportText, UnpackCountsFromTheResultLine) {
  struct Case {
    std::string line;
    std::optional<long long> written, skipped, converted, failed;
  };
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
    // The optionals are tested for presence, not for their value: "0 entries extracted" still
    // makes the function return true.
    EXPECT_EQ(read_unpack_counts(c.line, item), c.written || c.skipped) << c.line;
    EXPECT_EQ(item.entries_written, c.written) << c.line;
    EXPECT_EQ(item.entries_skipped, c.skipped) << c.line;
    EXPECT_EQ(item.textures_converted, c.converted) << c.line;
    EXPECT_EQ(item.textures_failed, c.failed) << c.line;
  }
}

// Lines are trimmed, empty ones dropped and the rest joined with newlines. The log adds 错误: before
// each standard error line, so a line that already began with it carries the word twice; one is
// removed, while a single one stays. No lines give an empty reason.
TEST(TaskReportText, ReasonFromTheErrorLines) {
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
