// The project library: reading project folders, the walk, and the scan endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "base/lru_cache.h"
#include "base/paths.h"
#include "backend/project_reader.h"
#include "backend/scanner.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// Writes small project folders into temporary directories and checks what the reader, the scan and
// the caches make of them. The reader tests call the cached functions directly, while the ScanTest
// fixture sends requests to a live service and compares its JSON answers. Metadata and sizes are
// kept by path after the first read, so a test that changes a file has to clear the caches or use
// a new folder, unless the old answer is what it wants to see. LruCache is also tested alone, for
// its order of dropping, its growth and its use by many threads.
void project(const std::string& dir, const Json& meta) {
  write_file(join_path(dir, "project.json"), meta.dump());
}

// The first name of a folder's listing that satisfies `pred`, in the file system's own order.
template <typename Pred>
std::string first_listed(const std::string& dir, Pred pred) {
  // The order of a listing is not defined, so tests whose result depends on it work out the
  // expected name here instead of fixing one. The folder must not change between this listing and
  // the one under test.
  for (const auto& e : fs::directory_iterator(fs_path(dir))) {
    std::string name = utf8_path(e.path().filename());
    if (pred(name)) return name;
  }
  // No match gives an empty name; callers write a matching file first.
  return "";
}

TEST(FormatSize, TwoDecimalsHalvesToEven) {
  const std::uint64_t KB = 1024, TB = KB * KB * KB * KB;
  struct Case {
    std::uint64_t size;
    const char* text;
  };
  // 1152 bytes are exactly 1.125 KB, a tie that goes to the even digit, 1.12. 1048575 bytes are
  // still below 1024 KB, so the unit stays KB although the rounded number reads 1024.00. Above TB
  // there is no larger unit, so 2048 TB stays as it is.
  for (const Case& c :
       {Case{0, "0.00 B"}, Case{1023, "1023.00 B"}, Case{1024, "1.00 KB"}, Case{1152, "1.12 KB"},
        Case{1536, "1.50 KB"}, Case{1048575, "1024.00 KB"}, Case{1048576, "1.00 MB"},
        Case{TB, "1.00 TB"}, Case{2 * TB * KB, "2048.00 TB"}}) {
    EXPECT_EQ(FileScanner::format_size(c.size), c.text) << c.size;
  }
}

