// File actions through HTTP: deleting folders, previews by path, revealing a path.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/launcher.h"
#ifdef _WIN32
#include "platform/win_text.h"
#endif
#include "tests/support/immutable.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// These tests post JSON to a running service and fetch previews from it, then check both the
// answer and what is left on disk. One temporary folder holds the application folder the service
// is started on, the other the files a test acts on. The service feels what a test does to the
// process itself, such as a changed HOME, PATH or working folder, and several delete tests put
// these back before their checks. Tests that open a location mostly put a recorder in the
// launcher's place and compare the recorded arguments. The launcher tests at the end call the
// starter directly, without HTTP.
class Files : public ::testing::Test {
 protected:
  // The application folder has to be filled before the service is built on its path, so the order
  // of these two statements matters.
  Files() {
    make_app_folder(app_.path());
    service_ = std::make_unique<LiveService>(app_.path());
  }
  // The value goes into the request as it is, whatever its type, so a test can also send a number
  // or an object. The result is the parsed answer. Tests that care about the raw bytes of the
  // request or the answer use post_json instead.
  Json remove(const Json& dir_paths) const {
    return service_->post("/api/output/delete", {{"dirPaths", dir_paths}});
  }

  TempDir app_;
  TempDir work_;
  // Members are destroyed in reverse order, so the service goes before the two folders it works
  // on. Keep it declared last.
  std::unique_ptr<LiveService> service_;
};

// ---- delete ----

TEST_F(Files, DeleteWithoutEntriesIsRefused) {
  // A body without the key, a null body, a null value, an empty list and an empty text count as
  // the same request: nothing was chosen. The HTTP status stays 200 and the refusal is in the JSON
  // alone.
  for (const std::string body :
       {"{}", "null", R"({"dirPaths": null})", R"({"dirPaths": []})", R"({"dirPaths": ""})"}) {
    auto res = service_->post_json("/api/output/delete", body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << body;
    EXPECT_EQ(Json::parse(res->body), failure_of("files.none_selected", "未指定要删除的项目"))
        << body;
  }
}

TEST_F(Files, DeleteRefusesValuesThatAreNotAListOfTexts) {
  const std::string dir = work_ / "proj";
  make_dirs(dir);
  // A one-letter folder in the working folder: the letters of a text must never become paths.
  ASSERT_EQ(chdir(work_.path().c_str()), 0);
  make_dirs(work_ / "p");
  // The braces build different kinds of value here: {{"a", dir}} becomes an object, while {dir, 3}
  // and {dir, nullptr} become lists whose first entry is a valid path. Those lists must be refused
  // as a whole, before their good entry is acted on.
  for (const Json& value : {Json(dir), Json("p"), Json(7), Json{{"a", dir}}, Json{dir, 3},
                            Json{dir, nullptr}, Json::array({Json::array({dir})})}) {
    Json answer = remove(value);
    EXPECT_EQ(answer["success"], false) << value.dump();
    EXPECT_NE(answer.value("error", "").find("dirPaths"), std::string::npos) << value.dump();
    EXPECT_FALSE(answer.contains("data"));
  }
  // The folder was named in six of the seven requests, so its survival shows that no refused
  // request was carried out in part.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_directory(work_ / "p"));
}

TEST_F(Files, DeleteAnswersEachEntryInOrder) {
  const std::string dir = work_ / "out/项目 1";
  write_file(dir + native("/scene.pkg"), "pkg");
  write_file(dir + native("/materials/a/b.tex"), "tex");
  const std::string file = work_ / "out/note.txt";
  write_file(file, "keep");
  const std::string missing = work_ / "out/gone";

  // The same folder comes twice on purpose. The first entry removes it and the second finds it
  // gone, which shows that entries are handled one after another and not merged: 5 in total, 1
  // deleted, 4 failed.
  Json answer = remove({dir, dir, file, missing, ""});
  ASSERT_EQ(answer["success"], true);
  // A file, a missing path and an empty text get the same answer as a folder already removed. One
  // failed entry neither stops the later ones nor turns the outer success to false.
  const Json expected = {{"total", 5},
                         {"deleted", 1},
                         {"failed", 4},
                         {"results",
                          {{{"path", dir}, {"success", true}},
                           {{"path", dir},
                            {"success", false},
                            {"error", "目录不存在"},
                            {"error_key", "files.folder_missing"},
                            {"error_params", Json::object()}},
                           {{"path", file},
                            {"success", false},
                            {"error", "目录不存在"},
                            {"error_key", "files.folder_missing"},
                            {"error_params", Json::object()}},
                           {{"path", missing},
                            {"success", false},
                            {"error", "目录不存在"},
                            {"error_key", "files.folder_missing"},
                            {"error_params", Json::object()}},
                           {{"path", ""},
                            {"success", false},
                            {"error", "目录不存在"},
                            {"error_key", "files.folder_missing"},
                            {"error_params", Json::object()}}}}};
  EXPECT_EQ(answer["data"], expected);
  EXPECT_FALSE(fs::exists(fs_path(dir)));
  EXPECT_EQ(read_file(file), "keep");
}

TEST_F(Files, DeleteRemovesLinksInsideTheTreeButNotTheirTargets) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  const std::string outside = work_ / "outside";
  write_file(outside + native("/precious.txt"), "mine");
  write_file(work_ / "lone.txt", "file");
  const std::string dir = work_ / "proj";
  write_file(dir + native("/deep/er/file.bin"), "x");
  make_dirs(dir + native("/empty"));
  // Three kinds of link at two depths: to a folder, to a file and to nothing. Following the first
  // would empty the outside folder, and a removal that looked up link targets would stumble over
  // the dangling one.
  fs::create_directory_symlink(outside, dir + native("/deep/to-folder"));
  fs::create_symlink(work_ / "lone.txt", dir + native("/to-file"));
  fs::create_symlink(work_ / "nowhere", dir + native("/dangling"));

  // The path ends with a separator, and the answer must give it back exactly as it was sent, not
  // in a tidied form.
  Json answer = remove({dir + native("/")});
  EXPECT_EQ(answer["data"]["results"][0], (Json{{"path", dir + native("/")}, {"success", true}}));
  // symlink_status looks at the name itself without following a link, so a leftover link in the
  // folder's place would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read_file(outside + native("/precious.txt")), "mine");
  EXPECT_EQ(read_file(work_ / "lone.txt"), "file");
}

