// BC7 (BPTC) block decoding: 16 bytes for a 4x4 block of RGBA pixels.
#pragma once

#include <cstdint>

namespace unpack {

// Decodes one block into 16 RGBA pixels, row by row. A block of the reserved mode (its first
// byte zero) decodes to transparent black, as graphics hardware does.
void decode_bc7_block(const uint8_t block[16], uint8_t rgba[64]);

// Decodes a width x height picture of blocks, row of blocks after row of blocks, into RGBA
// pixels (width * height * 4 bytes); pixels of edge blocks beyond the picture are dropped.
void decode_bc7_image(const uint8_t* blocks, int width, int height, uint8_t* rgba);

}  // namespace unpack