TEST(ProjectReader, MetadataFieldsAndTheirKinds) {
  TempDir t;
  struct Case {
    Json meta;
    Json title, tags, workshop_id;
  };
  // An empty title gives way to the name, and when the name is empty too the title is empty, not
  // null. Missing tags become an empty list, but tags written as null stay null. A workshop id
  // keeps its kind, number or text.
  std::vector<Case> cases = {
      {{{"type", "web"}, {"title", ""}, {"name", "Foo"}}, "Foo", Json::array(), nullptr},
      {{{"type", "web"}, {"tags", nullptr}, {"workshopid", 12345}}, nullptr, nullptr, 12345},
      {{{"type", "web"}, {"title", "T"}, {"tags", "x"}, {"workshopid", "9"}}, "T", "x", "9"},
      {{{"type", "web"}, {"name", ""}}, "", Json::array(), nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = t / ("p" + std::to_string(i));
    project(dir, cases[i].meta);
    auto info = parse_project_json_cached(dir);
    // A field that was not filled and one filled with null both come out as null here, so the
    // cases do not tell them apart.
    auto value = [](const std::optional<Json>& v) { return v ? *v : Json(); };
    EXPECT_EQ(value(info->title), cases[i].title) << i;
    EXPECT_EQ(value(info->tags), cases[i].tags) << i;
    EXPECT_EQ(value(info->workshop_id), cases[i].workshop_id) << i;
    EXPECT_TRUE(info->is_web);
  }
}

TEST(ProjectReader, UnreadableFilesGiveNoMetadata) {
  TempDir t;
  // Four ways to fail: a byte order mark before the brace, a byte that is not UTF-8, valid JSON
  // that is no object, and a text that breaks off.
  write_file(t / "bom/project.json", "\xEF\xBB\xBF{\"type\": \"scene\", \"title\": \"x\"}");
  write_file(t / "bom/preview.jpg", "j");
  write_file(t / "latin1/project.json", "{\"type\": \"scene\", \"title\": \"caf\xE9\"}");
  write_file(t / "list/project.json", "[1, 2]");
  write_file(t / "broken/project.json", "{\"type\": ");
  for (const char* name : {"bom", "latin1", "list", "broken"}) {
    auto info = parse_project_json_cached(t / name);
    EXPECT_FALSE(info->type) << name;
    // Even the tags stay unset here, whereas a readable file without tags gives an empty list.
    EXPECT_FALSE(info->tags) << name;
    EXPECT_FALSE(info->title) << name;
  }
  // The finishing steps still run.
  auto bom = parse_project_json_cached(t / "bom");
  // The preview and the size come from the folder's contents and not from the JSON, so they are
  // filled even though nothing was read from project.json.
  EXPECT_EQ(bom->preview_path, t / "bom/preview.jpg");
  EXPECT_GT(bom->dir_size, 0u);
}

TEST(ProjectReader, AFailingStepKeepsWhatEarlierStepsFilled) {
  TempDir t;
  // "general" is not an object: the video step fails, the search still finds the video,
  // and no scheme colour is read.
  project(t / "v", {{"type", "video"}, {"title", "V"}, {"general", 5}});
  write_file(t / "v/clip.webm", "w");
  auto v = parse_project_json_cached(t / "v");
  EXPECT_EQ(v->title, Json("V"));
  EXPECT_EQ(v->video_file, t / "v/clip.webm");
  EXPECT_FALSE(v->schemecolor);

  // A number as "preview" stops the read after the type flags.
  project(t / "n", {{"type", "scene"},
                    {"title", "N"},
                    {"preview", 7},
                    {"general", {{"properties", {{"schemecolor", {{"value", "1 0 0"}}}}}}}});
  write_file(t / "n/thumb.png", "p");
  auto n = parse_project_json_cached(t / "n");
  EXPECT_TRUE(n->is_scene);
  EXPECT_EQ(n->preview_path, t / "n/thumb.png");
  // The colour has the same shape as in "s" below, where it is read. It is missing here only
  // because the read stopped at the preview, before it got to the colour.
  EXPECT_FALSE(n->schemecolor);

  project(t / "s", {{"type", "scene"},
                    {"general", {{"properties", {{"schemecolor", {{"value", "0.1 0.2 0.3"}}}}}}}});
  EXPECT_EQ(parse_project_json_cached(t / "s")->schemecolor, Json("0.1 0.2 0.3"));
  // A colour entry without a "value" gives no colour.
  project(t / "s2",
          {{"type", "scene"}, {"general", {{"properties", {{"schemecolor", Json::object()}}}}}});
  EXPECT_FALSE(parse_project_json_cached(t / "s2")->schemecolor);
}

TEST(ProjectReader, PreviewChoice) {
  TempDir t;
  struct Case {
    Json preview;                    // the "preview" value, or null for none
    std::vector<std::string> files;  // files in the folder "123"
    std::string expected;            // chosen name, or empty for none
  };
  // The named file wins if it exists; otherwise its stem is tried with other endings, so
  // missing.gif finds missing.bmp. Without a name, one called like the folder (123) goes before
  // "preview", and webp before gif. Letter case does not matter, but the name is returned as it is
  // on disk. A stem must match whole: thumbnailx.png is passed over for icon.ico. A hidden file is
  // not found by the search, though a "preview" of ".gif" does lead to .gif.png.
  std::vector<Case> cases = {
      {"preview.gif", {"preview.png", "preview.jpg"}, "preview.png"},
      {"preview.jpg", {"preview.jpg", "preview.png"}, "preview.jpg"},
      {nullptr, {"123.jpg", "preview.gif"}, "123.jpg"},
      {nullptr, {"123.gif", "123.webp"}, "123.webp"},
      {nullptr, {"PREVIEW.JPG"}, "PREVIEW.JPG"},
      {nullptr, {"thumbnail.png", "cover.png"}, "thumbnail.png"},
      {nullptr, {"thumbnailx.png", "icon.ico"}, "icon.ico"},
      {nullptr, {".preview.png"}, ""},
      {"missing.gif", {"missing.bmp"}, "missing.bmp"},
      {".gif", {".gif.png"}, ".gif.png"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The inner folder must be called 123 for the cases that look for the folder's own name. The
    // numbered parent keeps the paths apart, so that no case gets the remembered answer of
    // another.
    const std::string dir = t / ("c" + std::to_string(i) + native("/123"));
    Json meta = {{"type", "scene"}};
    // Null in a case means that the key is left out of the file, not that it is written as null.
    if (!cases[i].preview.is_null()) meta["preview"] = cases[i].preview;
    project(dir, meta);
    for (const auto& f : cases[i].files) write_file(join_path(dir, f), "x");
    auto info = parse_project_json_cached(dir);
    if (cases[i].expected.empty())
      EXPECT_FALSE(info->preview_path) << i;
    else
      EXPECT_EQ(info->preview_path.value_or(""), join_path(dir, cases[i].expected)) << i;
  }
}

TEST(ProjectReader, PatternSearchTakesTheFolderPathLiterally) {
  TempDir t;
  // Read as a pattern, "[old]" would stand for one letter out of o, l and d. The search would then
  // look in a folder such as "Wallpapers o" and find neither file.
  const std::string dir = t / "Wallpapers [old]";
  project(dir, {{"type", "video"}});
  write_file(join_path(dir, "b.mp4"), "1");
  write_file(join_path(dir, "preview.gif"), "1");
  auto info = parse_project_json_cached(dir);
  EXPECT_EQ(info->video_file, join_path(dir, "b.mp4"));
  EXPECT_EQ(info->preview_path, join_path(dir, "preview.gif"));
}

TEST(ProjectReader, VideoChoiceByEndingThenListingOrder) {
  TempDir t;
  // The properties name a video that does not exist, so the reader has to search the folder.
  project(t / "v",
          {{"type", "video"}, {"general", {{"properties", {{"video", {{"value", "gone.mp4"}}}}}}}});
  for (const char* f : {"a.webm", "z.mp4", "y.MP4", ".intro.mp4", "x.mkv"})
    write_file(t / (std::string("v/") + f), "v");
  // An .mp4 goes before .webm and .mkv, whatever its letter case, and the hidden .intro.mp4 does
  // not count. That leaves two candidates, and the first one listed is expected.
  std::string expected =
      first_listed(t / "v", [](const std::string& n) { return n == "z.mp4" || n == "y.MP4"; });
  EXPECT_EQ(parse_project_json_cached(t / "v")->video_file, t / ("v/" + expected));

  project(t / "f", {{"type", "video"}, {"file", "clip.avi"}});
  write_file(t / "f/clip.avi", "v");
  write_file(t / "f/other.mp4", "v");
  // A "file" that exists is taken at once, even though its ending is not .mp4 and an .mp4 lies
  // beside it.
  EXPECT_EQ(parse_project_json_cached(t / "f")->video_file, t / "f/clip.avi");

  project(t / "scene", {{"type", "scene"}});
  write_file(t / "scene/clip.mp4", "v");
  EXPECT_FALSE(parse_project_json_cached(t / "scene")->video_file);

  // Without a project file a video found makes the folder a video folder.
  write_file(t / "bare/x.flv", "v");
  auto bare = parse_project_json_cached(t / "bare");
  EXPECT_TRUE(bare->is_video);
  // The folder is flagged as a video by its contents alone; the type stays unset, because no
  // project file gave one.
  EXPECT_FALSE(bare->type);
  EXPECT_FALSE(bare->tags);
}

TEST(ProjectReader, FolderSizeStopsAtTheFirstError) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  TempDir t;
  write_file(t / "p/a.bin", std::string(100, 'a'));
  // A link without a target can be listed, but reading its size fails, which is the error this
  // test needs.
  fs::create_symlink("/nonexistent/target", fs_path(t / "p/dangling-top"));
  write_file(t / "p/sub/deeper/b.bin", std::string(10, 'b'));
  fs::create_symlink("/nonexistent/target", fs_path(t / "p/sub/deeper/dangling"));
  write_file(t / "p/sub/deeper/c.bin", std::string(10, 'c'));
  // The top-level dangling link is skipped; inside the walk it stops the count, so the sum
  // lies between the top file alone and everything.
  auto size = get_dir_size_cached(t / "p");
  // The 100 bytes at the top are certain. Of the two files of 10 bytes, those listed before the
  // dangling link are added, so the sum is 100, 110 or 120.
  EXPECT_GE(size, 100u);
  EXPECT_LE(size, 120u);
  fs::remove(fs_path(t / "p/sub/deeper/dangling"));
  // The first sum is remembered, so without the clear it would be returned again after the link is
  // gone.
  clear_scanner_cache();
  EXPECT_EQ(get_dir_size_cached(t / "p"), 120u);
  EXPECT_EQ(get_dir_size_cached(t / "missing"), 0u);
}

TEST(ProjectReader, FileSizeIsCachedAlsoWhenMissing) {
  TempDir t;
  EXPECT_EQ(get_file_size_cached(t / "later.pkg"), 0u);
  write_file(t / "later.pkg", "12345");
  // The file now has 5 bytes, but the 0 from the first question was stored like any other size.
  // Whoever waits for a file to appear has to clear the cache first.
  EXPECT_EQ(get_file_size_cached(t / "later.pkg"), 0u);
  clear_scanner_cache();
  EXPECT_EQ(get_file_size_cached(t / "later.pkg"), 5u);
}

// Runs a live service on its own app folder, with a separate empty library for each test to fill.
// The service is declared last and is therefore destroyed before the folders it works on.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_app_folder(app.path());
    service = std::make_unique<LiveService>(app.path());
  }
  Json scan(const Json& body) { return service->post("/api/scan", body); }
  // Keeps the order of the answer, so comparing with a list also checks the order of the walk.
  std::vector<std::string> dirs(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& f : answer["data"]["files"]) out.push_back(f["dir_path"]);
    return out;
  }
  TempDir app, lib;
  std::unique_ptr<LiveService> service;
};

