// Steam detection on fake Steam trees under temporary folders, with a played registry, and the
// workshop folder checks, through the HTTP API and on their own.
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <tuple>

#include "base/paths.h"
#include "backend/steam.h"
#include "platform/steam_locations.h"
#include "platform/user_data.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

using steam::WALLPAPER_APPID;

// A Steam folder: "steamapps" and the launcher.
void make_steam(const std::string& dir) {
  // Detection accepts a folder as Steam only when it holds both parts. Tests that need an invalid
  // Steam make just one of them by hand.
  make_dirs(join_path(dir, "steamapps"));
  write_file(join_path(dir, STEAM_LAUNCHER), "#!/bin/sh\n");
}

// The defaults describe a manifest that detection accepts, so {} is a full match and a designated
// initialiser changes one field alone. An optional set to nullopt leaves its whole line out of the
// file, which differs from an empty value.
struct Manifest {
  std::string appid = WALLPAPER_APPID;
  std::optional<std::string> name = "wallpaper_engine";
  std::optional<std::string> installdir = "wallpaper_engine";
};

// An application manifest shaped like the ones Steam writes.
void write_manifest(const std::string& steamapps, const std::string& file, const Manifest& m) {
  // The text is built in the order of the fields, with name and installdir skipped when unset; the
  // appid is written in every case. The file name comes separately from the appid, so a test can
  // let the two agree or differ.
  std::string text =
      "\"AppState\"\n{\n\t\"appid\"\t\t\"" + m.appid + "\"\n\t\"Universe\"\t\t\"1\"\n";
  if (m.name) text += "\t\"name\"\t\t\"" + *m.name + "\"\n";
  text += "\t\"StateFlags\"\t\t\"4\"\n";
  if (m.installdir) text += "\t\"installdir\"\t\t\"" + *m.installdir + "\"\n";
  text +=
      "\t\"SizeOnDisk\"\t\t\"1234\"\n\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n"
      "\t}\n}\n";
  write_file(join_path(steamapps, file), text);
}

// A libraryfolders.vdf in the block form, with each root written exactly as given.
void write_libraryfolders(const std::string& steam, const std::vector<std::string>& roots) {
  // Roots go in unescaped: a caller that wants an escaped backslash must double it itself. The
  // "contentstatsid", "label" and "apps" entries are there to be passed over, since only "path"
  // keys name a library.
  std::string text = "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-4711\"\n";
  for (size_t i = 0; i < roots.size(); ++i) {
    text +=
        "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + roots[i] +
        "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"0\"\n\t\t}\n\t}\n";
  }
  text += "}\n";
  write_file(join_path(steam, "steamapps/libraryfolders.vdf"), text);
}

// The full answer when a manifest is found. `library` is the steamapps folder that holds the
// manifest, which may lie outside `steam`. With library "/d/Lib/steamapps" and installdir "we",
// the install path is "/d/Lib/steamapps/common/we" and the output folder
// "/d/Lib/steamapps/common/we/projects/myprojects". `name` is Json rather than a string so that
// null can be passed for a manifest without one.
Json found_result(const std::string& steam, const std::string& library, const Json& name,
                  const std::string& installdir) {
  std::string install = library + native("/common/") + installdir;
  return {{"steam_path", steam},
          {"workshop_path", library + native("/workshop/content/431960")},
          {"wallpaper_projects", install + native("/projects")},
          {"wallpaper_projects_my", install + native("/projects/myprojects")},
          {"wallpaper_found", true},
          {"wallpaper_info", {{"name", name}, {"path", install}, {"installdir", installdir}}}};
}

// The answer when a valid Steam folder exists but no manifest matches: only the workshop path is
// filled, built from the main Steam folder. steam_path stays null here even though Steam was
// found.
Json located_result(const std::string& steam) {
  return {{"steam_path", nullptr},
          {"workshop_path", steam + native("/steamapps/workshop/content/431960")},
          {"wallpaper_projects", nullptr},
          {"wallpaper_projects_my", nullptr},
          {"wallpaper_found", false},
          {"wallpaper_info", nullptr}};
}

