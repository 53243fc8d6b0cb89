// Damaged or hostile packages: a clear error on standard error, a non-zero status,
// and nothing written outside the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "src/pkg_reader.h"
#include "src/tex.h"
#include "src/writer.h"
#include "tests/test_util.h"

using namespace unpack;

namespace {

// Appends nothing and drops nothing: the result is four bytes, lowest first, zero bytes included.
// For example, 0x10000000 becomes 00 00 00 10.
std::string le32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A package written field by field, so any field can be wrong.
std::string raw_pkg(const std::string& magic,
                    const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& table,
                    const std::string& data) {
  // The magic length and entry count are taken from the real sizes, so the magic text, offsets and
  // lengths are what a caller can falsify here. Wrong counts and wrong string lengths are put
  // together by hand from le32 in bad_packages.
  std::string s =
      le32(static_cast<uint32_t>(magic.size())) + magic + le32(static_cast<uint32_t>(table.size()));
  // Offset and length go in unchecked. Offsets count from the first byte after the table, which is
  // why offset 0 with length 3 is out of range for the data "xx".
  for (const auto& [path, off, len] : table)
    s += le32(static_cast<uint32_t>(path.size())) + path + le32(off) + le32(len);
  return s + data;
}

struct BadPackage {
  std::string name;
  std::string bytes;
  // A fragment, not the whole text, so the wording around it may change.
  std::string message;  // expected in standard error
};

std::vector<BadPackage> bad_packages() {
  // The sound package that the two truncation cases cut: once within the first 30 bytes, and once
  // by its last 4 bytes, which leaves the table whole but too little data behind it.
  std::string good = build_pkg({{"scene.json", "{}"}, {"materials/a.tex", "0123456789"}});
  // Read as signed 32-bit numbers, 0xFFFFFFFF is -1 and 0xFFFFFFF0 is -16, while 0x7FFFFFF0 stays
  // positive and is merely far too large. Both kinds must be caught, as must an offset whose sum
  // with the length would wrap. The text "hello world" also starts with an enormous length, since
  // "hell" reads as 0x6C6C6568, yet it must be reported differently from huge_magic_length.
  return {
      {"unknown_magic", raw_pkg("PKGX0001", {{"a", 0, 1}}, "x"), "未知魔数 'PKGX0001'"},
      {"not_a_package", "hello world, this is text", "不是 PKG 包"},
      {"empty_file", "", "不是 PKG 包"},
      {"truncated_table", good.substr(0, 30), "被截断"},
      {"offset_past_end", raw_pkg("PKGV0001", {{"a.json", 100, 2}}, "xx"), "超出文件范围"},
      {"length_past_end", raw_pkg("PKGV0001", {{"a.json", 0, 3}}, "xx"), "超出文件范围"},
      {"truncated_data", good.substr(0, good.size() - 4), "超出文件范围"},
      {"negative_length", raw_pkg("PKGV0001", {{"a.json", 0, 0xFFFFFFFFu}}, "xx"), "超出文件范围"},
      {"huge_length", raw_pkg("PKGV0001", {{"a.json", 0, 0x7FFFFFF0u}}, "xx"), "超出文件范围"},
      {"negative_offset", raw_pkg("PKGV0001", {{"a.json", 0xFFFFFFF0u, 2}}, "xx"), "超出文件范围"},
      {"negative_count", le32(8) + "PKGV0001" + le32(0xFFFFFFFFu), "条目数为负数"},
      {"huge_count", le32(8) + "PKGV0001" + le32(0x10000000u) + "xxxx", "条目表被截断"},
      {"huge_path_length",
       le32(8) + "PKGV0001" + le32(1) + le32(0x7FFFFFFFu) + std::string(20, 'a'), "路径长度"},
      {"huge_magic_length", le32(0x7FFFFFFFu) + "PKGV", "魔数长度"},
  };
}

TEST(CorruptPackage, IsAClearErrorAndWritesNothing) {
  for (const auto& c : bad_packages()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    testutil::write_file(tmp / "in/scene.pkg", c.bytes);
    auto r = testutil::run_tool(
        {"extract", "-t", "-o", (tmp / "out").string(), (tmp / "in/scene.pkg").string()});
    // Exactly 1, so that a crash with some other status does not pass for a refusal.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(testutil::shown(c.message)), std::string::npos) << c.message << "\n"
                                                                         << r.err;
    // The emptiness test must come first, because back() on an empty string is undefined.
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << "errors are whole lines";
    EXPECT_EQ(r.out.find("complete"), std::string::npos);
    // The whole temporary folder is listed, not just out, so a file dropped beside the output
    // folder fails the test too.
    EXPECT_EQ(testutil::files_under(tmp.path()), std::vector<std::string>{"in/scene.pkg"});
  }
}

TEST(CorruptPackage, EveryPrefixOfAGoodPackageIsRejected) {
  std::string good = build_pkg({{"scene.json", "{}"}, {"materials/a.tex", "0123456789"}});
  // Stops one byte short of the full size. The empty prefix, n = 0, is included.
  for (size_t n = 0; n < good.size(); ++n) {
    auto f = InputFile::from_memory(good.substr(0, n));
    EXPECT_THROW(read_package(f), FormatError) << n;
  }
  // The uncut package must be accepted; without this, a reader that rejected everything would pass
  // the loop above.
  auto f = InputFile::from_memory(good);
  EXPECT_EQ(read_package(f).entries.size(), 2u);
}

TEST(CorruptTexture, EveryPrefixOfAGoodTextureIsRejectedCleanly) {
  TexRecipe t = still_texture(kRGBA8888, test_picture(8, 8), 0, 0, true);
  // Marking the picture as an animation with one frame adds frame data to the file, so the
  // prefixes also end inside that part.
  t.flags = kIsGif;
  t.frames = {TexFrame{0, 0.1f, 0, 0, 8, 0, 0, 8}};
  std::string good = build_tex(t);
  for (size_t n = 0; n < good.size(); ++n) {
    // The span covers only the first n bytes of good and does not own them, so good must outlive
    // each parse.
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(good.data()), n);
    EXPECT_THROW(parse_tex(data), FormatError) << n;
  }
}

