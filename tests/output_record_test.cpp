// The record of each project output folder: what changes a project's source state, reading
// records back (and refusing what is not one), and finding output folders again by record.
#include <chrono>
#include <filesystem>
#include <set>

#include "backend/output_record.h"
#include "base/paths.h"
#include "base/unicode_text.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

void touch_later(const std::string& path, int seconds) {
  const auto p = fs_path(path);
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
}

OutputRecord record_for(const std::string& source, const std::string& id) {
  OutputRecord r;
  r.source_folder = source;
  r.workshop_id = id;
  r.source = source_state(source);
  r.version = "1.0.0";
  r.options = Json{{"convertTex", true},
                   {"copyProject", true},
                   {"overwrite", false},
                   {"recursive", true},
                   {"copyPreview", true}};
  return r;
}

TEST(OutputRecord, SourceStateSeesEveryChange) {
  struct Case {
    const char* what;
    void (*change)(const std::string& project);
    bool changed;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, false},
      {"a file newer", [](const std::string& p) { touch_later(p + native("/sub/a.txt"), 5); },
       true},
      {"a file longer, same time",
       [](const std::string& p) {
         const auto path = p + native("/scene.pkg");
         const auto t = fs::last_write_time(fs_path(path));
         write_file(path, "PKGV0001 and more");
         fs::last_write_time(fs_path(path), t);
       },
       true},
      {"a file added", [](const std::string& p) { write_file(p + native("/new.txt"), ""); }, true},
      {"a file removed",
       [](const std::string& p) { fs::remove(fs_path(p + native("/sub/a.txt"))); }, true},
      {"an empty folder added", [](const std::string& p) { make_dirs(p + native("/empty")); },
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string project = dir / "项目";
    write_file(project + native("/scene.pkg"), "PKGV0001");
    write_file(project + native("/sub/a.txt"), "a");
    const SourceState before = source_state(project);
    EXPECT_EQ(before.files, 2u) << c.what;
    EXPECT_EQ(before.size, 9u) << c.what;
    c.change(project);
    EXPECT_EQ(!(source_state(project) == before), c.changed) << c.what;
  }
}

TEST(OutputRecord, WrittenReadBackAndJudged) {
  TempDir dir;
  const std::string project = dir / "in/1";
  write_file(project + native("/scene.pkg"), "PKGV0001");
  const std::string out = dir / "out/星空";
  make_dirs(out);
  const OutputRecord written = record_for(project, "1");
  ASSERT_TRUE(write_output_record(out, written));
  const auto read = read_output_record(out);
  ASSERT_TRUE(read);
  EXPECT_EQ(record_to_json(*read), record_to_json(written));

  const SourceState now = source_state(project);
  EXPECT_TRUE(record_is_current(*read, now, written.options));
  OutputRecord newer_version = *read;
  newer_version.version = "9.9.9";
  EXPECT_TRUE(record_is_current(newer_version, now, written.options));
  // Options that do not shape the output are no change; those that do are.
  Json options = written.options;
  options["overwrite"] = true;
  options["recursive"] = false;
  options["onlyChanged"] = true;
  EXPECT_TRUE(record_is_current(*read, now, options));
  for (const char* key : {"convertTex", "copyProject", "copyPreview"}) {
    Json other = written.options;
    other[key] = false;
    EXPECT_FALSE(record_is_current(*read, now, other)) << key;
  }

  ASSERT_TRUE(remove_output_record(out));
  EXPECT_FALSE(read_output_record(out));
}

TEST(OutputRecord, WhatIsNotARecordIsNone) {
  const std::vector<std::string> files = {
      "",
      "{",
      "[]",
      "null",
      R"({"sourceFolder": 1})",
      R"({"sourceFolder": "x", "newestModified": "1", "sourceSize": 1, "sourceFiles": 1})",
      R"({"sourceFolder": "x", "newestModified": 1, "sourceSize": -1, "sourceFiles": 1})",
  };
  for (const auto& bytes : files) {
    TempDir dir;
    write_file(dir / OUTPUT_RECORD_NAME, bytes);
    EXPECT_FALSE(read_output_record(dir.path())) << bytes;
  }
  TempDir dir;
  make_dirs(dir / OUTPUT_RECORD_NAME);
  EXPECT_FALSE(read_output_record(dir.path()));
}

