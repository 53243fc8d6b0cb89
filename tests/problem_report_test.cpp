// The package header read for a failed scene's problem report, against hostile packages.
#include "backend/problem_report.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

std::string u32(std::uint32_t n) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return b;
}

std::string text(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }

TEST(PackageHeader, ReadsWhatIsThereAndRefusesWhatNoPackageHolds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::uint32_t entries = 0;
  };
  const std::string one = text("PKGV0018") + u32(1) + text("scene.json") + u32(0) + u32(2) + "{}";
  const std::vector<Case> cases = {
      {"one entry", one, true, 1},
      {"no entries", text("PKGV0001") + u32(0), true, 0},
      {"empty file", "", false},
      {"magic of 2 GB", u32(0x7FFFFFFF) + "PKGV", false},
      {"magic cut short", u32(8) + "PKG", false},
      {"a million entries", text("PKGV0018") + u32(1'000'000), false},
      {"table past the end", text("PKGV0018") + u32(3) + text("a.tex") + u32(0) + u32(1), false},
      {"a name of 4 GB", text("PKGV0018") + u32(1) + u32(0xFFFFFFFF), false},
      // 3000 names of 4000 bytes: more names than any package has, so not read at all.
      {"12 MB of names",
       [] {
         std::string b = text("PKGV0018") + u32(3000);
         for (int i = 0; i < 3000; ++i) b += text(std::string(4000, 'n')) + u32(0) + u32(0);
         return b;
       }(),
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string file = dir / "scene.pkg";
    write_file(file, c.bytes);
    const auto pkg = read_package_header(file);
    EXPECT_EQ(pkg.has_value(), c.ok) << c.name;
    if (pkg) {
      EXPECT_EQ(pkg->entry_count, c.entries) << c.name;
      EXPECT_EQ(pkg->entries.size(), c.entries) << c.name;
    }
  }
  EXPECT_FALSE(read_package_header(dir / "missing.pkg"));
  // The count alone does not read the table.
  write_file(dir / "scene.pkg", text("PKGV0018") + u32(7));
  EXPECT_EQ(read_package_header(dir / "scene.pkg", false)->entry_count, 7u);
}

// The failing entry is the one an error line names, the longest name first; a texture's header
// is read where the table says it is, also when it is cut short.
TEST(SceneProblem, NamesTheEntryOfTheErrorLine) {
  TempDir dir;
  const std::string tex = std::string("TEXV0005") + '\0' + "TEXI0001" + '\0' + u32(4) + u32(0);
  const std::string pkg = text("PKGV0018") + u32(2) + text("a.tex") + u32(0) + u32(4) +
                          text("a.tex.json") + u32(4) + u32(tex.size()) + "abcd" + tex;
  write_file(dir / "p/scene.pkg", pkg);
  ProjectRecord record = scene_record(dir / "p", "scene.pkg");
  record.workshop_id = Json("42");
  Json p = scene_problem(record, "/bin/tool", "tool 1.0", {"nothing here", "bad a.tex.json here"});
  EXPECT_EQ(p["workshop_id"], "42");
  EXPECT_EQ(p["package"]["magic"], "PKGV0018");
  EXPECT_EQ(p["entry"]["name"], "a.tex.json");
  EXPECT_TRUE(p["entry"]["header"].is_null());
  p = scene_problem(record, "/bin/tool", "", {"Failed to read a.tex"});
  EXPECT_EQ(p["entry"]["name"], "a.tex");
  // What the table points at, as it is, and no further than the entry's end.
  EXPECT_EQ(p["entry"]["header"], Json::parse(R"({"magic": "abcd", "info_magic": ""})"));
  p = scene_problem(record, "/bin/tool", "", {"an unknown failure"});
  EXPECT_TRUE(p["entry"].is_null());
  EXPECT_EQ(p["tool"], Json::parse(R"({"path": "/bin/tool", "version": ""})"));
}

}  // namespace
}  // namespace tarnwick::testing
