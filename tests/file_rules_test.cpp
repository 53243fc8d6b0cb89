// The rules of what may be touched, attacked from outside: dot names, trailing separators,
// links at every level, bind mounts above and below, the source inside its target, and paths
// swapped for links while a removal or a copy runs.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "backend/extraction_task.h"
#include "tests/support/project_steps.h"
#include "backend/file_actions.h"
#include "base/paths.h"
#include "platform/file_calls.h"
#include "platform/file_ops.h"
#include "tests/support/support.h"
#ifndef _WIN32
#include "tests/support/mounts.h"
#endif

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string FAKE = FAKE_REPKG_PATH;

ExtractOptions copy_over() { return ExtractOptions{false, false, true, true, false}; }

void run_to_end(ExtractionTask& task) {
  task.start();
  for (int i = 0; i < 2400 && (task.is_active() || task.is_running()); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(task.is_active()) << "the task did not end";
}

std::string log_text(const LogList& lines) {
  std::string text;
  for (const auto& e : lines) text += e->level + "|" + e->message + "\n";
  return text;
}

std::string log_text(const ExtractionTask& task) { return log_text(task.progress_snapshot().logs); }

// ---------------------------------------------------------------- the text rule

struct TextCase {
  std::string path;
  std::string folder;
  std::optional<std::vector<std::string>> below;  // names_below
};

TEST(PathRule, OneTableOfTextCases) {
  const std::string r = native("/r");
  const std::vector<TextCase> cases = {
      {native("/r/a/b"), r, std::vector<std::string>{"a", "b"}},
      {native("/r/a/b/"), native("/r/"), std::vector<std::string>{"a", "b"}},  // trailing
      {r, r, std::vector<std::string>{}},                                      // the folder
      {native("/r/."), r, std::vector<std::string>{}},
      {native("/r/a/.."), r, std::vector<std::string>{}},       // dots at the end
      {native("/r/a/../b"), r, std::vector<std::string>{"b"}},  // in the middle
      {native("/r/.."), r, std::nullopt},                       // above it
      {native("/r/../r2/a"), r, std::nullopt},
      {native("/rx/a"), r, std::nullopt},  // a longer name
      {native("/x"), r, std::nullopt},
      {"", r, std::nullopt},
#ifdef _WIN32
      {"C:\\R\\A", "c:\\r", std::vector<std::string>{"A"}},  // letter case does not count
      {"C:/r/a", "c:\\r", std::vector<std::string>{"a"}},
      {"D:\\r\\a", "C:\\r", std::nullopt},
#else
      {"/R/a", "/r", std::nullopt},  // it does here
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_below(c.path, c.folder), c.below) << c.path << " in " << c.folder;
    EXPECT_EQ(lies_within(c.path, c.folder), c.below && !c.below->empty()) << c.path;
  }
  for (const char* name : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_FALSE(is_plain_name(name) && std::string(name) != "a\\b") << name;
  EXPECT_TRUE(is_plain_name("壁纸 1"));
}

// ---------------------------------------------------------------- dot names and the output

// The project is the input folder itself, named with dots and separators at the end. Its
// output folder takes the resolved folder's own name: never "..", which would empty the folder
// above the output folder, nor ".", which would empty the output folder.
TEST(PathRule, DotNamesNeverNameAProjectFolder) {
  for (const std::string tail : {"/sub/..", "/.", "/", "/./", "/sub/../."}) {
    TempDir dir;
    const std::string project = dir / "proj";
    write_file(join_path(project, "project.json"), R"({"type": "web", "file": "index.html"})");
    write_file(join_path(project, "index.html"), "<p>");
    make_dirs(join_path(project, "sub"));
    write_file(dir / "out/earlier/keep.txt", "earlier extraction");
    write_file(dir / "beside-the-output.txt", "the user's");
    ExtractOptions options = copy_over();
    options.recursive = false;
    auto task = ExtractionTask::create(project + native(tail), dir / "out", FAKE, options);
    run_to_end(*task);
    EXPECT_EQ(read_file(dir / "out/earlier/keep.txt"), "earlier extraction") << tail;
    EXPECT_EQ(read_file(dir / "beside-the-output.txt"), "the user's") << tail;
    EXPECT_EQ(read_file(dir / "out/proj/index.html"), "<p>") << tail << "\n" << log_text(*task);
    EXPECT_EQ(read_file(join_path(project, "index.html")), "<p>") << tail;
  }
}

// A record whose folder name is a dot name (from any scanner) is refused, nothing removed.
TEST(PathRule, AProjectFolderNamedWithDotsIsRefused) {
  for (const std::string name : {"..", ".", ""}) {
    TempDir dir;
    write_file(dir / "out/earlier/keep.txt", "earlier");
    write_file(dir / "in/p/index.html", "<p>");
    ProjectRecord pkg = video_record(dir / "in/p");
    pkg.dir_name = name;
    ProjectSteps task(dir / "out", FAKE, copy_over());
    EXPECT_FALSE(task.copy_project(pkg)) << name;
    EXPECT_FALSE(task.extract_scene(pkg)) << name;
    EXPECT_EQ(read_file(dir / "out/earlier/keep.txt"), "earlier") << name;
    EXPECT_NE(log_text(task.lines).find("项目文件夹名称无效"), std::string::npos)
        << log_text(task.lines);
  }
}

#ifndef _WIN32
// A relative input folder named like an option reaches the tool as an absolute path.
TEST(PathRule, TheToolsOperandsAreAlwaysAbsolute) {
  TempDir dir;
  write_file(dir / "work/--overwrite/1/scene.pkg", "PKGV0001");
  write_file(dir / "work/--overwrite/1/project.json", R"({"type": "scene"})");
  ASSERT_EQ(::chdir((dir / "work").c_str()), 0);
  ::setenv("FAKE_REPKG_RECORD", (dir / "args.json").c_str(), 1);
  auto task = ExtractionTask::create("--overwrite", "-o", FAKE, ExtractOptions{});
  run_to_end(*task);
  const Json args = Json::parse(read_file(dir / "args.json"));
  ASSERT_GE(args.size(), 3u) << args.dump();
  const std::string out = args[args.size() - 2].get<std::string>();
  const std::string package = args[args.size() - 1].get<std::string>();
  EXPECT_TRUE(is_absolute_path(out)) << out;
  EXPECT_TRUE(is_absolute_path(package)) << package;
  EXPECT_TRUE(fs::is_directory(fs_path(dir / "work/-o/1"))) << log_text(*task);
}
#endif

#ifndef _WIN32
// What a delete request removes for each way of naming a folder: dot names and trailing
// separators by their text, a link above the folder (the user's own) followed, a link as the
// folder itself refused; links inside go as links, never their targets.
TEST(DeleteRule, OneTableOfWaysToNameAFolder) {
  struct Case {
    std::string entry;   // below the temporary folder
    std::string answer;  // "" when removed
  };
  const std::vector<Case> cases = {
      {"real/t", ""},
      {"real/t/", ""},
      {"real/t/.", ""},
      {"real/t/sub/..", ""},
      {"real/./t", ""},
      {"link/t", ""},  // a link above the folder named
      {"real/t-link", "不能删除指向文件夹的链接"},
      {"real/missing", "目录不存在"},
      {"real/t/file.txt", "目录不存在"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "real/t/file.txt", "t");
    write_file(dir / "real/t/sub/inner.txt", "inner");
    write_file(dir / "outside/kept.txt", "kept");
    fs::create_directory_symlink(fs_path(dir / "outside"), fs_path(dir / "real/t/out-link"));
    fs::create_directory_symlink(fs_path(dir / "real"), fs_path(dir / "link"));
    fs::create_directory_symlink(fs_path(dir / "real/t"), fs_path(dir / "real/t-link"));
    EXPECT_EQ(error_of(delete_folder(dir / c.entry)), c.answer) << c.entry;
    EXPECT_EQ(fs::exists(fs_path(dir / "real/t")), !c.answer.empty()) << c.entry;
    EXPECT_EQ(read_file(dir / "outside/kept.txt"), "kept") << c.entry;
    EXPECT_TRUE(fs::is_directory(fs_path(dir / "real"))) << c.entry;
  }
}

// The input folder the user names may be a link (as ~/.steam/steam is): it is followed, and
// the copy still never leaves the project it found there.
TEST(CopyRule, ALinkAtTheRootTheUserNamedIsFollowed) {
  TempDir dir;
  write_file(dir / "real/p/project.json", R"({"type": "video", "file": "v.mp4"})");
  write_file(dir / "real/p/v.mp4", "MP4");
  write_file(dir / "real/other/x.txt", "another project's");
  fs::create_directory_symlink(fs_path(dir / "real/other"), fs_path(dir / "real/p/other"));
  fs::create_directory_symlink(fs_path(dir / "real"), fs_path(dir / "steam"));
  auto task = ExtractionTask::create(dir / "steam", dir / "out", FAKE, copy_over());
  run_to_end(*task);
  EXPECT_EQ(read_file(dir / "out/p/v.mp4"), "MP4") << log_text(*task);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(dir / "out/p/other")))) << log_text(*task);
}
#endif

