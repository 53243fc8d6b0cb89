// The settings store through the HTTP API on a temporary application folder, and its merge and
// file format on their own.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the HTTP library needs
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <thread>

#include "backend/config.h"
#include "base/paths.h"
#include "tests/support/immutable.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// Most tests compare dump() texts, so the order of the keys here is part of what they expect, as
// is the way the numbers are written.
const std::string DEFAULTS_TEXT = R"({
    "inputPath": "",
    "outputPath": "",
    "repkgPath": "./static/assets/RePKG.exe",
    "options": {
        "convertTex": true,
        "copyProject": true,
        "overwrite": false,
        "recursive": true,
        "copyPreview": true,
        "onlyChanged": false,
        "outputNames": "id"
    },
    "appearance": {
        "backgroundImage": "",
        "backgroundOpacity": 0.15,
        "backgroundBlur": 0
    }
})";

Json defaults_with(const Json& changes) {
  // Expected values come from the program's own merge, which the MergeConfig test checks against
  // texts written by hand.
  return Config::merge_config(Json::parse(DEFAULTS_TEXT), changes);
}

// The config.json text of `user` with its members at the depth of "user".
std::string file_text(const Json& user, const std::string& tail = "") {
  // dump(4) indents as if `user` stood at the top level, so each line break gets four more spaces:
  // "inputPath" moves from column 4 to column 8. Line breaks inside strings are escaped by dump,
  // so a real one is layout. `tail` follows the closing brace of "user" and must bring its own
  // leading comma.
  std::string inner = user.dump(4);
  std::string indented;
  for (char c : inner) {
    indented += c;
    if (c == '\n') indented += "    ";
  }
  return "{\n    \"user\": " + indented + tail + "\n}";
}

// The text of a config.json that the program wrote. Windows files end their lines with CR LF:
// there every line break must be one, and the text is given with plain line feeds.
std::string saved_text(const std::string& path) {
  std::string text = read_file(path);
#ifdef _WIN32
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // The message is returned in place of the text, so the caller's comparison fails and prints
    // it.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return "bare line feed in " + text;
    // Only a CR right before an LF is dropped. A CR anywhere else stays in the text and makes the
    // comparison fail.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
#else
  return text;
#endif
}

// The service starts at the first request and not in SetUp, so a test can first put the
// config.json it needs into the folder. Each test has a folder and a service of its own.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { make_app_folder(app.path()); }

  std::string config_path() const { return app / "config.json"; }
  LiveService& service() {
    if (!live) live = std::make_unique<LiveService>(app.path());
    return *live;
  }
  Json settings() { return service().get_json("/api/settings")["data"]; }
  int settings_status() {
    auto res = service().get("/api/settings");
    // No answer at all becomes -1, which equals no HTTP status, so a comparison fails instead of
    // reading a null result.
    return res ? res->status : -1;
  }

  // The folder is declared before the service because members are destroyed in reverse order: the
  // service goes first, while its folder still exists.
  TempDir app;
  std::unique_ptr<LiveService> live;
};

TEST_F(SettingsTest, DefaultsWithoutFileAndReadingCreatesNone) {
  Json data = settings();
  // Comparing the texts also fixes the order of the three members: user, steam, defaults.
  EXPECT_EQ(data.dump(), Json::parse(R"({"user":)" + DEFAULTS_TEXT +
                                     R"(,"steam":{"inputPath":"","outputPath":""},"defaults":)" +
                                     DEFAULTS_TEXT + "}")
                             .dump());
  // This must come after the request, since it checks that reading the settings wrote nothing.
  EXPECT_FALSE(fs::exists(fs_path(config_path())));
}