// The answer when there is no valid Steam folder at all; it differs from located_result only in
// the null workshop path.
const Json NOTHING = {{"steam_path", nullptr},         {"workshop_path", nullptr},
                      {"wallpaper_projects", nullptr}, {"wallpaper_projects_my", nullptr},
                      {"wallpaper_found", false},      {"wallpaper_info", nullptr}};

// The first of `names` in the folder's own listing order.
std::string first_listed(const std::string& folder, const std::vector<std::string>& names) {
  // The order of a directory iterator is unspecified, so the expected winner has to be asked from
  // the file system. The folder must not change between this call and the detection. An empty
  // string means that none of the names is there.
  for (const auto& entry : fs::directory_iterator(fs_path(folder))) {
    std::string name = utf8_path(entry.path().filename());
    if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  }
  return {};
}

// Gives each test its own app folder, home folder and a spare "disk" for further libraries. A test
// lays out its folders and registry first and then calls detect(), which starts the service when
// it is first needed.
class SteamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_app_folder(app.path());
    set_home(home.path());
#ifdef _WIN32
    // The usual install is found through the registry here: the fallback folders are fixed
    // drive folders ("C:\Program Files\Steam" ...) that a test must not make.
    steam::set_registry_reader([this](RegistryHive, const std::string& key,
                                      const std::string&) -> std::optional<std::string> {
      // Only the first key's path answers, and the folder is named whether or not the test has
      // made it, so a test without a Steam there still gets an invalid candidate.
      if (key == STEAM_REG_KEYS[0].path) return native_steam();
      return std::nullopt;
    });
#endif
  }
  // The played readers capture the fixture or locals of the test body by reference, so none may
  // stay installed for the next test.
  void TearDown() override { steam::set_registry_reader(nullptr); }

#ifdef _WIN32
  // The fallback folders on Windows are fixed drive folders, not under a home folder.
  static void set_home(const std::string&) {}
#else
  static void set_home(const std::string& dir) { setenv("HOME", dir.c_str(), 1); }
#endif

  // Started on first use and then kept, so several detections in one test share one service and
  // one settings store.
  LiveService& service() {
    if (!live) live = std::make_unique<LiveService>(app.path());
    return *live;
  }

  // Runs a detection through the service and checks what the settings store took from it.
  Json detect() {
    // The order matters: the detection writes the settings that the second request reads. The
    // input path must equal workshop_path and the output path wallpaper_projects_my, nulls
    // included. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    Json answer = service().get_json("/api/steam/detect");
    EXPECT_EQ(answer["success"], true);
    Json result = answer["data"];
    Json stored = service().get_json("/api/settings")["data"]["steam"];
    Json expected = {{"inputPath", result["workshop_path"]},
                     {"outputPath", result["wallpaper_projects_my"]}};
    // Compared as text, so the order of the fields counts as well as their values.
    EXPECT_EQ(stored.dump(), expected.dump());
    return result;
  }

  // The usual native install under the home folder.
  std::string native_steam() const { return home / ".steam/steam"; }

  TempDir app, home, disk;
  // Declared after the folders so that it is destroyed before them: the service stops while its
  // app folder still exists.
  std::unique_ptr<LiveService> live;
};

// Each candidate is spoiled in a different way: one part missing, the other part missing, and a
// plain file where a folder belongs.
TEST_F(SteamTest, NothingFoundWhenNoFolderIsAValidSteam) {
  make_dirs(home / ".steam/steam/steamapps");            // no launcher
  write_file(home / ".local/share/Steam/steam.sh", "");  // no steamapps
  write_file(home / ".steam/root", "a file");
  EXPECT_EQ(detect().dump(), NOTHING.dump());
  EXPECT_EQ(service().get_json("/api/settings")["data"]["steam"].dump(),
            R"({"inputPath":null,"outputPath":null})");
}