TEST_F(Files, DeleteRefusesAnEntryThatIsALinkToAFolder) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  const std::string target = work_ / "target";
  write_file(target + native("/a/keep.txt"), "keep");
  const std::string link = work_ / "link";
  fs::create_directory_symlink(target, link);

  // With a separator or "/." at the end, POSIX resolves the link and reports the folder behind it.
  // The link test therefore only holds if these endings are taken off the text first, and each
  // spelling must get the same refusal.
  const Json entries = {link, link + native("/"), link + native("//"), link + native("/."),
                        link + native("/./")};
  Json answer = remove(entries);
  ASSERT_EQ(answer["success"], true);
  EXPECT_EQ(answer["data"]["deleted"], 0);
  EXPECT_EQ(answer["data"]["failed"], entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(answer["data"]["results"][i], (Json{{"path", entries[i]},
                                                  {"success", false},
                                                  {"error", "不能删除指向文件夹的链接"},
                                                  {"error_key", "files.folder_link"},
                                                  {"error_params", Json::object()}}));
  }
  // Both sides are checked: the link was not removed in place of its target, and the target was
  // not emptied through the link.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target + native("/a/keep.txt")), "keep");
}

TEST_F(Files, DeleteTakesDotsByTheirTextBeforeTheLinkTest) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  // out/link -> target, which holds inner/; out/proj holds sub/.
  const std::string target = work_ / "target";
  write_file(target + "/inner/keep.txt", "keep");
  write_file(target + "/keep.txt", "keep");
  const std::string out = work_ / "out";
  make_dirs(out);
  fs::create_directory_symlink(target, out + "/link");
  write_file(out + "/proj/sub/file.txt", "x");
  write_file(out + "/proj/top.txt", "x");
  write_file(out + "/other/file.txt", "x");

  struct Case {
    std::string entry;
    std::string error;  // "" when the folder goes
  };
  // Text and file system disagree on these paths. "link/inner/.." is out/link by its text, but the
  // file system would go through the link and arrive at target. In the last entry the child does
  // not exist, so the file system could not resolve it, while its text still gives out/other.
  const std::vector<Case> cases = {
      // ".." after a link's child names the link itself: refused, the target stays whole.
      {out + "/link/inner/..", "不能删除指向文件夹的链接"},
      {out + "/link/inner/../", "不能删除指向文件夹的链接"},
      {out + "/proj/../link", "不能删除指向文件夹的链接"},
      {out + "/link/./inner/../.", "不能删除指向文件夹的链接"},
      // ".." inside a real folder names that folder, which goes whole.
      {out + "/proj/sub/..", ""},
      {out + "/./other//sub-that-is-not-there/..", ""},
  };
  // The whole table goes in one request, so the result at index i belongs to case i, and refused
  // entries stand before ones that succeed.
  Json entries = Json::array();
  for (const Case& c : cases) entries.push_back(c.entry);
  const Json answer = remove(entries);
  ASSERT_EQ(answer["success"], true);
  for (size_t i = 0; i < cases.size(); ++i) {
    // An empty error text in the table means the folder goes, so it also decides the success flag.
    // The error fields are expected on refusals only, since the comparison is of whole objects.
    Json expected = {{"path", cases[i].entry}, {"success", cases[i].error.empty()}};
    if (!cases[i].error.empty()) {
      // Every refusal of this table is the one of a link to a folder.
      expected["error"] = cases[i].error;
      expected["error_key"] = "files.folder_link";
      expected["error_params"] = Json::object();
    }
    EXPECT_EQ(answer["data"]["results"][i], expected) << cases[i].entry;
  }
  EXPECT_EQ(read_file(target + "/inner/keep.txt"), "keep");
  EXPECT_EQ(read_file(target + "/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(out + "/link"));
  EXPECT_FALSE(fs::exists(out + "/proj"));
  EXPECT_FALSE(fs::exists(out + "/other"));
}

#ifndef _WIN32  // HOME, bind mounts
TEST_F(Files, DeleteNeverRemovesTheHomeFolder) {
  SKIP_ON_WINDOWS("the home folder comes from the user profile there");
  const char* old_home = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer be valid after setenv. The
  // pointer is still tested later, as an unset HOME must be unset again rather than set to an
  // empty text.
  const std::string saved = old_home ? old_home : "";
  const std::string home = work_ / "home";
  write_file(home + "/Documents/mine.txt", "mine");
  setenv("HOME", home.c_str(), 1);
  // The folder holding home goes with it, so it is refused too.
  const Json entries = {home, home + "/", home + "/Documents/..", work_ / "./home/.",
                        work_ / "home/.."};
  const Json answer = remove(entries);
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  // HOME is already back to its old value here, so a failed check leaves nothing changed for later
  // tests.
  EXPECT_EQ(answer["data"]["deleted"], 0);
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(answer["data"]["results"][i]["error"], "不能删除根目录或用户主目录") << entries[i];
  EXPECT_EQ(read_file(home + "/Documents/mine.txt"), "mine");
}

// A relative "." names the service's working folder: neither it, nor the application folder,
// nor a folder holding one of them is removed.
TEST_F(Files, DeleteNeverRemovesTheWorkingOrTheProgramsFolder) {
  // The working folder belongs to the whole process. It is saved as an absolute path and put back
  // straight after the request, before the checks.
  const fs::path saved = fs::current_path();
  const std::string inner = work_ / "cwd/inner";
  write_file(inner + "/mine.txt", "mine");
  fs::current_path(fs_path(inner));
  // The current folder is cwd/inner, so "." names it and ".." names cwd, which holds it. The third
  // entry is the same folder by its absolute path, and the last two are the application folder and
  // the one above it.
  const Json entries = {".", "..", inner, app_.path(), app_.path() + "/.."};
  const Json answer = remove(entries);
  fs::current_path(saved);
  EXPECT_EQ(answer["data"]["deleted"], 0);
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(answer["data"]["results"][i]["error"], "不能删除程序所在的目录或其上级目录")
        << entries[i];
  EXPECT_EQ(read_file(inner + "/mine.txt"), "mine");
  // A folder inside the application folder is checked, because a removal that failed halfway could
  // leave the outer folder standing but emptied.
  EXPECT_TRUE(fs::is_directory(fs_path(app_.path() + "/templates")));
}

TEST_F(Files, DeleteNeverRemovesTheHomeFolderByAnotherPath) {
  SKIP_ON_WINDOWS("bind mounts");
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const std::string home = work_ / "home";
  const std::string mount = work_ / "mnt";
  // The home folder and the mount point have unrelated path texts but lead to the same folder, so
  // comparing paths as text would not be enough to refuse this request.
  write_file(home + "/mine.txt", "mine");
  make_dirs(mount);
  // Being root is not always sufficient, for example in a container, so a mount that fails skips
  // the test instead of failing it.
  if (std::system(("mount --bind '" + home + "' '" + mount + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "mount --bind is not allowed here";
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  const Json answer = remove({mount});
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  // Unmounted before the checks, so the mount is gone whatever they find, and the last line reads
  // the file through its real path.
  std::system(("umount '" + mount + "'").c_str());
  EXPECT_EQ(answer["data"]["results"][0]["error"], "不能删除根目录或用户主目录");
  EXPECT_EQ(read_file(home + "/mine.txt"), "mine");
}
#endif

TEST_F(Files, FolderNamesThatAreNotUtf8ComeBackAsTheSameBytes) {
  SKIP_ON_WINDOWS("Windows names are UTF-16");
  const std::string out = work_ / "out";
  // Latin-1 and GB18030 names as an old archive tool leaves them, beside a UTF-8 one.
  const std::vector<std::string> names = {"caf\xe9", "\xb2\xe2\xca\xd4-\xff", "正常-ok"};
  for (const std::string& name : names) {
    write_file(out + "/" + name + "/project.json", R"({"type": "video", "title": "t"})");
    write_file(out + "/" + name + "/preview.jpg", "jpeg of " + name);
  }
  // The answer as a browser gets it: the text is valid UTF-8 JSON, and each odd byte is an
  // escape of its own.
  auto res = service_->post_json("/api/output/scan", Json{{"outputPath", out}}.dump());
  ASSERT_TRUE(res);
  ASSERT_TRUE(is_valid_utf8(res->body));
  EXPECT_EQ(res->body.find("\xef\xbf\xbd"), std::string::npos);  // nothing replaced
  EXPECT_NE(res->body.find("caf\\udce9"), std::string::npos) << res->body;
  // The ordinary parser is not enough here: these escapes are lone surrogates, and they have to
  // turn back into the single bytes they stand for.
  const Json answer = parse_json_keeping_bytes(res->body);
  ASSERT_EQ(answer["data"]["files"].size(), names.size());
  std::vector<std::string> listed;
  for (const Json& f : answer["data"]["files"]) {
    listed.push_back(f["dir_path"].get<std::string>());
    // The preview comes by the same path through its route.
    auto preview = service_->get("/api/preview/" + url_encode(f["preview"].get<std::string>()));
    EXPECT_EQ(preview->status, 200) << f["dir"];
  }
  // Both lists are sorted because the order in which the scan lists folders is not part of what is
  // tested.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(out + "/" + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  // Delete with the paths as the answer spelled them, escapes included.
  std::string body = R"({"dirPaths": [)";
  // The body is joined by hand so that each path is written with its byte escapes. The comma goes
  // before every entry but the first.
  for (size_t i = 0; i < listed.size(); ++i)
    body += (i ? "," : "") + dump_json_keeping_bytes(Json(listed[i]));
  body += "]}";
  ASSERT_NE(body.find("\\udcff"), std::string::npos);
  auto del = service_->post_json("/api/output/delete", body);
  ASSERT_TRUE(del);
  const Json deleted = parse_json_keeping_bytes(del->body);
  EXPECT_EQ(deleted["data"]["deleted"], names.size()) << del->body;
  EXPECT_EQ(deleted["data"]["results"][0]["path"], listed[0]);
  // An empty output folder proves that the escaped paths led back to the very folders on disk, not
  // just that the answer counted them.
  EXPECT_TRUE(fs::is_empty(fs_path(out)));
}

TEST_F(Files, DeleteStopsAtTheFirstFailureAndGoesOnWithTheNextEntry) {
  const std::string dir = work_ / "proj";
  for (int i = 0; i < 8; ++i) write_file(dir + native("/f") + std::to_string(i) + ".txt", "x");
  write_file(dir + native("/sub/locked.txt"), "locked");
  const std::string next = work_ / "next";
  write_file(next + native("/a.txt"), "a");
  // An immutable file cannot be removed even by root, so the failure does not depend on the
  // account the tests run as.
  Immutable lock(dir + native("/sub/locked.txt"));
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot mark a file immutable (FS_IOC_SETFLAGS)";

  // The removal goes through the folder in the file system's own order.
  std::vector<std::string> order;
  // The order is recorded while the folder is still whole, since directory iteration promises no
  // particular order and the checks below depend on it.
  for (const auto& entry : fs::directory_iterator(dir)) order.push_back(utf8_path(entry.path()));

  Json answer = remove({dir, next});
  // The expected text is taken from the system for EPERM rather than written out, because its
  // wording differs between C libraries.
  const std::string text = std::error_code(EPERM, std::generic_category()).message();
  EXPECT_EQ(answer["data"]["results"][0], (Json{{"path", dir},
                                                {"success", false},
                                                {"error", text},
                                                {"error_key", "system.other"},
                                                {"error_params", {{"text", text}}}}));
  EXPECT_EQ(answer["data"]["results"][1], (Json{{"path", next}, {"success", true}}));
  EXPECT_EQ(answer["data"]["deleted"], 1);
  EXPECT_FALSE(fs::exists(next));

  EXPECT_EQ(read_file(dir + native("/sub/locked.txt")), "locked");
  // The flag turns at the folder with the locked file. If the order were f3, sub, f0, then f3 must
  // be gone and f0 must still be there, which shows the removal stopped at the failure instead of
  // carrying on past it.
  bool before = true;
  for (const auto& path : order) {
    if (path == dir + native("/sub")) {
      before = false;
      continue;
    }
    EXPECT_EQ(fs::exists(path), !before) << path;
  }
}

// ---- preview ----

TEST_F(Files, PreviewAcceptsEitherSeparator) {
  const std::string file = work_ / "out/proj/preview.PNG";
  // The escape ends after 89 because P is not a hexadecimal digit, so the content is one odd byte
  // followed by plain text.
  write_file(file, "\x89PNG-bytes");
#ifdef _WIN32
  // The file's own text has backslashes; the same path written with slashes or a mix.
  std::string slashed = file;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string mixed = file;
  // The counter n moves only at a backslash, and every second one is turned: C:\a\b\c becomes
  // C:\a/b\c.
  for (size_t i = 0, n = 0; i < mixed.size(); ++i) {
    if (mixed[i] == '\\' && n++ % 2) mixed[i] = '/';
  }
  const std::vector<std::string> spellings = {file, slashed, mixed,
                                              file.substr(0, 3) + "/" + file.substr(3)};
#else
  std::string backslashed = file;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string mixed = file;
  // The counter n moves only at a slash, because && skips the rest for other characters. The first
  // stays and the second is turned, so /a/b/c becomes /a\b/c.
  for (size_t i = 0, n = 0; i < mixed.size(); ++i) {
    if (mixed[i] == '/' && n++ % 2) mixed[i] = '\\';
  }
  // The last spelling doubles the leading slash, so extra separators must be accepted as well as
  // turned ones.
  const std::vector<std::string> spellings = {file, backslashed, mixed,
                                              file.substr(0, 1) + "/" + file.substr(1)};
#endif
  for (const std::string& path : spellings) {
    auto res = service_->get("/api/preview/" + url_encode(path));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, "\x89PNG-bytes") << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << path;
  }
  // Slashes left as they are in the address name the same file.
#ifdef _WIN32
  auto res = service_->get("/api/preview/" + slashed);
#else
  // The path itself begins with a slash, so the address has two in a row after "preview", and
  // neither may be lost or cause a redirect.
  auto res = service_->get("/api/preview/" + file);
#endif
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "\x89PNG-bytes");
}

TEST_F(Files, PreviewOfAnythingButARegularFileIsAnEmpty404) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  make_dirs(work_ / "folder.png");
  fs::create_symlink(work_ / "nowhere.png", work_ / "dangling.png");
  // A name ending in .png is not enough: a folder, the same with a slash at the end, a missing
  // file and a link to nothing all give 404 with no body.
  for (const std::string& path : {work_ / "folder.png", work_ / "folder.png/",
                                  work_ / "missing.png", work_ / "dangling.png"}) {
    auto res = service_->get("/api/preview/" + url_encode(path));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "") << path;
  }
}

