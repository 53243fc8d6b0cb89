// Raw and block-compressed pixel formats of textures, decoded to 8-bit images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image.h"

namespace unpack {

// Bytes needed for a width x height picture in format, or nothing for a format that
// cannot be decoded.
std::optional<uint64_t> pixel_bytes(int32_t format, int width, int height);

// Why format cannot be decoded, or nothing when it can.
std::optional<std::string> unsupported_reason(int32_t format);

// Decodes width x height pixels. Grey formats give 1 channel (R8, R16f) or grey+alpha
// (RG88, RG1616f: grey from the second channel, alpha from the first); RGB formats
// 3 channels; the rest RGBA. Throws FormatError when the data is too short.
Image decode_pixels(int32_t format, int width, int height, std::span<const uint8_t> data);

}  // namespace unpack
