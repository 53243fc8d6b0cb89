// What extracting a project will give, from Tarnwick's own unpacker: the verdicts of real
// packages and textures, crafted packages that are only partly converted or not at all, and
// the route that answers them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <sstream>
#include <thread>

#include "backend/project_verdict.h"
#include "base/paths.h"
#include "tests/support/support.h"
#include "unpack/src/writer.h"

namespace tarnwick::testing {
namespace {

// The real files from public sources, read where they lie (never copied into the tree).
std::string real_fixtures() {
  // Both an unset variable and one set to an empty text fall back to the fixed folder. The null
  // test has to come first, since getenv gives null for an unset name.
  const char* env = std::getenv("TARNWICK_REAL_FIXTURES");
  return env && *env ? env : "/work/shared/fixtures-real";
}

std::string real_file(const std::string& relative) { return join_path(real_fixtures(), relative); }

bool have_real(const std::string& relative) {
  // With an error_code, exists gives false instead of throwing, so a folder that cannot be looked
  // at leads to a skip and not to a crash.
  std::error_code ec;
  return fs::exists(fs_path(real_file(relative)), ec);
}

// A scene project folder holding the package bytes given.
std::string scene_folder(const TempDir& root, const std::string& name, const std::string& pkg) {
  // Give each package its own name under the root: a verdict is remembered for its folder, so a
  // second package written to the same place could get the first one's answer.
  const std::string dir = root / name;
  write_file(join_path(dir, "project.json"), R"({"type": "scene", "title": "场景"})");
  write_file(join_path(dir, "scene.pkg"), pkg);
  return dir;
}

const VerdictTool OWN_UNPACKER{TARNWICK_UNPACK_PATH, false};

// A refused call marks the test as failed but does not stop it. The null Json returned then lets
// the caller's lookups by key go on, each giving null and failing its own comparison.
Json verdict_of(const std::string& dir, const VerdictTool& tool = OWN_UNPACKER) {
  const auto answer = project_verdict(dir, tool);
  EXPECT_TRUE(answer) << error_of(answer);
  return answer ? answer.value() : Json();
}

std::string still_tex(int32_t format = unpack::kRGBA8888) {
  return unpack::build_tex(unpack::still_texture(format, unpack::test_picture(8, 8)));
}

std::string animated_tex() {
  unpack::TexRecipe anim = unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(8, 8));
  // The flag and the frame list are put on a still recipe together. With both, the texture is
  // counted under "gifs" and no longer under "images".
  anim.flags = unpack::kIsGif;
  anim.frames = {unpack::TexFrame{0, 0.1f, 0, 0, 4, 0, 0, 4},
                 unpack::TexFrame{0, 0.1f, 4, 4, 4, 0, 0, 4}};
  return unpack::build_tex(anim);
}

// A pixel format no reader knows (5 has been seen in the wild).
std::string unknown_format_tex() {
  unpack::TexRecipe r = unpack::still_texture(unpack::kRGBA8888, unpack::test_picture(4, 4));
  r.format = 5;
  // The RGBA bytes of the 4 by 4 picture (64 of them) give way to 16 zero bytes, so no picture
  // data of the old format is left under the changed number.
  r.images[0][0].bytes = std::string(16, '\0');
  return unpack::build_tex(r);
}

// A texture whose image container is of a version no reader knows.
std::string unknown_container_tex() {
  std::string t = still_tex();
  // The marker must be there: if find gave npos, replace would throw. The new marker has the same
  // 8 characters, so everything after it keeps its offset.
  const size_t at = t.find("TEXB0003");
  t.replace(at, 8, "TEXB0009");
  return t;
}

// Real packages: what each texture becomes, counted. None has a texture the unpacker cannot
// convert; those without animated textures and videos get the note that their motion comes
// from effects.
TEST(ProjectVerdict, RealPackagesGiveTheirTable) {
  if (!have_real("pkg")) GTEST_SKIP() << "no real packages at " << real_fixtures();
  struct Row {
    const char* file;
    int entries, images, gifs;
  };
  // The numbers are all entries of the package, then the textures that become still images, then
  // those that become animations. Entries that are no textures count only in the first, so 22, 1,
  // 0 means 21 other files.
  const Row rows[] = {
      {"Arucious-DrippyLion_scene.pkg", 22, 1, 0},
      {"BlacRyu-PS2-Menu_scene_PKGV0009.pkg", 62, 3, 0},
      {"ENDRAER-infinite_cube_scene.pkg", 12, 2, 0},
      {"RubenPX-cute_puro_scene.pkg", 77, 7, 0},
      {"conan513_1425503532_scene.pkg", 28, 4, 3},
      {"conan513_1852095195_scene.pkg", 14, 1, 0},
      {"conan513_1865984761_scene.pkg", 53, 5, 1},
      {"conan513_1875093115_scene.pkg", 8, 1, 0},
      {"conan513_1923140684_scene.pkg", 36, 1, 0},
      {"conan513_1933801732_scene.pkg", 30, 1, 0},
      {"conan513_1988123386_scene.pkg", 4, 1, 0},
      {"conan513_2091399391_scene.pkg", 94, 15, 5},
      {"conan513_2091618071_scene.pkg", 153, 47, 1},
      {"lexnoise-pacman_scene.pkg", 10, 3, 0},
      {"luisquid-date-countdown_scene.pkg", 8, 2, 0},
      {"ozend-Shinra-Tensei_scene.pkg", 38, 4, 0},
  };
  TempDir root;
  for (const Row& row : rows) {
    const std::string source = real_file(std::string("pkg/") + row.file);
    // A package missing from the fixtures is passed over, so a partial set still checks the rows
    // it has.
    if (!have_real(std::string("pkg/") + row.file)) continue;
    const std::string dir = scene_folder(root, row.file, read_file(source));
    Json v = verdict_of(dir);
    SCOPED_TRACE(row.file);
    EXPECT_EQ(v["kind"], "scene");
    EXPECT_EQ(v["status"], "complete") << v.dump(2);
    EXPECT_EQ(v["verdict"], "完整");
    EXPECT_EQ(v["entries"], row.entries);
    EXPECT_EQ(v["images"], row.images);
    EXPECT_EQ(v["gifs"], row.gifs);
    EXPECT_EQ(v["videos"], 0);
    // With no videos and nothing unconvertible, the two kinds must add up to all textures: the row
    // 28, 4, 3 gives 7.
    EXPECT_EQ(v["textures"], row.images + row.gifs);
    EXPECT_EQ(v["unconvertible_count"], 0);
    // No row has videos, so the animated count alone decides. The row 22, 1, 0 expects true and a
    // note in words; 28, 4, 3 expects false and a null note.
    EXPECT_EQ(v["motion_from_effects"], row.gifs == 0);
    EXPECT_EQ(v["motion_note"].is_string(), row.gifs == 0);
    EXPECT_EQ(v["tool_note"], nullptr);
    EXPECT_EQ(v["package"], join_path(dir, "scene.pkg"));
  }
}

// The real loose textures in one package all convert; crafted ones beside them make it
// partial, each named with its format, and a video texture counts as a video.
TEST(ProjectVerdict, RealTexturesWithCraftedOnesThatCannotConvert) {
  if (!have_real("tex")) GTEST_SKIP() << "no real textures at " << real_fixtures();
  std::vector<unpack::PkgItem> items = {{"scene.json", "{}"}};
  for (const auto& e : fs::directory_iterator(fs_path(real_file("tex"))))
    items.push_back(
        {"materials/" + utf8_path(e.path().filename()), read_file(utf8_path(e.path()))});
  // The first item is scene.json, which is no texture, hence one less than the list holds.
  const int real_count = static_cast<int>(items.size()) - 1;
  // With an empty texture folder the checks on the counts would compare 0 with 0 and prove
  // nothing.
  ASSERT_GT(real_count, 0);
  TempDir root;
  Json all = verdict_of(scene_folder(root, "real", unpack::build_pkg(items)));
  EXPECT_EQ(all["status"], "complete") << all.dump(2);
  EXPECT_EQ(all["images"], real_count);
  EXPECT_EQ(all["motion_from_effects"], true);

  // These go in after the real textures, in the order in which the "unconvertible" list is
  // expected to name them.
  items.push_back({"materials/odd.tex", unknown_format_tex()});
  items.push_back({"materials/newer.tex", unknown_container_tex()});
  items.push_back({"materials/clip.tex",
                   unpack::build_tex(unpack::video_texture(unpack::minimal_mp4(), 8, 8))});
  Json part = verdict_of(scene_folder(root, "partial", unpack::build_pkg(items)));
  EXPECT_EQ(part["status"], "partial") << part.dump(2);
  EXPECT_EQ(part["verdict"], "部分");
  EXPECT_EQ(part["images"], real_count);
  EXPECT_EQ(part["videos"], 1);
  // One video is enough to turn the effects note off, though the package has no animated texture.
  EXPECT_EQ(part["motion_from_effects"], false);
  EXPECT_EQ(part["motion_note"], nullptr);
  EXPECT_EQ(part["unconvertible_count"], 2);
  // The formats do not follow the order of the textures: odd.tex is the first unconvertible
  // texture, but its format comes second here. The two lists must not be paired by index.
  EXPECT_EQ(part["unconvertible_formats"], Json::array({"无法读取", "未知(5)"}));
  // Beside them, each as a message: the service's own words by key, the unpacker's as text.
  EXPECT_EQ(part["unconvertible_format_messages"],
            Json::parse(R"j([{"key": "verdict.unreadable", "params": {}},
                            {"key": "text", "params": {"text": "未知(5)"}}])j"));
  ASSERT_EQ(part["unconvertible"].size(), 2u);
  EXPECT_EQ(part["unconvertible"][0]["path"], "materials/odd.tex");
  EXPECT_EQ(part["unconvertible"][0]["reason"], "未知的像素格式 5");
  EXPECT_EQ(part["unconvertible"][1]["path"], "materials/newer.tex");
  // Only the version found in the file is required in the reason; the wording around it is left
  // free.
  EXPECT_NE(part["unconvertible"][1]["reason"].get<std::string>().find("TEXB0009"),
            std::string::npos);
}

// Small crafted packages: what is counted, and what cannot be extracted at all, with why.
TEST(ProjectVerdict, CraftedPackagesAndWhatCannotBeExtracted) {
  TempDir root;
  Json gif = verdict_of(scene_folder(
      root, "gif",
      unpack::build_pkg(
          {{"a.tex", animated_tex()}, {"b.tex", animated_tex()}, {"c.tex", still_tex()}})));
  EXPECT_EQ(gif["gifs"], 2);
  EXPECT_EQ(gif["images"], 1);
  EXPECT_EQ(gif["motion_from_effects"], false);

  // A package without textures is complete and not failed, because nothing in it is left
  // unconverted. Having neither animations nor videos, it also counts as moved by effects.
  Json none =
      verdict_of(scene_folder(root, "no-textures", unpack::build_pkg({{"scene.json", "{}"}})));
  EXPECT_EQ(none["status"], "complete");
  EXPECT_EQ(none["textures"], 0);
  EXPECT_EQ(none["motion_from_effects"], true);

  const std::string good = unpack::build_pkg({{"scene.json", "{}"}, {"m/a.tex", still_tex()}});
  std::string other_magic = good;
  // The magic's 8 characters start at offset 4. Replacing them with as many others leaves the
  // first four bytes and the table as they were, so only the version is wrong.
  other_magic.replace(4, 8, "PKGM0019");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason_part;
  };
  // Cutting 40 bytes from the end leaves the table whole, but the last entry now reaches past the
  // end of the file. Keeping only 20 bytes leaves the 12 up to the end of the magic and 8 more, so
  // the table itself breaks off. The two must give different reasons.
  const Case cases[] = {
      {"not-a-package", "<html>not a package</html>", "不是 PKG 包"},
      {"empty", "", "不是 PKG 包"},
      {"truncated", good.substr(0, good.size() - 40), "超出"},
      {"table-cut", good.substr(0, 20), "截断"},
      {"unknown-version", other_magic, "未知魔数 'PKGM0019'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json v = verdict_of(scene_folder(root, c.name, c.bytes));
    // A package that cannot be extracted is still an answer: verdict_of expects the call to
    // succeed, and the failure shows only in the status.
    EXPECT_EQ(v["status"], "failed") << v.dump(2);
    EXPECT_EQ(v["verdict"], "无法提取");
    EXPECT_NE(v["reason"].get<std::string>().find(c.reason_part), std::string::npos) << v.dump(2);
  }

  const std::string bare = root / "no-package";
  write_file(join_path(bare, "project.json"), R"({"type": "Scene"})");
  Json v = verdict_of(bare);
  EXPECT_EQ(v["status"], "failed");
  EXPECT_EQ(v["reason"], "场景项目中没有 .pkg 包");
  EXPECT_EQ(v["package"], nullptr);

#ifndef _WIN32
  // A pipe where the package should be is not handed to the unpacker (it would wait there).
  const std::string pipe_dir = root / "pipe";
  write_file(join_path(pipe_dir, "project.json"), R"({"type": "scene"})");
  // Stop here if the pipe cannot be made: the folder would then only repeat the case without a
  // package.
  ASSERT_EQ(::mkfifo(fs_path(join_path(pipe_dir, "scene.pkg")).c_str(), 0600), 0);
  Json piped = verdict_of(pipe_dir);
  EXPECT_EQ(piped["status"], "failed");
  EXPECT_EQ(piped["reason"], "场景包不是普通文件");
#endif

  // No unpacker at all: the answer says so and is not remembered.
  const std::string later = scene_folder(root, "later", good);
  // The same folder is asked twice, first with an empty tool and then with the real one. Had
  // "unknown" been remembered, the second question would get it back.
  Json unknown = verdict_of(later, VerdictTool{});
  EXPECT_EQ(unknown["status"], "unknown");
  EXPECT_EQ(unknown["verdict"], "未知");
  EXPECT_EQ(verdict_of(later)["status"], "complete");
}

// The batch keeps its order and answers each folder, on a few threads.
TEST(ProjectVerdict, BatchAnswersEveryFolderInOrder) {
  TempDir root;
  std::vector<std::string> dirs;
  // Every third folder, from 0 on, holds a broken package: 0, 3, 6 and 9 fail and the other eight
  // are complete. An answer in the wrong place would therefore often show.
  for (int i = 0; i < 12; ++i)
    dirs.push_back(scene_folder(root, "p" + std::to_string(i),
                                i % 3 ? unpack::build_pkg({{"a.tex", still_tex()}}) : "broken"));
  dirs.push_back(root / "missing");
  Json items = project_verdicts(dirs, OWN_UNPACKER);
  ASSERT_EQ(items.size(), dirs.size());
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(items[i]["dir"], dirs[i]);
    EXPECT_EQ(items[i]["data"]["status"], i % 3 ? "complete" : "failed") << items[i].dump();
  }
  // The folder that was never made gets an error of its own in place of "data", and the twelve
  // before it keep their answers.
  EXPECT_EQ(items[12]["success"], false);
  EXPECT_EQ(items[12]["error"], "项目文件夹不存在");
}

