// The folder copy: contents, times, attributes, links, failures, and the entry count.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the HTTP library needs
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "backend/folder_copy.h"
#include "base/paths.h"
#include "platform/error_text.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

#ifdef _WIN32
// Times as the file system keeps them (100 ns steps), read and set through the system.
struct timespec {
  // Declared in the unnamed namespace with the member names POSIX uses, so the helpers here have
  // the same shape as those in the other branch.
  long long tv_sec = 0;
  long tv_nsec = 0;
};

struct timespec mtime_of(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(fs_path(path).c_str(), GetFileExInfoStandard, &data)) << path;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
  // undefined.
  unsigned long long t =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  t -= 116444736000000000ULL;  // from 1601 to 1970
  // There are 10,000,000 steps of 100 ns in a second. A remainder of 1234567 steps becomes
  // 123456700 ns. The arithmetic is unsigned, so it holds for times from 1970 on.
  return {static_cast<long long>(t / 10000000), static_cast<long>(t % 10000000) * 100};
}

// The reverse of mtime_of. Nanoseconds are cut down to whole steps of 100, so 4200 is stored as 42
// steps; callers pass multiples of 100 to get the same value back.
void set_mtime(const std::string& path, long long seconds, long nanos) {
  unsigned long long t = seconds * 10000000ULL + nanos / 100 + 116444736000000000ULL;
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it, setting times
  // on /sub or on the root of the tree would fail. The right to write attributes is enough for
  // SetFileTime.
  HANDLE h =
      CreateFileW(fs_path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
  // the time unset.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  // The null pointer leaves the creation time alone; access and write time both get the new value.
  EXPECT_TRUE(SetFileTime(h, nullptr, &ft, &ft)) << path;
  CloseHandle(h);
}

// Compares at the 100 ns resolution of the file system, ignoring what lies below one step.
bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec / 100 == b.tv_nsec / 100;
}

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(fs_path(path).c_str()); }