TEST_F(Files, PreviewShowsOnlyPicturesAndVideosUnsandboxed) {
  struct Case {
    const char* name;
    bool sandboxed;
  };
  for (const Case& c :
       {Case{"page.html", true}, Case{"page.HTM", true}, Case{"drawing.svg", true},
        Case{"script.js", true}, Case{"notes.txt", true}, Case{"project.json", true},
        Case{"no-extension", true}, Case{"song.mp3", true}, Case{"preview.png", false},
        Case{"preview.JPG", false}, Case{"preview.gif", false}, Case{"clip.mp4", false},
        Case{"clip.webm", false}}) {
    const std::string file = work_ / c.name;
    // All the files have the same content, a page whose script calls the delete route, so the
    // differing headers can only come from the names. Shown as a page from the service's own
    // address, such a script could reach that route.
    write_file(file, "<html><script>fetch('/api/output/delete')</script></html>");
    auto res = service_->get("/api/preview/" + url_encode(file));
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
    // The sandbox policy makes a browser run no scripts and treat the page as having an origin of
    // its own. Upper-case endings count like lower-case ones, and names without an ending or with
    // an unlisted one, such as song.mp3, are sandboxed.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), c.sandboxed ? "sandbox" : "")
        << c.name;
    // Needed on the pictures and videos too: it keeps a browser from guessing that a .png holding
    // HTML is a page.
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
  }
}