// ---------------------------------------------------------------- links in a copy

#ifndef _WIN32
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Links inside the project are copied as what they lead to; links that lead out of it are
// left out and named in the log and in the item's report; modes are kept, never widened.
TEST(CopyRule, LinksThatLeaveTheProjectAreLeftOutAndNamed) {
  TempDir dir;
  const std::string p = dir / "in/p";
  write_file(p + "/project.json", R"({"type": "web", "file": "index.html"})");
  write_file(p + "/index.html", "<p>");
  write_file(p + "/private.txt", "mine only");
  ::chmod((p + "/private.txt").c_str(), 0600);
  write_file(p + "/assets/a.txt", "a");
  write_file(dir / "secret/key.txt", "not the project's");
  ::chmod((dir / "secret/key.txt").c_str(), 0600);
  fs::create_symlink(fs_path(dir / "secret/key.txt"), fs_path(p + "/key.txt"));
  fs::create_directory_symlink(fs_path(dir / "secret"), fs_path(p + "/secret"));
  fs::create_directory_symlink("/usr/share/doc", fs_path(p + "/doc"));
  fs::create_symlink("../../p/index.html",
                     fs_path(p + "/assets/up-and-back"));  // leaves, comes back
  fs::create_symlink("assets/a.txt", fs_path(p + "/inside.txt"));
  fs::create_symlink(fs_path(p + "/assets"), fs_path(p + "/absolute-inside"));

  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, copy_over());
  run_to_end(*task);
  const std::string log = log_text(*task);
  const std::string o = dir / "out/p";
  EXPECT_EQ(read_file(o + "/inside.txt"), "a") << log;
  EXPECT_EQ(read_file(o + "/absolute-inside/a.txt"), "a") << log;
  EXPECT_EQ(read_file(o + "/assets/up-and-back"), "<p>") << log;
  EXPECT_EQ(mode_of(o + "/private.txt"), 0600u);
  for (const char* left : {"/key.txt", "/secret", "/doc"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(o + left)))) << left;
    EXPECT_NE(log.find("warning|  链接指向项目目录之外，未复制: " + p + left), std::string::npos)
        << left << "\n"
        << log;
  }
  const Json item = task->report()["items"].at(0);
  EXPECT_EQ(item["outcome"], "copied") << item.dump();
  std::vector<std::string> named = item["links_left_out"].get<std::vector<std::string>>();
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{p + "/doc", p + "/key.txt", p + "/secret"}));
}

