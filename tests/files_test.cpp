// File actions through HTTP: deleting folders, previews by path, revealing a path.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "backend/paths.h"
#include "platform/launcher.h"
#include "tests/support/immutable.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

class Files : public ::testing::Test {
 protected:
  Files() {
    make_app_folder(app_.path());
    service_ = std::make_unique<LiveService>(app_.path());
  }
  Json remove(const Json& dir_paths) const {
    return service_->post("/api/output/delete", {{"dirPaths", dir_paths}});
  }

  TempDir app_;
  TempDir work_;
  std::unique_ptr<LiveService> service_;
};

// ---- delete ----

TEST_F(Files, DeleteWithoutEntriesIsRefused) {
  for (const std::string body :
       {"{}", "null", R"({"dirPaths": null})", R"({"dirPaths": []})", R"({"dirPaths": ""})"}) {
    auto res = service_->post_json("/api/output/delete", body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << body;
    EXPECT_EQ(Json::parse(res->body),
              Json::parse(R"({"success":false,"error":"未指定要删除的项目"})"))
        << body;
  }
}

TEST_F(Files, DeleteRefusesValuesThatAreNotAListOfTexts) {
  const std::string dir = work_ / "proj";
  make_dirs(dir);
  // A one-letter folder in the working folder: the letters of a text must never become paths.
  ASSERT_EQ(chdir(work_.path().c_str()), 0);
  make_dirs(work_ / "p");
  for (const Json& value : {Json(dir), Json("p"), Json(7), Json{{"a", dir}}, Json{dir, 3},
                            Json{dir, nullptr}, Json::array({Json::array({dir})})}) {
    Json answer = remove(value);
    EXPECT_EQ(answer["success"], false) << value.dump();
    EXPECT_NE(answer.value("error", "").find("dirPaths"), std::string::npos) << value.dump();
    EXPECT_FALSE(answer.contains("data"));
  }
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_directory(work_ / "p"));
}

TEST_F(Files, DeleteAnswersEachEntryInOrder) {
  const std::string dir = work_ / "out/项目 1";
  write_file(dir + "/scene.pkg", "pkg");
  write_file(dir + "/materials/a/b.tex", "tex");
  const std::string file = work_ / "out/note.txt";
  write_file(file, "keep");
  const std::string missing = work_ / "out/gone";

  Json answer = remove({dir, dir, file, missing, ""});
  ASSERT_EQ(answer["success"], true);
  const Json expected = {{"total", 5},
                         {"deleted", 1},
                         {"failed", 4},
                         {"results",
                          {{{"path", dir}, {"success", true}},
                           {{"path", dir}, {"success", false}, {"error", "目录不存在"}},
                           {{"path", file}, {"success", false}, {"error", "目录不存在"}},
                           {{"path", missing}, {"success", false}, {"error", "目录不存在"}},
                           {{"path", ""}, {"success", false}, {"error", "目录不存在"}}}}};
  EXPECT_EQ(answer["data"], expected);
  EXPECT_FALSE(fs::exists(fs_path(dir)));
  EXPECT_EQ(read_file(file), "keep");
}

TEST_F(Files, DeleteRemovesLinksInsideTheTreeButNotTheirTargets) {
  const std::string outside = work_ / "outside";
  write_file(outside + "/precious.txt", "mine");
  write_file(work_ / "lone.txt", "file");
  const std::string dir = work_ / "proj";
  write_file(dir + "/deep/er/file.bin", "x");
  make_dirs(dir + "/empty");
  fs::create_directory_symlink(outside, dir + "/deep/to-folder");
  fs::create_symlink(work_ / "lone.txt", dir + "/to-file");
  fs::create_symlink(work_ / "nowhere", dir + "/dangling");

  Json answer = remove({dir + "/"});
  EXPECT_EQ(answer["data"]["results"][0], (Json{{"path", dir + "/"}, {"success", true}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read_file(outside + "/precious.txt"), "mine");
  EXPECT_EQ(read_file(work_ / "lone.txt"), "file");
}

TEST_F(Files, DeleteRefusesAnEntryThatIsALinkToAFolder) {
  const std::string target = work_ / "target";
  write_file(target + "/a/keep.txt", "keep");
  const std::string link = work_ / "link";
  fs::create_directory_symlink(target, link);

  const Json entries = {link, link + "/", link + "//", link + "/.", link + "/./"};
  Json answer = remove(entries);
  ASSERT_EQ(answer["success"], true);
  EXPECT_EQ(answer["data"]["deleted"], 0);
  EXPECT_EQ(answer["data"]["failed"], entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(
        answer["data"]["results"][i],
        (Json{{"path", entries[i]}, {"success", false}, {"error", "不能删除指向文件夹的链接"}}));
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target + "/a/keep.txt"), "keep");
}

TEST_F(Files, DeleteStopsAtTheFirstFailureAndGoesOnWithTheNextEntry) {
  const std::string dir = work_ / "proj";
  for (int i = 0; i < 8; ++i) write_file(dir + "/f" + std::to_string(i) + ".txt", "x");
  write_file(dir + "/sub/locked.txt", "locked");
  const std::string next = work_ / "next";
  write_file(next + "/a.txt", "a");
  Immutable lock(dir + "/sub/locked.txt");
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot mark a file immutable (FS_IOC_SETFLAGS)";

  // The removal goes through the folder in the file system's own order.
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(dir)) order.push_back(utf8_path(entry.path()));

  Json answer = remove({dir, next});
  const std::string text = std::error_code(EPERM, std::generic_category()).message();
  EXPECT_EQ(answer["data"]["results"][0],
            (Json{{"path", dir}, {"success", false}, {"error", text}}));
  EXPECT_EQ(answer["data"]["results"][1], (Json{{"path", next}, {"success", true}}));
  EXPECT_EQ(answer["data"]["deleted"], 1);
  EXPECT_FALSE(fs::exists(next));

  EXPECT_EQ(read_file(dir + "/sub/locked.txt"), "locked");
  bool before = true;
  for (const auto& path : order) {
    if (path == dir + "/sub") {
      before = false;
      continue;
    }
    EXPECT_EQ(fs::exists(path), !before) << path;
  }
}