// "defaults" is the store's own defaults, whatever the file or a save holds: the pages fill
// their forms, "restore default" and hints from it.
TEST_F(SettingsTest, DefaultsMemberIsTheStoredDefaultsWhateverIsSaved) {
  EXPECT_EQ(DEFAULT_USER_CONFIG.dump(), Json::parse(DEFAULTS_TEXT).dump());
  // Differs from the defaults at both levels and adds keys they lack, "extra" inside options and
  // "language" beside it, so a mix-up between user settings and defaults would show.
  const Json other = {{"inputPath", "/in"},
                      {"repkgPath", "/opt/repkg"},
                      {"options", {{"convertTex", false}, {"overwrite", true}, {"extra", 1}}},
                      {"appearance", {{"backgroundOpacity", 0.9}, {"backgroundBlur", 12}}},
                      {"language", "en"}};
  // The file has a top-level "defaults" of its own, which must not reach the answer.
  write_file(config_path(), file_text(other, R"(, "defaults": {"repkgPath": "/from/file"})"));
  Json data = settings();
  EXPECT_EQ(data["user"]["repkgPath"], "/opt/repkg");
  EXPECT_EQ(data["defaults"].dump(), DEFAULT_USER_CONFIG.dump());

  // The three bodies are wrapped in "user", bare, and bare with a key named "defaults". The last
  // has no member "user", so the whole body is taken as user settings and "defaults" becomes an
  // ordinary key in them.
  for (const Json& body :
       {Json{{"user", other}}, other, Json{{"defaults", {{"overwrite", true}}}}}) {
    ASSERT_EQ(service().post("/api/settings", body), ok()) << body;
    data = settings();
    EXPECT_EQ(data["defaults"].dump(), DEFAULT_USER_CONFIG.dump()) << body;
    // The answer's defaults are a copy: the store's own stay as they were.
    EXPECT_EQ(DEFAULT_USER_CONFIG.dump(), Json::parse(DEFAULTS_TEXT).dump()) << body;
  }
  // The posted key was stored under the user settings, beside the answer's own "defaults" and not
  // in place of it.
  EXPECT_EQ(data["user"]["defaults"]["overwrite"], true);
}

TEST_F(SettingsTest, PartialSaveResetsEveryOtherKey) {
  Json answer = service().post("/api/settings", {{"user", {{"inputPath", "/d/wp"}}}});
  EXPECT_EQ(answer.dump(), R"({"success":true})");
  Json first = defaults_with({{"inputPath", "/d/wp"}});
  // The file holds the full merged settings, not just the one key that was posted.
  EXPECT_EQ(saved_text(config_path()), file_text(first));
  EXPECT_EQ(settings()["user"].dump(), first.dump());

  // Without a member "user" the body itself is the user settings.
  service().post("/api/settings", {{"outputPath", "/e/out"}, {"options", {{"overwrite", true}}}});
  Json second = defaults_with({{"outputPath", "/e/out"}, {"options", {{"overwrite", true}}}});
  EXPECT_EQ(settings()["user"].dump(), second.dump());
  // "/d/wp" from the first save is gone: a save merges the body with the defaults, not with the
  // settings stored before.
  EXPECT_EQ(settings()["user"]["inputPath"], "");

  // A member "user" hides every other member of the body.
  service().post("/api/settings", {{"inputPath", "/ignored"}, {"user", {{"repkgPath", "/r"}}}});
  EXPECT_EQ(settings()["user"].dump(), defaults_with({{"repkgPath", "/r"}}).dump());

  // These three bodies count as no settings and save the plain defaults. A list or a text as the
  // body is refused instead, see PostedUserThatIsNoObjectChangesNothing.
  for (const std::string body : {"{}", "null", "false"}) {
    // Sets a value that is no default first, so that the reset in each round can be seen.
    service().post("/api/settings", {{"inputPath", "/x"}});
    auto res = service().post_json("/api/settings", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << body;
    EXPECT_EQ(settings()["user"].dump(), Json::parse(DEFAULTS_TEXT).dump()) << body;
    EXPECT_EQ(saved_text(config_path()), file_text(Json::parse(DEFAULTS_TEXT))) << body;
  }
}

TEST_F(SettingsTest, FileWithExtraKeysAndTopLevelMember) {
  write_file(config_path(), R"({"user": {"options": {"overwrite": true}, "theme": "dark",
    "appearance": {"backgroundOpacity": "half"}}, "extra": {"kept": [1, 2.5, null]},
    "steam": {"inputPath": "/not/detected"}})");
  Json user = settings()["user"];
  Json expected = defaults_with(
      {{"options", {{"overwrite", true}}}, {"appearance", {{"backgroundOpacity", "half"}}}});
  // Keys that the defaults lack come after them, so "theme" is last in the expected text.
  expected["theme"] = "dark";
  EXPECT_EQ(user.dump(), expected.dump());
  // Top-level members other than "user" do not show in the answer, and "steam" there is not the
  // file's. Both are still kept for the next save, as the file text below shows.
  EXPECT_FALSE(settings().contains("extra"));
  EXPECT_EQ(settings()["steam"].dump(), R"({"inputPath":"","outputPath":""})");

  service().post("/api/settings", {{"user", {{"inputPath", "/in"}}}});
  // "theme" and the file's options are gone because a save replaces the user settings whole, while
  // "extra" and "steam" are written back as they were read, after "user".
  EXPECT_EQ(saved_text(config_path()),
            file_text(defaults_with({{"inputPath", "/in"}}),
                      ",\n    \"extra\": {\n        \"kept\": [\n            1,\n"
                      "            2.5,\n            null\n        ]\n    },\n"
                      "    \"steam\": {\n        \"inputPath\": \"/not/detected\"\n    }"));
}

