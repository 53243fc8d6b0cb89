// Raw and block-compressed pixel formats of textures, decoded to 8-bit images.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "image.h"

namespace unpack {

// Pictures no wallpaper reaches: larger sizes are refused before anything is
// decoded (decoders index with int, and a few bytes of LZ4 can claim gigabytes).
constexpr int kMaxSide = 16384;
constexpr uint64_t kMaxPixels = 1ull << 27;  // 128 megapixels, e.g. 16384x8192

// Why a width x height picture is refused, or nothing when its size is sound.
std::optional<std::string> size_problem(int64_t width, int64_t height);

// Bytes needed for a width x height picture in format, or nothing for a format that
// cannot be decoded.
std::optional<uint64_t> pixel_bytes(int32_t format, int width, int height);

// Why format cannot be decoded, or nothing when it can.
std::optional<std::string> unsupported_reason(int32_t format);

// Decodes width x height pixels. Grey formats give 1 channel (R8, R16f) or grey+alpha
// (RG88, RG1616f: grey from the second channel, alpha from the first); RGB formats
// 3 channels; the rest RGBA. Throws FormatError when the data is too short.
Image decode_pixels(int32_t format, int width, int height, std::span<const uint8_t> data);

// Throws FormatError when size stored bytes cannot hold a width x height picture in
// format, or its size is refused.
void check_pixel_data(int32_t format, int width, int height, uint64_t size);
// Whether format stores 8-bit pixels in the order decode_pixels gives.
bool stored_as_decoded(int32_t format);

// Reads n stored bytes from offset at into dst.
using StoredReader = std::function<void(uint64_t at, size_t n, uint8_t* dst)>;
// Decodes rows [from, to) of a width-wide picture in format into dst: the first
// dst_width pixels of each row, one row after another. Reads only the stored bytes of
// those rows (block formats: their rows of blocks). The caller has checked the picture
// with check_pixel_data. Throws FormatError.
void decode_rows(int32_t format, int width, int from, int to, int dst_width,
                 const StoredReader& read, uint8_t* dst);

// Channels of the decoded picture of format.
int decoded_channels(int32_t format);

}  // namespace unpack
