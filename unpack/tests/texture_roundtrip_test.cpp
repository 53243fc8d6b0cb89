// Textures built from known pixels, packed, extracted with -t and decoded again.
#include <gtest/gtest.h>

#include <sstream>

#include "src/extract.h"
#include "src/png_codec.h"
#include "src/writer.h"
#include "tests/test_util.h"

using namespace unpack;
using testutil::rgba;

namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}
// Writes each value as two bytes, low byte first: 0x3C00 becomes 00 3C. The 565 cases use it too,
// as their pixels are also 16-bit words.
std::string halves(std::initializer_list<int> v) {
  std::string s;
  for (int h : v) {
    s.push_back(static_cast<char>(h & 255));
    s.push_back(static_cast<char>(h >> 8));
  }
  return s;
}
// Four bytes per value, low byte first. The shift works on an unsigned value, so a set top bit, as
// in the 3u << 30 alpha, causes no sign trouble.
std::string u32s(std::initializer_list<uint32_t> v) {
  std::string s;
  for (uint32_t x : v)
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(x >> (8 * k)));
  return s;
}

// Wraps ready-made pixel data in a recipe with one image of one mip, so the test controls the
// stored bytes. The texture size is what the data covers and the image size is the visible part;
// an image size of 0 means the same as the texture. The cropped DXT1 case passes 8x4 with a 6x3
// picture.
TexRecipe raw_tex(int32_t format, int w, int h, std::string data, int image_w = 0,
                  int image_h = 0) {
  TexRecipe t;
  t.format = format;
  t.texture_width = w;
  t.texture_height = h;
  t.image_width = image_w ? image_w : w;
  t.image_height = image_h ? image_h : h;
  t.images = {{MipRecipe{w, h, std::move(data), false}}};
  return t;
}

// DXT1 colour block, 4-colour mode: c0 = 0xFFE0 (yellow) > c1 = 0x000A (dark blue).
const std::string kColourA = bytes({0xE0, 0xFF, 0x0A, 0x00, 0xE4, 0x1B, 0x00, 0x55});
// Its palette by the block rules: c1 blue 10 -> 10<<3|10>>2 = 82; thirds truncate.
const std::vector<uint8_t> P0 = {255, 255, 0, 255}, P1 = {0, 0, 82, 255},
                           P2 = {170, 170, 27, 255},  // (2*255+0)/3, (2*0+82)/3
    P3 = {85, 85, 54, 255};                           // (255+0)/3, (0+2*82)/3 = 54 (not 55)
// Rows: 0xE4 -> 0,1,2,3; 0x1B -> 3,2,1,0; 0x00 -> all 0; 0x55 -> all 1.
const std::vector<std::vector<uint8_t>> kBlockA = {P0, P1, P2, P3, P3, P2, P1, P0,
                                                   P0, P0, P0, P0, P1, P1, P1, P1};

// DXT1 block with c0 = 0x001F (blue) <= c1 = 0xF800 (red): 3 colours and transparent.
const std::string kColourB = bytes({0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4});
// Palette for kColourB. Index 3 is transparent black in this mode, and the index byte 0xE4 reads
// 0, 1, 2, 3 from its low bits up, so every row is Q0 Q1 Q2 Q3.
const std::vector<uint8_t> Q0 = {0, 0, 255, 255}, Q1 = {255, 0, 0, 255},
                           Q2 = {127, 0, 127, 255},  // (0+255)/2 truncated
    Q3 = {0, 0, 0, 0};