TEST_F(SettingsTest, UserMemberThatIsNoObjectIsReturnedAsItIs) {
  // Only a file can bring in such a value: the same list posted as "user" is answered with status
  // 500.
  write_file(config_path(), R"({"user": ["a", 1]})");
  EXPECT_EQ(settings()["user"].dump(), R"(["a",1])");
}

// The store is read once per process, so each file is a test of its own.
class UnusableFileTest : public SettingsTest, public ::testing::WithParamInterface<std::string> {};

const std::string BOM = "\xEF\xBB\xBF";

TEST_P(UnusableFileTest, GivesTheDefaultsAndStaysUntilASave) {
  write_file(config_path(), GetParam());
  EXPECT_EQ(settings()["user"].dump(), Json::parse(DEFAULTS_TEXT).dump());
  // Reading neither repairs nor empties the file, so its owner can still mend it by hand before
  // the next save.
  EXPECT_EQ(read_file(config_path()), GetParam());
}

// None of these counts as JSON for the store. The first would be valid without its byte order
// mark, and it still gives the defaults and not "/x".
INSTANTIATE_TEST_SUITE_P(NotJson, UnusableFileTest,
                         ::testing::Values(BOM + R"({"user": {"inputPath": "/x"}, "extra": 1})",
                                           std::string(), std::string("{\"user\": {"),
                                           std::string("not json"),
                                           std::string("{\"user\": {}} trailing")));

TEST_F(SettingsTest, ByteOrderMarkIsDroppedWithTheOldContentAtTheNextSave) {
  write_file(config_path(), "\xEF\xBB\xBF{\"user\": {\"inputPath\": \"/x\"}, \"extra\": 1}");
  EXPECT_EQ(settings()["user"]["inputPath"], "");
  service().post("/api/settings", {{"user", {{"outputPath", "/o"}}}});
  // "extra" is lost here, unlike in FileWithExtraKeysAndTopLevelMember: the file was never taken
  // in, so the save has nothing to carry over.
  EXPECT_EQ(saved_text(config_path()), file_text(defaults_with({{"outputPath", "/o"}})));
}

// The store creation fails for these files; no store remains, so every request reads again.
class BrokenFileTest : public SettingsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BrokenFileTest, FailsEveryRequestUntilRemoved) {
  write_file(config_path(), GetParam());
  // The second round shows that the first failure left no half-made store behind that would answer
  // with defaults.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(settings_status(), 500);
  auto post = service().post_json("/api/settings", R"({"inputPath": "/x"})");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 500);
  // Steam detection fails as well, although it is not a request for the settings.
  auto detect = service().get("/api/steam/detect");
  ASSERT_TRUE(detect);
  EXPECT_EQ(detect->status, 500);
  EXPECT_EQ(read_file(config_path()), GetParam());

  fs::remove(fs_path(config_path()));
  // The same service recovers without a restart once the file is gone.
  EXPECT_EQ(settings()["user"].dump(), Json::parse(DEFAULTS_TEXT).dump());
}