TEST_F(Files, EmptyFilesAreAnsweredAtOnce) {
  std::vector<std::string> files = {work_ / "empty.png", work_ / "empty.html"};
  write_file(files[0], "");
  write_file(files[1], "");
#ifndef _WIN32
  files.push_back("/proc/self/stat");  // reads as text but has the size 0
#endif
  for (const std::string& file : files) {
    // Twice on one connection: the first answer must end for the second to come.
    auto client = service_->client();
    // An answer that promised more bytes than it sent would keep the client waiting, and one that
    // sent more than it promised would spoil the second answer on this connection.
    for (int round = 0; round < 2; ++round) {
      auto res = client->Get("/api/preview/" + url_encode(file));
      ASSERT_TRUE(res) << file;
      EXPECT_EQ(res->status, 200) << file;
      EXPECT_EQ(res->get_header_value("Content-Length"), "0") << file;
    }
  }
}

// ---- open location ----

// Records what would be started instead of starting it.
class Recorder {
 public:
  explicit Recorder(LaunchResult answer = {}) : answer_(answer) {
    // The hook keeps a pointer to this object, so the recorder must outlive any request that can
    // launch something. It may be called from a thread of the service, hence the lock.
    set_launcher([this](const LaunchRequest& request) {
      std::lock_guard lock(mutex_);
      started_.push_back(request);
      return answer_;
    });
  }
  // The hook is taken off before the members it uses are destroyed.
  ~Recorder() { set_launcher(nullptr); }
  // Returns a copy made under the lock, so a test can go through it without holding the lock.
  std::vector<LaunchRequest> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  LaunchResult answer_;
  std::vector<LaunchRequest> started_;
};

