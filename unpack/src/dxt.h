// DXT1, DXT3 and DXT5 (BC1-BC3) block decoding: 4x4 blocks of RGBA pixels, 8 bytes of
// colour each, DXT3 and DXT5 with 8 bytes of alpha before them.
#pragma once

#include <cstdint>

namespace unpack {

enum class Dxt { Dxt1, Dxt3, Dxt5 };

// Decodes a width x height picture of blocks, row of blocks after row of blocks, into RGBA
// pixels (width * height * 4 bytes); pixels of edge blocks beyond the picture are dropped.
// The colours are those of libsquish's decoder, exactly.
void decode_dxt_image(Dxt kind, const uint8_t* blocks, int width, int height, uint8_t* rgba);

}  // namespace unpack
