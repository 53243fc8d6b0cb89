// DXT1/3/5 blocks decode to the pixels libsquish's decoder gives (earlier output was made
// with it), and rows of a picture decode to the same pixels however they are cut.
#include <gtest/gtest.h>

#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "src/dxt.h"
#include "src/pixels.h"
#include "src/tex.h"

using namespace unpack;

namespace {

struct Kind {
  const char* name;
  Dxt dxt;
  int32_t format;
  int squish_flags;
  size_t bytes;
};
const Kind kKinds[] = {{"DXT1", Dxt::Dxt1, kDXT1, squish::kDxt1, 8},
                       {"DXT3", Dxt::Dxt3, kDXT3, squish::kDxt3, 16},
                       {"DXT5", Dxt::Dxt5, kDXT5, squish::kDxt5, 16}};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Blocks whose end points choose each way of making the table: colours equal, the first
// smaller, the first larger (DXT1: three colours and transparent black, or four); alpha
// end points likewise.
std::vector<uint8_t> edge_blocks(const Kind& k) {
  const uint8_t colours[][4] = {{0, 0, 0, 0},
                                {0xff, 0xff, 0xff, 0xff},
                                {0x34, 0x12, 0x34, 0x12},
                                {0x00, 0x10, 0xff, 0xff},
                                {0xff, 0xff, 0x00, 0x10},
                                {0x1f, 0xf8, 0xe0, 0x07}};
  const uint8_t alphas[][2] = {{0, 0}, {255, 255}, {10, 200}, {200, 10}, {128, 128}, {0, 255}};
  std::vector<uint8_t> out;
  for (const auto& c : colours)
    for (const auto& a : alphas)
      for (uint8_t idx : {0x00, 0xff, 0x1b, 0xe4}) {
        std::vector<uint8_t> b(k.bytes, idx);
        uint8_t* colour = b.data() + k.bytes - 8;
        std::memcpy(colour, c, 4);
        if (k.dxt == Dxt::Dxt5) {
          b[0] = a[0];
          b[1] = a[1];
        }
        out.insert(out.end(), b.begin(), b.end());
      }
  return out;
}

TEST(Dxt, BlocksDecodeAsLibsquishDoes) {
  for (const Kind& k : kKinds) {
    std::vector<uint8_t> blocks = random_bytes(k.bytes * 20000, 11);
    std::vector<uint8_t> edges = edge_blocks(k);
    blocks.insert(blocks.end(), edges.begin(), edges.end());
    int wrong = 0;
    for (size_t at = 0; at < blocks.size(); at += k.bytes) {
      uint8_t theirs[64], ours[64];
      squish::Decompress(theirs, blocks.data() + at, k.squish_flags);
      decode_dxt_image(k.dxt, blocks.data() + at, 4, 4, ours);
      if (std::memcmp(theirs, ours, 64) != 0 && wrong++ == 0)
        ADD_FAILURE() << k.name << " block " << at / k.bytes << " differs";
    }
    EXPECT_EQ(wrong, 0) << k.name;
  }
}

TEST(Dxt, EdgeBlocksAreCutToThePicture) {
  const int sizes[][2] = {{1, 1}, {3, 5}, {4, 4}, {5, 3}, {13, 7}, {16, 9}, {2, 17}};
  for (const Kind& k : kKinds)
    for (const auto& s : sizes) {
      const int w = s[0], h = s[1];
      std::vector<uint8_t> blocks = random_bytes(k.bytes * ((w + 3) / 4) * ((h + 3) / 4), w * h);
      std::vector<uint8_t> theirs(static_cast<size_t>(w) * h * 4), ours(theirs.size());
      squish::DecompressImage(theirs.data(), w, h, blocks.data(), k.squish_flags);
      decode_dxt_image(k.dxt, blocks.data(), w, h, ours.data());
      EXPECT_EQ(theirs, ours) << k.name << " " << w << "x" << h;
    }
}

// decode_rows writes rows straight into the caller's buffer when they start on a row of
// blocks and are not cropped, and through a copy otherwise: both give the rows of the
// whole picture.
TEST(Dxt, RowsCutAnyWayAreThoseOfTheWholePicture) {
  const int w = 13, h = 22;
  struct Cut {
    int from, to, dst_width;
  };
  const Cut cuts[] = {{0, 22, 13}, {0, 4, 13},  {4, 22, 13}, {8, 21, 13}, {20, 22, 13},
                      {1, 5, 13},  {3, 22, 13}, {0, 22, 9},  {4, 8, 9},   {5, 6, 1}};
  for (int32_t format : {kDXT1, kDXT3, kDXT5, kBC7, kRGB565, kRGBA8888}) {
    const uint64_t bytes = *pixel_bytes(format, w, h);
    std::vector<uint8_t> stored = random_bytes(bytes, static_cast<uint32_t>(format));
    Image whole = decode_pixels(format, w, h, stored);
    const size_t px = static_cast<size_t>(whole.channels);
    StoredReader read = [&](uint64_t at, size_t n, uint8_t* dst) {
      ASSERT_LE(at + n, stored.size());
      std::memcpy(dst, stored.data() + at, n);
    };
    for (const Cut& c : cuts) {
      std::vector<uint8_t> got(static_cast<size_t>(c.to - c.from) * c.dst_width * px, 0xab);
      decode_rows(format, w, c.from, c.to, c.dst_width, read, got.data());
      std::vector<uint8_t> want;
      for (int y = c.from; y < c.to; ++y) {
        const uint8_t* row = whole.pixels.data() + static_cast<size_t>(y) * w * px;
        want.insert(want.end(), row, row + c.dst_width * px);
      }
      EXPECT_EQ(got, want) << "format " << format << " rows " << c.from << "-" << c.to << " width "
                           << c.dst_width;
    }
  }
}

}  // namespace