// The argument list expected for showing one file. dbus-send splits an array at commas, so a comma
// in the file's name must already be percent-encoded in the uri. The last argument is an empty
// startup id.
std::vector<std::string> dbus_show(const std::string& uri) {
  return {"dbus-send",
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + uri,
          "string:"};
}

TEST_F(Files, OpenLocationRefusesEmptyAndMissingPaths) {
  Recorder recorder;
  const Json required = failure_of("request.path_required", "路径不能为空");
  const Json missing = failure_of("files.path_missing", "路径不存在");
  // Empty, absent and null paths share one answer, a path that leads nowhere has another, and a
  // value that is not text has a third.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"{}", required},
      {"null", required},
      {R"({"path": ""})", required},
      {R"({"path": null})", required},
      {Json{{"path", work_ / "missing"}}.dump(), missing},
      {Json{{"path", work_ / "missing/../../nowhere"}}.dump(), missing},
      {R"({"path": 5})", failure_of("files.path_not_text", "路径必须是文本")},
  };
  for (const auto& [body, error] : cases) {
    auto res = service_->post_json("/api/open_location", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), error) << body;
  }
  // One recorder watches all the requests, so this also covers a launch tried before a refusal.
  EXPECT_TRUE(recorder.started().empty());
}

#ifndef _WIN32
TEST_F(Files, OpenLocationOpensAFolderByItsNormalPath) {
  make_dirs(work_ / "out/proj");
  ASSERT_EQ(chdir((work_ / "out").c_str()), 0);
  const std::string normal = work_ / "out/proj";
  // The working folder is out, so the last three are relative to it. The folder x in the third
  // spelling does not exist, so that path has to be made normal by its text.
  const std::vector<std::string> spellings = {
      normal,    normal + native("/"), work_.path() + native("//out/./x/../proj"), "proj",
      "./proj/", "../out/proj"};
  for (const auto& path : spellings) {
    // A new recorder for each spelling keeps the count of launches at one.
    Recorder recorder;
    EXPECT_EQ(service_->post("/api/open_location", {{"path", path}}), ok()) << path;
    auto started = recorder.started();
    ASSERT_EQ(started.size(), 1u) << path;
    EXPECT_EQ(started[0].argv, (std::vector<std::string>{"xdg-open", normal})) << path;
    EXPECT_FALSE(started[0].wait);
  }
}

