// The base layer: whole-file reads, ASCII letter case, the UTF-8 decoder and the table of image
// and video extensions, each the one home of its rule. Real files in a temporary folder.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend/scanner.h"
#include "base/ascii.h"
#include "base/file_read.h"
#include "base/media_types.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "tests/support/support.h"

using namespace tarnwick;
using namespace tarnwick::testing;

TEST(WholeFileRead, TellsEachKindOfFileApart) {
  TempDir tmp;
  write_file(tmp / "empty", "");
  std::string big(200000, 'x');
  big[7] = '\0';
  big[150000] = '\xff';
  write_file(tmp / "big", big);
  write_file(tmp / "ten", "0123456789");
  make_dirs(tmp / "folder");
  struct Case {
    std::string name;
    std::uint64_t limit;
    std::errc error;  // std::errc{} for none
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", NO_SIZE_LIMIT, std::errc{}, ""},
      {"big", NO_SIZE_LIMIT, std::errc{}, big},  // read in several pieces, NUL bytes kept
      {"ten", 10, std::errc{}, "0123456789"},    // exactly at the limit
      {"ten", 9, std::errc::file_too_large, ""},
      {"big", 65536, std::errc::file_too_large, ""},
      {"missing", NO_SIZE_LIMIT, std::errc::no_such_file_or_directory, ""},
      {"folder", NO_SIZE_LIMIT, std::errc::is_a_directory, ""},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    const std::error_code ec = read_whole_file(tmp / c.name, out, c.limit);
    if (c.error == std::errc{}) {
      EXPECT_FALSE(ec) << c.name << ": " << ec.message();
      EXPECT_EQ(out, c.bytes) << c.name;
    } else {
      EXPECT_EQ(ec, c.error) << c.name << " limit " << c.limit << ": " << ec.message();
      EXPECT_TRUE(out.empty()) << c.name;
    }
  }
}

TEST(WholeFileRead, NonAsciiNames) {
  TempDir tmp;
  write_file(tmp / "壁纸 Обои.json", "{}");
  std::string out;
  EXPECT_FALSE(read_whole_file(tmp / "壁纸 Обои.json", out));
  EXPECT_EQ(out, "{}");
}

#ifndef _WIN32
// A pipe in place of a file is refused at once instead of waiting for a writer.
TEST(WholeFileRead, RefusesAPipe) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  std::string out;
  EXPECT_EQ(read_whole_file(tmp / "pipe", out), std::errc::invalid_argument);
}

// A project.json that is a pipe no one writes to is unreadable; the scan does not wait on it.
TEST(WholeFileRead, ProjectFileThatIsAPipeIsUnreadable) {
  TempDir tmp;
  make_dirs(tmp / "444");
  ASSERT_EQ(::mkfifo((tmp / "444/project.json").c_str(), 0600), 0);
  EXPECT_EQ(parse_project_json_cached(tmp / "444")->file_state, ProjectFileState::Unreadable);
}
#endif

// A project.json that is a folder is a project file that cannot be read, not a failed scan.
TEST(WholeFileRead, ProjectFileThatIsAFolderIsUnreadable) {
  TempDir tmp;
  make_dirs(tmp / "123/project.json");
  std::shared_ptr<const ProjectInfo> info;
  ASSERT_NO_THROW(info = parse_project_json_cached(tmp / "123"));
  EXPECT_EQ(info->file_state, ProjectFileState::Unreadable);
}

TEST(AsciiLower, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower(std::string("Scene.PKG _-09")), "scene.pkg _-09");
  // UTF-8 bytes, Latin-1 bytes and the Turkish dotted capital I stay as they are.
  EXPECT_EQ(ascii_lower(std::string("ÀÉ Ж \xC0\xDD İ")), "ÀÉ Ж \xC0\xDD İ");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('['), '[');
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_TRUE(starts_with_ci("Preview.JPG", "preview."));
  EXPECT_TRUE(ends_with_ci("Preview.JPG", ".jpg"));
  EXPECT_FALSE(ends_with_ci("jpg", ".jpg"));
  EXPECT_FALSE(starts_with_ci("PREVIEW", "preview."));
  EXPECT_TRUE(ends_with_ci("x", ""));
}