// A stand-in that calls itself Tarnwick's unpacker: it notes how many of its runs are under
// way at once, and answers what the file "answer" beside it holds.
std::string counting_unpacker(const TempDir& dir) {
  const std::string script = dir / "unpack.sh";
  // Each run leaves a marker named after its process id ($$), counts the markers including its
  // own, and holds it for 0.2 seconds so that overlapping runs see each other. The question for
  // the version exits before the marker is made, so it is not counted as a run. Each count is
  // appended as one line.
  write_file(script,
             "#!/bin/sh\n"
             "d=$(dirname \"$0\")\n"
             "if [ \"$1\" = --version ]; then echo 'tarnwick-unpack 0.0.0'; exit 0; fi\n"
             ": > \"$d/runs/$$\"\n"
             "ls \"$d/runs\" | wc -l >> \"$d/counts\"\n"
             "sleep 0.2\n"
             "rm -f \"$d/runs/$$\"\n"
             "cat \"$d/answer\"\n");
  // The service starts the script as a program, which needs the right to execute it.
  fs::permissions(fs_path(script), fs::perms::owner_all);
  // The script writes its markers into this folder but does not create it.
  make_dirs(dir / "runs");
  return script;
}

// However many batches ask at once, at most MAX_VERDICT_RUNS unpacker runs go together;
// an answer that is no JSON, or a tool that crashes, is "unknown" and not remembered.
TEST(ProjectVerdict, UnpackerRunsAreBoundedAndOddAnswersAreNotKept) {
  SKIP_ON_WINDOWS("a shell script as the unpacker");
  TempDir tool_dir, root;
  const VerdictTool tool{counting_unpacker(tool_dir), false};
  write_file(tool_dir / "answer", R"({"kind": "package", "entries": []})");
  std::vector<std::string> a, b;
  for (int i = 0; i < 10; ++i) {
    a.push_back(scene_folder(root, "a" + std::to_string(i), "pkg"));
    b.push_back(scene_folder(root, "b" + std::to_string(i), "pkg"));
  }
  Json first, second;
  std::thread other([&] { second = project_verdicts(b, tool); });
  first = project_verdicts(a, tool);
  // The other thread fills "second" and this one fills "first"; neither may be read before the
  // join.
  other.join();
  for (const Json& items : {first, second})
    for (const Json& item : items) EXPECT_EQ(item["data"]["status"], "complete") << item.dump();
  int most = 0, runs = 0;
  std::istringstream counts(read_file(tool_dir / "counts"));
  // One number was written for each run, so the loop gives both the number of runs and the highest
  // count seen.
  for (int n; counts >> n; ++runs) most = std::max(most, n);
  EXPECT_EQ(runs, 20);
  EXPECT_LE(most, static_cast<int>(MAX_VERDICT_RUNS));
  // The lower bound matters too: a service that ran everything one after another would pass the
  // upper one.
  EXPECT_GE(most, 2) << "the runs went one by one";

  const std::string odd = scene_folder(root, "odd", "pkg");
  write_file(tool_dir / "answer", "Segmentation fault? no JSON here");
  Json v = verdict_of(odd, tool);
  EXPECT_EQ(v["status"], "unknown");
  EXPECT_EQ(v["reason"], "解包程序的回答无法识别");
  // The folder is the one just answered "unknown". The tool is asked again, and this time its JSON
  // holds an error, which becomes the reason word for word.
  write_file(tool_dir / "answer",
             R"({"kind": "package", "error": "不是 PKG 包：文件只有 3 字节"})");
  v = verdict_of(odd, tool);
  EXPECT_EQ(v["status"], "failed");
  EXPECT_EQ(v["reason"], "不是 PKG 包：文件只有 3 字节");
}