TEST_F(Files, OpenLocationRevealsAFileInTheFileManager) {
  const std::string file = work_ / "out/中 a,b#.png";
  write_file(file, "x");
  // The three UTF-8 bytes of the first character become %E4%B8%AD, the blank %20, the comma %2C
  // and the hash %23. The temporary folder's path is put in unencoded, so it must hold only
  // characters that need no encoding.
  const std::string uri = "file://" + work_.path() + "/out/%E4%B8%AD%20a%2Cb%23.png";
  Recorder recorder;
  EXPECT_EQ(service_->post("/api/open_location", {{"path", work_ / "out/./中 a,b#.png"}}), ok());
  auto started = recorder.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, dbus_show(uri));
  // Unlike opening a folder, this launch is waited for, since its exit status tells whether the
  // file manager took the request.
  EXPECT_TRUE(started[0].wait);
}

TEST_F(Files, OpenLocationFallsBackToTheContainingFolder) {
  const std::string file = work_ / "out/preview.jpg";
  write_file(file, "x");
  // The file manager call fails; the folder is opened whatever its opener's exit status.
  Recorder recorder(LaunchResult{{}, 1});
  EXPECT_EQ(service_->post("/api/open_location", {{"path", file}}), ok());
  auto started = recorder.started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].argv, dbus_show("file://" + file));
  EXPECT_EQ(started[1].argv, (std::vector<std::string>{"xdg-open", work_ / "out"}));
  EXPECT_TRUE(started[1].wait);
}

