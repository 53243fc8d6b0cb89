// Crafted inputs that claim far more than they hold: huge pictures, animations and
// shared entry data. Each is refused with its reason before memory is spent, and the
// rest of the run goes on.
#include <gtest/gtest.h>

#include <sstream>

#include "src/convert.h"
#include "src/extract.h"
#include "src/pixels.h"
#include "src/pkg_reader.h"
#include "src/tex.h"
#include "src/writer.h"
#include "tests/test_util.h"

using namespace unpack;

namespace {

std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TexRecipe raw_texture(int32_t format, int w, int h, std::string data, bool lz4 = false) {
  TexRecipe t;
  t.format = format;
  t.texture_width = t.image_width = w;
  t.texture_height = t.image_height = h;
  t.images = {{MipRecipe{w, h, std::move(data), lz4}}};
  return t;
}

// count frames of a canvas of w x h, all cut from one 4x4 page.
TexRecipe animation(int w, int h, int count) {
  TexRecipe t = raw_texture(kRGBA8888, 4, 4, std::string(64, '\x7f'));
  t.flags = kIsGif;
  t.gif_width = w;
  t.gif_height = h;
  for (int i = 0; i < count; ++i) t.frames.push_back(TexFrame{0, 0.1f, 0, 0, 4, 0, 0, 4});
  return t;
}

// An animation whose frames use three 8192x8192 pages: each page is allowed alone,
// together they are more than any picture.
TexRecipe animation_of_huge_pages() {
  TexRecipe t = animation(64, 64, 3);
  std::string page(size_t(8192) * 8192, '\0');
  t.format = kR8;
  t.images.clear();
  for (int i = 0; i < 3; ++i) {
    t.images.push_back({MipRecipe{8192, 8192, page, true}});
    t.frames[i].image = i;
  }
  return t;
}

struct HugeTexture {
  std::string name;
  TexRecipe tex;
  std::string reason;
};

std::vector<HugeTexture> huge_textures() {
  // 288 MB of DXT1 blocks in about 1.1 MB of LZ4: a decoder given this wrote out of bounds.
  TexRecipe dxt1 =
      raw_texture(kDXT1, 24000, 24000, std::string(size_t(24000) * 24000 / 2, '\0'), true);
  dxt1.texture_width = dxt1.image_width = 16;  // the header's picture size may be anything
  return {
      {"dxt1_24000", std::move(dxt1), "图像尺寸 24000x24000 过大"},
      {"r8_wider_than_any_texture",
       raw_texture(kR8, kMaxSide + 1, 1, std::string(kMaxSide + 1, 'x')), "图像尺寸 16385x1 过大"},
      {"animation_of_9_huge_frames", animation(8192, 8192, 9), "动画过大"},
      {"animation_of_3_huge_pages", animation_of_huge_pages(), "动画图集过大"},
  };
}

TEST(HugeTexture, IsAFailedTextureWithItsReasonAndTheRunGoesOn) {
  testutil::TempDir tmp;
  std::vector<PkgItem> items;
  auto cases = huge_textures();
  for (const auto& c : cases) items.push_back({"materials/" + c.name + ".tex", build_tex(c.tex)});
  items.push_back({"materials/good.tex", build_tex(still_texture(kRGBA8888, test_picture(8, 8)))});
  items.push_back({"scene.json", "{}"});
  testutil::write_file(tmp / "scene.pkg", build_pkg(items));
  auto r = testutil::run_tool(
      {"extract", "-t", "-o", (tmp / "out").string(), (tmp / "scene.pkg").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(r.out.find(testutil::shown("materials/" + c.name + ".tex: " + c.reason)),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(tmp / "out/materials" / (c.name + ".tex")));
    EXPECT_FALSE(fs::exists(tmp / "out/materials" / (c.name + ".png")));
    EXPECT_FALSE(fs::exists(tmp / "out/materials" / (c.name + ".gif")));
  }
  EXPECT_TRUE(fs::exists(tmp / "out/materials/good.png"));
  EXPECT_TRUE(fs::exists(tmp / "out/scene.json"));
  EXPECT_NE(r.out.find("1 textures converted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 textures failed"), std::string::npos) << r.out;
}

TEST(HugeTexture, LimitsLeaveRealSizesAlone) {
  EXPECT_EQ(size_problem(8192, 8192), std::nullopt);
  EXPECT_EQ(size_problem(kMaxSide, kMaxPixels / kMaxSide), std::nullopt);
  EXPECT_NE(size_problem(kMaxSide, kMaxPixels / kMaxSide + 1), std::nullopt);
  EXPECT_NE(size_problem(1, kMaxSide + 1), std::nullopt);
  // A large real-looking animation still converts.
  std::string tex = build_tex(animation(1024, 1024, 8));
  Conversion c = convert_texture(as_span(tex), parse_tex(as_span(tex)));
  EXPECT_EQ(c.extension, "gif");
  EXPECT_GT(c.bytes.size(), 1000u);
}

// The memory a conversion is granted follows its mipmaps and frames, whatever the
// header's picture size says.
TEST(ConversionMemory, CountsWhatIsReallyDecoded) {
  struct Case {
    std::string name;
    TexRecipe tex;
    uint64_t at_least;
  };
  TexRecipe lying = raw_texture(kDXT5, 4096, 2048, std::string(size_t(4096) * 2048, '\0'), true);
  lying.texture_width = lying.image_width = lying.texture_height = lying.image_height = 1;
  TexRecipe rgba =
      raw_texture(kRGBA8888, 1024, 512, std::string(size_t(1024) * 512 * 4, '\0'), true);
  std::vector<Case> cases = {
      {"dxt5_header_says_1x1", lying, uint64_t(4096) * 2048 * 4},
      {"rgba_lz4_read_and_expanded", rgba, uint64_t(1024) * 512 * 4},
      {"animation_canvas_and_frames", animation(2048, 2048, 3), uint64_t(2048) * 2048 * 4 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = build_tex(c.tex);
    EXPECT_GE(conversion_memory(parse_tex(as_span(bytes))), c.at_least);
    // Read from a file, only the header is read and the same figure results.
    auto file = InputFile::from_memory("pad" + bytes);
    EXPECT_EQ(conversion_memory(parse_tex(file, 3, bytes.size())),
              conversion_memory(parse_tex(as_span(bytes))));
  }
}

struct CraftedPackage {
  std::string name;
  std::string bytes;
  std::string message;  // empty: the package is sound
};

std::vector<CraftedPackage> crafted_packages() {
  std::string mb(1 << 20, 'x');
  std::vector<PkgSlot> same_mb;
  for (int i = 0; i < 2000; ++i)
    same_mb.push_back({"sounds/s" + std::to_string(i) + ".ogg", 0, 1 << 20});
  std::string data = "0123456789abcdef";
  return {
      {"2000_entries_over_one_mb", build_pkg_table(same_mb, mb), "超过包大小"},
      {"partly_overlapping", build_pkg_table({{"a.json", 0, 10}, {"b.json", 5, 10}}, data),
       "数据重叠"},
      {"one_inside_another", build_pkg_table({{"a.json", 0, 16}, {"b.json", 4, 2}}, data),
       "数据重叠"},
      {"same_bytes_under_two_names",
       build_pkg_table({{"a.json", 0, 8}, {"b.json", 0, 8}, {"c.json", 8, 8}}, data), ""},
      {"empty_entries_anywhere", build_pkg_table({{"a.json", 0, 16}, {"b.json", 3, 0}}, data), ""},
  };
}

TEST(CraftedPackage, OverlapOrSharedDataBeyondTheSizeIsRefused) {
  for (const auto& c : crafted_packages()) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    testutil::write_file(tmp / "scene.pkg", c.bytes);
    auto r =
        testutil::run_tool({"extract", "-o", (tmp / "out").string(), (tmp / "scene.pkg").string()});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(testutil::files_under(tmp / "out").empty());
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(testutil::shown(c.message)), std::string::npos) << r.err;
      EXPECT_TRUE(testutil::files_under(tmp / "out").empty());
    }
  }
}

}  // namespace