TEST_F(ScanTest, WalkFindsNestedProjectsTopDownAndSkipsOthers) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  project(lib / "outer", {{"type", "web"}});
  project(lib / "outer/inner", {{"type", "video"}});
  write_file(lib / "outer/inner/clip.mp4", std::string(50, 'v'));
  write_file(lib / "capital/Project.json", Json{{"type", "web"}}.dump());
  project(lib / "scenery", {{"type", "scenery"}});
  project(lib / "unknown", {{"type", "preset"}});
  // A link to a folder with projects in it: if the walk followed it, both would be listed a second
  // time.
  fs::create_directory_symlink(fs_path(lib / "outer"), fs_path(lib / "link"));

  Json answer = scan({{"path", lib.path()}});
  ASSERT_TRUE(answer["success"]);
  // A project inside another is listed by itself, right after its parent. "Project.json" with a
  // capital is no project file, and "scenery" does not pass for "scene" because it starts alike.
  EXPECT_EQ(dirs(answer), (std::vector<std::string>{lib / "outer", lib / "outer/inner"}));
  const Json& outer = answer["data"]["files"][0];
  const Json& inner = answer["data"]["files"][1];
  EXPECT_GE(outer["size"].get<std::uint64_t>(), 50u);  // includes the inner project's files
  EXPECT_EQ(inner["path"], lib / "outer/inner/clip.mp4");
  EXPECT_EQ(inner["name"], "clip.mp4");
  // A web project is represented by its folder, while the video project above is represented by
  // its video file.
  EXPECT_EQ(outer["path"], lib / "outer");
  EXPECT_EQ(outer["name"], "outer");

  // The 18 keys in their order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : inner.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "size", "dir", "dir_path", "preview",
                                            "title", "description", "tags", "type", "version",
                                            "workshop_id", "schemecolor", "is_scene", "is_video",
                                            "is_web", "is_application", "video_file"}));
  EXPECT_EQ(answer["data"]["summary"]["total_files"], 2);
}