// The first key names a real folder that is no valid Steam, so the search must go on; the second
// is valid and must end it.
TEST_F(SteamTest, PlayedRegistryTakesTheFirstValidKeyAsStored) {
  std::string invalid = disk / "NoLauncher";
  make_dirs(invalid + native("/steamapps"));
  std::string reg_steam = disk / "Reg/Steam/";  // kept with its trailing separator
  make_steam(reg_steam);
  write_manifest(reg_steam + "steamapps", "appmanifest_431960.acf", {});
  // Being valid as well, this folder shows that a registry hit is preferred: had the fallback been
  // used, steam_path would differ.
  make_steam(native_steam());  // the fallback would succeed too

  std::vector<std::tuple<RegistryHive, std::string, std::string>> calls;
  steam::set_registry_reader([&](RegistryHive hive, const std::string& key,
                                 const std::string& value) -> std::optional<std::string> {
    // The call is recorded before the count is tested, so the first call sees size 1. Answers
    // depend on the position of the call and not on the key, which leaves the order of the keys to
    // be checked afterwards.
    calls.emplace_back(hive, key, value);
    if (calls.size() == 1) return invalid;
    if (calls.size() == 2) return reg_steam;
    return std::nullopt;
  });
  // The stored text is returned unchanged, trailing separator included, while the library path
  // gets no second separator after it.
  EXPECT_EQ(detect().dump(),
            found_result(reg_steam, reg_steam + "steamapps", "wallpaper_engine", "wallpaper_engine")
                .dump());
  using H = RegistryHive;
  decltype(calls) expected = {
      {H::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
      {H::LocalMachine, "SOFTWARE\\Valve\\Steam", "InstallPath"}};
  // Equality with exactly two entries also proves that no further key is read once a valid folder
  // is found.
  EXPECT_EQ(calls, expected);
}

TEST_F(SteamTest, RegistryWithoutAValidValueFallsBackAfterAllFourKeys) {
  SKIP_ON_WINDOWS("the fallback folders are fixed drive folders there");
  std::string missing = disk / "gone";
  std::string file = disk / "file";
  write_file(file, "x");
  // One unusable answer for each key in turn: no value, a folder that does not exist, an empty
  // text, and a path to a file.
  std::vector<std::optional<std::string>> values = {std::nullopt, missing, "", file};
  std::vector<std::pair<RegistryHive, std::string>> calls;
  steam::set_registry_reader([&](RegistryHive hive, const std::string& key,
                                 const std::string&) -> std::optional<std::string> {
    calls.emplace_back(hive, key);
    return values[calls.size() - 1];
  });
  make_steam(native_steam());
  // The fallback Steam has no manifest, so the answer carries only its workshop path, which is
  // enough to show which folder was taken.
  EXPECT_EQ(detect().dump(), located_result(native_steam()).dump());
  // An ASSERT, because the lines below index into the vector. The first two keys are covered by
  // the test before; here the user hive must follow with the same two paths in the same order.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], std::make_pair(RegistryHive::CurrentUser,
                                     std::string("SOFTWARE\\WOW6432Node\\Valve\\Steam")));
  EXPECT_EQ(calls[3],
            std::make_pair(RegistryHive::CurrentUser, std::string("SOFTWARE\\Valve\\Steam")));
}

TEST_F(SteamTest, EveryFallbackFolderUnderTheHomeIsFound) {
  SKIP_ON_WINDOWS("the fallback folders are fixed drive folders there");
  for (const char* rel : STEAM_HOME_PATHS) {
    SCOPED_TRACE(rel);
    // A fresh home for each turn holds only the one folder under test, so an earlier fallback
    // cannot answer for a later one. The service is the same in all turns, so this also needs the
    // home folder to be looked up anew at each detection.
    TempDir other_home;
    set_home(other_home.path());
    std::string steam_dir = other_home / rel;
    make_steam(steam_dir);
    write_manifest(steam_dir + native("/steamapps"), "appmanifest_431960.acf", {});
    EXPECT_EQ(detect().dump(), found_result(steam_dir, steam_dir + native("/steamapps"),
                                            "wallpaper_engine", "wallpaper_engine")
                                   .dump());
  }
}