// The preview copy follows the same rule: a preview that is a link out of the project is not
// copied, and a copied preview keeps its mode.
TEST(CopyRule, APreviewThatLeadsOutOfTheProjectIsNotCopied) {
  for (bool outside : {true, false}) {
    TempDir dir;
    const std::string p = dir / "in/s";
    write_file(p + "/scene.pkg", "PKGV0001");
    write_file(p + "/project.json", R"({"type": "scene", "preview": "preview.png"})");
    write_file(dir / "secret.png", "someone else's picture");
    ::chmod((dir / "secret.png").c_str(), 0600);
    if (outside) {
      fs::create_symlink(fs_path(dir / "secret.png"), fs_path(p + "/preview.png"));
    } else {
      write_file(p + "/preview.png", "PNG");
      ::chmod((p + "/preview.png").c_str(), 0640);
    }
    ExtractOptions options{false, false, true, true, true};
    auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, options);
    run_to_end(*task);
    const std::string copied = dir / "out/s/preview.png";
    if (outside) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(copied)))) << log_text(*task);
      EXPECT_NE(log_text(*task).find("链接指向项目目录之外，未复制: " + p + "/preview.png"),
                std::string::npos)
          << log_text(*task);
    } else {
      EXPECT_EQ(read_file(copied), "PNG") << log_text(*task);
      EXPECT_EQ(mode_of(copied), 0640u);
    }
  }
}