TEST_F(ScanTest, ScenePackages) {
  project(lib / "two", {{"type", "scene"}, {"workshopid", 431960}});
  write_file(lib / "two/b.pkg", std::string(7, 'b'));
  write_file(lib / "two/a.pkg", std::string(3, 'a'));
  project(lib / "caps", {{"type", "scene"}});
  write_file(lib / "caps/SCENE.PKG", std::string(11, 's'));

  Json files = scan({{"path", lib.path()}})["data"]["files"];
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    if (f["dir"] == "two") {
      std::string first = first_listed(lib / "two", [](const std::string& n) {
        return n.size() > 4 && n.substr(n.size() - 4) == ".pkg";
      });
      // With two packages the first one listed is taken. The sizes 3 and 7 show that name and size
      // come from the same file.
      EXPECT_EQ(f["name"], first);
      EXPECT_EQ(f["size"], first == "a.pkg" ? 3 : 7);
      EXPECT_EQ(f["workshop_id"], 431960);
    } else {
      // The ending in capitals is not recognised as a package, so the record falls back to the
      // folder. Its size then covers the project file as well, hence "at least 11".
      EXPECT_EQ(f["path"], lib / "caps");
      EXPECT_GE(f["size"].get<int>(), 11);
    }
  }
}

TEST_F(ScanTest, RecursiveFlagOfBothMethods) {
  project(lib / "sub", {{"type", "web"}});
  project(lib.path(), {{"type", "web"}});
  struct Case {
    std::string query;
    size_t count;
  };
  // The count is 2 when the folder below is visited and 1 when only the base is. In the query just
  // a missing value or "true" in any letter case turns recursion on; "1" and an empty value turn
  // it off.
  for (const Case& c : {Case{"&recursive=TRUE", 2}, Case{"", 2}, Case{"&recursive=1", 1},
                        Case{"&recursive=false", 1}, Case{"&recursive=", 1}}) {
    Json answer = service->get_json("/api/scan?path=" + lib.path() + c.query);
    EXPECT_EQ(answer["data"]["files"].size(), c.count) << c.query;
  }
  struct BodyCase {
    Json recursive;
    size_t count;
  };
  // In a body the value is judged by whether it is empty or zero: the text "false" is not empty
  // and so turns recursion on, while 0 and null turn it off.
  for (const BodyCase& c : {BodyCase{"false", 2}, BodyCase{false, 1}, BodyCase{0, 1},
                            BodyCase{nullptr, 1}, BodyCase{true, 2}}) {
    // The empty "path" also checks that "inputPath" is used in its place.
    Json answer = scan({{"path", ""}, {"inputPath", lib.path()}, {"recursive", c.recursive}});
    EXPECT_EQ(answer["data"]["files"].size(), c.count) << c.recursive.dump();
  }
  // The base folder is the first project; non-recursively it is the only one.
  EXPECT_EQ(dirs(scan({{"path", lib.path()}})).front(), lib.path());
  // The base is no project any more and the scan may not go deeper, so the project in "sub" must
  // not appear.
  fs::remove(fs_path(lib / "project.json"));
  EXPECT_TRUE(scan({{"path", lib.path()}, {"recursive", false}})["data"]["files"].empty());
}

TEST_F(ScanTest, FolderNamesAreNeverEmpty) {
  project(lib.path(), {{"type", "web"}});
  // After a separator at the end the last part of the path would be empty. The name is taken from
  // the folder before it, while dir_path stays as it was given.
  Json f = scan({{"path", lib.path() + native("/")}, {"recursive", false}})["data"]["files"][0];
  EXPECT_EQ(f["dir"], last_component(lib.path()));
  EXPECT_EQ(f["name"], last_component(lib.path()));
  EXPECT_EQ(f["dir_path"], lib.path() + native("/"));
}

