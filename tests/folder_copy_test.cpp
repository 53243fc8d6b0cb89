// The folder copy: contents, times, attributes, links, failures, and the entry count.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "backend/folder_copy.h"
#include "backend/paths.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void set_mtime(const std::string& path, time_t seconds, long nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(CopyTree, CopiesContentsTimesAndAttributes) {
  TempDir dir;
  const std::string src = dir / "项目 1";
  write_file(src + "/scene.json", "{\"a\": 1}");
  write_file(src + "/sub/deeper/big.bin", std::string(3 << 20, 'z'));
  write_file(src + "/empty.txt", "");
  ::chmod((src + "/scene.json").c_str(), 0640);
  ::chmod((src + "/sub").c_str(), 0750);
  bool xattr_ok = ::setxattr((src + "/scene.json").c_str(), "user.tarnwick", "v1", 2, 0) == 0;
  set_mtime(src + "/scene.json", 1600000000, 123456789);
  set_mtime(src + "/sub/deeper/big.bin", 1500000000, 5);
  set_mtime(src + "/sub/deeper", 1400000000, 7);
  set_mtime(src + "/sub", 1300000000, 0);
  set_mtime(src, 1200000000, 0);

  const std::string dst = dir / "out/deep/项目 1";
  EXPECT_TRUE(copy_tree(src, dst).empty());

  EXPECT_EQ(read_file(dst + "/scene.json"), "{\"a\": 1}");
  EXPECT_EQ(read_file(dst + "/sub/deeper/big.bin"), std::string(3 << 20, 'z'));
  EXPECT_EQ(read_file(dst + "/empty.txt"), "");
  EXPECT_EQ(mode_of(dst + "/scene.json"), 0640u);
  EXPECT_EQ(mode_of(dst + "/sub"), 0750u);
  for (const char* rel : {"/scene.json", "/sub/deeper/big.bin", "/sub/deeper", "/sub", ""})
    EXPECT_TRUE(same_time(mtime_of(src + rel), mtime_of(dst + rel))) << rel;
  if (xattr_ok) {
    char value[8] = {};
    EXPECT_EQ(::getxattr((dst + "/scene.json").c_str(), "user.tarnwick", value, sizeof value), 2);
    EXPECT_STREQ(value, "v1");
  }
  EXPECT_EQ(count_entries(dst), 5u);  // 3 files, 2 folders
}

TEST(CopyTree, FollowsLinksToFilesAndFolders) {
  TempDir dir;
  write_file(dir / "elsewhere/file.txt", "target file");
  write_file(dir / "elsewhere/folder/inner.txt", "inner");
  const std::string src = dir / "src";
  make_dirs(src);
  fs::create_symlink(fs_path(dir / "elsewhere/file.txt"), fs_path(src + "/link.txt"));
  fs::create_directory_symlink(fs_path(dir / "elsewhere/folder"), fs_path(src + "/linked"));

  EXPECT_TRUE(copy_tree(src, dir / "dst").empty());

  EXPECT_FALSE(fs::is_symlink(fs_path(dir / "dst/link.txt")));
  EXPECT_EQ(read_file(dir / "dst/link.txt"), "target file");
  EXPECT_FALSE(fs::is_symlink(fs_path(dir / "dst/linked")));
  EXPECT_EQ(read_file(dir / "dst/linked/inner.txt"), "inner");
}

