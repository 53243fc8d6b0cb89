// PNG encoding and decoding through libspng.
#pragma once

#include <span>
#include <string>

#include "image.h"

namespace unpack {

// Encodes 1 to 4 channel 8-bit images (grey, grey+alpha, RGB, RGBA).
std::string encode_png(const Image& img);

// Decodes any PNG to RGBA. Throws FormatError; the decoded size is bounded by the
// input size, so a tiny file cannot claim a huge picture.
Image decode_png(std::span<const uint8_t> data);

}  // namespace unpack