TEST_F(ScanTest, ErrorsAndEmptyResults) {
  write_file(lib / "file.txt", "x");
  EXPECT_EQ(scan({{"path", ""}}), failure_of("scan.input_required", "输入路径不能为空"));
  // An existing file is refused like a missing path, since only a folder can be scanned.
  EXPECT_EQ(scan({{"path", lib / "file.txt"}}), failure_of("scan.input_missing", "输入路径不存在"));
  EXPECT_EQ(scan({{"path", lib / "missing"}}), failure_of("scan.input_missing", "输入路径不存在"));
  EXPECT_EQ(service->post("/api/output/scan", Json::object()),
            failure_of("scan.output_required", "输出路径不能为空"));
  EXPECT_EQ(service->post("/api/output/scan", {{"outputPath", lib / "missing"}}),
            failure_of("scan.output_missing", "输出路径不存在"));
  // A folder with nothing in it is a success with every part of the answer present, so a client
  // need not test for missing keys.
  Json empty = service->post("/api/output/scan", {{"outputPath", lib.path()}});
  EXPECT_EQ(empty,
            ok_data({{"files", Json::array()},
                     {"summary",
                      {{"total_files", 0}, {"total_size", 0}, {"total_size_formatted", "0.00 B"}}},
                     {"skipped", {{"total", 0}, {"folders", Json::array()}}}}));
}

TEST_F(ScanTest, CachesKeepMetadataUntilCleared) {
  project(lib / "p", {{"type", "web"}, {"title", "old"}});
  EXPECT_EQ(scan({{"path", lib.path()}})["data"]["files"][0]["title"], "old");
  // Only the file changes here; the scan after it must still give the old title until the cache is
  // cleared.
  project(lib / "p", {{"type", "web"}, {"title", "new"}});
  EXPECT_EQ(scan({{"path", lib.path()}})["data"]["files"][0]["title"], "old");
  EXPECT_EQ(service->post("/api/cache/clear", nullptr),
            notice_of("scan.cache_cleared", "缓存已清除"));
  EXPECT_EQ(scan({{"path", lib.path()}})["data"]["files"][0]["title"], "new");
}

TEST_F(ScanTest, TypesAreMatchedWithoutLetterCaseAndKeptAsWritten) {
  struct Case {
    const char* type;
    const char* flag;
  };
  for (const Case& c : {Case{"Scene", "is_scene"}, Case{"VIDEO", "is_video"}, Case{"Web", "is_web"},
                        Case{"APPLICATION", "is_application"}, Case{"sCeNe", "is_scene"}}) {
    // A new folder for each case, so that no type is answered from the metadata of the one before.
    TempDir one;
    project(one / "p", {{"type", c.type}, {"title", "Date Countdown"}});
    // Each project gets both a package and a video, so the type alone decides which of them the
    // record names.
    write_file(one / "p/scene.pkg", std::string(9, 'p'));
    write_file(one / "p/clip.mp4", std::string(5, 'v'));
    Json answer = scan({{"path", one.path()}});
    ASSERT_EQ(answer["data"]["files"].size(), 1u) << c.type;
    const Json& f = answer["data"]["files"][0];
    EXPECT_EQ(f["type"], c.type);
    for (const char* flag : {"is_scene", "is_video", "is_web", "is_application"})
      EXPECT_EQ(f[flag], std::string(flag) == c.flag) << c.type << " " << flag;
    // Drops the "is_" in front: "is_scene" becomes "scene".
    const std::string kind = std::string(c.flag).substr(3);
    if (kind == "scene") EXPECT_EQ(f["path"], one / "p/scene.pkg") << c.type;
    if (kind == "video") EXPECT_EQ(f["video_file"], one / "p/clip.mp4") << c.type;
    if (kind != "video") EXPECT_TRUE(f["video_file"].is_null()) << c.type;
    EXPECT_TRUE(answer["data"]["skipped"]["folders"].empty()) << c.type;
  }
}

// Real projects that were left out without a word: each passed-over folder is named with its
// reason, presets included.
TEST_F(ScanTest, FoldersPassedOverAreReportedWithTheirReason) {
  project(lib / "listed", {{"type", "scene"}});
  write_file(lib / "truncated/project.json", R"({"type": "scene", "title": "半)");
  write_file(lib / "list/project.json", R"(["scene"])");
  write_file(lib / "bom/project.json", "\xEF\xBB\xBF{\"type\": \"web\"}");
  write_file(lib / "latin1/project.json", "{\"type\": \"web\", \"title\": \"caf\xE9\"}");
  write_file(lib / "empty/project.json", "");
#ifndef _WIN32  // Wine makes no symbolic links
  make_dirs(lib / "dangling");
  fs::create_symlink(fs_path(lib / "nowhere.json"), fs_path(lib / "dangling/project.json"));
#endif
  project(lib / "no type", {{"title", "Без типа"}});
  project(lib / "blank type", {{"type", ""}});
  project(lib / "conan513_1576183402",
          {{"title", "Animated clock"}, {"dependency", "1081733658"}, {"preview", "preview.gif"}});
  project(lib / "preset", {{"type", "preset"}});
  project(lib / "number", {{"type", 3}});
  // This folder and the plain one below hold no file called project.json. They are no projects at
  // all and must not be reported as passed over.
  write_file(lib / "capital/Project.json", Json{{"type", "web"}}.dump());
  make_dirs(lib / "plain/sub");

  Json answer = scan({{"path", lib.path()}});
  ASSERT_TRUE(answer["success"]);
  EXPECT_EQ(dirs(answer), (std::vector<std::string>{lib / "listed"}));
  const Json& skipped = answer["data"]["skipped"];
  // Keyed by folder name, because the order in which the folders are listed is not fixed.
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& s : skipped["folders"]) {
    got[last_component(s["dir_path"])] = {s["reason"], s["detail"]};
    EXPECT_FALSE(s["message"].get<std::string>().empty());
  }
  using R = std::pair<std::string, std::string>;
  // "Malformed" is text that was read but gives no JSON object; "unreadable" covers the byte order
  // mark, bytes that are not UTF-8 and the link without a target. A project without a type but
  // with a dependency is a preset and gives that id as its detail. One whose type is the word
  // "preset" is an unknown type, with the type itself as detail, as the number 3 is.
  std::map<std::string, R> expected{
      {"truncated", R{"malformed", ""}},
      {"list", R{"malformed", ""}},
      {"empty", R{"malformed", ""}},
      {"bom", R{"unreadable", ""}},
      {"latin1", R{"unreadable", ""}},
      {"dangling", R{"unreadable", ""}},
      {"no type", R{"no_type", ""}},
      {"blank type", R{"no_type", ""}},
      {"conan513_1576183402", R{"preset", "1081733658"}},
      {"preset", R{"unknown_type", "preset"}},
      {"number", R{"unknown_type", "3"}},
  };