struct BadPath {
  std::string path;
  std::string reason;
};

TEST(HostilePackage, UnsafeEntryPathsAreRefusedAndNamed) {
  // A backslash counts as a separator, as in "..\escape.txt", and ".." is refused even behind a
  // real folder: "materials/../../escape.txt" goes down one level and up two.
  std::vector<BadPath> cases = {
      {"../escape.txt", "\"..\""},         {"materials/../../escape.txt", "\"..\""},
      {"/tmp/abs-escape.txt", "绝对路径"}, {"\\windows\\abs.txt", "绝对路径"},
      {"C:/escape.txt", "盘符"},           {"..\\escape.txt", "\"..\""},
      {"a/\\../../escape.txt", "\"..\""}};
  testutil::TempDir tmp;
  // The hostile entries sit between two sound ones. Finding models/after.json at the end proves
  // that a refusal does not stop the entries behind it.
  std::vector<PkgItem> items = {{"scene.json", "{}"}};
  for (const auto& c : cases) items.push_back({c.path, "evil"});
  items.push_back({"models/after.json", "[]"});
  testutil::write_file(tmp / "in/scene.pkg", build_pkg(items));
  // The output folder lies two levels down, so a path that climbs out of it by one level would
  // still land inside tmp, where the file list below shows it.
  auto r = testutil::run_tool(
      {"extract", "-o", (tmp / "work/out").string(), (tmp / "in/scene.pkg").string()});
  // One refused entry is enough for a failing status, even though the sound entries were written.
  EXPECT_EQ(r.status, 1);
  for (const auto& c : cases) {
    EXPECT_NE(r.err.find("'" + c.path + "'"), std::string::npos) << c.path << "\n" << r.err;
  }
  for (const auto& c : cases)
    EXPECT_NE(r.err.find(testutil::shown(c.reason)), std::string::npos) << c.reason;
  // The safe entries are extracted; nothing lands outside out/.
  EXPECT_EQ(testutil::files_under(tmp.path()),
            (std::vector<std::string>{"in/scene.pkg", "work/out/models/after.json",
                                      "work/out/scene.json"}));
  // An absolute path would land outside tmp, where the file list cannot see it.
  EXPECT_FALSE(fs::exists("/tmp/abs-escape.txt"));
}