TEST(CopyTree, CopiesContentsTimesAndAttributes) {
  TempDir dir;
  const std::string src = dir / "项目 1";
  write_file(src + native("/scene.json"), "{\"a\": 1}");
  write_file(src + native("/sub/deeper/big.bin"), std::string(3 << 20, 'z'));
  write_file(src + native("/empty.txt"), "");
  SetFileAttributesW(fs_path(src + native("/empty.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(fs_path(src + native("/sub")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Times come after all the writes, because creating an entry changes the time of the folder that
  // holds it. Each item has a different time, so one taken from the wrong item would show.
  set_mtime(src + native("/scene.json"), 1600000000, 123456700);
  set_mtime(src + native("/sub/deeper/big.bin"), 1500000000, 500);
  set_mtime(src + native("/sub/deeper"), 1400000000, 700);
  set_mtime(src + native("/sub"), 1300000000, 0);
  set_mtime(src, 1200000000, 0);

  // Neither out nor out/deep exists yet: copy_tree has to make the missing parents of its target.
  const std::string dst = dir / "out/deep/项目 1";
  EXPECT_TRUE(copy_tree(src, dst).failures.empty());

  EXPECT_EQ(read_file(dst + native("/scene.json")), "{\"a\": 1}");
  EXPECT_EQ(read_file(dst + native("/sub/deeper/big.bin")), std::string(3 << 20, 'z'));
  EXPECT_EQ(read_file(dst + native("/empty.txt")), "");
  EXPECT_TRUE(attributes_of(dst + native("/empty.txt")) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attributes_of(dst + native("/sub")) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(attributes_of(dst + native("/scene.json")) & FILE_ATTRIBUTE_HIDDEN);
  // The empty string stands for the root of the tree. Folder times can only match if the copy sets
  // them after filling the folder.
  for (const char* rel : {"/scene.json", "/sub/deeper/big.bin", "/sub/deeper", "/sub", ""})
    EXPECT_TRUE(same_time(mtime_of(src + rel), mtime_of(dst + rel))) << rel;
  EXPECT_EQ(count_entries(dst), 5u);  // 3 files, 2 folders
}

TEST(CopyFile, ReplacesTheTargetAndRefusesToCopyOntoItself) {
  TempDir dir;
  write_file(dir / "a.gif", "GIF89a-new");
  // Longer than the new content, 22 bytes against 10, so a target that was overwritten but not cut
  // short would keep a tail and fail the comparison.
  write_file(dir / "b.gif", "old-and-longer-content");
  set_mtime(dir / "a.gif", 1234567890, 4200);
  // The result is an error code, so false means that the copy worked.
  EXPECT_FALSE(copy_file_with_metadata(dir / "a.gif", dir / "b.gif"));
  EXPECT_EQ(read_file(dir / "b.gif"), "GIF89a-new");
  EXPECT_TRUE(same_time(mtime_of(dir / "b.gif"), {1234567890, 4200}));
  // The same file under another spelling (the file system ignores letter case).
  EXPECT_EQ(copy_file_with_metadata(dir / "a.gif", dir / "A.GIF"), std::errc::file_exists);
  // Opening the target for writing before noticing that it is the source would have emptied the
  // file.
  EXPECT_EQ(read_file(dir / "a.gif"), "GIF89a-new");
}
#else
struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits: a regular
// file's 0100640 becomes 0640.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets access and modification time alike. The flag value 0 follows links, so a link's target
// would get the time. The ASSERT ends only this helper, not the calling test.
void set_mtime(const std::string& path, time_t seconds, long nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Exact to the nanosecond, unlike the Windows version; the test times 123456789 and 5 depend on
// that.
bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST(CopyTree, CopiesContentsTimesAndAttributes) {
  TempDir dir;
  const std::string src = dir / "项目 1";
  write_file(src + native("/scene.json"), "{\"a\": 1}");
  write_file(src + native("/sub/deeper/big.bin"), std::string(3 << 20, 'z'));
  write_file(src + native("/empty.txt"), "");
  ::chmod((src + native("/scene.json")).c_str(), 0640);
  ::chmod((src + native("/sub")).c_str(), 0750);
  // Not every file system takes user attributes, so a refusal here only skips the later check
  // instead of failing the test. The size 2 stores "v1" without its closing zero.
  bool xattr_ok =
      ::setxattr((src + native("/scene.json")).c_str(), "user.tarnwick", "v1", 2, 0) == 0;
  // Set after the writes, chmod and setxattr, since adding entries would move the folder times
  // again.
  set_mtime(src + native("/scene.json"), 1600000000, 123456789);
  set_mtime(src + native("/sub/deeper/big.bin"), 1500000000, 5);
  set_mtime(src + native("/sub/deeper"), 1400000000, 7);
  set_mtime(src + native("/sub"), 1300000000, 0);
  set_mtime(src, 1200000000, 0);

  const std::string dst = dir / "out/deep/项目 1";
  EXPECT_TRUE(copy_tree(src, dst).failures.empty());

  EXPECT_EQ(read_file(dst + native("/scene.json")), "{\"a\": 1}");
  EXPECT_EQ(read_file(dst + native("/sub/deeper/big.bin")), std::string(3 << 20, 'z'));
  EXPECT_EQ(read_file(dst + native("/empty.txt")), "");
  EXPECT_EQ(mode_of(dst + native("/scene.json")), 0640u);
  EXPECT_EQ(mode_of(dst + native("/sub")), 0750u);
  for (const char* rel : {"/scene.json", "/sub/deeper/big.bin", "/sub/deeper", "/sub", ""})
    EXPECT_TRUE(same_time(mtime_of(src + rel), mtime_of(dst + rel))) << rel;
  if (xattr_ok) {
    // Filled with zeros, so the two bytes read back are a terminated string for EXPECT_STREQ.
    char value[8] = {};
    EXPECT_EQ(
        ::getxattr((dst + native("/scene.json")).c_str(), "user.tarnwick", value, sizeof value), 2);
    EXPECT_STREQ(value, "v1");
  }
  // The root is not counted: the folders are sub and sub/deeper.
  EXPECT_EQ(count_entries(dst), 5u);  // 3 files, 2 folders
}

#endif

// Links inside the project are copied as what they lead to; links out of it are left out and
// named, never followed.
TEST(CopyTree, FollowsLinksThatStayInsideAndLeavesOutTheOthers) {
  SKIP_ON_WINDOWS("symbolic links and FIFOs cannot be made here");
  TempDir dir;
  const std::string src = dir / "src";
  write_file(src + native("/kept/file.txt"), "target file");
  write_file(src + native("/kept/folder/inner.txt"), "inner");
  write_file(dir / "elsewhere/file.txt", "outside file");
  write_file(dir / "elsewhere/folder/inner.txt", "outside inner");
  // Two links that stay inside src, one to a file and one to a folder, then two of the same kinds
  // that lead to elsewhere.
  fs::create_symlink(fs_path(src + native("/kept/file.txt")), fs_path(src + native("/link.txt")));
  fs::create_directory_symlink(fs_path(src + native("/kept/folder")),
                               fs_path(src + native("/linked")));
  fs::create_symlink(fs_path(dir / "elsewhere/file.txt"), fs_path(src + native("/out.txt")));
  fs::create_directory_symlink(fs_path(dir / "elsewhere/folder"), fs_path(src + native("/out")));

  const CopyResult result = copy_tree(src, dir / "dst");
  // Leaving out a link is not a failure: such links are reported in left_out and failures stays
  // empty.
  EXPECT_TRUE(result.failures.empty()) << describe_copy_failures(result.failures);

  // Reading the file would also succeed through a link, so the type is checked separately to prove
  // that real content was written.
  EXPECT_FALSE(fs::is_symlink(fs_path(dir / "dst/link.txt")));
  EXPECT_EQ(read_file(dir / "dst/link.txt"), "target file");
  EXPECT_FALSE(fs::is_symlink(fs_path(dir / "dst/linked")));
  EXPECT_EQ(read_file(dir / "dst/linked/inner.txt"), "inner");
  // Sorted because the order in which a folder's entries are visited is not fixed.
  std::vector<std::string> left = result.left_out;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{src + native("/out"), src + native("/out.txt")}));
  // symlink_status looks at the entry itself, so a link copied as a link would be noticed even if
  // it led nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(dir / "dst/out"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs_path(dir / "dst/out.txt"))));
}

#ifndef _WIN32  // symbolic links and FIFOs cannot be made under Wine
TEST(CopyTree, GoesOnPastFailuresAndNamesEachOne) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  TempDir dir;
  const std::string src = dir / "src";
  write_file(src + native("/a.txt"), "a");
  write_file(src + native("/z/b.txt"), "b");
  // The path it names lies outside src, yet a link to nothing counts as a failure and not as left
  // out.
  fs::create_symlink(fs_path(dir / "missing"), fs_path(src + native("/dangling")));
  // Opening a FIFO for reading normally waits for a writer, so a copy that treated it as a plain
  // file would hang here.
  ASSERT_EQ(::mkfifo((src + native("/z/pipe")).c_str(), 0600), 0);
  // Following this link would enter src again and again, one level deeper each time; it must end
  // as one named failure.
  fs::create_directory_symlink(fs_path(src), fs_path(src + native("/z/loop")));  // back to the top

  const std::string dst = dir / "dst";
  const auto failures = copy_tree(src, dst).failures;
  const std::string text = describe_copy_failures(failures);
  std::vector<std::string> sources;
  for (const auto& f : failures) {
    sources.push_back(f.source);
    // The target is the source path moved from src to dst: src/z/pipe must be reported with
    // dst/z/pipe.
    EXPECT_EQ(f.target, dst + f.source.substr(src.size()));
    EXPECT_FALSE(f.reason.empty());
    // The one error text names source, target and reason of every failure.
    EXPECT_NE(text.find(f.source + " -> " + f.target + ": " + f.reason), std::string::npos);
  }
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{src + native("/dangling"), src + native("/z/loop"),
                                               src + native("/z/pipe")}));
  // rfind limited to position 0 tests for a prefix: the text must open with the number of
  // failures.
  EXPECT_EQ(text.rfind("3 项复制失败: ", 0), 0u) << text;
  // Everything else was copied.
  EXPECT_EQ(read_file(dst + native("/a.txt")), "a");
  EXPECT_EQ(read_file(dst + native("/z/b.txt")), "b");
}