// The real launcher, with stand-in programs on PATH that record their arguments.
TEST_F(Files, OpenLocationStartsRealPrograms) {
  const std::string bin = work_ / "bin";
  const std::string log = work_ / "started.txt";
  for (const std::string name : {"dbus-send", "xdg-open"}) {
    // Status 1 from dbus-send sets off the fallback. Status 3 from xdg-open shows that the
    // opener's failure is not passed on.
    const std::string exit_status = name == "dbus-send" ? "1" : "3";
    write_file(bin + native("/") + name,
               "#!/bin/sh\necho \"" + name + " $*\" >> '" + log + "'\nexit " + exit_status + "\n");
    fs::permissions(bin + native("/") + name, fs::perms::owner_all);
  }
  const std::string file = work_ / "out/a.png";
  write_file(file, "x");
  ASSERT_EQ(setenv("PATH", bin.c_str(), 1), 0);

  EXPECT_EQ(service_->post("/api/open_location", {{"path", file}}), ok());
  EXPECT_EQ(read_file(log),
            "dbus-send --session --print-reply --dest=org.freedesktop.FileManager1 "
            "--type=method_call /org/freedesktop/FileManager1 "
            "org.freedesktop.FileManager1.ShowItems array:string:file://" +
                file +
                " string:\n"
                "xdg-open " +
                work_.path() + "/out\n");
}

TEST_F(Files, OpenLocationAnswersTheErrorWhenNothingCanBeStarted) {
  make_dirs(work_ / "empty-bin");
  make_dirs(work_ / "out");
  write_file(work_ / "out/a.png", "x");
  ASSERT_EQ(setenv("PATH", (work_ / "empty-bin").c_str(), 1), 0);
  const std::string text = std::error_code(ENOENT, std::generic_category()).message();
  // A folder and a file take different ways through the launcher, but both must answer the
  // system's "not found" text when no program can be started.
  for (const std::string& path : {work_ / "out", work_ / "out/a.png"}) {
    EXPECT_EQ(service_->post("/api/open_location", {{"path", path}}), system_failure_of(text))
        << path;
  }
}

TEST(Launcher, SpawnReportsExitStatusAndStartFailures) {
  EXPECT_EQ(spawn_program({{"sh", "-c", "exit 7"}, true}).exit_status, 7);
  EXPECT_FALSE(spawn_program({{"true"}, true}).error);
  EXPECT_FALSE(spawn_program({{"true"}, false}).error);
  // A program that is missing is reported as an error of its own, not as an exit status that a
  // program could also return.
  EXPECT_EQ(spawn_program({{"/no/such/program"}, true}).error,
            std::error_code(ENOENT, std::generic_category()));
  // Only standard input, output and error reach the child.
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // A number below 3 would be a standard handle, which the child is meant to get, and the probe
  // would then prove nothing.
  ASSERT_GE(fd, 3);
  // The child looks for the number among its own open descriptors and exits with 0 only if it is
  // not there.
  const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(spawn_program({{"sh", "-c", probe}, true}).exit_status, 0);
  close(fd);
}

