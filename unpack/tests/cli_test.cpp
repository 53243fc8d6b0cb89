// The command line as Tarnwick uses it: options in any order, the lines it logs,
// the exit status, overwriting, project files and the info listing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "src/ascii_case.h"
#include "src/pkg_reader.h"
#include "src/png_codec.h"
#include "src/tex.h"
#include "src/writer.h"
#include "tests/test_util.h"

using namespace unpack;

namespace {

// Empty lines are dropped, so back() on the result is the last line that has text, whatever line
// breaks follow it.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Only s is lowered, so word has to be given in lower case: "Complete" would never be found.
bool contains_ci(const std::string& s, const std::string& word) {
  return ascii_lower(s).find(word) != std::string::npos;
}

// googletest builds a new fixture object for each test, so every test starts with its own tmp_ and
// a newly written project, and may change or delete files in it without disturbing the others.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pixel format no one knows (5 has been seen in the wild): the texture cannot convert.
    TexRecipe unknown = still_texture(kRGBA8888, test_picture(4, 4));
    // The recipe is built as a valid RGBA texture and changed afterwards. The data shrinks from 4
    // x 4 x 4 = 64 bytes to 16, one for each pixel. The container itself still has to be readable,
    // since the tests expect the complaint to be about the format and nothing earlier.
    unknown.format = 5;
    unknown.images[0][0].bytes = std::string(16, '\0');
    testutil::write_file(
        tmp_ / "proj/scene.pkg",
        build_pkg({{"scene.json", "{\"a\":1}"},
                   {"materials/pic.tex", build_tex(still_texture(kDXT5, test_picture(16, 16)))},
                   {"materials/detail.tex", build_tex(unknown)}}));
    // Both preview.gif and preview.jpg lie beside this file, and it names the first. Finding the
    // jpg in an output would show that the name given here had been passed over.
    testutil::write_file(tmp_ / "proj/project.json",
                         "{\n\t\"file\" : \"scene.json\",\n\t\"preview\" : \"preview.gif\"\n}");
    testutil::write_file(tmp_ / "proj/preview.gif", "GIF89a-preview");
    testutil::write_file(tmp_ / "proj/preview.jpg", "not the named preview");
  }
  std::string pkg() const { return (tmp_ / "proj/scene.pkg").string(); }
  std::string out() const { return (tmp_ / "out").string(); }
  testutil::TempDir tmp_;
};