TEST(Utf8Decoder, DecodesAndRefuses) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> code_points;
  };
  const std::vector<Case> cases = {
      {"a", {U'a'}},
      {"图", {U'图'}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xEF\xBF\xBD", {0xFFFD}},                              // a real U+FFFD, three bytes
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},                          // overlong "/": one byte at a time
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xE5\x9B", {0xFFFD, 0xFFFD}},                          // cut short
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.bytes.size();) got.push_back(next_code_point(c.bytes, i));
    EXPECT_EQ(got, c.code_points) << ::testing::PrintToString(c.bytes);
    const bool valid =
        std::find(got.begin(), got.end(), 0xFFFD) == got.end() || c.bytes == "\xEF\xBF\xBD";
    EXPECT_EQ(is_valid_utf8(c.bytes), valid) << ::testing::PrintToString(c.bytes);
  }
}

// Each search keeps the extensions, and their order, that it had when it held its own list.
TEST(MediaTypes, EachSearchKeepsItsList) {
  auto texts = [](const auto& list) { return std::vector<std::string>(list.begin(), list.end()); };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(IMAGE_EXTENSIONS), (V{".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"}));
  EXPECT_EQ(texts(FOLDER_NAME_PREVIEW_EXTENSIONS), (V{".png", ".jpg", ".jpeg", ".webp", ".gif"}));
  EXPECT_EQ(texts(EXTRACTED_PREVIEW_EXTENSIONS),
            (V{".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tiff", ".webp"}));
  EXPECT_EQ(texts(VIDEO_EXTENSIONS), (V{".mp4", ".webm", ".mkv", ".avi", ".mov", ".wmv", ".flv"}));
}

// One rule for the extension of a name or of a path's last component.
TEST(Paths, ExtensionOfTheLastComponent) {
  struct Case {
    std::string path, stem, extension;
  };
  const std::vector<Case> cases = {
      {"a.png", "a", ".png"},
      {"a.b.PNG", "a.b", ".PNG"},
      {"a", "a", ""},
      {".gif", ".gif", ""},
      {"..x", "..x", ""},
      {"a.", "a", "."},
      {"..", "..", ""},
      {"", "", ""},
      {"x.d/a", "x.d/a", ""},
      {"x.d/.png", "x.d/.png", ""},
      {"x/y.预览.jpg", "x/y.预览", ".jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_extension(c.path), c.stem) << c.path;
    EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
  }
}

// The one table of types: each extension once, images and videos only, lower case asked.
TEST(MediaTypes, OneTypePerExtension) {
  std::set<std::string_view> seen;
  for (const MediaType& type : MEDIA_TYPES) {
    EXPECT_TRUE(seen.insert(type.extension).second) << type.extension;
    EXPECT_TRUE(type.mime.substr(0, 6) == "image/" || type.mime.substr(0, 6) == "video/")
        << type.extension;
    EXPECT_EQ(media_type_of(type.extension), type.mime);
  }
  for (std::string_view other : {".PNG", "png", ".txt", "", ".", ".png "})
    EXPECT_EQ(media_type_of(other), "") << other;
}

// The background library's answers, as its own case-blind list gave them.
TEST(MediaTypes, BackgroundImageTest) {
  struct Case {
    std::string text;
    bool extension;  // is_image_extension
    bool ending;     // ends_with_image_extension
  };
  const std::vector<Case> cases = {
      {".png", true, true},        {".PNG", true, true},    {".JpEg", true, true},
      {".bmp", true, true},        {".webp", true, true},   {".tiff", false, false},
      {".tif", false, false},      {".mp4", false, false},  {"png", false, false},
      {"", false, false},          {"a.GIF", false, true},  {"中.bmp", false, true},
      {"x.png.txt", false, false}, {".png ", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_image_extension(c.text), c.extension) << c.text;
    EXPECT_EQ(ends_with_image_extension(c.text), c.ending) << c.text;
  }
}