// Runs the verdict route on a live service whose app folder holds a copy of the built unpacker at
// the shipped place. The service is declared after both temporary folders, so it is destroyed
// before they are.
class VerdictRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    make_app_folder(app_.path());
    shipped_ = join_path(app_.path(), "static/assets/RePKG.exe");
    make_dirs(join_path(app_.path(), "static/assets"));
    fs::copy_file(fs_path(TARNWICK_UNPACK_PATH), fs_path(shipped_));
    service_ = std::make_unique<LiveService>(app_.path());
  }
  Json get_info(const std::string& dir) const {
    return service_->get_json("/api/project/info?dir=" + url_encode(dir));
  }
  TempDir app_, input_;
  std::string shipped_;
  std::unique_ptr<LiveService> service_;
};

TEST_F(VerdictRoute, AnswersEachKindAndKeepsTheAnswerUntilTheCacheIsCleared) {
  const std::string scene =
      scene_folder(input_, "2001", unpack::build_pkg({{"m/a.tex", animated_tex()}}));
  Json a = get_info(scene);
  ASSERT_EQ(a["success"], true) << a.dump(2);
  EXPECT_EQ(a["data"]["gifs"], 1);
  EXPECT_EQ(a["data"]["tool_note"], nullptr);

  const std::string video = input_ / "2002";
  write_file(join_path(video, "project.json"), R"({"type": "video", "file": "车站.mp4"})");
  write_file(join_path(video, "车站.mp4"), std::string(1234, 'v'));
  const std::string web = input_ / "2003";
  write_file(join_path(web, "project.json"), R"({"type": "web", "file": "wallpaper.html"})");
  const std::string app = input_ / "2004";
  write_file(join_path(app, "project.json"), R"({"type": "application", "file": "run.exe"})");
  // One request mixes all four kinds, and the scene asked before comes last. The items are then
  // read by index, so the answer must keep the order of the request.
  Json batch = service_->post("/api/project/info", {{"dirs", {video, web, app, scene}}});
  ASSERT_EQ(batch["success"], true) << batch.dump(2);
  const Json& items = batch["data"]["items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["data"]["kind"], "video");
  EXPECT_EQ(items[0]["data"]["video_file"], join_path(video, "车站.mp4"));
  EXPECT_EQ(items[0]["data"]["video_size"], 1234);
  EXPECT_EQ(items[1]["data"]["kind"], "web");
  EXPECT_EQ(items[1]["data"]["file"], "wallpaper.html");
  EXPECT_EQ(items[2]["data"]["kind"], "application");
  EXPECT_EQ(items[2]["data"]["file"], "run.exe");
  EXPECT_EQ(items[3]["data"]["gifs"], 1);

  // Remembered like the scan's records: a changed package shows after the cache clear.
  write_file(join_path(scene, "scene.pkg"), "garbage");
  EXPECT_EQ(get_info(scene)["data"]["gifs"], 1);
  EXPECT_EQ(service_->post("/api/cache/clear", Json::object())["success"], true);
  EXPECT_EQ(get_info(scene)["data"]["status"], "failed");
}

// Real project files with their real packages, through the route in one batch.
TEST_F(VerdictRoute, RealProjectsThroughTheRoute) {
  if (!have_real("projects") || !have_real("pkg")) GTEST_SKIP() << "no real projects";
  struct Real {
    const char* project;
    const char* package;  // or null
  };
  // The two without a package are a web and a video project, which are judged from their own
  // files.
  const Real reals[] = {
      {"conan513_1425503532", "conan513_1425503532_scene.pkg"},
      {"luisquid_date-countdown-wallpaper", "luisquid-date-countdown_scene.pkg"},
      {"conan513_1763591150", nullptr},
      {"conan513_1769472360", nullptr},
  };
  std::vector<std::string> dirs;
  for (const Real& r : reals) {
    const std::string dir = input_ / r.project;
    write_file(join_path(dir, "project.json"),
               read_file(real_file(std::string("projects/") + r.project + "/project.json")));
    if (r.package)
      write_file(join_path(dir, "scene.pkg"),
                 read_file(real_file(std::string("pkg/") + r.package)));
    dirs.push_back(dir);
  }
  // The video of the video project was not kept with its project file: a stand-in.
  write_file(join_path(dirs[3], "车站.mp4"), std::string(2048, 'v'));
  Json a = service_->post("/api/project/info", {{"dirs", dirs}});
  ASSERT_EQ(a["success"], true) << a.dump(2);
  const Json& items = a["data"]["items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["data"]["gifs"], 3) << items[0].dump(2);
  EXPECT_EQ(items[0]["data"]["motion_from_effects"], false);
  // "Scene" with a capital letter is a scene too.
  EXPECT_EQ(items[1]["data"]["kind"], "scene");
  EXPECT_EQ(items[1]["data"]["images"], 2);
  EXPECT_EQ(items[1]["data"]["motion_from_effects"], true);
  EXPECT_EQ(items[2]["data"]["kind"], "web");
  EXPECT_EQ(items[2]["data"]["file"], "wallpaper.html");
  EXPECT_EQ(items[3]["data"]["kind"], "video");
  EXPECT_EQ(items[3]["data"]["video_file"], join_path(dirs[3], "车站.mp4"));
  EXPECT_EQ(items[3]["data"]["video_size"], 2048);
}

TEST_F(VerdictRoute, AnotherConfiguredProgramIsNamedAndTheShippedUnpackerAnswers) {
  const std::string scene =
      scene_folder(input_, "3001", unpack::build_pkg({{"a.tex", still_tex()}}));
  const std::string other = join_path(app_.path(), "RePKG-other.exe");
  // A plain text file in the unpacker's place: it exists but cannot give a verdict. The status
  // below must therefore come from the shipped program, and the note has to say so.
  write_file(other, "not tarnwick-unpack");
  Json saved = service_->post("/api/settings", {{"user", {{"repkgPath", other}}}});
  ASSERT_EQ(saved["success"], true) << saved.dump();
  Json v = get_info(scene);
  ASSERT_EQ(v["success"], true) << v.dump(2);
  EXPECT_EQ(v["data"]["status"], "complete");
  EXPECT_EQ(v["data"]["describes"], "tarnwick-unpack");
  EXPECT_NE(v["data"]["tool_note"].get<std::string>().find("Tarnwick 自带的解包程序"),
            std::string::npos);

  // A copy of the shipped unpacker elsewhere is the same program.
  const std::string copy = join_path(app_.path(), "tools/tarnwick-unpack");
  make_dirs(join_path(app_.path(), "tools"));
  fs::copy_file(fs_path(shipped_), fs_path(copy));
  // No cache is cleared between the two settings, yet the note must go away: it follows the
  // present setting and not the remembered verdict.
  ASSERT_EQ(service_->post("/api/settings", {{"user", {{"repkgPath", copy}}}})["success"], true);
  EXPECT_EQ(get_info(scene)["data"]["tool_note"], nullptr);

  // Without Tarnwick's unpacker anywhere, a scene cannot be judged.
  fs::remove(fs_path(shipped_));
  // Without this the remembered "complete" would come back. The copy under tools is still there
  // and still configured, but the answer expected is "unknown" once the shipped file is gone.
  EXPECT_EQ(service_->post("/api/cache/clear", Json::object())["success"], true);
  EXPECT_EQ(get_info(scene)["data"]["status"], "unknown");
}

TEST_F(VerdictRoute, RefusesWhatIsNoRequestForFolders) {
  struct Case {
    Json body;
    Json error;
  };
  const Json no_path = failure_of("request.path_required", "路径不能为空");
  const Json bad = failure_of("request.bad_params", "参数格式不正确");
  // A path that is absent or empty is "required"; one of another type, also inside the list, is
  // "bad params". The last case sends one folder more than the limit, 201 for 200, and repeats an
  // existing one, so only the number can be the cause.
  const Case cases[] = {
      {Json::object(), no_path},
      {{{"dir", ""}}, no_path},
      {{{"dir", 7}}, bad},
      {{{"dirs", "one"}}, bad},
      {{{"dirs", {1, 2}}}, bad},
      {{{"dirs", Json(std::vector<std::string>(MAX_VERDICT_BATCH + 1, input_.path()))}},
       failure_of("verdict.batch_limit", "一次最多查询 200 个项目文件夹", {{"n", 200}})},
  };
  for (const Case& c : cases) {
    Json a = service_->post("/api/project/info", c.body);
    EXPECT_EQ(a, c.error) << c.body.dump();
  }
  EXPECT_EQ(service_->get_json("/api/project/info"),
            failure_of("request.path_required", "路径不能为空"));
  EXPECT_EQ(get_info(input_ / "none"), failure_of("verdict.folder_missing", "项目文件夹不存在"));
  // This folder exists but has no project.json of its own, which must be told apart from a folder
  // that is missing.
  EXPECT_EQ(get_info(input_.path()),
            failure_of("verdict.not_a_project", "该文件夹不是可提取的项目"));
  // An empty list is a valid request with an empty answer, unlike a request without any path.
  Json empty = service_->post("/api/project/info", {{"dirs", Json::array()}});
  EXPECT_EQ(empty["data"]["items"], Json::array());
}

}  // namespace
}  // namespace tarnwick::testing
