// Crafted packages and projects that try to make the unpacker write what it cannot, make more
// folders than the package is worth, or copy files from outside the project: each is an error
// with exit status 1 (never "already exists"), and nothing leaves the project.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "src/os_file.h"
#include "src/safe_path.h"
#include "src/writer.h"
#include "tests/test_util.h"

using namespace unpack;

namespace {

std::string deep_path(size_t levels, const std::string& file) {
  std::string path;
  for (size_t i = 0; i < levels; ++i) path += "d/";
  return path + file;
}

size_t folders_under(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    n += it->is_directory(ec);
  return n;
}

struct Crafted {
  std::string name;
  std::vector<PkgItem> items;
  std::string error;  // a piece of the error text
};

TEST(CraftedPackage, NamesItCannotWriteAreErrorsNotSkips) {
  const std::string long_name(kMaxNameBytes + 1, 'n');
  const std::vector<Crafted> cases = {
      {"a name longer than the system takes",
       {{long_name + ".json", "x"}, {"ok.json", "ok"}},
       "允许的 255"},
      {"a folder name longer than the system takes",
       {{long_name + "/a.json", "x"}, {"ok.json", "ok"}},
       "允许的 255"},
      {"a file beside a folder of the same name",
       {{"a/b.json", "b"}, {"a", "file"}, {"ok.json", "ok"}},
       "与包内另一条目的文件夹同名"},
      {"the file first",
       {{"a", "file"}, {"a/b.json", "b"}, {"ok.json", "ok"}},
       "与包内另一条目的文件夹同名"},
      {"deeper than the limit",
       {{deep_path(kMaxEntryDepth, "x.json"), "x"}, {"ok.json", "ok"}},
       "层的限制"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    testutil::write_file(tmp.path() / "scene.pkg", build_pkg(c.items));
    for (bool overwrite : {false, true}) {
      const fs::path out = tmp.path() / (overwrite ? "out-overwrite" : "out");
      std::vector<std::string> args = {"extract", "-o", u8string(out)};
      if (overwrite) args.insert(args.begin() + 1, "--overwrite");
      args.push_back(u8string(tmp.path() / "scene.pkg"));
      auto r = testutil::run_tool(args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(testutil::shown(c.error)), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
      EXPECT_EQ(testutil::read_file(out / "ok.json"), "ok");
    }
  }
}

// Empty entries with deep paths: few bytes of package, many folders. Refused before any folder
// is made.
TEST(CraftedPackage, FoldersCountInTheBudget) {
  testutil::TempDir tmp;
  std::vector<PkgItem> items;
  for (int i = 0; i < 25; ++i)
    items.push_back({"e" + std::to_string(i) + "/" + deep_path(60, "x"), ""});
  testutil::write_file(tmp.path() / "scene.pkg", build_pkg(items));
  const fs::path out = tmp.path() / "out";
  auto r = testutil::run_tool({"extract", "-o", u8string(out), u8string(tmp.path() / "scene.pkg")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(testutil::shown("个文件夹")), std::string::npos) << r.err;
  EXPECT_EQ(folders_under(out), 0u);
}

// A run cut short leaves files under temporary names; the next run into that folder removes
// them, and nothing else.
TEST(Leftovers, TheNextRunRemovesThePartialFilesOfAnEarlierOne) {
  testutil::TempDir tmp;
  testutil::write_file(tmp.path() / "scene.pkg", build_pkg({{"scene.json", "{}"}}));
  const fs::path out = tmp.path() / "out";
  testutil::write_file(out / "materials/a.tex.twpart-4242-7", "cut short");
  testutil::write_file(out / "scene.json.twpart-1-0", "cut short");
  testutil::write_file(out / "keep.twpart-notes.txt", "the user's");
  auto r = testutil::run_tool({"extract", "-o", u8string(out), u8string(tmp.path() / "scene.pkg")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::files_under(out),
            (std::vector<std::string>{"keep.twpart-notes.txt", "scene.json"}));
}

#ifndef _WIN32
// "-c" copies project.json and the preview only from the project itself, modes kept.
TEST(ProjectCopy, LinksOutOfTheProjectAreNotCopiedAndModesAreKept) {
  testutil::TempDir tmp;
  const fs::path proj = tmp.path() / "proj";
  testutil::write_file(proj / "scene.pkg", build_pkg({{"scene.json", "{}"}}));
  testutil::write_file(proj / "project.json", "{\"preview\": \"preview.jpg\"}");
  ::chmod((proj / "project.json").c_str(), 0600);
  testutil::write_file(tmp.path() / "secret.jpg", "someone else's");
  fs::create_symlink(tmp.path() / "secret.jpg", proj / "preview.jpg");
  const fs::path out = tmp.path() / "out";
  auto r = testutil::run_tool({"extract", "-c", "-o", u8string(out), u8string(proj / "scene.pkg")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "preview.jpg"))) << r.out;
  EXPECT_NE(r.out.find("链接指向项目之外"), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat((out / "project.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder of the output swapped for a link after the run made it (as another program may do
// while the files are written): the write below it is refused and nothing lands where the link
// leads. A link the user set up above the output folder is followed.
TEST(OutputFolder, AFolderSwappedForALinkIsNeverWrittenThrough) {
  testutil::TempDir tmp;
  fs::create_directories(tmp.path() / "real/out/materials");
  fs::create_directories(tmp.path() / "victim");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "via-link");
  const fs::path root = guard_writes_below(tmp.path() / "via-link/out");
  EXPECT_EQ(root, fs::canonical(tmp.path() / "real/out"));
  write_file(root / "materials/kept.json", "written");
  EXPECT_EQ(testutil::read_file(tmp.path() / "real/out/materials/kept.json"), "written");

  fs::rename(root / "materials", root / "materials.moved");
  fs::create_directory_symlink(tmp.path() / "victim", root / "materials");
  EXPECT_THROW(write_file(root / "materials/a.json", "through the link"), IoError);
  EXPECT_THROW(OutputFile(root / "materials/b.json"), IoError);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "victim"));
  guard_writes_below({});
}
#endif

}  // namespace
