/*
 * Turns stored texture pixels, raw or block-compressed, into 8-bit channels, either a whole
 * picture at once or a range of rows pulled through a reader. pixel_bytes is the central table:
 * the size check, the unsupported-format test and the row offsets in decode_rows are all derived
 * from it. decode_into does no checking of its own, so both decoding paths run check_pixel_data on
 * the buffer first. A new format has to be added to pixel_bytes, decoded_channels and decode_into
 * together. No state is kept between calls.
 */
#include "pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "bc7.h"
#include "byte_reader.h"
#include "dxt.h"
#include "tex.h"

namespace unpack {

namespace {

// Counts 4x4 blocks, with partial blocks at the right and bottom edges counted whole: 5x4 pixels
// take 2 blocks.
uint64_t block_count(int width, int height) {
  return ((static_cast<uint64_t>(width) + 3) / 4) * ((static_cast<uint64_t>(height) + 3) / 4);
}

float half_to_float(uint16_t h) {
  int sign = h >> 15, exp = (h >> 10) & 31, mant = h & 1023;
  float v;
  // Exponent 0 holds zero and the subnormals, which lack the implicit leading 1 that the last
  // branch adds as 1024. For example 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 =
  // 1.0. NaN becomes 0.
  if (exp == 0)
    v = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31)
    v = mant ? 0.0f : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mant + 1024), exp - 25);
  return sign ? -v : v;
}

// Floating-point channels are shown clamped to [0, 1].
uint8_t unit_to_8(float v) {
  // Written as a negation so that NaN also gives 0. Infinity is caught by the next test, before
  // lround could see it.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

uint8_t half_to_8(const uint8_t* p) {
  return unit_to_8(half_to_float(static_cast<uint16_t>(p[0] | p[1] << 8)));
}

uint32_t le32(const uint8_t* p) {
  // Each byte is widened to unsigned first, since shifting a promoted int left by 24 could reach
  // the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void check_pixels(int32_t format, int width, int height, std::span<const uint8_t> data) {
  check_pixel_data(format, width, height, data.size());
}

}  // namespace

// Must agree with the memcpy cases of decode_into, because decode_rows uses it to skip decoding
// altogether.
bool stored_as_decoded(int32_t format) {
  return format == kRGBA8888 || format == kRGB888 || format == kR8;
}

void check_pixel_data(int32_t format, int width, int height, uint64_t size) {
  auto need = pixel_bytes(format, width, height);
  if (!need) throw FormatError(*unsupported_reason(format));
  if (width <= 0 || height <= 0) throw FormatError("图像尺寸为 0");
  if (auto why = size_problem(width, height)) throw FormatError(*why);
  // Only a shortage is refused; surplus bytes are ignored. A 5x5 DXT1 picture needs 2 * 2 blocks
  // of 8 bytes, so 32.
  if (*need > size)
    throw FormatError("像素数据不足：" + std::to_string(width) + "x" + std::to_string(height) +
                      " 需要 " + std::to_string(*need) + " 字节，只有 " + std::to_string(size));
}

int decoded_channels(int32_t format) {
  switch (format) {
    case kR8:
    case kR16f:
      return 1;
    case kRG88:
    case kRG1616f:
      return 2;
    case kRGB888:
    case kRGB565:
    case kRGB161616f:
      return 3;
    // Unknown formats also land here, so a result of 4 does not show that a format can be decoded.
    default:
      return 4;
  }
}

std::optional<std::string> size_problem(int64_t width, int64_t height) {
  // Both limits are needed: 16384x16384 passes the side test but has 2^28 pixels, twice the total
  // allowed.
  if (width <= kMaxSide && height <= kMaxSide &&
      static_cast<uint64_t>(width) * height <= kMaxPixels)
    return std::nullopt;
  return "图像尺寸 " + std::to_string(width) + "x" + std::to_string(height) + " 过大（每边最多 " +
         std::to_string(kMaxSide) + "，总共最多 " + std::to_string(kMaxPixels) + " 像素）";
}