#else
// On Windows a folder is opened by the shell's default action and a file is shown selected by
// "explorer /select,"; Explorer itself is never started here (under Wine it never exits).
TEST_F(Files, OpenLocationOpensAFolderByItsNormalPath) {
  make_dirs(work_ / "out/proj");
  fs::current_path(fs_path(work_ / "out"));
  const std::string normal = work_ / "out\\proj";
  // One spelling differs from the folder on disk in letter case alone, which Windows treats as the
  // same folder.
  const std::vector<std::string> spellings = {
      normal, normal + "\\", work_ / "out/proj", work_.path() + "\\\\out\\.\\x\\..\\proj",
      "proj", ".\\proj\\",   "../out/proj",      work_ / "OUT\\Proj"};
  for (const auto& path : spellings) {
    Recorder recorder;
    EXPECT_EQ(service_->post("/api/open_location", {{"path", path}}), ok()) << path;
    auto started = recorder.started();
    ASSERT_EQ(started.size(), 1u) << path;
    // The text as the request wrote it, made absolute and normal; letter case is the request's.
    const std::string expected = path == work_ / "OUT\\Proj" ? path : normal;
    EXPECT_EQ(started[0].argv, (std::vector<std::string>{expected})) << path;
    EXPECT_TRUE(started[0].shell_open);
    EXPECT_FALSE(started[0].wait);
  }
}

TEST_F(Files, OpenLocationRevealsAFileInExplorer) {
  write_file(work_ / "out/中 a,b#.png", "x");
  Recorder recorder;
  EXPECT_EQ(service_->post("/api/open_location", {{"path", work_ / "out/./中 a,b#.png"}}), ok());
  auto started = recorder.started();
  ASSERT_EQ(started.size(), 1u);
  // The switch and the path are separate arguments, and the path has been given backslashes
  // although the request used slashes.
  EXPECT_EQ(started[0].argv,
            (std::vector<std::string>{"explorer", "/select,", work_ / "out\\中 a,b#.png"}));
  EXPECT_FALSE(started[0].shell_open);
  EXPECT_TRUE(started[0].wait);
}

TEST_F(Files, OpenLocationAnswersTheLaunchersError) {
  write_file(work_ / "out/a.png", "x");
  const std::error_code not_found = win::error_code(ERROR_FILE_NOT_FOUND);
  // The recorder answers every launch with this error, so opening a folder and showing a file must
  // both pass its text on.
  Recorder recorder(LaunchResult{not_found, -1});
  for (const std::string& path : {work_ / "out", work_ / "out/a.png"}) {
    EXPECT_EQ(service_->post("/api/open_location", {{"path", path}}),
              system_failure_of(error_text(not_found)))
        << path;
  }
}

// The real starter with real programs: the exit status, a missing program, blanks and quotes
// in arguments (the C runtime's quoting), and nothing of this process but the standard handles.
TEST(Launcher, SpawnReportsExitStatusAndStartFailures) {
  EXPECT_EQ(spawn_program({{"cmd", "/c", "exit 7"}, true}).exit_status, 7);
  EXPECT_FALSE(spawn_program({{"cmd", "/c", "exit 0"}, false}).error);
  EXPECT_TRUE(spawn_program({{"Z:\\no\\such\\program.exe"}, true}).error);
}

TEST(Launcher, ArgumentsArriveWhole) {
  TempDir dir;
  const std::string out = dir / "args.txt";
  // cmd's own parser is not the C runtime's; a small program of ours echoes what it got.
  const std::vector<std::string> args = {ECHO_ARGS_PATH, out,      "a b",         "中文 路径",
                                         "q\"uote",      "tail\\", "back\\\\\"q", ""};
  EXPECT_EQ(spawn_program({args, true}).exit_status, 0);
  Json got = Json::parse(read_file(out));
  // The first two entries are the program and the file it writes to, so the comparison starts at
  // the third.
  EXPECT_EQ(got, Json(std::vector<std::string>(args.begin() + 2, args.end())));
}

#endif

}  // namespace
}  // namespace tarnwick::testing