#ifdef _WIN32
  expected.erase("dangling");
#endif
  EXPECT_EQ(got, expected);
  EXPECT_EQ(skipped["total"], expected.size());
  for (const auto& s : skipped["folders"]) {
    if (s["reason"] == "preset") EXPECT_EQ(s["message"], "预设，属于创意工坊项目 1081733658");
    if (s["detail"] == "preset") EXPECT_EQ(s["message"], "未知的项目类型「preset」");
  }
  // The summary counts only the listed projects.
  EXPECT_EQ(answer["data"]["summary"]["total_files"], 1);

  // Scanned on its own, a preset folder is reported too.
  Json alone = scan({{"path", lib / "conan513_1576183402"}, {"recursive", false}});
  EXPECT_TRUE(alone["data"]["files"].empty());
  ASSERT_EQ(alone["data"]["skipped"]["total"], 1);
  EXPECT_EQ(alone["data"]["skipped"]["folders"][0]["reason"], "preset");
}

// A project.json of tens of MB (a long title) is read as any other; one of a gigabyte (here a
// sparse file) is passed over unread instead of taking the memory of the whole scan.
TEST_F(ScanTest, AHugeProjectFileIsPassedOverUnread) {
  // The title alone is 20 MB, well over ordinary sizes but below the limit, so this project must
  // be listed.
  project(lib / "long title", {{"type", "web"}, {"title", std::string(20u << 20, 'x')}});
  make_dirs(lib / "huge");
  {
    // The inner block closes the stream, so its text is on disk before the file is stretched
    // below.
    std::ofstream huge(fs_path(lib / "huge/project.json"), std::ios::binary);
    huge << R"({"type": "web", "title": ")";
  }
  // Just over the 64 MB that are read; sparse where the file system can, and little to write
  // where it cannot.
  fs::resize_file(fs_path(lib / "huge/project.json"), (64ull << 20) + 1);
  Json answer = scan({{"path", lib.path()}});
  ASSERT_TRUE(answer["success"]);
  EXPECT_EQ(dirs(answer), (std::vector<std::string>{lib / "long title"}));
  ASSERT_EQ(answer["data"]["skipped"]["total"], 1);
  EXPECT_EQ(answer["data"]["skipped"]["folders"][0]["dir_path"], lib / "huge");
  EXPECT_EQ(answer["data"]["skipped"]["folders"][0]["reason"], "unreadable");
}

TEST_F(ScanTest, PassedOverFoldersAreNamedUpToALimitAndAllCounted) {
  for (int i = 0; i < 205; ++i) project(lib / ("n" + std::to_string(i)), {{"title", "x"}});
  Json skipped = scan({{"path", lib.path()}})["data"]["skipped"];
  EXPECT_EQ(skipped["total"], 205);
  // Five more than are named, so the total has to be counted apart from the list.
  EXPECT_EQ(skipped["folders"].size(), 200u);
}