#endif

TEST(CopyTree, LinkIntoTheCopyItselfIsNotFollowed) {
  SKIP_ON_WINDOWS("symbolic links and FIFOs cannot be made here");
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  write_file(src + native("/a.txt"), "a");
  // Points at the folder that the copy is about to make: out of the project, left out.
  fs::create_directory_symlink(fs_path(dst), fs_path(src + native("/to-copy")));
  // Following the link would copy dst into its own subfolder, which grows while it is being read.
  const CopyResult result = copy_tree(src, dst);
  EXPECT_TRUE(result.failures.empty());
  EXPECT_EQ(result.left_out, std::vector<std::string>{src + native("/to-copy")});
  EXPECT_EQ(read_file(dst + native("/a.txt")), "a");
  EXPECT_FALSE(fs::exists(fs_path(dst + native("/to-copy"))));
}

TEST(CopyTree, RefusesAnExistingTargetAndAMissingSource) {
  TempDir dir;
  write_file(dir / "src/a.txt", "new");
  write_file(dir / "dst/a.txt", "old");
  // A refusal of the whole copy comes back in error, unlike failures, which lists single entries.
  // The text names the path at fault, here the target and further down the missing source.
  const CopyResult onto = copy_tree(dir / "src", dir / "dst");
  ASSERT_TRUE(onto.error);
  EXPECT_EQ(onto.error.text, (dir / "dst") + ": " + error_text(onto.error.error));
  EXPECT_EQ(read_file(dir / "dst/a.txt"), "old");
  const CopyResult from_nothing = copy_tree(dir / "nothing", dir / "dst2");
  ASSERT_TRUE(from_nothing.error);
  EXPECT_EQ(from_nothing.error.text,
            (dir / "nothing") + ": " + error_text(from_nothing.error.error));
  EXPECT_TRUE(from_nothing.failures.empty());
  // A missing source must not leave an empty target folder behind.
  EXPECT_FALSE(fs::exists(fs_path(dir / "dst2")));
}

