// The folder browser's listing and places on real trees, directly and through the service.
#include <cstdlib>
#include <filesystem>

#include "backend/folder_browser.h"
#include "backend/steam.h"
#include "base/paths.h"
#include "platform/steam_locations.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// Keeps the order of the listing, so comparing the result with a literal vector checks the sorting
// as well as which folders came back.
std::vector<std::string> names(const FolderListing& listing) {
  std::vector<std::string> out;
  for (const FolderEntry& f : listing.folders) out.push_back(f.name);
  return out;
}

// A tree with folders of mixed case, a hidden one, Chinese names, files and links.
struct Tree {
  TempDir dir;
  Tree() {
    // "gamma/inner" makes two levels: gamma belongs in the top listing, inner only in the listing
    // of gamma itself.
    for (const char* d : {"beta", "Alpha", "gamma/inner", ".hidden", "壁纸"}) make_dirs(dir / d);
    write_file(dir / "file.txt", "x");
    write_file(dir / "beta/project.json", "{}");
    write_file(dir / "zeta.pkg", "PKGV0001");
  }
};

TEST(FolderBrowser, ListsOnlyFoldersByNameWithHiddenMarked) {
  Tree t;
  const auto listed = list_folders(t.dir.path());
  ASSERT_TRUE(listed) << error_of(listed);
  const FolderListing& listing = listed.value();
  // The dot sorts before letters, and the UTF-8 bytes of the Chinese name lie above ASCII, so that
  // name comes last. The files file.txt and zeta.pkg must be missing here.
  EXPECT_EQ(names(listing),
            (std::vector<std::string>{".hidden", "Alpha", "beta", "gamma", "壁纸"}));
  EXPECT_EQ(listing.path, t.dir.path());
  EXPECT_EQ(listing.parent, parent_path(t.dir.path()));
  for (const FolderEntry& f : listing.folders) {
    EXPECT_EQ(f.path, join_path(t.dir.path(), f.name));
    // Comparing two booleans checks both directions: .hidden must be marked, and the other four
    // folders must not be.
    EXPECT_EQ(f.hidden, f.name == ".hidden");
  }
}

TEST(FolderBrowser, LinksToFoldersAreListedAndDanglingOnesAreNot) {
  SKIP_ON_WINDOWS("no symbolic links under Wine");
  Tree t;
  // Three links with three kinds of target: a folder, nothing, and a file. Only the first may show
  // up, under the link's own name and sorted by it, so it lands after gamma.
  fs::create_directory_symlink(fs_path(t.dir / "Alpha"), fs_path(t.dir / "link-to-alpha"));
  fs::create_symlink(fs_path(t.dir / "nowhere"), fs_path(t.dir / "dangling"));
  fs::create_symlink(fs_path(t.dir / "file.txt"), fs_path(t.dir / "link-to-file"));
  const auto listed = list_folders(t.dir.path());
  ASSERT_TRUE(listed) << error_of(listed);
  const FolderListing& listing = listed.value();
  EXPECT_EQ(names(listing), (std::vector<std::string>{".hidden", "Alpha", "beta", "gamma",
                                                      "link-to-alpha", "壁纸"}));
}

TEST(FolderBrowser, PathsAreNormalisedAndRootsHaveNoParent) {
  Tree t;
  const std::string sep(1, PATH_SEP);
  // With "/" as the separator this asks for gamma/./../gamma//, which goes into gamma, out again
  // and back in. The answer must be the plain path of gamma, with no dots and no trailing
  // separator.
  const auto listed = list_folders(t.dir.path() + sep + "gamma" + sep + "." + sep + ".." + sep +
                                   "gamma" + sep + sep);
  ASSERT_TRUE(listed) << error_of(listed);
  EXPECT_EQ(listed->path, t.dir / "gamma");
  EXPECT_EQ(names(listed.value()), (std::vector<std::string>{"inner"}));

  // root_path() gives "/" on Linux and the drive's root on Windows, so the same check serves both.
  const std::string root = fs_path(t.dir.path()).root_path().string();
  const auto at_root = list_folders(root);
  ASSERT_TRUE(at_root) << error_of(at_root);
  EXPECT_EQ(at_root->path, root);
  // An empty parent is how a listing says that there is no folder further up.
  EXPECT_EQ(at_root->parent, "");
}

TEST(FolderBrowser, RefusesWhatIsNoFolder) {
  Tree t;
  struct Case {
    std::string path;
    std::string error;
  };
  // The explicit length 8 keeps the zero byte in the string (3 + 1 + 4 bytes). Without it the
  // string would end at "bad" and be just another relative path. Both malformed paths share one
  // message, while a missing path and a plain file each have their own.
  const Case cases[] = {
      {"relative/folder", "请给出完整的文件夹路径"},
      {std::string("bad\0path", 8), "请给出完整的文件夹路径"},
      {t.dir / "missing", "文件夹不存在"},
      {t.dir / "file.txt", "不是文件夹"},
  };
  for (const Case& c : cases) {
    const auto listed = list_folders(c.path);
    EXPECT_FALSE(listed) << c.path;
    EXPECT_EQ(error_of(listed), c.error) << c.path;
  }
}