// The walk runs on several threads: its order must still be the top-down, depth-first order of
// the listings, with every nested project.
TEST_F(ScanTest, WalkOrderIsTheListingOrderAtAnyDepthAndWidth) {
  for (int a = 0; a < 6; ++a) {
    const std::string top = lib / ("a" + std::to_string(a));
    if (a % 2 == 0) project(top, {{"type", "web"}});
    for (int b = 0; b < 40; ++b) {
      const std::string mid = join_path(top, "b" + std::to_string(b));
      // For b from 0 to 39 the 14 multiples of 3 get the unknown type, so 6 times 14, or 84
      // folders, are passed over. That is below the 200 that are named, so the whole list can be
      // compared.
      project(mid, {{"type", b % 3 ? "scene" : "nonsense"}});
      // The folder "c" between has no project file; the walk has to go on through it to reach "d".
      if (b % 7 == 0) project(join_path(mid, "c/d"), {{"type", "video"}});
    }
  }
  project(lib / "deep/1/2/3/4/5/6/7", {{"type", "application"}});
  std::vector<std::string> expected, expected_skipped;
  // A plain walk on one thread, used as the model. It is a std::function so that it can call
  // itself.
  std::function<void(const std::string&)> visit = [&](const std::string& dir) {
    std::vector<std::string> subs;
    bool has = false;
    for (const auto& e : fs::directory_iterator(fs_path(dir))) {
      if (e.is_directory() && !e.is_symlink())
        subs.push_back(join_path(dir, utf8_path(e.path().filename())));
      if (e.path().filename() == "project.json") has = true;
    }
    // The folder is recorded only after its whole listing was read, since project.json may come
    // after the subfolders, and before they are visited, which puts parents first.
    if (has) {
      auto type = Json::parse(read_file(join_path(dir, "project.json"))).value("type", "");
      (type == "nonsense" ? expected_skipped : expected).push_back(dir);
    }
    for (const auto& s : subs) visit(s);
  };
  visit(lib.path());
  // The loops give 3 top folders, 156 scenes and 36 nested videos, and the deep one makes 196. The
  // check makes sure that the model itself found them.
  ASSERT_GT(expected.size(), 150u);
  // The second round is answered from filled caches, where the threads run at another pace; the
  // order must not change.
  for (int round = 0; round < 2; ++round) {  // cold and warm
    Json answer = scan({{"path", lib.path()}});
    EXPECT_EQ(dirs(answer), expected);
    std::vector<std::string> skipped;
    for (const auto& s : answer["data"]["skipped"]["folders"]) skipped.push_back(s["dir_path"]);
    EXPECT_EQ(skipped, expected_skipped);
  }
}