// One file copied out of a folder: each failure names where it lies, a file reached through a
// link out of the folder is not copied, and a failed copy leaves the target as it was.
TEST(CopyFileFrom, NamesWhereItFailedAndCopiesNothingFromOutside) {
  TempDir dir;
  const std::string p = dir / "p";
  write_file(p + native("/shot.png"), "SHOT");
  write_file(dir / "secret.png", "SECRET");
  // Already there with content of its own: the cases that fail while aiming at it must leave it
  // unchanged.
  write_file(dir / "out/kept.png", "KEPT");
#ifndef _WIN32
  fs::create_symlink(fs_path(dir / "secret.png"), fs_path(p + "/out.png"));
#endif
  // An empty text means that the copy is expected to succeed; otherwise it is the complete
  // message.
  struct Case {
    const char* name;
    std::string file;
    std::string target;
    std::string text;  // "{reason}": the system's text of the error
  };
  const std::string shot = join_path(p, "shot.png");
  const std::vector<Case> cases = {
      {"copied", "shot.png", dir / "out/shot.png", ""},
      {"missing", "none.png", dir / "out/kept.png", join_path(p, "none.png") + ": {reason}"},
      {"onto itself", "shot.png", shot, shot + " 与 " + shot + " 是同一个文件"},
      {"into a missing folder", "shot.png", dir / "nowhere/shot.png",
       (dir / "nowhere/shot.png") + ": {reason}"},
#ifndef _WIN32
      {"a link out", "out.png", dir / "out/kept.png",
       join_path(p, "out.png") + ": " + error_text(PlatformError::outside_folder)},
#endif
  };
  for (const auto& c : cases) {
    const CopyError copied = copy_file_from(p, c.file, c.target);
    std::string text = c.text;
    // The reason is worded by the system and differs between platforms, so it is filled in from
    // the error received. 8 is the length of "{reason}".
    if (const auto at = text.find("{reason}"); at != std::string::npos)
      text.replace(at, 8, error_text(copied.error));
    // A CopyError is true when something went wrong, so it must be true exactly for the cases that
    // have a text.
    EXPECT_EQ(static_cast<bool>(copied), !text.empty()) << c.name;
    EXPECT_EQ(copied.text, text) << c.name;
    // Checks both ways: the link out gives this error, and no other case does.
    EXPECT_EQ(copied.error == PlatformError::outside_folder, c.file == "out.png") << c.name;
  }
  EXPECT_EQ(read_file(dir / "out/shot.png"), "SHOT");
  EXPECT_EQ(read_file(dir / "out/kept.png"), "KEPT");
  EXPECT_EQ(read_file(shot), "SHOT");
  // Unlike copy_tree, copying one file does not make missing parent folders.
  EXPECT_FALSE(fs::exists(fs_path(dir / "nowhere")));
}