TEST(HostilePackage, SymbolicLinksInTheOutputAreNotFollowed) {
  testutil::TempDir tmp;
  fs::create_directories(tmp / "outside");
  fs::create_directories(tmp / "out");
  testutil::write_file(tmp / "outside/victim.txt", "precious");
  std::error_code ec;
  // Two kinds of link are set up: a folder link where an entry needs a parent folder, and a file
  // link at an entry's own final name.
  fs::create_directory_symlink(tmp / "outside", tmp / "out/materials", ec);
  // Made only if the first link succeeded, so that ec keeps the first error.
  if (!ec) fs::create_symlink(tmp / "outside/victim.txt", tmp / "out/scene.json", ec);
#ifdef _WIN32
  // Windows may deny the right to make links, so the test is skipped there; elsewhere the
  // assertion below makes it a failure.
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
#endif
  ASSERT_FALSE(ec) << ec.message();
  testutil::write_file(tmp / "in/scene.pkg",
                       build_pkg({{"materials/a.json", "evil"}, {"scene.json", "new scene"}}));

  auto r = testutil::run_tool(
      {"extract", "--overwrite", "-o", (tmp / "out").string(), (tmp / "in/scene.pkg").string()});
  // The status comes from the entry under the linked folder, which is refused; the entry at the
  // file link still succeeds.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(testutil::shown("符号链接")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("materials/a.json"), std::string::npos) << r.err;
  // The link at scene.json was replaced by the file; its target is untouched.
  EXPECT_EQ(testutil::read_file(tmp / "outside/victim.txt"), "precious");
  // Reading the file alone would not tell a replaced link from one written through, hence this
  // check and the one on the victim's contents.
  EXPECT_FALSE(fs::is_symlink(tmp / "out/scene.json"));
  EXPECT_EQ(testutil::read_file(tmp / "out/scene.json"), "new scene");
  EXPECT_EQ(testutil::files_under(tmp / "outside"), std::vector<std::string>{"victim.txt"});
}

}  // namespace