// The first five are valid JSON but no object. In the sixth, \xC3 opens a two-byte character and
// \x28 cannot continue it. The bytes \xFF and \xFE never occur in UTF-8. A file that holds null
// fails here, while a posted null saves the defaults.
INSTANTIATE_TEST_SUITE_P(NoObjectOrNoUtf8, BrokenFileTest,
                         ::testing::Values("[1, 2]", "\"text\"", "3", "true", "null",
                                           "{\"user\": {\"inputPath\": \"\xC3\x28\"}}",
                                           "\xFF\xFE{}"));

TEST_F(SettingsTest, PostedUserThatIsNoObjectChangesNothing) {
  service().post("/api/settings", {{"user", {{"inputPath", "/kept"}}}});
  const std::string before = read_file(config_path());
  // An explicit "user" must be an object. Even null is refused there, although null as the whole
  // body resets the settings.
  for (const std::string body : {R"({"user": null})", R"({"user": [1]})", R"({"user": "x"})",
                                 R"({"user": 0})", R"({"user": true})", "[1]", "\"text\""}) {
    auto res = service().post_json("/api/settings", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << body;
    EXPECT_EQ(read_file(config_path()), before) << body;
    // The memory is checked besides the file, since a refusal that came after the change would
    // leave the two apart.
    EXPECT_EQ(settings()["user"]["inputPath"], "/kept") << body;
  }
}

TEST_F(SettingsTest, ValuesOfOtherTypesAreKept) {
  // The merge does not compare the types of single values: a text in place of a boolean and a
  // number in place of a path are passed on unchanged, so readers of these settings must expect
  // them.
  write_file(config_path(), R"({"user": {"options": {"overwrite": "yes"}, "inputPath": 5}})");
  Json user = settings()["user"];
  EXPECT_EQ(user["options"]["overwrite"], "yes");
  EXPECT_EQ(user["inputPath"], 5);
}

TEST_F(SettingsTest, NestedSettingsOfAnotherKindAreRefusedAndChangeNothing) {
  service().post("/api/settings", {{"user", {{"inputPath", "/kept"}}}});
  const std::string before = read_file(config_path());
  for (const char* key : {"options", "appearance"}) {
    for (const Json& value : {Json::array(), Json(nullptr), Json("x"), Json(0), Json(true)}) {
      for (const bool wrapped : {true, false}) {
        // The valid "/new" goes along with the bad member, so a save that took over part of the
        // body before it refused would be noticed.
        const Json user = {{"inputPath", "/new"}, {key, value}};
        const Json answer = service().post("/api/settings", wrapped ? Json{{"user", user}} : user);
        const std::string label = std::string(key) + " = " + value.dump();
        // The answer names the offending key twice, inside the message and as the parameter
        // "name", so both change with `key`.
        EXPECT_EQ(answer, failure_of("settings.not_object",
                                     std::string("设置格式错误：\"") + key + "\" 必须是对象",
                                     {{"name", key}}))
            << label;
        EXPECT_EQ(read_file(config_path()), before) << label;
        EXPECT_EQ(settings()["user"]["inputPath"], "/kept") << label;
      }
    }
  }
  // Objects, empty ones too, are saved as before.
  EXPECT_EQ(service().post("/api/settings", {{"options", Json::object()}, {"inputPath", "/b"}}),
            ok());
  // An empty object is merged with the defaults, so its missing keys come back.
  EXPECT_EQ(settings()["user"]["options"]["convertTex"], true);
}

TEST_F(SettingsTest, TemporaryFilesOfEndedSavesAreRemovedAtStartUp) {
  // 99999999 is above every process id of Linux and Windows: its writer is gone.
  const std::string own = ".config.json.tmp-" +
                          std::to_string(
#ifdef _WIN32
                              GetCurrentProcessId()
#else
                              getpid()
#endif
                                  ) +
                          "-3";
  // The first two names have a writer that is gone and must disappear. `own` carries the id of
  // this running process and stays, as do "-notes", which has no process id, and the leftover of
  // another file. The list holds const char*, hence own.c_str().
  for (const std::string name :
       {".config.json.tmp-99999999-0", ".config.json.tmp-99999999-17", own.c_str(),
        ".config.json.tmp-notes", ".other.json.tmp-99999999-0", "config.json"})
    write_file(app / name, "{\"user\": {}}");
  // A folder stays even though its name fits the pattern.
  make_dirs(app / ".config.json.tmp-99999999-5");
  // Starting the service is enough for the clean-up, so no request is sent.
  service();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs_path(app.path())))
    names.push_back(utf8_path(entry.path().filename()));
  // The order in which a folder lists its entries is not specified, so both lists are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {".config.json.tmp-99999999-5",
                                       ".config.json.tmp-notes",
                                       ".other.json.tmp-99999999-0",
                                       "config.json",
                                       "static",
                                       "templates",
                                       own};
  // The place of `own` depends on the process id: an id of 1234 sorts before "99999999", so the
  // order cannot be written down beforehand.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(SettingsTest, WrittenFileHasTheExactFormat) {
  // The known keys are posted in another order than the defaults have, to show that the file
  // follows the defaults and puts unknown keys after them in the order they were posted.
  Json user = Json::parse(R"({
    "inputPath": "/数据/壁纸 工坊",
    "appearance": {"backgroundOpacity": 0.3, "backgroundBlur": 2.5, "backgroundImage": "背景.png"},
    "options": {"overwrite": true, "copyPreview": false},
    "tags": [],
    "meta": {},
    "list": [{}, [], 1e-7, 12345678901234, -3],
    "escapes": "a\"b\\c\n\t\u0001/\u007fé"
  })");
  service().post("/api/settings", {{"user", user}});
  // Empty lists and objects stay on one line, 1e-7 is written as 1e-07, and text beyond ASCII is
  // not escaped. The control character U+0001 keeps its escape while U+007F is written as the raw
  // byte, which is why the raw string is interrupted for "\x7f".
  const std::string expected = R"({
    "user": {
        "inputPath": "/数据/壁纸 工坊",
        "outputPath": "",
        "repkgPath": "./static/assets/RePKG.exe",
        "options": {
            "convertTex": true,
            "copyProject": true,
            "overwrite": true,
            "recursive": true,
            "copyPreview": false,
            "onlyChanged": false,
            "outputNames": "id"
        },
        "appearance": {
            "backgroundImage": "背景.png",
            "backgroundOpacity": 0.3,
            "backgroundBlur": 2.5
        },
        "tags": [],
        "meta": {},
        "list": [
            {},
            [],
            1e-07,
            12345678901234,
            -3
        ],
        "escapes": "a\"b\\c\n\t\u0001/)"
                               "\x7f"
                               R"(é"
    }
})";
  EXPECT_EQ(saved_text(config_path()), expected);
  // The defaults' own numbers: 0.15 and a whole 0.
  service().post("/api/settings", Json::object());
  std::string text = saved_text(config_path());
  // The comma and line break are part of the search, so 0.15 with further digits would not match,
  // and neither would 0.0 for the blur below.
  EXPECT_NE(text.find("\"backgroundOpacity\": 0.15,\n"), std::string::npos);
  EXPECT_NE(text.find("\"backgroundBlur\": 0\n"), std::string::npos);
  // The file ends with the closing brace, without a line break, which matches file_text.
  EXPECT_NE(text.back(), '\n');
}