TEST(DescribeCopyFailures, ListsAHundredAndCountsTheRest) {
  std::vector<CopyFailure> failures;
  // Sources s0 to s149. The first hundred, s0 to s99, are listed, which leaves 150 - 100 = 50 for
  // the closing count.
  for (int i = 0; i < 150; ++i) failures.push_back({"s" + std::to_string(i), "t", "r"});
  const std::string text = describe_copy_failures(failures);
  EXPECT_NE(text.find("; s99 -> t: r; 另有 50 项未列出"), std::string::npos) << text;
  // The space after the number ends the name, so this looks for the 101st entry itself.
  EXPECT_EQ(text.find("s100 "), std::string::npos);
}

TEST(CountEntries, CountsFilesAndFoldersBelowWithoutEnteringLinks) {
  TempDir dir;
  for (const char* f : {"a", "b", "c", "sub/d", "sub/e"})
    write_file(dir / (std::string("t/") + f), "x");
  // Five files and sub make 6; t itself is not counted. A missing folder counts as 0 and is no
  // error.
  EXPECT_EQ(count_entries(dir / "t"), 6u);
  EXPECT_EQ(count_entries(dir / "missing"), 0u);
#ifndef _WIN32  // no links can be made under Wine
  fs::create_directory_symlink(fs_path(dir / "t/sub"), fs_path(dir / "t/link"));
  // The link adds one entry. Entering it would count d and e a second time and give 9.
  EXPECT_EQ(count_entries(dir / "t"), 7u);
#endif
}

#ifndef _WIN32
TEST(CopyFile, ReplacesTheTargetAndRefusesToCopyOntoItself) {
  SKIP_ON_WINDOWS("symbolic links cannot be made under Wine");
  TempDir dir;
  write_file(dir / "a.gif", "GIF89a-new");
  write_file(dir / "b.gif", "old-and-longer-content");
  set_mtime(dir / "a.gif", 1234567890, 42);
  EXPECT_FALSE(copy_file_with_metadata(dir / "a.gif", dir / "b.gif"));
  EXPECT_EQ(read_file(dir / "b.gif"), "GIF89a-new");
  EXPECT_TRUE(same_time(mtime_of(dir / "b.gif"), {1234567890, 42}));

  // Another name for the same file, so comparing paths would not reveal it. Writing through the
  // link would destroy the source.
  fs::create_symlink(fs_path(dir / "a.gif"), fs_path(dir / "alias.gif"));
  EXPECT_EQ(copy_file_with_metadata(dir / "a.gif", dir / "alias.gif"), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "a.gif"), "GIF89a-new");
}

#endif

}  // namespace
}  // namespace tarnwick::testing
