// The PNG encoder: bands compressed on several threads join into one valid file that
// decodes to exactly the pixels given, whatever the number of threads.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "src/png_codec.h"
#include "src/writer.h"

using namespace unpack;

namespace {

// Joins four bytes from at, most significant first, so 00 00 01 2c reads as 300. The cast to
// uint8_t comes before the widening because char may be signed: a byte of 0x80 or more would
// otherwise spread ones over the higher bits. At least four bytes must follow at.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// Walks the chunks (checking every CRC) and inflates the joined IDAT data with zlib,
// which checks the stream's Adler-32. Returns the filtered rows.
std::string inflate_idat(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string z;
  size_t at = 8;
  bool ended = false;
  // Twelve bytes are the least a chunk can take: length, type and CRC of four each around empty
  // data. The loop stops when fewer remain, and the later comparison of at with the size then
  // reports stray bytes after the last chunk.
  while (at + 12 <= png.size()) {
    uint32_t len = be32(png, at);
    std::string type = png.substr(at + 4, 4);
    // The CRC covers the type and the data but not the length field, hence the start at at + 4 and
    // the count len + 4.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    EXPECT_EQ(crc, be32(png, at + 8 + len)) << type;
    if (type == "IDAT") z += png.substr(at + 8, len);
    // Overwritten by each chunk, so it ends up true only when IEND is the last one.
    ended = type == "IEND";
    at += 12 + len;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(at, png.size());
  // The zeroed fields make zlib use its own allocator and tell inflateInit that no input is there
  // yet.
  z_stream s{};
  inflateInit(&s);
  std::string out(1 << 16, '\0'), all;
  s.next_in = reinterpret_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  int rc;
  // Each round reuses the 64 KiB buffer and keeps only the part that was filled. A stream cut
  // short cannot loop for ever: once inflate can make no progress it returns Z_BUF_ERROR, which
  // ends the loop and fails the check for Z_STREAM_END.
  do {
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&s, Z_NO_FLUSH);
    all.append(out.data(), out.size() - s.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END) << "zlib stream broken or Adler-32 wrong";
  // Input left over here would mean that the IDAT data holds more than one complete zlib stream.
  EXPECT_EQ(s.avail_in, 0u);
  inflateEnd(&s);
  return all;
}

// A ramp of 3 per column plus noise of 0 to 15, wrapping at 256. With w 7 and 2 channels, byte 17
// belongs to pixel 8, so column 1, and gets 3 plus noise. Alpha is noisy too, so pictures of 2 or
// 4 channels are translucent.
Image noisy_picture(int w, int h, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
  for (size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<uint8_t>((i / channels % w) * 3 + (rng() & 15));
  return img;
}

// A noisy mask of black and white (grey 1 bit in the file), rows of an odd number of bits.
Image two_levels(int w, int h) {
  std::mt19937 rng(7);
  Image img{w, h, 1, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (auto& v : img.pixels) v = rng() & 1 ? 255 : 0;
  return img;
}

struct Picture {
  std::string name;
  Image img;
};

std::vector<Picture> pictures() {
  Image flat = test_picture(600, 500, 2);  // several bands of RGBA
  return {
      {"one_pixel_grey", noisy_picture(1, 1, 1, 1)},
      {"odd_grey_alpha", noisy_picture(7, 3, 2, 2)},
      {"rgb_many_bands", noisy_picture(900, 700, 3, 3)},
      {"rgba_flat_many_bands", flat},
      {"tall_and_narrow", noisy_picture(2, 5000, 4, 4)},
      {"widest_rows", noisy_picture(16384, 40, 4, 5)},
      {"black_and_white_many_bands", two_levels(4001, 3000)},
  };
}

// The decoded picture is taken to be RGBA, so the expected one is expanded first, whatever its
// channels. Sizes are asserted before the bytes to keep the index in range, and the first
// differing byte ends the comparison.
void expect_same(const Image& got, const Image& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  Image w = to_rgba(want);
  ASSERT_EQ(got.pixels.size(), w.pixels.size());
  for (size_t i = 0; i < w.pixels.size(); ++i)
    ASSERT_EQ(int(got.pixels[i]), int(w.pixels[i])) << "byte " << i;
}

TEST(PngEncoder, DecodesToThePixelsAndIsTheSameFileOnAnyThreadCount) {
  for (const auto& p : pictures()) {
    SCOPED_TRACE(p.name);
    set_png_helpers(0);
    std::string alone = encode_png(p.img);
    set_png_helpers(7);
    std::string shared = encode_png(p.img);
    EXPECT_EQ(alone, shared);
    std::string rows = inflate_idat(shared);
    // Depth and colour type sit at fixed places in IHDR: 8 bytes of signature, 8 of chunk length
    // and type, then 4 each for width and height, which makes 24 and 25.
    int depth = uint8_t(shared[24]), type = uint8_t(shared[25]);
    int channels = type == 0 || type == 3 ? 1 : type == 4 ? 2 : type == 2 ? 3 : 4;
    // Rows are padded to whole bytes and preceded by a filter byte. For 4001 pixels of one bit
    // that is 501 + 1 = 502 bytes a row.
    EXPECT_EQ(rows.size(), ((size_t(p.img.width) * channels * depth + 7) / 8 + 1) * p.img.height);
    expect_same(decode_png({reinterpret_cast<const uint8_t*>(shared.data()), shared.size()}),
                p.img);
  }
}

// Each colour must have exactly as many values as there are channels, and the list must not be
// empty. The step of 7 mixes the colours along a row and i / w shifts the pattern from row to row:
// with w 33 and four colours, pixel 1 takes colour 3 and pixel 33 takes colour 232 % 4 = 0.
Image filled(int w, int h, int channels, const std::vector<std::vector<uint8_t>>& colours) {
  Image img{w, h, channels, {}};
  for (int i = 0; i < w * h; ++i) {
    const auto& c = colours[(i * 7 + i / w) % colours.size()];
    img.pixels.insert(img.pixels.end(), c.begin(), c.end());
  }
  return img;
}

// Pixels are stored in the smallest form that keeps them exactly.
TEST(PngEncoder, StoresThePixelsInTheirSmallestExactForm) {
  std::vector<std::vector<uint8_t>> many;
  // All 300 differ although the first two values wrap at 256: colours 0 and 256 both begin 0, 0,
  // but their third values are 0 and 85.
  for (int i = 0; i < 300; ++i) many.push_back({uint8_t(i), uint8_t(i * 7), uint8_t(i / 3), 255});
  std::vector<std::vector<uint8_t>> many_translucent = many;
  // Index 5 lies within the first 256, so the palette case cut from this list has a translucent
  // colour as well.
  many_translucent[5][3] = 10;
  struct Case {
    std::string name;
    Image img;
    int colour_type, bit_depth;
  };
  // Grey fits two bits when every level is a multiple of 85 and four bits when it is a multiple of
  // 17, so a single 18 forces eight. Palettes take 1, 2, 4 or 8 bits for up to 2, 4, 16 or 256
  // colours; colour 257 forces full samples.
  std::vector<Case> cases = {
      {"opaque_rgba_many_colours", filled(64, 64, 4, many), 2, 8},
      {"translucent_rgba_many_colours", filled(64, 64, 4, many_translucent), 6, 8},
      {"grey_rgba_opaque", filled(64, 64, 4, {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}}), 0,
       8},
      {"grey_alpha_translucent_many", noisy_picture(64, 64, 2, 1), 4, 8},
      {"two_colours", filled(33, 9, 4, {{255, 0, 0, 255}, {0, 0, 0, 0}}), 3, 1},
      {"four_colours_rgb", filled(33, 9, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}), 3, 2},
      {"sixteen_colours", filled(17, 5, 4, std::vector(many.begin(), many.begin() + 16)), 3, 4},
      {"256_colours_some_translucent",
       filled(40, 40, 4, std::vector(many_translucent.begin(), many_translucent.begin() + 256)), 3,
       8},
      {"257_colours", filled(40, 40, 4, std::vector(many.begin(), many.begin() + 257)), 2, 8},
      {"grey_source", noisy_picture(9, 9, 1, 2), 0, 8},
      {"black_and_white_grey_source", filled(33, 9, 1, {{0}, {255}}), 0, 1},
      {"all_white_rgba", filled(512, 256, 4, {{255, 255, 255, 255}}), 0, 1},
      {"grey_levels_of_two_bits", filled(13, 7, 1, {{0}, {85}, {170}, {255}}), 0, 2},
      {"grey_levels_of_four_bits_rgb",
       filled(11, 6, 3, {{17, 17, 17}, {34, 34, 34}, {238, 238, 238}}), 0, 4},
      {"grey_grey_alpha_opaque_two_bits", filled(9, 9, 2, {{85, 255}, {0, 255}}), 0, 2},
      {"one_level_between_four_bit_levels", filled(13, 7, 1, {{0}, {17}, {18}}), 0, 8},
      {"black_and_white_translucent", filled(33, 9, 2, {{0, 255}, {255, 0}}), 3, 1},
      {"black_and_white_not_grey", filled(33, 9, 3, {{0, 0, 0}, {255, 255, 0}}), 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string png = encode_png(c.img);
    EXPECT_EQ(int(uint8_t(png[25])), c.colour_type);
    EXPECT_EQ(int(uint8_t(png[24])), c.bit_depth);
    // Called for its checks of the CRCs and the Adler-32; the rows are not needed here.
    inflate_idat(png);
    expect_same(decode_png({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), c.img);
  }
}

// Rows read as needed give the very same file as the picture held whole.
TEST(PngEncoder, RowsReadAsNeededGiveTheSameFile) {
  set_png_helpers(7);
  for (const auto& p : pictures()) {
    SCOPED_TRACE(p.name);
    size_t row = p.img.row_bytes();
    std::atomic<int> calls{0};  // rows are read on the helper threads
    std::string png;
    encode_png(
        p.img.width, p.img.height, p.img.channels,
        [&](int from, int to, uint8_t* dst) {
          // The range is half open and never empty. A failed assertion returns from the lambda, so
          // the copy below cannot read outside the picture.
          ASSERT_TRUE(from >= 0 && from < to && to <= p.img.height);
          ++calls;
          std::memcpy(dst, p.img.pixels.data() + row * from, row * (to - from));
        },
        [&](std::string_view s) { png.append(s); });
    EXPECT_EQ(png, encode_png(p.img));
    EXPECT_GE(calls.load(), 1);
  }
}

TEST(PngEncoder, ACropIsEncodedFromItsView) {
  Image big = noisy_picture(300, 200, 4, 9);
  Image want = crop(big, 123, 77);
  std::string png;
  // The cropped rows are 492 bytes long but lie 1200 bytes apart in the big picture, so the
  // encoder has to step by the source's row length, not the crop's.
  encode_png(crop_view(view_of(big), 123, 77), [&](std::string_view s) { png.append(s); });
  inflate_idat(png);
  expect_same(decode_png({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), want);
}

TEST(PngEncoder, AFailingOutputStopsTheEncodingWithItsError) {
  set_png_helpers(7);
  Image img = noisy_picture(2000, 2000, 4, 11);
  size_t calls = 0;
  auto failing = [&](std::string_view) {
    // The counter is not atomic, so this relies on the output never being called from two threads
    // at once.
    if (++calls == 3) throw std::runtime_error("disk full");
  };
  EXPECT_THROW(encode_png(view_of(img), failing), std::runtime_error);
  // Exactly three: nothing more may be written after the call that threw.
  EXPECT_EQ(calls, 3u);
  // The helpers are free again.
  EXPECT_FALSE(encode_png(noisy_picture(50, 50, 4, 12)).empty());
}

}  // namespace

// Rows made for each of the five filters (flat, a ramp along the row, a copy of the row above,
// the mean of the left and upper neighbours, a diagonal), each with a little noise and each
// with 1 to 4 bytes per pixel: every filter is chosen somewhere, its first pixels (no left
// neighbour) included, and the file decodes to exactly the pixels.
TEST(PngEncoder, EveryFilterIsChosenAndUndoneExactly) {
  for (int channels : {1, 2, 3, 4}) {
    SCOPED_TRACE(channels);
    const int w = 61, h = 50;
    Image img{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
    std::mt19937 rng(static_cast<uint32_t>(channels));
    auto at = [&](int x, int y, int c) -> uint8_t& {
      return img.pixels[(static_cast<size_t>(y) * w + x) * channels + c];
    };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < channels; ++c) {
          // Each kind lasts two rows, so 50 rows go through the five kinds five times. Kinds 2 and
          // 3 read pixels to the left and above, which must already be filled: the loops have to
          // run in this order.
          const int noise = rng() % 3 == 0 ? 1 : 0, kind = (y / 2) % 5;
          int v = 0;
          if (kind == 0) v = noise;                            // flat
          if (kind == 1) v = x * 37 + c * 11 + noise;          // along the row
          if (kind == 2) v = y ? at(x, y - 1, c) + noise : 9;  // as above
          if (kind == 3) v = x && y ? (at(x - 1, y, c) + at(x, y - 1, c)) / 2 + 40 * noise : 200;
          if (kind == 4) v = x * 53 + y * 29 + c * 7 + noise;  // a diagonal ramp
          at(x, y, c) = static_cast<uint8_t>(v);
        }
      }
    }
    const std::string png = encode_png(img);
    const int type = uint8_t(png[25]), depth = uint8_t(png[24]);
    if (type == 3 || depth < 8) GTEST_SKIP() << "stored unfiltered";
    const std::string rows = inflate_idat(png);
    // Derived from the file's colour type, not from channels, since the encoder may store fewer
    // samples than the picture has.
    const int stored = type == 0 ? 1 : type == 4 ? 2 : type == 2 ? 3 : 4;
    const size_t row = static_cast<size_t>(w) * stored + 1;
    ASSERT_EQ(rows.size(), row * h);
    std::set<int> used;
    // The first byte of each row names its filter: 0 none, 1 sub, 2 up, 3 average, 4 Paeth.
    for (int y = 0; y < h; ++y) used.insert(uint8_t(rows[row * y]));
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4}));
    expect_same(decode_png({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), img);
  }
}