TEST_F(SettingsTest, SaveLeavesNoTemporaryFileAndKeepsPermissions) {
  write_file(config_path(), R"({"user": {}})");
#ifndef _WIN32
  // 0640 is not what a new file gets under the common umask 022, which would be 0644, so a save
  // that loses the old mode is noticed.
  ASSERT_EQ(chmod(config_path().c_str(), 0640), 0);
#endif
  service().post("/api/settings", {{"inputPath", "/a"}});
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(config_path().c_str(), &st), 0);
  // The mask removes the bits for the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs_path(app.path())))
    names.push_back(utf8_path(entry.path().filename()));
  std::sort(names.begin(), names.end());
  // The full listing is compared, so a leftover temporary file fails the test whatever its name
  // is.
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "static", "templates"}));
}

TEST_F(SettingsTest, LinkedConfigFileStaysALink) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  TempDir elsewhere;
  write_file(elsewhere / "real.json", R"({"user": {}})");
  fs::create_symlink(fs_path(elsewhere / "real.json"), fs_path(config_path()));
  service().post("/api/settings", {{"inputPath", "/a"}});
  // Renaming a new file onto the path of the link would replace the link itself and leave the real
  // file with its old content.
  EXPECT_TRUE(fs::is_symlink(fs_path(config_path())));
  EXPECT_EQ(read_file(elsewhere / "real.json"), file_text(defaults_with({{"inputPath", "/a"}})));
}