// ---------------------------------------------------------------- swaps while it runs

// Swaps `a` and `b` (one a folder, the other a link) again and again until stopped.
class Swapper {
 public:
  Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The folder above the one named is swapped for a link to the folder above the home folder,
// again and again: whichever way each request resolves it, the check is made on the folder
// opened and the removal works through it, so the home folder is never emptied.
TEST(DeleteRule, AComponentSwappedForALinkNeverLeadsTheRemovalToTheHomeFolder) {
  TempDir dir;
  write_file(dir / "home/u/file.txt", "the user's");
  ::setenv("HOME", (dir / "home/u").c_str(), 1);
  make_dirs(dir / "a/b");
  fs::create_directory_symlink(fs_path(dir / "home"), fs_path(dir / "a/swap"));
  const std::string entry = dir / "a/b/u";
  int removed = 0, refused = 0;
  {
    Swapper swap(dir / "a/b", dir / "a/swap");
    for (int i = 0; i < 400; ++i) {
      std::error_code ec;
      fs::create_directories(fs_path(dir / "a/b/u/inner"), ec);
      const std::string answer = error_of(delete_folder(entry));
      if (answer.empty()) ++removed;
      if (answer == "不能删除根目录或用户主目录") ++refused;
    }
  }
  EXPECT_EQ(read_file(dir / "home/u/file.txt"), "the user's");
  EXPECT_GT(removed + refused, 0);
}

// The same swap below a project while it is copied: nothing of the folder the link leads to is
// ever copied.
TEST(CopyRule, AFolderSwappedForALinkOutsideIsNeverCopied) {
  for (bool openat2 : {true, false}) {
    calls::set_openat2_allowed(openat2);
    TempDir dir;
    write_file(dir / "p/sub/own.txt", "the project's");
    write_file(dir / "secret/key.txt", "not the project's");
    fs::create_directory_symlink(fs_path(dir / "secret"), fs_path(dir / "p/link"));
    {
      Swapper swap(dir / "p/sub", dir / "p/link");
      for (int i = 0; i < 100; ++i) copy_tree(dir / "p", dir / ("out" + std::to_string(i)));
    }
    for (int i = 0; i < 100; ++i) {
      const std::string out = dir / ("out" + std::to_string(i));
      for (auto it = fs::recursive_directory_iterator(fs_path(out));
           it != fs::recursive_directory_iterator(); ++it)
        EXPECT_NE(it->path().filename(), "key.txt") << it->path() << " openat2 " << openat2;
    }
  }
  calls::set_openat2_allowed(true);
}

// ---------------------------------------------------------------- bind mounts

// The project folder is a bind mount of a folder inside its own target: replacing the target
// would remove the project's only copy. It is refused before anything goes.
TEST(ReplaceRule, ATargetThatHoldsTheSourceIsNeverRemoved) {
  TempDir dir;
  Mounts mounts;
  REQUIRE_MOUNT(mounts.ok(), mounts);
  write_file(dir / "out/p/data/project.json", R"({"type": "video", "file": "v.mp4"})");
  write_file(dir / "out/p/data/v.mp4", "the only copy");
  write_file(dir / "out/p/old.txt", "old extraction");
  REQUIRE_MOUNT(mounts.bind(dir / "out/p/data", dir / "in/p"), mounts);
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, copy_over());
  run_to_end(*task);
  EXPECT_EQ(read_file(dir / "out/p/data/v.mp4"), "the only copy");
  EXPECT_EQ(read_file(dir / "out/p/old.txt"), "old extraction") << "removed before the refusal";
  EXPECT_NE(log_text(*task).find("目标目录中含有项目目录本身，不会删除"), std::string::npos)
      << log_text(*task);
}