TEST_F(SteamTest, EarlierFallbackWinsAndALauncherFolderCounts) {
  SKIP_ON_WINDOWS("the fallback folders are fixed drive folders there");
  std::string root = home / ".steam/root";
  make_dirs(root + native("/steamapps"));
  make_dirs(root + native("/steam.sh"));  // a folder of that name satisfies the test
  make_steam(home / ".local/share/Steam");
  // Both folders are valid and neither has a manifest, so the workshop path alone tells which one
  // won.
  EXPECT_EQ(detect().dump(), located_result(root).dump());
}

#ifndef _WIN32
TEST(HomeFolder, FromHomeElseThePasswordDatabase) {
  // The environment wins even though this folder need not exist: the fallback list is built from
  // text, one entry for each relative path, with ".steam/steam" first.
  setenv("HOME", "/some/home", 1);
  EXPECT_EQ(home_folder(), "/some/home");
  EXPECT_EQ(steam_fallback_paths().front(), "/some/home/.steam/steam");
  EXPECT_EQ(steam_fallback_paths().size(), STEAM_HOME_PATHS.size());
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Unset and empty are separate cases, as getenv gives null for the first and "" for the second.
  // Both must lead to the password database; taking "" as a home would make the fallback paths
  // start at the root folder.
  unsetenv("HOME");
  EXPECT_EQ(home_folder(), pw->pw_dir);
  setenv("HOME", "", 1);
  EXPECT_EQ(home_folder(), pw->pw_dir);
}

#endif

TEST_F(SteamTest, SecondLibraryHoldsTheManifest) {
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  // A manifest of another application in the main library, which must not end the search there.
  write_manifest(steam_dir + native("/steamapps"), "appmanifest_228980.acf",
                 {.appid = "228980",
                  .name = "Steamworks Common Redistributables",
                  .installdir = "Steamworks Shared"});
  std::string lib2 = disk / "SteamLibrary";
  make_dirs(lib2 + native("/steamapps"));
  make_dirs(disk / "NoApps");
  // The name differs from the folder here, so a mix-up of the two fields would show in the answer.
  write_manifest(lib2 + native("/steamapps"), "appmanifest_431960.acf",
                 {.name = "Wallpaper Engine", .installdir = "wallpaper_engine"});
  // Of the four roots only lib2 adds a library: the first repeats the main folder, which the list
  // begins with anyway, "gone" does not exist and "NoApps" has no steamapps folder.
  write_libraryfolders(steam_dir, {steam_dir, disk / "gone", disk / "NoApps", lib2});

  EXPECT_EQ(
      steam::get_steam_library_paths(steam_dir),
      (std::vector<std::string>{steam_dir + native("/steamapps"), lib2 + native("/steamapps")}));
  // steam_path stays the main Steam, while the workshop and project paths follow the library that
  // holds the manifest.
  EXPECT_EQ(detect().dump(), found_result(steam_dir, lib2 + native("/steamapps"),
                                          "Wallpaper Engine", "wallpaper_engine")
                                 .dump());
}

TEST_F(SteamTest, LibraryListKeepsEachTextOnce) {
  SKIP_ON_WINDOWS("the VDF unescaping makes doubled backslashes, the separator there, single");
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  std::string lib2 = disk / "Lib";
  make_dirs(lib2 + native("/steamapps"));
  // "…//" differs from the main folder's text, so it is listed again.
  write_libraryfolders(steam_dir, {steam_dir, lib2, steam_dir + native("//"), lib2});
  // Four roots give three entries. Duplicates are found by comparing text and not by asking
  // whether two paths lead to the same folder; the first occurrence keeps its place.
  EXPECT_EQ(steam::get_steam_library_paths(steam_dir),
            (std::vector<std::string>{steam_dir + native("/steamapps"), lib2 + native("/steamapps"),
                                      steam_dir + native("//steamapps")}));
}