// Joins the per-pixel vectors into the flat r, g, b, a byte list that rgba() takes; rgba() throws
// if the total is not width * height * 4.
std::vector<uint8_t> flatten(const std::vector<std::vector<uint8_t>>& px) {
  std::vector<uint8_t> out;
  for (const auto& p : px) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 3-bit DXT5 alpha indices, pixel 0 in the lowest bits.
std::string alpha_indices(const std::vector<int>& idx) {
  // Sixteen indices of 3 bits fill 48 bits, hence the six bytes written below. Indices may
  // straddle bytes: 0, 1, 2 give 1 << 3 | 2 << 6 = 0x88 as the first byte, and the top bit of the
  // third index falls into the second byte.
  uint64_t bits = 0;
  for (size_t i = 0; i < idx.size(); ++i) bits |= static_cast<uint64_t>(idx[i]) << (3 * i);
  std::string s;
  for (int k = 0; k < 6; ++k) s.push_back(static_cast<char>(bits >> (8 * k)));
  return s;
}

// Takes the pixels by value, so the shared kBlockA keeps its own alpha of 255 while the copy gets
// the alpha of the case. There must be at least as many alphas as pixels.
std::vector<uint8_t> with_alpha(std::vector<std::vector<uint8_t>> px,
                                const std::vector<int>& alpha) {
  for (size_t i = 0; i < px.size(); ++i) px[i][3] = static_cast<uint8_t>(alpha[i]);
  return flatten(px);
}

// One texture and the picture it must decode to. The name becomes the file name in the package and
// of the PNG, so it has to be unique among the cases.
struct PixelCase {
  std::string name;
  TexRecipe tex;
  Image expected;  // RGBA of the written PNG
};

// Builds the table for the pixel test. The first cases pair hand-made bytes with pixels worked out
// by the format rules, which catches an error that a writer and reader might share. The later ones
// go through still_texture, and their expected image is reduced to what the format can hold.
std::vector<PixelCase> pixel_cases() {
  std::vector<PixelCase> cases;
  std::vector<int> idx8;
  // Runs through 0 to 7 twice, so each of the eight entries of a DXT5 alpha table is looked up.
  for (int i = 0; i < 16; ++i) idx8.push_back(i % 8);

  cases.push_back(
      {"dxt1_four_colour", raw_tex(kDXT1, 4, 4, kColourA), rgba(4, 4, flatten(kBlockA))});
  cases.push_back(
      {"dxt1_three_colour", raw_tex(kDXT1, 4, 4, kColourB),
       rgba(4, 4, flatten({Q0, Q1, Q2, Q3, Q0, Q1, Q2, Q3, Q0, Q1, Q2, Q3, Q0, Q1, Q2, Q3}))});
  {
    // Two blocks side by side, picture 6x3: crop keeps the top-left.
    std::vector<std::vector<uint8_t>> px;
    std::vector<std::vector<uint8_t>> b = {Q0, Q1, Q2, Q3};
    // The stored data is 8x4, the picture 6x3: each row takes four pixels of the first block and
    // two of the second, and the fourth row is dropped.
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) px.push_back(kBlockA[y * 4 + x]);
      px.push_back(b[0]);
      px.push_back(b[1]);
    }
    cases.push_back(
        {"dxt1_cropped", raw_tex(kDXT1, 8, 4, kColourA + kColourB, 6, 3), rgba(6, 3, flatten(px))});
  }
  {
    // DXT3: byte k holds pixel 2k (low nibble) and 2k+1; alpha v -> v*17.
    std::string alpha = bytes({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
    std::vector<int> a;
    for (int i = 0; i < 16; ++i) a.push_back(i * 17);
    cases.push_back(
        {"dxt3", raw_tex(kDXT3, 4, 4, alpha + kColourA), rgba(4, 4, with_alpha(kBlockA, a))});
  }
  {
    // DXT5, a0 = 200 > a1 = 100: six interpolated sevenths, truncated.
    std::vector<int> table = {200, 100, 185, 171, 157, 142, 128, 114};
    std::vector<int> a;
    for (int i : idx8) a.push_back(table[i]);
    cases.push_back({"dxt5_eight_alpha",
                     raw_tex(kDXT5, 4, 4, bytes({200, 100}) + alpha_indices(idx8) + kColourA),
                     rgba(4, 4, with_alpha(kBlockA, a))});
  }
  {
    // DXT5, a0 = 50 <= a1 = 250: four fifths, then 0 and 255. The colour block is
    // always 4-colour in DXT5, even with c0 <= c1.
    std::vector<int> table = {50, 250, 90, 130, 170, 210, 0, 255};
    std::vector<int> a;
    for (int i : idx8) a.push_back(table[i]);
    // The same colour bytes as kColourB, now read with thirds: R2 is two parts blue and one part
    // red, so red is 255/3 = 85 and blue is 510/3 = 170. No entry is transparent.
    std::vector<uint8_t> R0 = {0, 0, 255, 255}, R1 = {255, 0, 0, 255}, R2 = {85, 0, 170, 255},
                         R3 = {170, 0, 85, 255};
    std::vector<std::vector<uint8_t>> px;
    for (int i = 0; i < 16; ++i)
      px.push_back(std::vector<std::vector<uint8_t>>{R0, R1, R2, R3}[i % 4]);
    cases.push_back({"dxt5_six_alpha",
                     raw_tex(kDXT5, 4, 4, bytes({50, 250}) + alpha_indices(idx8) + kColourB),
                     rgba(4, 4, with_alpha(px, a))});
  }
  {
    // BC7: two blocks of the reference side by side, picture 6x3: crop keeps the top-left.
    const auto ref = testutil::bc7_reference();
    // In the order of make_blocks in tools/bc7_reference.cpp, mode 0 fills blocks 0 to 31, mode 1
    // fills 32 to 159 and mode 2 starts at 160, so these two blocks have modes 0 and 2. at()
    // throws if the fixture is too short.
    const auto& a = ref.at(1);
    const auto& b = ref.at(200);
    std::vector<uint8_t> px;
    for (int y = 0; y < 3; ++y) {
      // A block row is 16 bytes, four RGBA pixels. The whole row is taken from the left block and
      // 8 bytes, two pixels, from the right one.
      px.insert(px.end(), a.pixels.begin() + 16 * y, a.pixels.begin() + 16 * y + 16);
      px.insert(px.end(), b.pixels.begin() + 16 * y, b.pixels.begin() + 16 * y + 8);
    }
    cases.push_back({"bc7_cropped", raw_tex(kBC7, 8, 4, a.block + b.block, 6, 3), rgba(6, 3, px)});
  }
  // R8 is grey; RG88 is grey from the second byte and alpha from the first.
  cases.push_back(
      {"r8", raw_tex(kR8, 4, 1, bytes({0, 128, 255, 7})),
       rgba(4, 1, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 7, 7, 7, 255})});
  cases.push_back({"rg88", raw_tex(kRG88, 2, 1, bytes({10, 200, 255, 0})),
                   rgba(2, 1, {200, 200, 200, 10, 0, 0, 0, 255})});
  cases.push_back({"rgb888", raw_tex(kRGB888, 2, 1, bytes({1, 2, 3, 250, 251, 252})),
                   rgba(2, 1, {1, 2, 3, 255, 250, 251, 252, 255})});
  // 565: 5 and 6 bit channels widened by repeating their top bits.
  cases.push_back(
      {"rgb565", raw_tex(kRGB565, 4, 1, halves({0xF800, 0x07E0, 0x001F, 0x8410})),
       rgba(4, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 132, 130, 132, 255})});
  // Half floats: 1.0 -> 255, 0.5 -> 128, negatives 0, above 1 clamped.
  cases.push_back(
      {"r16f", raw_tex(kR16f, 4, 1, halves({0x3C00, 0x3800, 0xBC00, 0x4000})),
       rgba(4, 1, {255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 255, 255, 255, 255, 255})});
  cases.push_back({"rg1616f", raw_tex(kRG1616f, 1, 1, halves({0x3800, 0x3C00})),
                   rgba(1, 1, {255, 255, 255, 128})});
  cases.push_back({"rgba16161616f",
                   raw_tex(kRGBA16161616f, 1, 1, halves({0x3C00, 0x3800, 0x0000, 0x3C00})),
                   rgba(1, 1, {255, 128, 0, 255})});
  cases.push_back({"rgb161616f", raw_tex(kRGB161616f, 1, 1, halves({0x3800, 0x3C00, 0x0000})),
                   rgba(1, 1, {128, 255, 0, 255})});
  // 10-bit red in the low bits: 1023 -> 255, 512 -> 128, 256 -> 64; 2-bit alpha x85.
  cases.push_back(
      {"rgba1010102",
       raw_tex(kRGBA1010102, 2, 1,
               u32s({1023u | 512u << 10 | 3u << 30, 1023u << 10 | 256u << 20 | 1u << 30})),
       rgba(2, 1, {255, 128, 0, 255, 0, 255, 64, 85})});

  // RGBA picture padded to 16x8: cropped back to 10x6, through each container.
  Image pic = test_picture(10, 6, 3);
  // The last argument, which the LZ4 case further down also sets, is off for container version 1
  // and on from version 2.
  for (int version : {1, 2, 3, 4}) {
    TexRecipe t = still_texture(kRGBA8888, pic, 16, 8, version >= 2);
    t.container_version = version;
    cases.push_back({"rgba_texb" + std::to_string(version), t, pic});
  }
  // Writer and reader agree for formats that keep 8 bits per channel.
  Image grey = test_picture(9, 7, 1);
  for (auto& p : grey.pixels) (void)p;
  // R8 stores a single channel, so the expected picture repeats red in green and blue and is
  // opaque. The lambda is called on the spot to build it from a copy of grey.
  cases.push_back({"writer_r8", still_texture(kR8, grey, 0, 0, true), [&] {
                     Image e = grey;
                     for (size_t i = 0; i < e.pixels.size(); i += 4) {
                       e.pixels[i + 1] = e.pixels[i + 2] = e.pixels[i];
                       e.pixels[i + 3] = 255;
                     }
                     return e;
                   }()});
  // Two channels are stored, so alpha survives here and only green and blue are replaced by red.
  cases.push_back({"writer_rg88", still_texture(kRG88, grey), [&] {
                     Image e = grey;
                     for (size_t i = 0; i < e.pixels.size(); i += 4)
                       e.pixels[i + 1] = e.pixels[i + 2] = e.pixels[i];
                     return e;
                   }()});
  cases.push_back({"writer_rgba16161616f", still_texture(kRGBA16161616f, grey), grey});
  // Two alpha bits leave the levels 0, 85, 170 and 255. Adding 42 before the division rounds to
  // the nearest: 100 gives 142 / 85 = 1, so 85, and 128 gives 170 / 85 = 2, so 170.
  cases.push_back({"writer_rgba1010102", still_texture(kRGBA1010102, grey), [&] {
                     Image e = grey;
                     for (size_t i = 3; i < e.pixels.size(); i += 4)
                       e.pixels[i] = static_cast<uint8_t>((e.pixels[i] + 42) / 85 * 85);
                     return e;
                   }()});
  return cases;
}

