#include "dxt.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace unpack {

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are written as RGBA words");

struct Rgb {
  unsigned r, g, b;
};

Rgb unpack_565(unsigned v) {
  const unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}

uint32_t word(unsigned r, unsigned g, unsigned b, unsigned a) {
  return r | g << 8 | b << 16 | a << 24;
}

// The four colours of a colour block. DXT1 blocks whose first colour is not the larger
// have three, and transparent black as the fourth.
void colour_table(const uint8_t* block, bool dxt1, uint32_t* c) {
  const unsigned v0 = block[0] | block[1] << 8, v1 = block[2] | block[3] << 8;
  const Rgb a = unpack_565(v0), b = unpack_565(v1);
  c[0] = word(a.r, a.g, a.b, 255);
  c[1] = word(b.r, b.g, b.b, 255);
  if (dxt1 && v0 <= v1) {
    c[2] = word((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 255);
    c[3] = 0;
  } else {
    c[2] = word((2 * a.r + b.r) / 3, (2 * a.g + b.g) / 3, (2 * a.b + b.b) / 3, 255);
    c[3] = word((a.r + 2 * b.r) / 3, (a.g + 2 * b.g) / 3, (a.b + 2 * b.b) / 3, 255);
  }
}

uint64_t le_bits(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The 16 pixels of one block, row by row.
void decode_block(Dxt kind, const uint8_t* block, uint32_t* px) {
  uint32_t c[4];
  const uint8_t* colour = kind == Dxt::Dxt1 ? block : block + 8;
  colour_table(colour, kind == Dxt::Dxt1, c);
  const uint32_t indices = static_cast<uint32_t>(le_bits(colour + 4, 4));
  for (int k = 0; k < 16; ++k) px[k] = c[indices >> (2 * k) & 3];
  if (kind == Dxt::Dxt1) return;
  if (kind == Dxt::Dxt3) {
    // Sixteen explicit 4-bit levels, widened by repeating the nibble.
    for (int k = 0; k < 16; ++k) {
      const unsigned q = block[k / 2] >> (4 * (k & 1)) & 15;
      px[k] = (px[k] & 0xffffffu) | (q | q << 4) << 24;
    }
    return;
  }
  // Two alpha end points and 3-bit indices between them: six steps between when the
  // first is the larger, else four, with 0 and 255 as the last two.
  const unsigned a0 = block[0], a1 = block[1];
  uint32_t alpha[8] = {a0, a1};
  if (a0 <= a1) {
    for (unsigned i = 1; i < 5; ++i) alpha[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  } else {
    for (unsigned i = 1; i < 7; ++i) alpha[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  }
  const uint64_t bits = le_bits(block + 2, 6);
  for (int k = 0; k < 16; ++k) px[k] = (px[k] & 0xffffffu) | alpha[bits >> (3 * k) & 7] << 24;
}

}  // namespace

void decode_dxt_image(Dxt kind, const uint8_t* blocks, int width, int height, uint8_t* rgba) {
  const size_t block_bytes = kind == Dxt::Dxt1 ? 8 : 16;
  const int across = (width + 3) / 4, down = (height + 3) / 4;
  uint32_t px[16];
  for (int by = 0; by < down; ++by) {
    const int rows = std::min(4, height - by * 4);
    for (int bx = 0; bx < across; ++bx, blocks += block_bytes) {
      decode_block(kind, blocks, px);
      const size_t n = 4 * static_cast<size_t>(std::min(4, width - bx * 4));
      for (int y = 0; y < rows; ++y)
        std::memcpy(rgba + 4 * ((static_cast<size_t>(by) * 4 + y) * width + bx * 4), px + 4 * y, n);
    }
  }
}

}  // namespace unpack