TEST_F(SteamTest, FirstOfTwoManifestsInListingOrderWins) {
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  std::string apps = steam_dir + native("/steamapps");
  // Both file names end in "_431960.acf" and both carry the right appid, so either could be taken;
  // the installdir tells them apart in the answer.
  write_manifest(apps, "appmanifest_431960.acf", {.installdir = "first"});
  write_manifest(apps, "copy_431960.acf", {.installdir = "second"});
  // Read after both files are written, so that this listing and the one made by the detection see
  // the same folder.
  std::string winner = first_listed(apps, {"appmanifest_431960.acf", "copy_431960.acf"});
  std::string dir = winner == "copy_431960.acf" ? "second" : "first";
  EXPECT_EQ(detect().dump(), found_result(steam_dir, apps, "wallpaper_engine", dir).dump());
}

TEST_F(SteamTest, ManifestsThatDoNotMatch) {
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  std::string apps = steam_dir + native("/steamapps");
  // The wanted number as part of a longer one, first with a digit behind it and then with one in
  // front.
  write_manifest(apps, "appmanifest_4319600.acf", {.appid = "4319600"});
  write_manifest(apps, "appmanifest_1431960.acf", {.appid = "1431960"});
  // This file and the next hold a matching appid, so only their names can rule them out: the
  // extension is compared with case, and nothing may follow it.
  write_manifest(apps, "upper_431960.ACF", {});
  write_manifest(apps, "appmanifest_431960.acf.bak", {});
  // The name and the appid line are good, but the byte FF is never valid UTF-8, and one such byte
  // makes the whole file count for nothing. The entry after it has a fitting name but is a folder.
  write_file(apps + native("/broken_431960.acf"), "\"appid\"\t\t\"431960\"\n\"name\" \"\xFF\"\n");
  make_dirs(apps + native("/folder_431960.acf"));
  EXPECT_EQ(detect().dump(), located_result(steam_dir).dump());
  // With no install found, the settings still receive the input path; only the output path is
  // null.
  EXPECT_EQ(service().get_json("/api/settings")["data"]["steam"].dump(),
            Json({{"inputPath", steam_dir + native("/steamapps/workshop/content/431960")},
                  {"outputPath", nullptr}})
                .dump());
}

TEST_F(SteamTest, BackslashesInLibraryPathsAreReduced) {
  SKIP_ON_WINDOWS("a backslash is the separator there, not a character of a name");
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  // Folder names with one backslash, written doubled and quadrupled as Steam files do.
  std::string odd = disk / "odd\\name";
  std::string net = disk / "\\net";
  make_dirs(odd + native("/steamapps"));
  make_dirs(net + native("/steamapps"));
  write_manifest(net + native("/steamapps"), "appmanifest_431960.acf", {});
  // After the C++ escapes, the file holds two backslashes in "odd" and four before "net". The
  // pairs are reduced twice, so two become one and stay one, and four become two and then one.
  // Both end as the single backslash of the real folder name.
  write_libraryfolders(steam_dir, {disk / "odd\\\\name", disk / "\\\\\\\\net"});
  EXPECT_EQ(steam::parse_libraryfolders_vdf(steam_dir + native("/steamapps/libraryfolders.vdf")),
            (std::vector<std::string>{odd, net}));
  // The manifest lies in the folder that needed both reductions, so finding it proves the path can
  // be opened and not just that its text looks right.
  EXPECT_EQ(detect().dump(), found_result(steam_dir, net + native("/steamapps"), "wallpaper_engine",
                                          "wallpaper_engine")
                                 .dump());
}