// The answer is written as JSON text directly; it must be the text the JSON library writes
// for the same records, byte for byte, whatever the values hold.
TEST_F(ScanTest, AnswerTextIsTheLibrarysTextOfTheSameRecords) {
  // The values cover what a writer can get wrong: quotes, backslashes, control characters, letters
  // outside ASCII, fractions, nested objects, null, and empty texts and lists.
  project(lib / "中文 壁纸",
          {{"type", "Scene"},
           {"title", "圈 \"引号\" \\ 反斜杠\t\n\u0001\u007f"},
           {"tags", {"Anime", "круг", "𝐊𝐈𝐓𝐄𝐓𝐒𝐔"}},
           {"version", 1.5},
           {"workshopid", 431960},
           {"description", {{"nested", {1, 2.25, nullptr}}}},
           {"general", {{"properties", {{"schemecolor", {{"value", "0.1 0.2 0.3"}}}}}}}});
  write_file(lib / "中文 壁纸/scene.pkg", "pkg");
  project(lib / "Кириллица", {{"type", "video"},
                              {"tags", nullptr},
                              {"title", ""},
                              {"name", ""},
                              {"version", -3},
                              {"workshopid", "1257148450"}});
  write_file(lib / "Кириллица/ролик.mp4", "v");
  write_file(lib / "Кириллица/preview.gif", "g");
  project(lib / "empty strings", {{"type", "web"},
                                  {"title", "x"},
                                  {"tags", Json::array()},
                                  {"description", ""},
                                  {"version", true}});
#ifndef _WIN32
  // The byte FF is never valid in UTF-8. It stands only in the path, which the answer has to carry
  // unchanged, hence the dump below that keeps bytes.
  project(lib / "bad\xFFname", {{"type", "application"}, {"title", "invalid UTF-8 in the path"}});
#endif
  project(lib / "preset", {{"dependency", "1257148450"}});  // passed over, named in "skipped"
  // The raw body is needed here; parsing it first would hide differences in spacing, escapes and
  // key order.
  auto res = service->post_json("/api/scan", Json{{"path", lib.path()}}.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // The expected text is built from a second scan, made directly and without the route.
  const ScanResult result = FileScanner(lib.path()).scan_all().value();
  Json files = Json::array();
  for (const auto& f : result.files) files.push_back(f.to_json());
  ASSERT_EQ(result.skipped.size(), 1u);
  Json skipped = {{"total", 1}, {"folders", {result.skipped[0].to_json()}}};
  const std::string expected = dump_json_keeping_bytes(ok_data(
      {{"files", files}, {"summary", FileScanner::summary(result.files)}, {"skipped", skipped}}));
  EXPECT_EQ(res->body, expected);
  // The folder with the invalid name exists only where it could be made, so the comparison adds 1
  // on systems whose separator is a slash and 0 elsewhere.
  EXPECT_EQ(files.size(), 3u + (fs::path::preferred_separator == '/'));
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
}

TEST(Caches, SmallCacheDropsTheLeastRecentlyUsed) {
  LruCache<int> cache(3);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("c", 3);
  EXPECT_EQ(cache.get("a"), 1);  // a is now the most recent
  cache.put("d", 4);             // drops b
  EXPECT_FALSE(cache.get("b"));
  // The key is present, so the 9 is ignored and the next lookup still gives 1.
  cache.put("a", 9);  // a stored value stays
  EXPECT_EQ(cache.get("a"), 1);
  EXPECT_EQ(cache.get("c"), 3);
  EXPECT_EQ(cache.get("d"), 4);
  EXPECT_EQ(cache.size(), 3u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

// A library of 20,000 projects fits: nothing is dropped, so a repeated scan reads nothing again.
TEST(Caches, LargeCacheHoldsTwentyThousandEntries) {
  LruCache<int> cache(32768);
  for (int i = 0; i < 20000; ++i)
    cache.put("/steam/workshop/content/431960/" + std::to_string(1000000000 + i), i);
  EXPECT_EQ(cache.size(), 20000u);
  int misses = 0;
  // Adds one for every key whose answer is not its own number, and a missing entry differs from it
  // too.
  for (int i = 0; i < 20000; ++i)
    misses += cache.get("/steam/workshop/content/431960/" + std::to_string(1000000000 + i)) != i;
  EXPECT_EQ(misses, 0);
  // Beyond its capacity it drops entries and stays within it.
  for (int i = 0; i < 40000; ++i) cache.put("more " + std::to_string(i), i);
  EXPECT_LE(cache.size(), cache.capacity());
  // 60000 entries went in, far more than 32768. The cache need not be full to the last place, but
  // it must hold more than 29491, so that dropping does not empty it.
  EXPECT_GT(cache.size(), cache.capacity() * 9 / 10);
}

// A grown cache drops nothing until it is full again, then the least recently used first; it
// never shrinks.
TEST(Caches, GrowingKeepsEveryEntryAndItsOrder) {
  LruCache<int> cache(3);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("c", 3);
  cache.grow_to(5);
  // Asking for less than the present capacity changes nothing: it stays 5.
  cache.grow_to(2);
  EXPECT_EQ(cache.capacity(), 5u);
  cache.put("d", 4);
  cache.put("e", 5);
  EXPECT_EQ(cache.size(), 5u);
  EXPECT_EQ(cache.get("a"), 1);  // b is now the least recently used
  cache.put("f", 6);
  EXPECT_FALSE(cache.get("b"));
  // Five keys for a capacity of 5: adding "f" cost exactly one entry.
  for (const char* key : {"a", "c", "d", "e", "f"}) EXPECT_TRUE(cache.get(key)) << key;
}

// Many threads reading, filling and clearing at once (run under ThreadSanitizer too): every
// answer is the value of its own key.
TEST(Caches, ConcurrentLookupsAndClears) {
  LruCache<std::shared_ptr<const std::string>> cache(4096);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // There are 6000 keys for 4096 places, so entries are dropped all the time. As 7 and 6000
        // share no factor, each thread passes through all keys, in its own shifted order.
        const std::string key = "k" + std::to_string((i * 7 + t) % 6000);
        auto v =
            cache.get_or_compute(key, [&] { return std::make_shared<const std::string>(key); });
        // The value is the key's own text, so an answer stored under the wrong key is noticed. The
        // shared pointer keeps it alive even if another thread clears the cache meanwhile.
        if (*v != key) ++wrong;
        // One thread clears four times, and another grows the cache five times, up to 20096
        // places, while the rest go on reading.
        if (t == 0 && i % 5000 == 0) cache.clear();
        if (t == 1 && i % 4000 == 0) cache.grow_to(4096 + static_cast<size_t>(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(cache.size(), cache.capacity());
}

// More projects than the caches used to hold: the second scan still answers from the caches.
TEST_F(ScanTest, ARepeatedScanOfAThousandProjectsReadsNothingAgain) {
  for (int i = 0; i < 1000; ++i)
    project(lib / std::to_string(i), {{"type", "web"}, {"title", "old"}});
  ASSERT_EQ(scan({{"path", lib.path()}})["data"]["files"].size(), 1000u);
  // Every file is rewritten, so a project that is read again betrays itself with the new title.
  for (int i = 0; i < 1000; ++i)
    project(lib / std::to_string(i), {{"type", "web"}, {"title", "new"}});
  const Json again = scan({{"path", lib.path()}});
  ASSERT_EQ(again["data"]["files"].size(), 1000u);
  int fresh = 0;
  for (const auto& f : again["data"]["files"]) fresh += f["title"] == "new";
  EXPECT_EQ(fresh, 0);
}

// A library larger than the caches at start-up: they grow during the first scan, so the
// second one still reads nothing again.
TEST_F(ScanTest, ALibraryLargerThanTheCachesAtStartIsReadOnce) {
  SKIP_ON_WINDOWS("33,000 folders take minutes under Wine");
  // Starts from empty caches, so that the first scan has to read and store every project.
  ASSERT_EQ(service->post("/api/cache/clear", nullptr),
            notice_of("scan.cache_cleared", "缓存已清除"));
  const int n = 33000;
  for (int i = 0; i < n; ++i)
    write_file(lib / (std::to_string(i) + "/project.json"), R"({"type": "web", "title": "old"})");
  ASSERT_EQ(scan({{"path", lib.path()}})["data"]["files"].size(), size_t(n));
  for (int i = 0; i < n; ++i)
    write_file(lib / (std::to_string(i) + "/project.json"), R"({"type": "web", "title": "new"})");
  const Json again = scan({{"path", lib.path()}});
  ASSERT_EQ(again["data"]["files"].size(), size_t(n));
  // A single entry dropped while the caches grew would be read again and counted here.
  int fresh = 0;
  for (const auto& f : again["data"]["files"]) fresh += f["title"] == "new";
  EXPECT_EQ(fresh, 0);
}

}  // namespace
}  // namespace tarnwick::testing