TEST_F(SettingsTest, FileThatCannotBeWrittenKeepsThePostedValuesInMemory) {
  const std::string old_text = R"({"user": {"inputPath": "/old"}})";
  write_file(config_path(), old_text);
#ifdef _WIN32
  // Another program holds the file open and lets nobody write it.
  HANDLE held = CreateFileW(fs_path(config_path()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // The handle shares reading only, so the service can still load the file while writing or
  // replacing it fails.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Closes the handle when the test body ends, also after a failed assertion. That is before the
  // fixture removes its folder, which Windows would refuse for a file held open this way.
  struct Release {
    HANDLE h;
    ~Release() { CloseHandle(h); }
  } release{held};
#else
  // Permission bits do not stop root, so a run as root needs the immutable attribute to make the
  // write fail.
  bool as_root = geteuid() == 0;
  std::unique_ptr<Immutable> immutable;
  if (as_root) {
    immutable = std::make_unique<Immutable>(config_path());
    if (!immutable->ok()) GTEST_SKIP() << "the file system has no immutable attribute";
  } else {
    // The folder itself stays writable, so a rename over the file would still succeed. The save is
    // expected to respect the read-only mode of the file.
    ASSERT_EQ(chmod(config_path().c_str(), 0444), 0);
  }
#endif
  EXPECT_EQ(settings()["user"]["inputPath"], "/old");
  Json answer = service().post("/api/settings", {{"user", {{"inputPath", "/new"}}}});
  EXPECT_EQ(answer.dump(), failure_of("settings.save_failed", "保存失败").dump());
  // The failed save is reported, yet the running service goes on with the posted values. The file
  // keeps the old ones, so the two differ from here on.
  EXPECT_EQ(settings()["user"].dump(), defaults_with({{"inputPath", "/new"}}).dump());
  EXPECT_EQ(read_file(config_path()), old_text);
}

TEST_F(SettingsTest, FolderNamedConfigJsonIsUnreadableAndNotReplaced) {
  make_dirs(config_path());
  write_file(config_path() + native("/inside"), "x");
  // A folder in place of the file counts as unreadable and gives the defaults, not the status 500
  // of BrokenFileTest.
  EXPECT_EQ(settings()["user"].dump(), Json::parse(DEFAULTS_TEXT).dump());
  Json answer = service().post("/api/settings", {{"outputPath", "/o"}});
  EXPECT_EQ(answer.dump(), failure_of("settings.save_failed", "保存失败").dump());
  EXPECT_EQ(settings()["user"]["outputPath"], "/o");
  EXPECT_TRUE(fs::is_directory(fs_path(config_path())));
  // The content is checked too, since a folder that was removed and made again would pass the line
  // above.
  EXPECT_EQ(read_file(config_path() + native("/inside")), "x");
}

TEST_F(SettingsTest, FolderThatCannotTakeANewFileFailsTheSave) {
  // A settings file in a folder that does not exist cannot be written.
  auto store = Config::open(app / "missing/config.json");
  // Opening succeeds although the folder is missing: a file that does not exist means defaults,
  // and the error appears only at the save.
  ASSERT_TRUE(store);
  EXPECT_EQ(store.value()->save(), std::errc::no_such_file_or_directory);
  // The same settings beside it are written, with no error.
  auto written = Config::open(app / "config.json");
  ASSERT_TRUE(written);
  // save() returns an error code, so false means that it worked.
  EXPECT_FALSE(written.value()->save());
  EXPECT_TRUE(fs::is_regular_file(fs_path(app / "config.json")));
}

TEST_F(SettingsTest, ConcurrentSavesAndReadsNeverMix) {
  // Each save gives both paths the same value, so a pair that differs can only be a mix of two
  // saves. This first call also creates the service before the threads start, which matters
  // because service() creates it without a lock.
  service().post("/api/settings", {{"inputPath", "/a"}, {"outputPath", "/a"}});
  std::vector<std::thread> threads;
  std::atomic<int> mixed{0};
  for (const std::string value : {"/a", "/b"}) {
    // `value` is captured by copy because the loop variable is gone before the thread has
    // finished.
    threads.emplace_back([&, value] {
      for (int i = 0; i < 15; ++i)
        service().post("/api/settings", {{"inputPath", value}, {"outputPath", value}});
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      Json user = settings()["user"];
      if (user["inputPath"] != user["outputPath"]) ++mixed;
    }
  });
  // All threads must have ended before the final file and the memory are compared, or a late save
  // could fall between the two reads.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mixed, 0);
  Json user = Json::parse(read_file(config_path()))["user"];
  EXPECT_EQ(user["inputPath"], user["outputPath"]);
  // Whichever save came last, file and memory must agree on it.
  EXPECT_EQ(user.dump(), settings()["user"].dump());
}

TEST(MergeConfig, LoadedSideWinsAndKeepsTheDefaultsOrder) {
  struct Case {
    const char* defaults;
    const char* loaded;
    const char* merged;
  };
  // Objects are merged key by key at each depth: in the first row x changes in its place, z is
  // added after y, and b stays second. If either side is no object, the loaded value replaces the
  // default whole, and null does so too.
  const Case cases[] = {
      {R"({"a":1,"b":{"x":1,"y":2},"c":3})", R"({"new":0,"b":{"z":9,"x":5}})",
       R"({"a":1,"b":{"x":5,"y":2,"z":9},"c":3,"new":0})"},
      {R"({"a":{"x":1}})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"({"a":{"x":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":[1,2]})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
      {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"d":3}}})", R"({"a":{"b":{"c":1,"d":3}}})"},
  };
  for (const auto& c : cases) {
    Json d = Json::parse(c.defaults), l = Json::parse(c.loaded);
    EXPECT_EQ(Config::merge_config(d, l).dump(), c.merged) << c.loaded;
    // Both arguments must come out unchanged, as the tests above pass in shared values.
    EXPECT_EQ(d.dump(), Json::parse(c.defaults).dump());
    EXPECT_EQ(l.dump(), Json::parse(c.loaded).dump());
  }
  // At the top level the loaded side must be an object, otherwise the merge throws, while the same
  // kinds nested under a key are accepted.
  for (const char* loaded : {"null", "[]", "1", "\"x\"", "false"})
    EXPECT_THROW(Config::merge_config(Json::object(), Json::parse(loaded)), std::invalid_argument);
}

TEST(SteamPaths, DetectionResultReplacesThePathsWhole) {
  TempDir app;
  auto opened = Config::open(app / "config.json");
  ASSERT_TRUE(opened);
  // The reference points into `opened`, which has to live as long as the store is used.
  Config& store = *opened.value();
  EXPECT_EQ(store.get_full_config()["steam"].dump(), R"({"inputPath":"","outputPath":""})");
  // workshop_path fills inputPath and wallpaper_projects_my fills outputPath. A null result is
  // kept as null and not turned into an empty text.
  store.update_steam_config({{"workshop_path", "/w"}, {"wallpaper_projects_my", nullptr}});
  EXPECT_EQ(store.get_full_config()["steam"].dump(), R"({"inputPath":"/w","outputPath":null})");
  store.update_steam_config({{"wallpaper_projects_my", "/m"}});
  // "/w" from the first update is gone: a key that the new result lacks falls back to the empty
  // default, not to the earlier path.
  EXPECT_EQ(store.get_full_config()["steam"].dump(), R"({"inputPath":"","outputPath":"/m"})");
  EXPECT_EQ(DEFAULT_STEAM_CONFIG.dump(), R"({"inputPath":"","outputPath":""})");
}

}  // namespace
}  // namespace tarnwick::testing
