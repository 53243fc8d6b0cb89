// Where config.json and the uploaded backgrounds live: the application folder when it can be
// written, else the user's data folder, served under the same URLs.
#include "backend/data_dir.h"

#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#endif

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "backend/config.h"
#include "backend/app_dir.h"
#include "base/paths.h"
#include "platform/process_info.h"
#include "platform/user_data.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

const std::string BOUNDARY = "----tarnwick-boundary";

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::string upload_body(const std::string& filename, const std::string& content) {
  return "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         filename + "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--" + BOUNDARY +
         "--\r\n";
}

#ifndef _WIN32
// Makes `dir` read-only for this process as an installed program's folder is for a user: for
// root (who passes every permission check) through a read-only bind mount in a mount
// namespace of this test process alone, for anyone else through its permission bits.
void make_read_only(const std::string& dir) {
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    return;
  }
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
}
#endif

class DataDir : public ::testing::Test {
 protected:
  DataDir() {
    make_app_folder(app_.path());
    set_env("XDG_DATA_HOME", home_.path());
    user_ = home_ / "tarnwick";
  }
  void start() { service_ = std::make_unique<LiveService>(app_.path()); }

  Json upload(const std::string& filename, const std::string& content) const {
    auto res = service_->client()->Post("/api/backgrounds/upload", upload_body(filename, content),
                                        "multipart/form-data; boundary=" + BOUNDARY);
    if (!res || res->status != 200) throw std::runtime_error("upload not answered with 200");
    return Json::parse(res->body);
  }
  // Settings saved, reloaded from the file, and one background uploaded, listed, fetched
  // through both of its URLs and deleted; `data` is where the files must land.
  void use_everything(const std::string& data) {
    const Json saved = {{"user", {{"inputPath", "/home/用户/壁纸"}}}};
    EXPECT_EQ(service_->post("/api/settings", saved), Json({{"success", true}}));
    ASSERT_TRUE(fs::is_regular_file(fs_path(data) / "config.json"));
    const auto reread = Config::open();
    ASSERT_TRUE(reread) << reread.error().text;
    EXPECT_EQ(reread.value()->settings()["user"]["inputPath"], "/home/用户/壁纸");
    EXPECT_EQ(service_->get_json("/api/settings")["data"]["user"]["inputPath"], "/home/用户/壁纸");

    const Json up = upload("天空.png", "png-bytes");
    ASSERT_EQ(up["success"], true) << up.dump();
    EXPECT_EQ(up["data"]["url"], "/api/background/image/天空.png");
    EXPECT_EQ(read_file(data + "/static/assets/images/background/天空.png"), "png-bytes");
    EXPECT_EQ(service_->get_json("/api/backgrounds")["data"][0]["filename"], "天空.png");
    for (const std::string url : {"/api/background/image/", "/static/assets/images/background/"}) {
      auto res = service_->get(url + url_encode("天空.png"));
      ASSERT_TRUE(res) << url;
      EXPECT_EQ(res->status, 200) << url;
      EXPECT_EQ(res->body, "png-bytes") << url;
    }
    // The program's own static files still come from the application folder.
    auto js = service_->get("/static/js/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(service_->post("/api/backgrounds/delete", {{"filename", "天空.png"}}),
              Json({{"success", true}}));
    EXPECT_FALSE(fs::exists(fs_path(data + "/static/assets/images/background/天空.png")));
  }

  TempDir app_;
  TempDir home_;
  std::string user_;
  std::unique_ptr<LiveService> service_;
};

TEST_F(DataDir, WritableApplicationFolderKeepsEverything) {
  start();
  EXPECT_EQ(data_dir(), app_.path());
  use_everything(app_.path());
  // Nothing is put in the user's folder.
  EXPECT_FALSE(fs::exists(fs_path(user_)));
}

TEST_F(DataDir, ReadOnlyApplicationFolderUsesUserFolder) {
  SKIP_ON_WINDOWS("POSIX permissions and mounts");
#ifndef _WIN32
  make_read_only(app_.path());
  ASSERT_FALSE(folder_writable(app_.path()));
  start();
  EXPECT_EQ(data_dir(), user_);
  use_everything(user_);
  EXPECT_FALSE(fs::exists(fs_path(app_ / "config.json")));
  EXPECT_FALSE(fs::exists(fs_path(app_ / "static/assets/images/background")));
#endif
}