// Gives each test its own temporary folder, holding both the package and the output. GoogleTest
// creates a new fixture object per test, so no output of one test can be found by another.
class TextureRoundTrip : public ::testing::Test {
 protected:
  // Packs the textures, extracts with -t and returns the output folder.
  fs::path extract(const std::vector<PkgItem>& items, ExtractSummary* sum = nullptr) {
    write_file(dir_ / "scene.pkg", build_pkg(items));
    std::ostringstream out, err;
    ExtractOptions opts;
    opts.convert_tex = true;
    // The return code must be 0 even in the tests where some textures fail to convert; those
    // failures are read from the summary and the log.
    int rc = run_extract(dir_ / "scene.pkg", dir_ / "out", opts, out, err, sum);
    EXPECT_EQ(rc, 0) << err.str();
    log_ = out.str();
    return dir_ / "out";
  }
  // Must stay declared before dir_, whose initializer reads the path from it; members are
  // initialized in declaration order.
  testutil::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::string log_;
};

// Puts all cases into one package and extracts it once. The counters are checked first, then each
// PNG is compared with its case by name.
TEST_F(TextureRoundTrip, PixelFormatsDecodeToTheKnownPixels) {
  auto cases = pixel_cases();
  std::vector<PkgItem> items;
  for (const auto& c : cases) items.push_back({"materials/" + c.name + ".tex", build_tex(c.tex)});
  ExtractSummary sum;
  fs::path out = extract(items, &sum);
  EXPECT_EQ(sum.textures_converted, cases.size());
  EXPECT_EQ(sum.textures_failed, 0u) << (sum.failures.empty() ? "" : sum.failures[0]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path png = out / "materials" / (c.name + ".png");
    ASSERT_TRUE(fs::exists(png));
    EXPECT_TRUE(fs::exists(out / "materials" / (c.name + ".tex")));  // the .tex stays
    Image got = testutil::read_png_rgba(png);
    ASSERT_EQ(got.width, c.expected.width);
    ASSERT_EQ(got.height, c.expected.height);
    Image want = to_rgba(c.expected);
    // The size checks above come first because this loop indexes both images by the expected
    // length. Exact equality is wanted: the truncated values in the tables would not show up under
    // a tolerance.
    for (size_t i = 0; i < want.pixels.size(); ++i)
      ASSERT_EQ(int(got.pixels[i]), int(want.pixels[i]))
          << "pixel " << i / 4 << " channel " << i % 4;
  }
}