TEST_F(Cli, ExtractWithEveryOptionInTarnwicksOrder) {
  auto r = testutil::run_tool({"extract", "-t", "-c", "--overwrite", "-o", out(), pkg()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole listing is compared, so it also proves what is absent: no detail.png, as format 5
  // cannot convert, though its .tex is still extracted, and no preview.jpg, as the project names
  // the gif.
  EXPECT_EQ(
      testutil::files_under(tmp_ / "out"),
      (std::vector<std::string>{"materials/detail.tex", "materials/pic.png", "materials/pic.tex",
                                "preview.gif", "project.json", "scene.json"}));
  EXPECT_EQ(testutil::read_file(tmp_ / "out/scene.json"), "{\"a\":1}");
  EXPECT_EQ(testutil::read_file(tmp_ / "out/preview.gif"), "GIF89a-preview");
  // One progress line per written file, the result line last; failed textures alone keep status 0.
  auto ls = lines(r.out);
  size_t progress = 0;
  for (const auto& l : ls) progress += contains_ci(l, "extracting") || contains_ci(l, "writing");
  // The package line contains "Extracting" too, hence the extra 1. The six are scene.json,
  // pic.tex, pic.png, detail.tex, project.json and preview.gif. The result line says "Extraction",
  // which matches neither word, and so does the line of a failed texture.
  EXPECT_EQ(progress, 1u /* package line */ + 6u);
  EXPECT_TRUE(contains_ci(ls.back(), "complete"));
  EXPECT_NE(ls.back().find("3 entries"), std::string::npos) << ls.back();
  EXPECT_NE(ls.back().find("1 textures converted"), std::string::npos) << ls.back();
  EXPECT_NE(ls.back().find("1 textures failed"), std::string::npos) << ls.back();
  // The result line has to repeat which texture failed and why, not only the count. Expected text
  // with Chinese in it passes through shown(), so that it is compared in the form in which
  // run_tool returns the output.
  EXPECT_NE(ls.back().find(testutil::shown("materials/detail.tex: 未知的像素格式 5")),
            std::string::npos)
      << ls.back();
  EXPECT_EQ(r.err, "");
  // Entries are written in parallel but reported in table order, each with its image.
  size_t a = r.out.find("* Extracting: scene.json"),
         b = r.out.find("* Extracting: materials/pic.tex"),
         c = r.out.find("* Writing: materials/pic.png"),
         d = r.out.find("* Extracting: materials/detail.tex");
  EXPECT_TRUE(a < b && b < c && c < d) << r.out;
}

// Without -t there is no pic.png, and without -c neither project.json nor a preview, so the first
// listing is just the three entries of the package.
TEST_F(Cli, OptionsInAnyOrderAndNoConversionWithoutT) {
  auto r = testutil::run_tool({"extract", pkg(), "-o", out()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::files_under(tmp_ / "out"),
            (std::vector<std::string>{"materials/detail.tex", "materials/pic.tex", "scene.json"}));
  // This run goes into the folder the first one filled, hence --overwrite. "-tc" checks that two
  // short options may share one argument, and the input now stands between options.
  auto r2 = testutil::run_tool({"extract", "--overwrite", pkg(), "-o", out(), "-tc"});
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(fs::exists(tmp_ / "out/materials/pic.png"));
  EXPECT_TRUE(fs::exists(tmp_ / "out/project.json"));
}

// The three files made beforehand stand for the three ways a file gets written: an entry of the
// package, an image converted from a texture, and a copy from the project. Each must be kept and
// counted, which gives "3 skipped"; pic.tex, detail.tex and preview.gif are new and are not
// counted.
TEST_F(Cli, ExistingFilesAreKeptAndReportedUnlessOverwriting) {
  testutil::write_file(tmp_ / "out/scene.json", "mine");
  testutil::write_file(tmp_ / "out/materials/pic.png", "my png");
  testutil::write_file(tmp_ / "out/project.json", "my project");
  auto r = testutil::run_tool({"extract", "-t", "-c", "-o", out(), pkg()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::read_file(tmp_ / "out/scene.json"), "mine");
  EXPECT_EQ(testutil::read_file(tmp_ / "out/materials/pic.png"), "my png");
  EXPECT_EQ(testutil::read_file(tmp_ / "out/project.json"), "my project");
  EXPECT_NE(r.out.find(testutil::shown("already exists（已存在，跳过）: scene.json")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(testutil::shown("already exists（已存在，跳过）: materials/pic.png")),
            std::string::npos)
      << r.out;
  EXPECT_NE(lines(r.out).back().find("3 skipped"), std::string::npos) << r.out;

  // The same command with --overwrite, into the folder as the first run left it, must replace all
  // three.
  r = testutil::run_tool({"extract", "-t", "-c", "--overwrite", "-o", out(), pkg()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::read_file(tmp_ / "out/scene.json"), "{\"a\":1}");
  // The earlier content "my png" is no PNG, so decoding the file without an exception shows that a
  // real image took its place.
  EXPECT_NO_THROW(testutil::read_png_rgba(tmp_ / "out/materials/pic.png"));
  EXPECT_NE(testutil::read_file(tmp_ / "out/project.json"), "my project");
}

TEST_F(Cli, CopyProjectFallsBackToPreviewJpgAndIgnoresPathsInPreview) {
  // copied holds the names expected at the top of the output folder, in the order in which
  // files_under lists them, with scene.json left out because it comes from the package.
  struct Case {
    std::string json;
    std::vector<std::string> copied;
  };
  // In turn: no preview named, a preview that leads out of the project, and a file that is not
  // JSON all fall back to preview.jpg, and project.json is copied even when it cannot be parsed.
  // The last case finds the file despite its letter case, and the copy bears the name preview.gif,
  // not the spelling in the JSON.
  std::vector<Case> cases = {
      {"{\"file\":\"scene.json\"}", {"preview.jpg", "project.json"}},
      {"{\"preview\":\"../secret.txt\"}", {"preview.jpg", "project.json"}},
      {"not json", {"preview.jpg", "project.json"}},
      {"{\"preview\":\"PREVIEW.GIF\"}", {"preview.gif", "project.json"}},
  };
  // Seen from proj, "../secret.txt" is exactly this file. It has to exist, or the second case
  // would pass merely because there was nothing to copy.
  testutil::write_file(tmp_ / "secret.txt", "secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The runs do not overwrite, so files left by the case before would be kept and would turn up
    // in this listing.
    fs::remove_all(tmp_ / "out");
    testutil::write_file(tmp_ / "proj/project.json", c.json);
    auto r = testutil::run_tool({"extract", "-c", "-o", out(), pkg()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> top;
    for (const auto& f : testutil::files_under(tmp_ / "out"))
      if (f.find('/') == std::string::npos && f != "scene.json") top.push_back(f);
    EXPECT_EQ(top, c.copied);
  }
}

// Status 2 stands for a command line that makes no sense: no input, an unknown option, an unknown
// command. Status 1 stands for a proper command that fails, here on an input that does not exist.
TEST_F(Cli, UsageErrorsAndMissingInput) {
  EXPECT_EQ(testutil::run_tool({"extract", "-o", out()}).status, 2);
  EXPECT_EQ(testutil::run_tool({"extract", "-x", pkg()}).status, 2);
  EXPECT_EQ(testutil::run_tool({"frobnicate"}).status, 2);
  auto r = testutil::run_tool({"extract", "-o", out(), (tmp_ / "nope.pkg").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(testutil::shown("找不到输入")), std::string::npos);
}

// -j takes a whole number of threads from 0 (one per core) to 256; anything else is a usage
// error before anything is written, not a silent 0 or billions of threads.
TEST_F(Cli, ThreadCountMustBeAWholeNumberInRange) {
  struct Case {
    std::string value;
    bool accepted;
  };
  // 256 and 257 sit on either side of the upper limit. 4294967297 is 2^32 + 1, which would turn
  // into an acceptable 1 if it were cut to 32 bits. "4x", "+4" and " 4" are forms that the C and
  // C++ number parsers such as strtol take in whole or in part, so the check has to be stricter
  // than those.
  const std::vector<Case> cases = {
      {"1", true},
      {"4", true},
      {"0", true},
      {"256", true},
      {"-1", false},
      {"abc", false},
      {"99999999999", false},
      {"", false},
      {"257", false},
      {"4x", false},
      {"+4", false},
      {" 4", false},
      {"4294967297", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("-j '" + c.value + "'");
    // A refused value must leave no output folder behind, which can only be checked if the one
    // from an accepted value is gone first.
    fs::remove_all(tmp_ / "out");
    auto r = testutil::run_tool({"extract", "-t", "-j", c.value, "-o", out(), pkg()});
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(fs::exists(tmp_ / "out/materials/pic.png"));
    } else {
      EXPECT_EQ(r.status, 2);
      // The value is repeated as it was typed and the usage text follows on the next line. For the
      // empty value nothing stands between the colon and the line break.
      EXPECT_NE(
          r.err.find(testutil::shown("错误: -j 需要 0 到 256 之间的整数 (0 表示每个核心一个): " +
                                     c.value + "\n用法 (usage):")),
          std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(tmp_ / "out"));
    }
  }
  // -j as the last argument, without its number.
  auto r = testutil::run_tool({"extract", "-o", out(), pkg(), "-j"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(testutil::shown("错误: -j 需要一个数字")), std::string::npos) << r.err;
}

// Text output goes to files and pipes as UTF-8, on Windows in the ANSI code page (the bytes that
// a program running this one as RePKG decodes there).
TEST(TextOutput, IsInTheSystemsEncoding) {
  testutil::TempDir tmp;
  // The file is never created, so the error has to quote its Chinese name, and both the message
  // and the path go through the output encoding.
  const fs::path missing = tmp.path() / u8path("不存在.pkg");
  auto r = testutil::run_tool({"extract", "-o", (tmp / "out").string(), u8string(missing)});
  EXPECT_EQ(r.status, 1);
  const std::string message = "错误: 找不到输入: " + u8string(missing) + "\n";
  // raw_err holds the bytes as the tool wrote them, err the text after decoding; checking both
  // separates a wrong encoding from a wrong message.
  EXPECT_EQ(r.raw_err, testutil::ansi(message));
  EXPECT_EQ(r.err, testutil::shown(message));
}

TEST_F(Cli, FolderInputExtractsThePackagesInIt) {
  auto r = testutil::run_tool({"extract", "-o", out(), (tmp_ / "proj").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(tmp_ / "out/scene.json"));
  // A folder without a package in it is a failure, not a successful run that had nothing to do.
  fs::create_directories(tmp_ / "empty");
  EXPECT_EQ(testutil::run_tool({"extract", "-o", out(), (tmp_ / "empty").string()}).status, 1);
}

TEST_F(Cli, InfoShowsEntriesFormatsAndWhatConvertWillGive) {
  auto r = testutil::run_tool({"info", pkg()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each piece is looked for on its own, so their order is not tested. The 7 bytes are the length
  // of {"a":1}; PKGV0018 and TEXB0003 come from the defaults of build_pkg and TexRecipe.
  for (const char* s :
       {"PKGV0018", "scene.json  7 字节", "materials/pic.tex", "TEXB0003", "格式 DXT5",
        "纹理 16x16", "-t: 可转换 -> .png", "格式 未知(5)", "-t: 不能转换: 未知的像素格式 5"})
    EXPECT_NE(r.out.find(testutil::shown(s)), std::string::npos) << s << "\n" << r.out;
  auto bad = testutil::run_tool({"info", (tmp_ / "proj/project.json").string()});
  EXPECT_EQ(bad.status, 1);
}

// The JSON form carries the facts of the listing, in ASCII whatever the code page, and the
// reason of an input that cannot be read on standard output too.
TEST_F(Cli, InfoJsonHasTheSameFactsAsTheListing) {
  auto r = testutil::run_tool({"info", "--json", pkg()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The loop variable is unsigned because with a signed char a byte such as 0xE6 would be negative
  // and pass the test.
  for (unsigned char c : r.raw_out) EXPECT_LT(c, 0x80) << r.raw_out;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["kind"], "package");
  EXPECT_EQ(j["magic"], "PKGV0018");
  EXPECT_EQ(j["textures"], 2);
  EXPECT_EQ(j["convertible"], 1);
  ASSERT_EQ(j["entries"].size(), 3u);
  EXPECT_EQ(j["entries"][0]["path"], "scene.json");
  EXPECT_EQ(j["entries"][0]["size"], 7);
  EXPECT_TRUE(j["entries"][0]["texture"].is_null());
  const auto& pic = j["entries"][1]["texture"];
  EXPECT_EQ(pic["container"], "TEXB0003");
  EXPECT_EQ(pic["format"], "DXT5");
  EXPECT_EQ(pic["texture_width"], 16);
  EXPECT_EQ(pic["result"], "png");
  EXPECT_EQ(pic["extension"], "png");
  EXPECT_TRUE(pic["reason"].is_null());
  const auto& detail = j["entries"][2]["texture"];
  // The parser has turned the JSON escapes back into UTF-8, so this text is compared directly,
  // without shown().
  EXPECT_EQ(detail["format"], "未知(5)");
  EXPECT_EQ(detail["result"], "none");
  EXPECT_EQ(detail["reason"], "未知的像素格式 5");

  // One texture alone, and what each kind of texture becomes.
  const auto tex = [&](const std::string& name, const TexRecipe& recipe) {
    testutil::write_file(tmp_ / name, build_tex(recipe));
    auto t = testutil::run_tool({"info", "--json", (tmp_ / name).string()});
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // lambda that returns the parsed JSON.
    EXPECT_EQ(t.status, 0) << t.err;
    return nlohmann::json::parse(t.out);
  };
  TexRecipe anim = still_texture(kRGBA8888, test_picture(8, 8));
  // The frames are written only when this flag is set, so it has to go with the list below. The
  // names of the frame container and its version, TEXS0003, come from the default frames_version
  // of 3.
  anim.flags = kIsGif;
  anim.frames = {TexFrame{0, 0.1f, 0, 0, 4, 0, 0, 4}, TexFrame{0, 0.1f, 4, 4, 4, 0, 0, 4}};
  auto gif = tex("anim.tex", anim);
  EXPECT_EQ(gif["kind"], "texture");
  EXPECT_EQ(gif["texture"]["result"], "gif");
  EXPECT_EQ(gif["texture"]["frames"], 2);
  EXPECT_EQ(gif["texture"]["frame_container"], "TEXS0003");
  EXPECT_EQ(tex("video.tex", video_texture(minimal_mp4(), 8, 8))["texture"]["result"], "mp4");
  // The string begins with the three bytes that open a JPEG file. The letter after the last escape
  // is no hexadecimal digit, so the escape ends there.
  auto jpg = tex("photo.tex", embedded_texture(2, "\xFF\xD8\xFFjpeg", 8, 8))["texture"];
  EXPECT_EQ(jpg["result"], "embedded");
  EXPECT_EQ(jpg["extension"], "jpg");
  EXPECT_EQ(jpg["embedded_format"], 2);
  // Thirty bytes are too few for the whole texture. info must still print valid JSON that marks it
  // unreadable and gives the reason.
  testutil::write_file(tmp_ / "cut.tex", build_tex(anim).substr(0, 30));
  auto cut = testutil::run_tool({"info", "--json", (tmp_ / "cut.tex").string()});
  auto cj = nlohmann::json::parse(cut.out)["texture"];
  EXPECT_EQ(cj["readable"], false);
  EXPECT_EQ(cj["result"], "none");
  EXPECT_NE(cj["reason"].get<std::string>().find("纹理无法读取"), std::string::npos);

  auto bad = testutil::run_tool({"info", "--json", (tmp_ / "proj/project.json").string()});
  EXPECT_EQ(bad.status, 1);
  auto bj = nlohmann::json::parse(bad.out);
  EXPECT_NE(bj["error"].get<std::string>().find("不是 PKG 包"), std::string::npos) << bad.out;
  // The error line names the input, in whatever language the console can show.
  EXPECT_NE(bad.err.find("project.json"), std::string::npos) << bad.err;
  // --json belongs to info alone.
  EXPECT_EQ(testutil::run_tool({"extract", "--json", "-o", out(), pkg()}).status, 2);
}

TEST_F(Cli, PackMakesAPackageThatExtractsToTheSameFiles) {
  auto r = testutil::run_tool({"extract", "-o", out(), pkg()});
  ASSERT_EQ(r.status, 0);
  auto p = testutil::run_tool({"pack", "-o", (tmp_ / "re.pkg").string(), out()});
  ASSERT_EQ(p.status, 0) << p.err;
  // The package is read back with the library, not the tool, so the table can be checked directly.
  // pack sorts the paths, which moves scene.json from first place to third, behind the two under
  // materials/.
  auto f = InputFile(tmp_ / "re.pkg");
  Package pkg = read_package(f);
  ASSERT_EQ(pkg.entries.size(), 3u);
  EXPECT_EQ(pkg.entries[2].path, "scene.json");
  EXPECT_EQ(f.read_string(pkg.entries[2].offset, pkg.entries[2].length), "{\"a\":1}");
}

// Copies the UTF-8 bytes unchanged from char8_t to plain char, the type in which arguments are
// passed to run_tool.
std::string text(const std::u8string& s) { return std::string(s.begin(), s.end()); }

// Input and output folders with Chinese names and blanks (wide paths on Windows), the output
// folder written with the system's separator or with '/'.
// Names and extensions compare without regard to ASCII case only: bytes of UTF-8 text stay as
// they are.
TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("Project.JSON"), "project.json");
  // '@', '[', '`' and '{' are the direct neighbours of A-Z and a-z in ASCII, so a range check that
  // is off by one would change one of them.
  EXPECT_EQ(ascii_lower("ÄÖ 壁纸 Ё@[`{"), "ÄÖ 壁纸 Ё@[`{");
  EXPECT_TRUE(iequals_ascii(".TeX", ".tex"));
  EXPECT_FALSE(iequals_ascii(".tex", ".tex "));
  EXPECT_FALSE(iequals_ascii("@", "`"));  // they differ by the same bit as a letter's case
  EXPECT_TRUE(ends_with_tex("materials/A.TEX"));
  EXPECT_FALSE(ends_with_tex("materials/a.te"));
  EXPECT_FALSE(ends_with_tex("a.tex.png"));
}

TEST(Paths, ChineseNamesAndEitherSeparator) {
  testutil::TempDir tmp;
  const fs::path proj = tmp.path() / u8path("项目 一");
  const fs::path pkg = proj / u8path("场景.pkg");
  testutil::write_file(pkg, build_pkg({{"scene.json", "{}"}, {"materials/图.json", "[]"}}));
  testutil::write_file(proj / "project.json", "{\"preview\": \"预览.gif\"}");
  testutil::write_file(proj / u8path("预览.gif"), "GIF89a");
  // generic asks for '/' between folders, otherwise the system's own separator is used. The two
  // differ on Windows and are the same elsewhere.
  struct Case {
    std::string folder;
    bool generic;
    bool trailing_separator = false;
  };
  for (const auto& c : std::vector<Case>{{"输出 目录", false},
                                         {"输出/子 目录", true},
                                         {"末尾 分隔符", false, true},
                                         {"末尾/斜杠", true, true}}) {
    SCOPED_TRACE(c.folder);
    const fs::path out = tmp.path() / u8path(c.folder);
    std::string out_arg = c.generic ? text(out.generic_u8string()) : u8string(out);
    if (c.trailing_separator)
      out_arg += c.generic ? '/' : static_cast<char>(fs::path::preferred_separator);
    auto r = testutil::run_tool({"extract", "-c", "-o", out_arg, u8string(pkg)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file(out / u8path("materials/图.json")), "[]");
    EXPECT_EQ(testutil::read_file(out / u8path("预览.gif")), "GIF89a");
    // The package line is matched only up to its opening bracket, leaving out what follows the
    // path. One element is wrapped in std::string because a loop over a braced list needs all its
    // elements to have the same type.
    for (const std::string& line :
         {"### Extracting package（正在解包）: " + u8string(pkg) + " (",
          std::string("* Extracting: materials/图.json\n"),
          "* Writing: 预览.gif（复制自 " + u8string(proj / u8path("预览.gif")) + "）"})
      EXPECT_NE(r.out.find(testutil::shown(line)), std::string::npos) << line << "\n" << r.out;
  }
  auto info = testutil::run_tool({"info", u8string(pkg)});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(testutil::shown("materials/图.json  2 字节")), std::string::npos)
      << info.out;
  auto folder = testutil::run_tool(
      {"extract", "-o", u8string(tmp.path() / u8path("整个 文件夹")), u8string(proj)});
  ASSERT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(testutil::read_file(tmp.path() / u8path("整个 文件夹/scene.json")), "{}");
}

TEST(SingleTexture, ConvertsIntoTheOutputFolder) {
  testutil::TempDir tmp;
  // A width of 5 and a height of 3 differ, so an image with its sides exchanged would fail the
  // width check.
  testutil::write_file(tmp / "noise.tex", build_tex(still_texture(kR8, test_picture(5, 3))));
  auto r =
      testutil::run_tool({"extract", "-o", (tmp / "out").string(), (tmp / "noise.tex").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::read_png_rgba(tmp / "out/noise.png").width, 5);
}

}  // namespace

namespace {

TEST(DuplicateEntries, TheFirstIsKeptElseTheLastWinsWhenOverwriting) {
  for (bool overwrite : {false, true}) {
    testutil::TempDir tmp;
    testutil::write_file(
        tmp / "a.pkg",
        build_pkg({{"m/a.json", "first"}, {"m/b.json", "b"}, {"m/a.json", "second"}}));
    std::vector<std::string> args = {"extract", "-o", (tmp / "out").string(),
                                     (tmp / "a.pkg").string()};
    // The option goes in behind "extract", which has to stay the first argument.
    if (overwrite) args.insert(args.begin() + 1, "--overwrite");
    auto r = testutil::run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file(tmp / "out/m/a.json"), overwrite ? "second" : "first");
    // The repeated name must be reported in both modes, whichever of the two contents is kept.
    EXPECT_NE(r.out.find("listed twice"), std::string::npos);
  }
}

TEST(DuplicateEntries, NamesDifferingInLetterCaseAreOneFileWhereTheSystemIgnoresCase) {
  for (bool overwrite : {false, true}) {
    testutil::TempDir tmp;
    testutil::write_file(tmp / "a.pkg",
                         build_pkg({{"m/Tex.json", "first"}, {"M/tex.JSON", "second"}}));
    std::vector<std::string> args = {"extract", "-o", (tmp / "out").string(),
                                     (tmp / "a.pkg").string()};
    if (overwrite) args.insert(args.begin() + 1, "--overwrite");
    auto r = testutil::run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
#ifdef _WIN32
    // One file, written once: the first entry, or the last when overwriting.
    EXPECT_EQ(testutil::files_under(tmp / "out").size(), 1u);
    EXPECT_EQ(testutil::read_file(tmp / "out/m/Tex.json"), overwrite ? "second" : "first");
    EXPECT_NE(r.out.find("listed twice"), std::string::npos) << r.out;
#else
    // Here the two spellings are two paths, so nothing collides and --overwrite makes no
    // difference to the contents.
    EXPECT_EQ(testutil::read_file(tmp / "out/m/Tex.json"), "first");
    EXPECT_EQ(testutil::read_file(tmp / "out/M/tex.JSON"), "second");
#endif
  }
}

}  // namespace