TEST_F(DataDir, ReadOnlyApplicationFolderWithoutUserFolderFailsToSave) {
  SKIP_ON_WINDOWS("POSIX permissions and mounts");
#ifndef _WIN32
  make_read_only(app_.path());
  // XDG_DATA_HOME and HOME both name a file, so no data folder can be made.
  write_file(home_ / "file", "x");
  set_env("XDG_DATA_HOME", home_ / "file");
  start();
  EXPECT_EQ(data_dir(), app_.path());
  EXPECT_EQ(service_->post("/api/settings", Json::object()),
            failure_of("settings.save_failed", "保存失败"));
#endif
}

TEST(UserDataFolder, FromTheEnvironment) {
  SKIP_ON_WINDOWS("XDG and HOME are POSIX rules");
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/x", "/home/u", "/data/x/tarnwick"},
      {"/data/x/", "/home/u", "/data/x/tarnwick"},
      {"relative/x", "/home/u", "/home/u/.local/share/tarnwick"},  // relative: ignored
      {"", "/home/u", "/home/u/.local/share/tarnwick"},
      {nullptr, "/home/用户", "/home/用户/.local/share/tarnwick"},
  };
  for (const auto& c : cases) {
#ifndef _WIN32
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
#endif
    std::string folder;
    EXPECT_FALSE(user_data_folder(folder)) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(folder, c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

// Root may write the program folder of a system install, but its data go to root's own data
// folder, where removing the package does not leave them behind.
TEST_F(DataDir, RootKeepsNothingInTheProgramFolder) {
  SKIP_ON_WINDOWS("root is a POSIX account");
  if (!running_as_superuser()) GTEST_SKIP() << "needs root";
  const std::string program_folder = parent_path(executable_path());
  ASSERT_TRUE(folder_writable(program_folder));
  set_app_dir(program_folder);
  EXPECT_EQ(data_dir(), user_);
  EXPECT_EQ(user_folder(), user_);
  // Any other folder that root can write still keeps the data, as for every user.
  set_app_dir(app_.path());
  EXPECT_EQ(data_dir(), app_.path());
}

// `sudo -E` (or a sudo that keeps HOME) hands root the calling user's folders: root's files
// would land in that user's home, owned by root. Root's own home from the password database is
// taken instead.
TEST(UserDataFolder, RootIgnoresAnotherUsersFolders) {
  SKIP_ON_WINDOWS("root is a POSIX account");
#ifndef _WIN32
  if (!running_as_superuser()) GTEST_SKIP() << "needs root";
  TempDir other;
  make_dirs(other / "home/.local/share");
  for (const char* sub : {"home", "home/.local", "home/.local/share"})
    ASSERT_EQ(chown((other / sub).c_str(), 65534, 65534), 0);
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  const std::string roots = std::string(root->pw_dir) + "/.local/share/tarnwick";
  struct Case {
    const char* what;
    std::string xdg;  // empty: unset
    std::string home;
    std::string expected;
  };
  const Case cases[] = {
      {"both another user's", other / "home/.local/share", other / "home", roots},
      {"HOME another user's", "", other / "home", roots},
      {"not made yet below another user's", other / "home/new", other / "home", roots},
      {"root's own XDG folder", other.path(), other / "home", other / "tarnwick"},
  };
  for (const auto& c : cases) {
    if (c.xdg.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", c.xdg.c_str(), 1);
    setenv("HOME", c.home.c_str(), 1);
    std::string folder;
    EXPECT_FALSE(user_data_folder(folder)) << c.what;
    EXPECT_EQ(folder, c.expected) << c.what;
  }
#endif
}

TEST(StaticRoot, OnlyTheBackgroundFolderMoves) {
  SKIP_ON_WINDOWS("POSIX permissions and mounts");
#ifndef _WIN32
  TempDir app, home;
  set_app_dir(app.path());
  set_env("XDG_DATA_HOME", home.path());
  make_read_only(app.path());
  const std::string app_static = app / "static";
  const std::string user_static = home / "tarnwick/static";
  const std::pair<std::string, std::string> cases[] = {
      {"assets/images/background/a.png", user_static},
      {"/assets/images/background/a.png", user_static},
      {"assets/./images/background/a.png", user_static},
      {"js/../assets/images/background/a.png", user_static},
      {"assets/images/background", app_static},
      {"assets/images/background/", app_static},
      {"assets/images/icon.ico", app_static},
      {"assets/RePKG.exe", app_static},
      {"js/app.js", app_static},
      {"assets/images/background/../../RePKG.exe", app_static},
  };
  for (const auto& [relative, root] : cases) EXPECT_EQ(static_root_for(relative), root) << relative;
#endif
}

}  // namespace
}  // namespace tarnwick::testing