std::optional<uint64_t> pixel_bytes(int32_t format, int width, int height) {
  if (width < 0 || height < 0) return std::nullopt;
  uint64_t px = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  switch (format) {
    case kRGBA8888:
    case kRG1616f:
    case kRGBA1010102:
      return px * 4;
    case kRGB888:
      return px * 3;
    case kRGB565:
    case kRG88:
    case kR16f:
      return px * 2;
    case kR8:
      return px;
    case kRGBA16161616f:
      return px * 8;
    case kRGB161616f:
      return px * 6;
    case kDXT1:
      return block_count(width, height) * 8;
    case kDXT3:
    case kDXT5:
    case kBC7:
      return block_count(width, height) * 16;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> unsupported_reason(int32_t format) {
  // A 1x1 probe has valid dimensions, so an empty result can only come from the format.
  if (pixel_bytes(format, 1, 1)) return std::nullopt;
  return "未知的像素格式 " + std::to_string(format);
}

namespace {

// Decodes checked pixel data of width x height into d (decoded_channels bytes a pixel).
void decode_into(int32_t format, int width, int height, const uint8_t* s, uint8_t* d) {
  const size_t n = static_cast<size_t>(width) * height;
  switch (format) {
    case kRGBA8888:
    case kRGB888:
    case kR8:
      std::memcpy(d, s, n * decoded_channels(format));
      break;
    case kRG88:
      for (size_t i = 0; i < n; ++i) {
        d[2 * i] = s[2 * i + 1];
        d[2 * i + 1] = s[2 * i];
      }
      break;
    case kRGB565:
      for (size_t i = 0; i < n; ++i) {
        unsigned v = s[2 * i] | s[2 * i + 1] << 8;
        unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        // The top bits are repeated in the low ones so that full scale reaches 255: 31 gives 248 |
        // 7, while a plain shift would stop at 248.
        d[3 * i] = static_cast<uint8_t>(r << 3 | r >> 2);
        d[3 * i + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
        d[3 * i + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
      }
      break;
    case kR16f:
      for (size_t i = 0; i < n; ++i) d[i] = half_to_8(s + 2 * i);
      break;
    case kRG1616f:
      for (size_t i = 0; i < n; ++i) {
        d[2 * i] = half_to_8(s + 4 * i + 2);
        d[2 * i + 1] = half_to_8(s + 4 * i);
      }
      break;
    case kRGB161616f:
      for (size_t i = 0; i < n * 3; ++i) d[i] = half_to_8(s + 2 * i);
      break;
    case kRGBA16161616f:
      for (size_t i = 0; i < n * 4; ++i) d[i] = half_to_8(s + 2 * i);
      break;
    case kRGBA1010102:
      // Red in the lowest ten bits, alpha in the top two.
      for (size_t i = 0; i < n; ++i) {
        uint32_t v = le32(s + 4 * i);
        // Adding 511 rounds to nearest: 512 gives (130560 + 511) / 1023 = 128.
        for (int c = 0; c < 3; ++c)
          d[4 * i + c] = static_cast<uint8_t>((((v >> (10 * c)) & 1023) * 255 + 511) / 1023);
        // Two alpha bits spread evenly over the byte: 0, 85, 170, 255.
        d[4 * i + 3] = static_cast<uint8_t>((v >> 30) * 85);
      }
      break;
    case kBC7:
      decode_bc7_image(s, width, height, d);
      break;
    case kDXT1:
      decode_dxt_image(Dxt::Dxt1, s, width, height, d);
      break;
    case kDXT3:
      decode_dxt_image(Dxt::Dxt3, s, width, height, d);
      break;
    case kDXT5:
      decode_dxt_image(Dxt::Dxt5, s, width, height, d);
      break;
  }
}

}  // namespace

Image decode_pixels(int32_t format, int width, int height, std::span<const uint8_t> data) {
  // Runs before the allocation, so a refused size never reserves memory.
  check_pixels(format, width, height, data);
  Image img{width, height, decoded_channels(format), {}};
  img.pixels.resize(static_cast<size_t>(width) * height * img.channels);
  decode_into(format, width, height, data.data(), img.pixels.data());
  return img;
}

void decode_rows(int32_t format, int width, int from, int to, int dst_width,
                 const StoredReader& read, uint8_t* dst) {
  const int ch = decoded_channels(format);
  const size_t out_row = static_cast<size_t>(dst_width) * ch;
  const bool blocks = format == kDXT1 || format == kDXT3 || format == kDXT5 || format == kBC7;
  // Stored and decoded rows are identical here, so the bytes go straight to dst; a narrower
  // dst_width would need the end of each row dropped.
  if (!blocks && stored_as_decoded(format) && dst_width == width) {
    read(static_cast<uint64_t>(from) * out_row, out_row * (to - from), dst);
    return;
  }
  // Blocks cover four rows each: decode whole rows of blocks, keep the rows asked for.
  int first = blocks ? from / 4 * 4 : from;
  // Rounded outwards to block edges: rows [5, 10) become [4, 12). This may pass the picture's
  // bottom edge, where the last row of blocks is still stored whole.
  int last = blocks ? (to + 3) / 4 * 4 : to;
  // For blocks this is a quarter of a block row, exact again once multiplied by first or last -
  // first, both multiples of 4. DXT1 at width 10 has 3 blocks, 24 bytes, so 6 per pixel row.
  uint64_t stored_row =
      blocks ? *pixel_bytes(format, width, 4) / 4 : *pixel_bytes(format, width, 1);
  auto stored_bytes = static_cast<size_t>(stored_row * (last - first));
  // Left uninitialised, so read must fill all stored_bytes.
  auto stored = std::make_unique_for_overwrite<uint8_t[]>(stored_bytes);
  read(stored_row * first, stored_bytes, stored.get());
  if (dst_width == width && first == from) {
    // Whole rows from a row of blocks on: decoded straight into dst (the blocks that
    // reach below `to` only as far as it).
    check_pixel_data(format, width, to - from, stored_bytes);
    decode_into(format, width, to - from, stored.get(), dst);
    return;
  }
  // Otherwise the widened range is decoded apart and the wanted part copied out. dst_width must
  // not exceed width, or the copy would run into the following row.
  Image part = decode_pixels(format, width, last - first, {stored.get(), stored_bytes});
  for (int y = from; y < to; ++y)
    std::memcpy(dst + out_row * (y - from), part.pixels.data() + part.row_bytes() * (y - first),
                out_row);
}

}  // namespace unpack
