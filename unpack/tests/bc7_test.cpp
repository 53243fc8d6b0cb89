// BC7 blocks of every mode, partition, rotation and index selection, decoded as the reference
// decoder does (the pixels in tests/fixtures/bc7_reference.bin).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "src/bc7.h"
#include "tests/test_util.h"

namespace {

// Decodes each reference block, compares the 64 output bytes with the stored pixels and tallies
// blocks and mismatches by mode. mode_of takes the lowest set bit of the first byte as the mode:
// 0x10 gives 4 and 0x00 gives 8. Only the first mismatch of a mode is described in detail, and the
// totals follow at the end.
int mode_of(const std::string& block) {
  int mode = 0;
  while (mode < 8 && !(static_cast<uint8_t>(block[0]) & (1u << mode))) ++mode;
  return mode;  // 8: the reserved mode
}

TEST(Bc7, EveryBlockDecodesAsTheReferenceDoes) {
  const auto ref = testutil::bc7_reference();
  ASSERT_GT(ref.size(), 600u);
  std::map<int, int> blocks_of_mode, wrong_of_mode;
  for (size_t i = 0; i < ref.size(); ++i) {
    uint8_t px[64];
    unpack::decode_bc7_block(reinterpret_cast<const uint8_t*>(ref[i].block.data()), px);
    const int mode = mode_of(ref[i].block);
    ++blocks_of_mode[mode];
    if (std::memcmp(px, ref[i].pixels.data(), 64) != 0) {
      // The search needs no upper bound, since memcmp has already found a difference.
      int k = 0;
      while (px[k] == ref[i].pixels[k]) ++k;
      if (wrong_of_mode[mode]++ == 0)
        ADD_FAILURE() << "block " << i << " (mode " << mode << "): pixel " << k / 4 << " channel "
                      << k % 4 << " is " << int(px[k]) << ", the reference has "
                      << int(ref[i].pixels[k]);
    }
  }
  for (int mode = 0; mode <= 8; ++mode) {
    // Looking up a mode that never occurred inserts a count of 0, so gaps in the reference set
    // fail here.
    EXPECT_GT(blocks_of_mode[mode], 0) << "no block of mode " << mode;
    EXPECT_EQ(wrong_of_mode[mode], 0) << "mode " << mode << ": " << wrong_of_mode[mode] << " of "
                                      << blocks_of_mode[mode] << " blocks differ";
  }
}

}  // namespace