namespace {

TEST(HostilePackage, OddEntryNamesStayOnOneValidOutputLine) {
  testutil::TempDir tmp;
  // The names hold a line break, a byte that is not valid UTF-8 and a valid character beyond
  // ASCII. The escape \xff ends at the dot, which is no hex digit.
  testutil::write_file(
      tmp / "in/scene.pkg",
      build_pkg({{"models/a\nb.json", "x"}, {"models/\xff.json", "y"}, {"models/圈.json", "z"}}));
  auto r = testutil::run_tool(
      {"extract", "-o", (tmp / "out").string(), (tmp / "in/scene.pkg").string()});
#ifdef _WIN32
  // Windows has no file names with control characters or bytes that are not UTF-8: those
  // entries are refused, and named escaped, each on a line of its own.
  EXPECT_EQ(r.status, 1);
  for (const char* refused :
       {"'models/a\\x0ab.json'（名称含有控制字符", "'models/\\xff.json'（名称不是有效的 UTF-8"}) {
    size_t at = r.err.find(testutil::shown(refused));
    ASSERT_NE(at, std::string::npos) << refused << "\n" << r.err;
    // Finds where the line holding the name begins: just after the previous line break, or at 0
    // when there is none.
    size_t start = r.err.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    // What precedes the name on its line must be exactly the error prefix, so two refusals cannot
    // share a line.
    EXPECT_EQ(r.err.substr(start, at - start), testutil::shown("错误: 拒绝不安全的条目路径 "))
        << r.err;
  }
  EXPECT_EQ(testutil::files_under(tmp / "out"), std::vector<std::string>{"models/圈.json"});
#else
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the printed name is escaped; the file on disk keeps the real line break, as the read
  // below shows.
  EXPECT_NE(r.out.find("* Extracting: models/a\\x0ab.json\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("* Extracting: models/\\xff.json\n"), std::string::npos) << r.out;
  EXPECT_EQ(testutil::read_file(tmp / "out/models/a\nb.json"), "x");
#endif
  EXPECT_NE(r.out.find(testutil::shown("* Extracting: models/圈.json\n")), std::string::npos)
      << r.out;
  EXPECT_EQ(testutil::read_file(tmp.path() / u8path("out/models/圈.json")), "z");
}

// Names that Windows cannot hold, or reads as something else: a drive colon (which would lead
// out of the output folder, or onto another entry's file), device names, reserved characters, a
// trailing dot or space. There they are refused and named; elsewhere they are ordinary names.
TEST(HostilePackage, NamesWindowsCannotHoldAreRefusedThereAndKeptElsewhere) {
  struct Case {
    std::string path;
    std::string reason;  // on Windows
  };
  const std::vector<Case> cases = {
      {"models/C:escape.json", "':'"},   {"models/C:/escape.json", "':'"},
      {"models/Z:escape.json", "':'"},   {"models/nul.json", "设备名"},
      {"models/CON", "设备名"},          {"models/com1.txt", "设备名"},
      {"models/tab\t.json", "控制字符"}, {"models/what?.json", "'?'"},
      {"models/a|b.json", "'|'"},        {"models/a<b>.json", "'<'"},
      {"models/star*.json", "'*'"},      {"models/quote\".json", "'\"'"},
      {"models/dot.", "点或空格结尾"},   {"models/space ", "点或空格结尾"},
      {"models/\xff.json", "UTF-8"},
  };
  testutil::TempDir tmp;
  // A sound entry that must be extracted on both kinds of system.
  std::vector<PkgItem> items = {{"models/ok.json", "ok"}};
  for (const auto& c : cases) items.push_back({c.path, "evil"});
  testutil::write_file(tmp / "in/scene.pkg", build_pkg(items));
  auto r = testutil::run_tool(
      {"extract", "-o", (tmp / "out").string(), (tmp / "in/scene.pkg").string()});
#ifdef _WIN32
  EXPECT_EQ(r.status, 1);
  for (const auto& c : cases) {
    // Includes the opening bracket of the reason, so that the name matches only where a reason
    // follows it.
    const std::string named = testutil::shown("'" + display_path(c.path) + "'（");
    size_t at = r.err.find(named);
    ASSERT_NE(at, std::string::npos) << c.path << "\n" << r.err;
    // Searches from the name to the end of its line, so the reason must belong to this entry and
    // not to a later one. If no line break follows, substr stops at the end of the text.
    EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(testutil::shown(c.reason)),
              std::string::npos)
        << c.reason << "\n"
        << r.err;
  }
  EXPECT_EQ(testutil::files_under(tmp.path()),
            (std::vector<std::string>{"in/scene.pkg", "out/models/ok.json"}));
  // Joined as paths, "Z:escape.json" would name the current folder of drive Z:.
  for (const char* drive_relative : {"C:escape.json", "Z:escape.json"})
    EXPECT_FALSE(fs::exists(fs::path(drive_relative))) << drive_relative;
#else
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want = {"in/scene.pkg", "out/models/ok.json"};
  for (const auto& c : cases) {
    want.push_back("out/" + c.path);
    EXPECT_EQ(testutil::read_file(tmp / "out" / c.path), "evil") << c.path;
  }
  // Lists are compared element by element, so the expected names must be in sorted order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testutil::files_under(tmp.path()), want);
#endif
}

}  // namespace