TEST_F(TextureRoundTrip, EmbeddedFilesAndVideosAreWrittenByteForByte) {
  std::string png = encode_png(test_picture(20, 10));
  // Only a JPEG start, 50 filler bytes and an end marker, with no picture to decode. It can come
  // out equal only if the bytes are copied and not encoded again.
  std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1}) +
                     std::string(50, 'x') + bytes({0xFF, 0xD9});
  std::string mp4 = minimal_mp4();
  TexRecipe png_v4 = embedded_texture(13, png, 20, 10);
  png_v4.container_version = 4;
  // Compresses the stored mip, so the PNG has to be unpacked from LZ4 before it matches the
  // original bytes.
  png_v4.images[0][0].lz4 = true;
  struct Case {
    std::string name;
    TexRecipe tex;
    std::string ext;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"embedded_png", embedded_texture(13, png, 20, 10), "png", png},
      {"embedded_png_v4_lz4", png_v4, "png", png},
      {"embedded_jpeg", embedded_texture(2, jpeg, 8, 8), "jpg", jpeg},
      {"video_v4", video_texture(mp4, 64, 36, 4), "mp4", mp4},
      {"video_v3", video_texture(mp4, 64, 36, 3), "mp4", mp4},
  };
  std::vector<PkgItem> items;
  for (const auto& c : cases) items.push_back({"materials/" + c.name + ".tex", build_tex(c.tex)});
  fs::path out = extract(items);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testutil::read_file(out / "materials" / (c.name + "." + c.ext)), c.bytes);
  }
}