TEST(VdfValue, QuotesDroppedAndBackslashPairsReduced) {
  // Quotes are dropped wherever they stand, even unbalanced. Pairs are taken from the left and an
  // odd backslash is kept: three become one for the pair plus the one left over, so two. A single
  // backslash stays.
  const std::pair<std::string, std::string> once[] = {
      {"", ""},         {"\"\"", ""},       {"\"a\"", "a"},       {"\"\"a\"", "a"},
      {"a\\b", "a\\b"}, {"a\\\\b", "a\\b"}, {"\\\\\\b", "\\\\b"}, {"C:\\\\Steam", "C:\\Steam"},
  };
  for (const auto& [in, out] : once) EXPECT_EQ(steam::parse_vdf_value(in), out) << in;
  // Applied twice, as the library list does: a run of n backslashes becomes ceil(n / 4).
  for (int n = 1; n <= 9; ++n) {
    // For n = 5 the first pass leaves 3 (two pairs and one over) and the second leaves 2, which is
    // (5 + 3) / 4 in whole numbers. The x and y keep the run inside the text.
    std::string run(static_cast<size_t>(n), '\\');
    std::string twice = steam::reduce_backslash_pairs(steam::parse_vdf_value("x" + run + "y"));
    EXPECT_EQ(twice, "x" + std::string(static_cast<size_t>((n + 3) / 4), '\\') + "y") << n;
  }
}

TEST(LibraryFoldersFile, PatternMatchesLowerCasePathKeysAtAnyDepth) {
  TempDir dir;
  // All four folders exist, so a missing one in the result is due to its key and not to the disk.
  for (const char* name : {"a", "b", "c", "d"}) make_dirs(dir / name);
  const std::string vdf = dir / "libraryfolders.vdf";
  // "a" has line breaks between key and value, "c" has nothing between them and sits one level
  // deeper; both match. "b" fails on its capital P, "d" because its key is "1", and "missing"
  // matches the pattern but is no folder.
  write_file(vdf, "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\n\n\t\t\"" + dir / "a" +
                      "\"\n\t\t\"Path\"\t\t\"" + dir / "b" + "\"\n\t\t\"x\" { \"path\"\"" +
                      dir / "c" + "\" }\n\t}\n\t\"1\"\t\"" + dir / "d" + "\"\n\t\"path\" \"" +
                      dir / "missing" + "\"\n}\n");
  EXPECT_EQ(steam::parse_libraryfolders_vdf(vdf), (std::vector<std::string>{dir / "a", dir / "c"}));
  // The entry itself is good, but C0 AF is not valid UTF-8, so the file gives no paths at all. A
  // file that is not there and a folder in place of the file give the same empty list.
  write_file(vdf, "\"path\"\t\t\"" + dir / "a" + "\" \xC0\xAF");
  EXPECT_TRUE(steam::parse_libraryfolders_vdf(vdf).empty());
  EXPECT_TRUE(steam::parse_libraryfolders_vdf(dir / "none.vdf").empty());
  EXPECT_TRUE(steam::parse_libraryfolders_vdf(dir / "a").empty());
}

TEST(AcfFile, FieldsAreTheFirstMatchesUnescaped) {
  TempDir dir;
  // Key and value may touch or be split by a line break. The second "installdir" and the
  // capitalised "Name" must not replace what was found before.
  write_file(dir / "m.acf",
             "\"AppState\"\n{\n\"appid\"\"431960\"\n\"name\"\n\t\"A \\\\ B\"\n"
             "\"installdir\"\t\"one\"\n\"installdir\"\t\"two\"\n\"Name\" \"x\"\n}");
  steam::ManifestFields fields = steam::parse_acf_file(dir / "m.acf");
  EXPECT_EQ(fields.appid, "431960");
  // The file holds two backslashes and both are kept: unlike library paths, manifest values are
  // not reduced.
  EXPECT_EQ(fields.name, "A \\\\ B");
  EXPECT_EQ(fields.installdir, "one");
  write_file(dir / "n.acf", "\"appid\" \"12a\"\n\"name\" \"\"\n");
  fields = steam::parse_acf_file(dir / "n.acf");
  // Three ways for a field to be absent: an appid with a character that is no digit, an empty
  // name, and no installdir line.
  EXPECT_FALSE(fields.appid || fields.name || fields.installdir);
}

