/*
 * Unpacks BC7 blocks into RGBA bytes. The block decoder finds the mode, takes its row of kModes
 * and draws fields from a Bits cursor in the order the format stores them, so a read of the wrong
 * width shifts everything after it. Endpoints are then widened to eight bits, and each pixel
 * blends the two endpoints of its subset by its index. The picture decoder repeats this block by
 * block and copies out the part inside the picture. Callers supply the buffers, sized for whole
 * blocks on input.
 */
#include "bc7.h"

#include <algorithm>
#include <cstring>

namespace unpack {

namespace {

// Field widths of one mode. The two pbits members act as flags, and an index2_bits of 0 means
// colour and alpha share one index.
struct Mode {
  int subsets, partition_bits, rotation_bits, selection_bits, color_bits, alpha_bits;
  int endpoint_pbits, shared_pbits, index_bits, index2_bits;
};

// Indexed by mode number. The widths of a row must add up to 128 bits: mode 6 has 7 for the mode,
// 56 for endpoints, 2 p-bits and 63 for indices.
constexpr Mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Two subsets: bit i of the mask is the subset of pixel i.
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three subsets: the subset of each pixel, row by row.
constexpr uint8_t kPartitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2},
    {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2},
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2},
    {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2},
    {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2},
    {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0},
    {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
    {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2},
    {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2},
    {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
    {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0},
    {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1},
    {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1},
    {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2},
    {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2},
    {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
    {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// The pixel whose index of a subset is stored with one bit less (subset 0's is pixel 0).
constexpr uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
// With three subsets, this table gives the anchor of subset 1 and the next one that of subset 2.
// Partition 3 has anchors 15 and 3, where its row in kPartitions3 reads 1 and 2.
constexpr uint8_t kAnchor3Second[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
constexpr uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Share of the second endpoint in sixty-fourths. Entries mirror each other (21 + 43 = 64), so
// swapping the endpoints and inverting the index gives the same colour.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Reads the block's bits from the lowest bit of the first byte up.
class Bits {
 public:
  explicit Bits(const uint8_t* block) {
    // Goes from the high byte down, so that block[0] ends up lowest in lo_ and block[8] lowest in
    // hi_, whatever the byte order of the machine.
    for (int i = 7; i >= 0; --i) {
      lo_ = lo_ << 8 | block[i];
      hi_ = hi_ << 8 | block[8 + i];
    }
  }
  unsigned take(int n) {
    // A shift by 64 below would be undefined, and fields a mode lacks come here with width 0.
    if (n == 0) return 0;
    const unsigned v = static_cast<unsigned>(lo_ & ((uint64_t{1} << n) - 1));
    // The low bits of hi_ refill the top of lo_: after take(7), seven of them land at bits 57 to
    // 63.
    lo_ = lo_ >> n | hi_ << (64 - n);
    hi_ >>= n;
    return v;
  }

 private:
  uint64_t lo_ = 0, hi_ = 0;
};

// A partition number has at most six bits, so it stays inside the 64-entry tables. For partition 0
// of two subsets, 0xCCCC shifted right by 2 ends in 1, so pixel 2 is in subset 1.
int subset_of(const Mode& m, unsigned partition, int pixel) {
  if (m.subsets == 2) return (kPartitions2[partition] >> pixel) & 1;
  if (m.subsets == 3) return kPartitions3[partition][pixel];
  return 0;
}

// An anchor's index is stored without its top bit, which is known to be 0. Missing an anchor here
// would misalign all the indices that follow.
bool is_anchor(const Mode& m, unsigned partition, int pixel) {
  if (pixel == 0) return true;
  if (m.subsets == 2) return pixel == kAnchor2[partition];
  if (m.subsets == 3)
    return pixel == kAnchor3Second[partition] || pixel == kAnchor3Third[partition];
  return false;
}

// A value of `bits` bits widened to eight by repeating its top bits.
uint8_t widen(unsigned v, int bits) {
  // One repetition fills the gap because the widths passed in are 5 to 8. The 5-bit value 22
  // becomes 176 | 5 = 181, and 31 becomes 255; at 8 bits the value is unchanged.
  v <<= 8 - bits;
  return static_cast<uint8_t>(v | (v >> bits));
}

uint8_t interpolate(uint8_t e0, uint8_t e1, int index, int index_bits) {
  const unsigned w = index_bits == 2   ? kWeights2[index]
                     : index_bits == 3 ? kWeights3[index]
                                       : kWeights4[index];
  // Adding 32 rounds to nearest before the division by 64. Between 0 and 255, 2-bit index 1 gives
  // (21 * 255 + 32) >> 6 = 84.
  return static_cast<uint8_t>(((64 - w) * e0 + w * e1 + 32) >> 6);
}

}  // namespace

void decode_bc7_block(const uint8_t block[16], uint8_t rgba[64]) {
  // The mode is the position of the lowest set bit: a first byte of 0x40 means mode 6.
  int mode = 0;
  while (mode < 8 && !(block[0] & (1u << mode))) ++mode;
  if (mode == 8) {
    std::memset(rgba, 0, 64);
    return;
  }
  const Mode& m = kModes[mode];
  Bits bits(block);
  // Skips the mode's zeros and the set bit that ends them.
  bits.take(mode + 1);
  // A field the mode lacks reads as 0 without moving the cursor, which lets the same sequence of
  // reads serve all eight modes.
  const unsigned partition = bits.take(m.partition_bits);
  const unsigned rotation = bits.take(m.rotation_bits);
  const unsigned selection = bits.take(m.selection_bits);

  // Endpoints: subset s has endpoints 2s and 2s+1; channels R, G, B, A.
  const int endpoints = m.subsets * 2;
  unsigned raw[6][4] = {};
  // Values are stored channel by channel: red of all endpoints, then green, then blue, then alpha
  // if the mode has it.
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < endpoints; ++e) raw[e][c] = bits.take(m.color_bits);
  for (int e = 0; e < endpoints && m.alpha_bits; ++e) raw[e][3] = bits.take(m.alpha_bits);

  int pbit[6] = {};
  const bool has_pbit = m.endpoint_pbits || m.shared_pbits;
  if (m.endpoint_pbits)
    for (int e = 0; e < endpoints; ++e) pbit[e] = static_cast<int>(bits.take(1));
  // One bit serves both endpoints of a subset here, where the case above reads one for each
  // endpoint.
  if (m.shared_pbits)
    for (int s = 0; s < m.subsets; ++s)
      pbit[2 * s] = pbit[2 * s + 1] = static_cast<int>(bits.take(1));

  uint8_t ep[6][4];
  for (int e = 0; e < endpoints; ++e) {
    for (int c = 0; c < 4; ++c) {
      const int width = c < 3 ? m.color_bits : m.alpha_bits;
      // Modes without alpha are opaque. This has to come before the p-bit is added, or the p-bit
      // alone would be taken for a one-bit alpha.
      if (width == 0) {
        ep[e][c] = 255;
        continue;
      }
      // The p-bit becomes the lowest bit of all the endpoint's channels. In mode 6 a stored 64
      // with p-bit 1 gives 129, already eight bits wide.
      const unsigned v = has_pbit ? (raw[e][c] << 1 | static_cast<unsigned>(pbit[e])) : raw[e][c];
      ep[e][c] = widen(v, width + (has_pbit ? 1 : 0));
    }
  }

  int index[16], index2[16] = {};
  // All first indices precede the second set, so the two loops cannot be merged.
  for (int i = 0; i < 16; ++i)
    index[i] =
        static_cast<int>(bits.take(is_anchor(m, partition, i) ? m.index_bits - 1 : m.index_bits));
  // Modes with a second index have a single subset, which leaves pixel 0 as the only anchor.
  if (m.index2_bits)
    for (int i = 0; i < 16; ++i)
      index2[i] = static_cast<int>(bits.take(i == 0 ? m.index2_bits - 1 : m.index2_bits));

  for (int i = 0; i < 16; ++i) {
    const int s = subset_of(m, partition, i);
    const uint8_t* e0 = ep[2 * s];
    const uint8_t* e1 = ep[2 * s + 1];
    uint8_t* px = rgba + 4 * i;
    if (m.index2_bits) {
      // Colour and alpha have their own indices; the selection bit swaps which is which.
      const bool swap = selection != 0;
      // The width must travel with its index, since it picks the weight table. In mode 4 colour
      // normally uses the 2-bit index and alpha the 3-bit one; a set selection bit gives colour
      // the 3-bit one.
      const int ci = swap ? index2[i] : index[i], cb = swap ? m.index2_bits : m.index_bits;
      const int ai = swap ? index[i] : index2[i], ab = swap ? m.index_bits : m.index2_bits;
      for (int c = 0; c < 3; ++c) px[c] = interpolate(e0[c], e1[c], ci, cb);
      px[3] = interpolate(e0[3], e1[3], ai, ab);
    } else {
      for (int c = 0; c < 4; ++c) px[c] = interpolate(e0[c], e1[c], index[i], m.index_bits);
    }
    // The rotation swaps alpha with one of the colour channels.
    if (rotation) std::swap(px[3], px[rotation - 1]);
  }
}

void decode_bc7_image(const uint8_t* blocks, int width, int height, uint8_t* rgba) {
  // Rounds up to whole blocks: a width of 6 needs 2 blocks across, and a width of 0 none.
  const int across = (width + 3) / 4, down = (height + 3) / 4;
  uint8_t px[64];
  for (int by = 0; by < down; ++by) {
    for (int bx = 0; bx < across; ++bx) {
      // Always decodes into a full 4x4 scratch block, because writing straight into the picture
      // would run past its right and bottom edges.
      decode_bc7_block(blocks + 16 * (static_cast<size_t>(by) * across + bx), px);
      for (int y = 0; y < 4 && by * 4 + y < height; ++y) {
        // Columns of this block inside the picture: for width 6 the second block gives min(4, 6 -
        // 4) = 2.
        const int n = std::min(4, width - bx * 4);
        std::memcpy(rgba + 4 * (static_cast<size_t>(by * 4 + y) * width + bx * 4), px + 16 * y,
                    4 * n);
      }
    }
  }
}

}  // namespace unpack