ProjectRecord titled(const std::string& dir_path, const std::string& title, const std::string& id) {
  ProjectRecord p = video_record(dir_path);
  p.title = title.empty() ? Json(nullptr) : Json(title);
  p.workshop_id = id.empty() ? Json(nullptr) : Json(id);
  return p;
}

TEST(OutputRecord, FoldersAreFoundAgainByRecordNotByName) {
  TempDir dir;
  const std::string out = dir / "out";
  const std::string a = dir / "in/111", b = dir / "moved/222", c = dir / "in/333";
  for (const auto& p : {a, b, c}) write_file(p + native("/v.mp4"), "x");
  // Earlier runs: 111 under its old title, 222 from another folder (found by its id), and a
  // folder of the user's own that happens to bear 333's title.
  make_dirs(out + native("/Old title"));
  ASSERT_TRUE(write_output_record(out + native("/Old title"), record_for(a, "111")));
  make_dirs(out + native("/Two"));
  ASSERT_TRUE(write_output_record(out + native("/Two"), record_for(dir / "in/222", "222")));
  write_file(out + native("/three/notes.txt"), "mine");

  const std::vector<ProjectRecord> records = {titled(a, "New title", "111"),
                                              titled(b, "Two", "222"), titled(c, "Three", "333")};
  EXPECT_EQ(plan_output_folders(OutputNames::Title, records, out),
            (std::vector<std::string>{"Old title", "Two", "Three (333)"}));
  // An empty folder (a failed scene leaves one) holds nothing to keep apart: it is taken.
  fs::remove(fs_path(out + native("/three/notes.txt")));
  EXPECT_EQ(plan_output_folders(OutputNames::Title, records, out)[2], "Three");
  // By id nothing is looked up: the folder names as they always were.
  EXPECT_EQ(plan_output_folders(OutputNames::Id, records, out),
            (std::vector<std::string>{"111", "222", "333"}));
  // One recorded folder is claimed once: a second project of the same id gets its own.
  const std::vector<ProjectRecord> twice = {titled(b, "Two", "222"),
                                            titled(dir / "in/222", "Two", "222")};
  EXPECT_EQ(plan_output_folders(OutputNames::Title, twice, out),
            (std::vector<std::string>{"Two (222)", "Two"}));
}

// The real projects of the shared fixtures, named by title: every name valid and distinct.
TEST(OutputRecord, RealProjectsNamedByTitle) {
  const std::string real = "/work/shared/fixtures-real/projects";
  std::error_code ec;
  if (!fs::is_directory(fs_path(real), ec)) GTEST_SKIP() << real << " is absent";
  const auto records = FileScanner(real, true).scan().value();
  ASSERT_GT(records.size(), 20u);
  TempDir out;
  const auto names = plan_output_folders(OutputNames::Title, records, out.path());
  ASSERT_EQ(names.size(), records.size());
  std::set<std::string> keys;
  std::set<std::string> seen(names.begin(), names.end());
  for (const auto& name : names) {
    EXPECT_TRUE(keys.insert(caseless_key(name)).second) << name;
    EXPECT_EQ(safe_name(name), name) << name;
  }
  EXPECT_TRUE(seen.count("Drippy Lion")) << "a plain title";
  EXPECT_TRUE(seen.count("NieR_Automata 2B (Audio Vizualiser & Digital Clock)"));
  EXPECT_TRUE(seen.count("黄昏站台，也许是在等待"));
  // Every folder can be made where the tests run.
  for (const auto& name : names) EXPECT_TRUE(fs::create_directory(fs_path(out / name))) << name;
}

}  // namespace
}  // namespace tarnwick::testing