// Four textures fail for different reasons beside one that converts. Each failed one must keep its
// .tex, leave no PNG behind, and not stop the others.
TEST_F(TextureRoundTrip, UnconvertibleTexturesKeepTheirTexAndTheRunSucceeds) {
  TexRecipe unknown = raw_tex(5, 4, 4, std::string(16, '\0'));
  TexRecipe bad_lz4 = still_texture(kRGBA8888, test_picture(8, 8), 0, 0, true);
  std::string bad = build_tex(bad_lz4);
  // Offset 79 depends on the layout build_tex gives this recipe; adding or resizing a field before
  // it would damage some other byte.
  bad[79] = static_cast<char>(bad[79] + 1);  // LZ4 stream shorter than its stated size
  // An 8x8 RGBA picture needs 256 bytes and this one has 10.
  TexRecipe short_data = raw_tex(kRGBA8888, 8, 8, std::string(10, '\0'));
  ExtractSummary sum;
  fs::path out = extract({{"materials/a.tex", build_tex(unknown)},
                          {"materials/b.tex", bad},
                          {"materials/c.tex", build_tex(short_data)},
                          {"materials/d.tex", "TEXV0005\0garbage"},
                          {"materials/ok.tex", build_tex(raw_tex(kR8, 1, 1, "x"))}},
                         &sum);
  EXPECT_EQ(sum.textures_converted, 1u);
  EXPECT_EQ(sum.textures_failed, 4u);
  for (const char* n : {"a", "b", "c", "d"}) {
    EXPECT_TRUE(fs::exists(out / "materials" / (std::string(n) + ".tex")));
    EXPECT_FALSE(fs::exists(out / "materials" / (std::string(n) + ".png")));
  }
  EXPECT_NE(log_.find("未知的像素格式 5"), std::string::npos);
  // Cuts out the last line. The search starts at size - 2 to pass over the final newline: in
  // "a\nb\n" it finds index 1 and leaves "b\n".
  std::string last = log_.substr(log_.rfind('\n', log_.size() - 2) + 1);
  EXPECT_NE(last.find("complete"), std::string::npos);
  EXPECT_NE(last.find("4 textures failed"), std::string::npos);
  EXPECT_NE(last.find("materials/a.tex: 未知的像素格式 5"), std::string::npos) << last;
}

// Converting x.tex would produce x.png, a name the package already uses. The package's own file
// must win, and the conversion is counted as failed instead of being dropped silently.
TEST_F(TextureRoundTrip, ConvertedImageNeverReplacesAFileOfThePackage) {
  std::string own_png = "the package's own png";
  ExtractSummary sum;
  ExtractOptions opts;
  fs::path out = extract(
      {{"materials/x.tex", build_tex(raw_tex(kR8, 1, 1, "x"))}, {"materials/x.png", own_png}},
      &sum);
  EXPECT_EQ(testutil::read_file(out / "materials/x.png"), own_png);
  EXPECT_EQ(sum.textures_failed, 1u);
}

}  // namespace