// The output folder set to the input folder, with overwrite: where two projects of one run
// share a folder name, the project output folder of one is (or holds) the other's own folder,
// which is never written into or replaced. A project a selection leaves out counts too.
TEST(ReplaceRule, AnotherProjectOfTheInputIsNeverWrittenOrReplaced) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the library, "path=content"
    std::optional<std::vector<std::string>> targets;
  };
  const std::string video = R"({"type": "video", "file": "v.mp4"})";
  const std::string scene = R"({"type": "scene"})";
  std::vector<Case> cases = {
      {"a video copy over another project",
       {"123/project.json=" + video, "123/v.mp4=mine", "old/123/project.json=" + video,
        "old/123/v.mp4=older"}},
      {"the same, the other project not selected",
       {"123/project.json=" + video, "123/v.mp4=mine", "old/123/project.json=" + video,
        "old/123/v.mp4=older"},
       std::vector<std::string>{"old/123"}},
      {"a scene unpacked over another project",
       {"123/project.json=" + video, "123/v.mp4=mine", "old/123/project.json=" + scene,
        "old/123/scene.pkg=PKGV0001"}},
      {"a copy over a folder that holds another project",
       {"P/Q/project.json=" + video, "P/Q/v.mp4=mine", "sub/P/project.json=" + video,
        "sub/P/v.mp4=older"}},
  };
  // The same among many projects, listed in another order than their folders were made in: the
  // other project is found among all of them.
  Case many{"a copy over another project among many",
            {"123/project.json=" + video, "123/v.mp4=mine"}};
  for (char c = 'a'; c <= 'x'; ++c) {
    const std::string folder = std::string("0") + c;
    many.files.push_back(folder + "/project.json=" + video);
    many.files.push_back(folder + "/v.mp4=" + folder);
  }
  many.files.push_back("old/123/project.json=" + video);
  many.files.push_back("old/123/v.mp4=older");
  cases.push_back(many);
  for (const auto& c : cases) {
    TempDir dir;
    std::map<std::string, std::string> before;
    for (const auto& f : c.files) {
      const auto eq = f.find('=');
      before[f.substr(0, eq)] = f.substr(eq + 1);
      write_file(dir / ("lib/" + f.substr(0, eq)), f.substr(eq + 1));
    }
    std::optional<std::vector<std::string>> targets;
    if (c.targets)
      for (const auto& t : *c.targets) targets.emplace().push_back(dir / ("lib/" + t));
    auto task = ExtractionTask::create(dir / "lib", dir / "lib", FAKE, copy_over(), targets);
    run_to_end(*task);
    // Every project folder holds just what it held: nothing gone, changed or added.
    std::map<std::string, std::string> after;
    for (const auto& [path, content] : before) {
      if (last_component(path) != "project.json") continue;
      const std::string folder = dir / ("lib/" + parent_path(path));
      for (const auto& e : fs::recursive_directory_iterator(fs_path(folder)))
        if (e.is_regular_file())
          after[path.substr(0, path.size() - 12) +
                utf8_path(e.path().lexically_relative(fs_path(folder)).generic_u8string())] =
              read_file(utf8_path(e.path()));
    }
    EXPECT_EQ(after, before) << c.name << "\n" << log_text(*task);
  }
}