TEST_F(SteamTest, ManifestWithoutName) {
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  write_manifest(steam_dir + native("/steamapps"), "appmanifest_431960.acf",
                 {.name = std::nullopt});
  // The name is only reported; without it the install still counts as found and all paths are
  // filled.
  EXPECT_EQ(detect().dump(),
            found_result(steam_dir, steam_dir + native("/steamapps"), nullptr, "wallpaper_engine")
                .dump());
}

TEST_F(SteamTest, ManifestWithoutInstalldirLeavesTheInstallPathsNull) {
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  write_manifest(steam_dir + native("/steamapps"), "appmanifest_431960.acf",
                 {.installdir = std::nullopt});
  // The workshop path needs only the library, so it is set, and wallpaper_found is true because
  // the manifest matched. Everything built from the install folder is null, which also makes the
  // stored output path null.
  Json expected = {{"steam_path", steam_dir},
                   {"workshop_path", steam_dir + native("/steamapps/workshop/content/431960")},
                   {"wallpaper_projects", nullptr},
                   {"wallpaper_projects_my", nullptr},
                   {"wallpaper_found", true},
                   {"wallpaper_info",
                    {{"name", "wallpaper_engine"}, {"path", nullptr}, {"installdir", nullptr}}}};
  EXPECT_EQ(detect().dump(), expected.dump());
}

TEST_F(SteamTest, SteamWithoutWallpaperEngine) {
  std::string steam_dir = native_steam();
  make_steam(steam_dir);
  std::string lib2 = disk / "Lib";
  make_dirs(lib2 + native("/steamapps"));
  // With no match in either library, the workshop path falls back to the main Steam folder and not
  // to the last library searched.
  write_manifest(lib2 + native("/steamapps"), "appmanifest_228980.acf", {.appid = "228980"});
  write_libraryfolders(steam_dir, {steam_dir, lib2});
  EXPECT_EQ(detect().dump(), located_result(steam_dir).dump());
}

// Workshop folder checks.

class WorkshopTest : public ::testing::Test {
 protected:
  void SetUp() override { make_app_folder(app.path()); }
  LiveService& service() {
    if (!live) live = std::make_unique<LiveService>(app.path());
    return *live;
  }
  // This helper and subdirs() throw unless the status is 200, so they also serve for answers that
  // report a failure in the body.
  Json validate(const Json& body) { return service().post("/api/steam/validate", body); }
  Json subdirs(const Json& body) { return service().post("/api/steam/subdirs", body); }

  TempDir app, dir;
  std::unique_ptr<LiveService> live;
};

TEST_F(WorkshopTest, PackageTestLooksAtTheFolderItself) {
  write_file(dir / "item/scene.pkg", "PKGV0001");
  write_file(dir / "caps/scene.PKG", "PKGV0001");
  make_dirs(dir / "folderpkg/x.pkg");
  write_file(dir / "workshop/1/scene.pkg", "PKGV0001");
  write_file(dir / "deep/a/b/scene.pkg", "PKGV0001");
  write_file(dir / "file.pkg", "PKGV0001");
  make_dirs(dir / "empty");
  // A folder is valid when one of its direct entries ends in lower-case ".pkg", and that entry may
  // itself be a folder. Packages further down do not count, so the workshop folder above the items
  // is not valid, and neither is a package file given as the path.
  const std::pair<std::string, bool> cases[] = {
      {"item", true},  {"caps", false},  {"folderpkg", true}, {"workshop", false},
      {"deep", false}, {"empty", false}, {"missing", false},  {"file.pkg", false},
  };
  for (const auto& [name, valid] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(validate({{"path", dir / name}}).dump(),
              Json({{"success", true}, {"data", {{"valid", valid}}}}).dump());
    // Naming the type "workshop" must give the same result as leaving it out.
    EXPECT_EQ(validate({{"path", dir / name}, {"type", "workshop"}})["data"]["valid"], valid);
    EXPECT_EQ(steam::validate_workshop_path(dir / name), valid);
  }
  // Called directly, an empty path is simply not valid; the HTTP route turns it into an error
  // before that.
  EXPECT_FALSE(steam::validate_workshop_path(""));
}