TEST(CopyTree, GoesOnPastFailuresAndNamesEachOne) {
  TempDir dir;
  const std::string src = dir / "src";
  write_file(src + "/a.txt", "a");
  write_file(src + "/z/b.txt", "b");
  fs::create_symlink(fs_path(dir / "missing"), fs_path(src + "/dangling"));
  ASSERT_EQ(::mkfifo((src + "/z/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(fs_path(src), fs_path(src + "/z/loop"));  // back to the top

  const std::string dst = dir / "dst";
  const auto failures = copy_tree(src, dst);
  const std::string text = describe_copy_failures(failures);
  std::vector<std::string> sources;
  for (const auto& f : failures) {
    sources.push_back(f.source);
    EXPECT_EQ(f.target, dst + f.source.substr(src.size()));
    EXPECT_FALSE(f.reason.empty());
    // The one error text names source, target and reason of every failure.
    EXPECT_NE(text.find(f.source + " -> " + f.target + ": " + f.reason), std::string::npos);
  }
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{src + "/dangling", src + "/z/loop", src + "/z/pipe"}));
  EXPECT_EQ(text.rfind("3 项复制失败: ", 0), 0u) << text;
  // Everything else was copied.
  EXPECT_EQ(read_file(dst + "/a.txt"), "a");
  EXPECT_EQ(read_file(dst + "/z/b.txt"), "b");
}

TEST(CopyTree, LinkIntoTheCopyItselfIsNotFollowed) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  write_file(src + "/a.txt", "a");
  // Points at the folder that the copy is about to make.
  fs::create_directory_symlink(fs_path(dst), fs_path(src + "/to-copy"));
  EXPECT_EQ(copy_tree(src, dst).size(), 1u);
  EXPECT_EQ(read_file(dst + "/a.txt"), "a");
  EXPECT_FALSE(fs::exists(fs_path(dst + "/to-copy")));
}

TEST(CopyTree, RefusesAnExistingTargetAndAMissingSource) {
  TempDir dir;
  write_file(dir / "src/a.txt", "new");
  write_file(dir / "dst/a.txt", "old");
  EXPECT_THROW(copy_tree(dir / "src", dir / "dst"), std::runtime_error);
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "old");
  EXPECT_THROW(copy_tree(dir / "nothing", dir / "dst2"), std::runtime_error);
  EXPECT_FALSE(fs::exists(fs_path(dir / "dst2")));
}

TEST(DescribeCopyFailures, ListsAHundredAndCountsTheRest) {
  std::vector<CopyFailure> failures;
  for (int i = 0; i < 150; ++i) failures.push_back({"s" + std::to_string(i), "t", "r"});
  const std::string text = describe_copy_failures(failures);
  EXPECT_NE(text.find("; s99 -> t: r; 另有 50 项未列出"), std::string::npos) << text;
  EXPECT_EQ(text.find("s100 "), std::string::npos);
}

TEST(CountEntries, CountsFilesAndFoldersBelowWithoutEnteringLinks) {
  TempDir dir;
  for (const char* f : {"a", "b", "c", "sub/d", "sub/e"}) write_file(dir / (std::string("t/") + f), "x");
  EXPECT_EQ(count_entries(dir / "t"), 6u);
  fs::create_directory_symlink(fs_path(dir / "t/sub"), fs_path(dir / "t/link"));
  EXPECT_EQ(count_entries(dir / "t"), 7u);
  EXPECT_EQ(count_entries(dir / "missing"), 0u);
}

TEST(CopyFile, ReplacesTheTargetAndRefusesToCopyOntoItself) {
  TempDir dir;
  write_file(dir / "a.gif", "GIF89a-new");
  write_file(dir / "b.gif", "old-and-longer-content");
  set_mtime(dir / "a.gif", 1234567890, 42);
  copy_file_with_metadata(dir / "a.gif", dir / "b.gif");
  EXPECT_EQ(read_file(dir / "b.gif"), "GIF89a-new");
  EXPECT_TRUE(same_time(mtime_of(dir / "b.gif"), {1234567890, 42}));

  fs::create_symlink(fs_path(dir / "a.gif"), fs_path(dir / "alias.gif"));
  EXPECT_THROW(copy_file_with_metadata(dir / "a.gif", dir / "alias.gif"), std::runtime_error);
  EXPECT_EQ(read_file(dir / "a.gif"), "GIF89a-new");
}

}  // namespace
}  // namespace tarnwick::testing