// A project output folder that is a bind mount of the home folder: a replace never empties it.
TEST(ReplaceRule, ATargetThatIsTheHomeFolderIsNeverRemoved) {
  TempDir dir;
  Mounts mounts;
  REQUIRE_MOUNT(mounts.ok(), mounts);
  write_file(dir / "home/u/file.txt", "the user's");
  ::setenv("HOME", (dir / "home/u").c_str(), 1);
  write_file(dir / "in/p/project.json", R"({"type": "video", "file": "v.mp4"})");
  write_file(dir / "in/p/v.mp4", "MP4");
  REQUIRE_MOUNT(mounts.bind(dir / "home/u", dir / "out/p"), mounts);
  auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, copy_over());
  run_to_end(*task);
  EXPECT_EQ(read_file(dir / "home/u/file.txt"), "the user's");
  EXPECT_NE(log_text(*task).find("不能删除根目录或用户主目录"), std::string::npos)
      << log_text(*task);
}

// The home folder mounted below a folder to delete, and the folder to delete reached through a
// bind mount of one above the home folder: both refused, nothing of the home folder removed.
TEST(DeleteRule, AHomeFolderMountedAboveOrBelowIsNeverRemoved) {
  TempDir dir;
  Mounts mounts;
  REQUIRE_MOUNT(mounts.ok(), mounts);
  write_file(dir / "home/u/file.txt", "the user's");
  ::setenv("HOME", (dir / "home/u").c_str(), 1);
  make_dirs(dir / "victim");
  REQUIRE_MOUNT(mounts.bind(dir / "home/u", dir / "victim/mnt"), mounts);
  EXPECT_EQ(error_of(delete_folder(dir / "victim")), "不能删除根目录或用户主目录");
  REQUIRE_MOUNT(mounts.bind(dir / "home", dir / "above"), mounts);
  EXPECT_EQ(error_of(delete_folder(dir / "above")), "不能删除根目录或用户主目录");
  EXPECT_EQ(read_file(dir / "home/u/file.txt"), "the user's");
}
#endif

// A project copied from read-only files (a read-only folder on POSIX, as real projects come, a
// read-only file on Windows) gives a copy that keeps the mark: that copy, the program's own
// output, still goes when it is deleted, and a replace leaves no old output behind. On POSIX it
// runs as an account that permission bits bind (root ignores them).
TEST(DeleteRule, ACopyOfAReadOnlyProjectGoesWhole) {
  TempDir dir;
  write_file(dir / "in/p/project.json", R"({"type": "video", "file": "v.mp4"})");
  write_file(dir / "in/p/v.mp4", "video");
  write_file(dir / "in/p/sub/inner.txt", "inner");
  auto check = [&]() -> std::string {
    std::string failed;
    for (int run = 0; run < 2; ++run) {  // the second run replaces the first run's copy
      auto task = ExtractionTask::create(dir / "in", dir / "out", FAKE, copy_over());
      run_to_end(*task);
      if (read_file(dir / "out/p/v.mp4") != "video") failed += "not copied: " + log_text(*task);
    }
    for (const auto& entry : fs::directory_iterator(fs_path(dir / "out")))
      if (entry.path().filename() != "p") failed += "left: " + entry.path().string() + "\n";
    const std::string deleted = error_of(delete_folder(dir / "out/p"));
    if (!deleted.empty()) failed += "delete: " + deleted + "\n";
    if (fs::exists(fs_path(dir / "out/p"))) failed += "the copy is still there\n";
    return failed;
  };
#ifdef _WIN32
  for (const char* name : {"in/p/v.mp4", "in/p/sub/inner.txt"})
    ASSERT_TRUE(SetFileAttributesW(fs_path(dir / name).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(check(), "");
  for (const char* name : {"in/p/v.mp4", "in/p/sub/inner.txt"})
    SetFileAttributesW(fs_path(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  const bool root = ::geteuid() == 0;
  if (root)
    for (const auto& entry : fs::recursive_directory_iterator(fs_path(dir.path())))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  if (root) ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  for (const char* folder : {"in/p/sub", "in/p"}) ::chmod((dir / folder).c_str(), 0555);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    const std::string failed = check();
    (void)!::write(pipe_fds[1], failed.data(), failed.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string failed;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) failed.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(failed, "");
  for (const char* folder : {"in/p", "in/p/sub"}) ::chmod((dir / folder).c_str(), 0755);
#endif
}

}  // namespace
}  // namespace tarnwick::testing