TEST_F(WorkshopTest, OtherTypesOnlyAskForAFolder) {
  make_dirs(dir / "empty");
  write_file(dir / "file", "x");
  // Any type other than the exact text "workshop" asks only whether the path is a folder: another
  // case, an empty text, null and a number alike. A null type is therefore not the same as a
  // missing one. The empty folder shows the difference, since the package test would refuse it.
  for (const Json& type : {Json("folder"), Json(""), Json(nullptr), Json("Workshop"), Json(1)}) {
    SCOPED_TRACE(type.dump());
    EXPECT_EQ(validate({{"path", dir / "empty"}, {"type", type}})["data"]["valid"], true);
    EXPECT_EQ(validate({{"path", dir / "missing"}, {"type", type}})["data"]["valid"], false);
    EXPECT_EQ(validate({{"path", dir / "file"}, {"type", type}})["data"]["valid"], false);
  }
}

TEST_F(WorkshopTest, SubfolderListingHoldsTheItemsWithAPackage) {
  std::string ws = dir / "431960";
  write_file(ws + native("/111/scene.pkg"), "PKGV0001");
  write_file(ws + native("/222/video.mp4"), "video");
  make_dirs(ws + native("/333/x.pkg"));
  write_file(ws + native("/444/scene.PKG"), "PKGV0001");
  write_file(ws + native("/555/sub/scene.pkg"), "PKGV0001");
  write_file(ws + native("/top.pkg"), "PKGV0001");
  make_dirs(ws + native("/666"));
  // Only 111 and 333 hold a package directly. The list is gathered in the folder's own order,
  // because the answer keeps that order and is compared as text.
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(fs_path(ws))) {
    std::string name = utf8_path(entry.path().filename());
    if (name == "111" || name == "333") expected.push_back(ws + native("/") + name);
  }
  Json answer = subdirs({{"path", ws}});
  EXPECT_EQ(answer.dump(), Json({{"success", true}, {"data", {{"subdirs", expected}}}}).dump());
  // The given text is used as it stands.
  EXPECT_EQ(steam::get_workshop_subdirs(ws + native("/")).size(), 2u);
  // rfind with start 0 tries only the first position, so this is a test for the prefix.
  EXPECT_EQ(steam::get_workshop_subdirs(ws + native("/")).front().rfind(ws + native("/"), 0), 0u);
  // A missing folder and a file in place of one are no errors here; they give success with an
  // empty list.
  EXPECT_EQ(subdirs({{"path", dir / "missing"}}).dump(),
            R"({"success":true,"data":{"subdirs":[]}})");
  EXPECT_EQ(subdirs({{"path", ws + native("/top.pkg")}}).dump(),
            R"({"success":true,"data":{"subdirs":[]}})");
}

TEST_F(WorkshopTest, EmptyPathIsTheOnlyError) {
  const std::string error = failure_of("request.path_required", "路径不能为空").dump();
  // A missing path, an empty one and null are treated alike, as is a body that is no object. The
  // last body shows that the path is checked before the type matters.
  for (const std::string body : {"{}", R"({"path": ""})", R"({"path": null})", "null",
                                 R"({"path": "", "type": "folder"})"}) {
    SCOPED_TRACE(body);
    for (const char* route : {"/api/steam/validate", "/api/steam/subdirs"}) {
      // post_json is used because these bodies are sent as raw text and the answer is compared
      // byte for byte. The error comes with status 200, so only the body shows the failure.
      auto res = service().post_json(route, body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, error);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