// ---- preview ----

TEST_F(Files, PreviewAcceptsEitherSeparator) {
  const std::string file = work_ / "out/proj/preview.PNG";
  write_file(file, "\x89PNG-bytes");
  std::string backslashed = file;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string mixed = file;
  for (size_t i = 0, n = 0; i < mixed.size(); ++i) {
    if (mixed[i] == '/' && n++ % 2) mixed[i] = '\\';
  }
  for (const std::string& path :
       {file, backslashed, mixed, file.substr(0, 1) + "/" + file.substr(1)}) {
    auto res = service_->get("/api/preview/" + url_encode(path));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, "\x89PNG-bytes") << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << path;
  }
  // Slashes left as they are in the address name the same file.
  auto res = service_->get("/api/preview/" + file);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "\x89PNG-bytes");
}

TEST_F(Files, PreviewOfAnythingButARegularFileIsAnEmpty404) {
  make_dirs(work_ / "folder.png");
  fs::create_symlink(work_ / "nowhere.png", work_ / "dangling.png");
  for (const std::string& path : {work_ / "folder.png", work_ / "folder.png/",
                                  work_ / "missing.png", work_ / "dangling.png"}) {
    auto res = service_->get("/api/preview/" + url_encode(path));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "") << path;
  }
}

// ---- open location ----

// Records what would be started instead of starting it.
class Recorder {
 public:
  explicit Recorder(LaunchResult answer = {}) : answer_(answer) {
    set_launcher([this](const LaunchRequest& request) {
      std::lock_guard lock(mutex_);
      started_.push_back(request);
      return answer_;
    });
  }
  ~Recorder() { set_launcher(nullptr); }
  std::vector<LaunchRequest> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  LaunchResult answer_;
  std::vector<LaunchRequest> started_;
};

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
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "路径不能为空"},
      {"null", "路径不能为空"},
      {R"({"path": ""})", "路径不能为空"},
      {R"({"path": null})", "路径不能为空"},
      {Json{{"path", work_ / "missing"}}.dump(), "路径不存在"},
      {Json{{"path", work_ / "missing/../../nowhere"}}.dump(), "路径不存在"},
      {R"({"path": 5})", "路径必须是文本"},
  };
  for (const auto& [body, error] : cases) {
    auto res = service_->post_json("/api/open_location", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), (Json{{"success", false}, {"error", error}})) << body;
  }
  EXPECT_TRUE(recorder.started().empty());
}

TEST_F(Files, OpenLocationOpensAFolderByItsNormalPath) {
  make_dirs(work_ / "out/proj");
  ASSERT_EQ(chdir((work_ / "out").c_str()), 0);
  const std::string normal = work_ / "out/proj";
  const std::vector<std::string> spellings = {
      normal, normal + "/", work_.path() + "//out/./x/../proj", "proj", "./proj/", "../out/proj"};
  for (const auto& path : spellings) {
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
  const std::string uri = "file://" + work_.path() + "/out/%E4%B8%AD%20a%2Cb%23.png";
  Recorder recorder;
  EXPECT_EQ(service_->post("/api/open_location", {{"path", work_ / "out/./中 a,b#.png"}}), ok());
  auto started = recorder.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, dbus_show(uri));
  EXPECT_TRUE(started[0].wait);
}

TEST_F(Files, OpenLocationFallsBackToTheContainingFolder) {
  const std::string file = work_ / "out/preview.jpg";
  write_file(file, "x");
  // The file manager call fails; the folder is opened whatever its opener's exit status.
  Recorder recorder(LaunchResult{"", 1});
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
    const std::string exit_status = name == "dbus-send" ? "1" : "3";
    write_file(bin + "/" + name,
               "#!/bin/sh\necho \"" + name + " $*\" >> '" + log + "'\nexit " + exit_status + "\n");
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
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
  for (const std::string& path : {work_ / "out", work_ / "out/a.png"}) {
    EXPECT_EQ(service_->post("/api/open_location", {{"path", path}}), fail(text)) << path;
  }
}

TEST(Launcher, SpawnReportsExitStatusAndStartFailures) {
  EXPECT_EQ(spawn_program({{"sh", "-c", "exit 7"}, true}).exit_status, 7);
  EXPECT_EQ(spawn_program({{"true"}, true}).error, "");
  EXPECT_EQ(spawn_program({{"true"}, false}).error, "");
  EXPECT_EQ(spawn_program({{"/no/such/program"}, true}).error,
            std::error_code(ENOENT, std::generic_category()).message());
  // Only standard input, output and error reach the child.
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 3);
  const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(spawn_program({{"sh", "-c", probe}, true}).exit_status, 0);
  close(fd);
}

}  // namespace
}  // namespace tarnwick::testing