// Steam with Wallpaper Engine's workshop folder in a second library.
class FolderPlaces : public ::testing::Test {
 protected:
  TempDir home;
  void SetUp() override {
    const std::string steam = home / ".steam/steam";
    // The main Steam folder gets steamapps and a launcher but no workshop folder. The places test
    // counts on that when it expects exactly one workshop entry.
    make_dirs(join_path(steam, "steamapps"));
    write_file(join_path(steam, STEAM_LAUNCHER), "#!/bin/sh\n");
    const std::string library = home / "SteamLibrary";
    make_dirs(native(library + "/steamapps/workshop/content/431960/3100000001"));
    // Backslashes are escapes inside quoted VDF strings, so each one in a Windows path is doubled.
    // The step of 2 passes over the pair just made: in C:\a the hit at 2 gives C:\\a and the
    // search resumes at 4. A step of 1 would find the second half of the pair again and never end.
    std::string root = library;
    for (size_t at = 0; (at = root.find('\\', at)) != std::string::npos; at += 2)
      root.insert(at, "\\");
    write_file(join_path(steam, "steamapps/libraryfolders.vdf"),
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root + "\"\n\t}\n}\n");
    // The lambda holds its own copy of the path, because it is called after SetUp has returned and
    // its local is gone. It answers for the first Steam key whatever value name is asked for, and
    // reports other keys as absent.
    steam::set_registry_reader([steam](RegistryHive, const std::string& key,
                                       const std::string&) -> std::optional<std::string> {
      if (key == STEAM_REG_KEYS[0].path) return steam;
      return std::nullopt;
    });
#ifndef _WIN32
    setenv("HOME", home.path().c_str(), 1);
#endif
  }
  // The reader is kept outside the fixture, so it has to be dropped here, before the home folder
  // it points into is removed.
  void TearDown() override { steam::set_registry_reader(nullptr); }
};

TEST_F(FolderPlaces, NamesHomeRootsSteamLibrariesAndTheWorkshop) {
  LiveService live(home / "app");
  Json answer = live.get_json("/api/folders/places");
  ASSERT_EQ(answer["success"], true) << answer.dump();
  const Json& data = answer["data"];
  EXPECT_EQ(data["native"], false);
  // Filled in step, so kinds[i] describes paths[i] and an index found by path can be used to read
  // the kind.
  std::vector<std::string> kinds;
  std::vector<std::string> paths;
  for (const Json& p : data["places"]) {
    kinds.push_back(p["kind"]);
    paths.push_back(p["path"]);
  }
  ASSERT_FALSE(kinds.empty());
#ifndef _WIN32
  EXPECT_EQ(data["home"], home.path());
  EXPECT_EQ(kinds.front(), "home");
  EXPECT_EQ(paths.front(), home.path());
  EXPECT_EQ(paths[1], "/");
#endif
  // Gives the number of paths when nothing matches. The ASSERT_LT checks below turn that into a
  // failure before it is used as an index into kinds.
  auto at = [&](const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) - paths.begin();
  };
  const size_t steam = at(home / ".steam/steam");
  const size_t library = at(home / "SteamLibrary");
  const size_t workshop = at(native(home / "SteamLibrary/steamapps/workshop/content/431960"));
  ASSERT_LT(steam, kinds.size());
  ASSERT_LT(library, kinds.size());
  ASSERT_LT(workshop, kinds.size());
  EXPECT_EQ(kinds[steam], "steam");
  EXPECT_EQ(kinds[library], "steam");
  EXPECT_EQ(kinds[workshop], "workshop");
  EXPECT_LT(steam, library);
  // The main library has no workshop folder, so none is offered for it.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "workshop"), 1);
}

TEST_F(FolderPlaces, ListingRouteAnswersFoldersAndReasons) {
  LiveService live(home / "app");
  Json answer = live.get_json("/api/folders?path=" + url_encode(home / "SteamLibrary/steamapps"));
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["data"]["path"], native(home / "SteamLibrary/steamapps"));
  EXPECT_EQ(answer["data"]["parent"], home / "SteamLibrary");
  // The whole array is compared, so an extra folder or an extra field in the answer fails the test
  // too.
  EXPECT_EQ(answer["data"]["folders"],
            Json::array({{{"name", "workshop"},
                          {"path", native(home / "SteamLibrary/steamapps/workshop")},
                          {"hidden", false}}}));
#ifndef _WIN32
  // No path: the home folder.
  answer = live.get_json("/api/folders");
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["data"]["path"], home.path());
#endif
  answer = live.get_json("/api/folders?path=" + url_encode(home / "missing"));
  // Same wording as list_folders gives directly, now with the code the route adds to it.
  EXPECT_EQ(answer, failure_of("folders.missing", "文件夹不存在"));
  answer = live.get_json("/api/folders?path=relative");
  EXPECT_EQ(answer, failure_of("folders.full_path_required", "请给出完整的文件夹路径"));
}

TEST_F(FolderPlaces, NativeDialogIsRefusedWithoutTheWindow) {
  LiveService live(home / "app");
  Json answer = live.post("/api/folders/choose", {{"path", home.path()}});
  // The window is not open; a build without the window module says that instead.
  const std::string error = answer.value("error", "");
  // Takes over the received text only if it is exactly the one about the missing module. Anything
  // else, an empty error included, is compared with the closed-window text and fails unless it
  // matches.
  const std::string why = error == "此版本构建时未包含 GTK 3 与 WebKitGTK 4.1"
                              ? error
                              : std::string("窗口未打开，无法显示文件夹对话框");
  EXPECT_EQ(answer, failure_of("text", why, {{"text", why}}));
}

}  // namespace
}  // namespace tarnwick::testing
