#include "png_codec.h"

#include <memory>

#include <spng.h>

#include "byte_reader.h"

namespace unpack {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

[[noreturn]] void spng_fail(const char* what, int err) {
  throw FormatError(std::string(what) + ": " + spng_strerror(err));
}

int append_to_string(spng_ctx*, void* user, void* data, size_t len) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), len);
  return 0;
}

}  // namespace

std::string encode_png(const Image& img) {
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw std::bad_alloc();
  std::string out;
  out.reserve(img.pixels.size() / 2 + 1024);
  spng_set_png_stream(ctx.get(), append_to_string, &out);
  // Speed over the last few percent of size: zlib level 2 with the Paeth filter on
  // every row is 3 to 5 times faster than level 6 with a per-row filter search, and
  // its files are about 10% larger on real textures.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 2);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_PAETH);
  static const uint8_t colour_type[] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                        SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(img.width);
  ihdr.height = static_cast<uint32_t>(img.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_type[img.channels];
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) spng_fail("PNG 编码失败", e);
  if (int e = spng_encode_image(ctx.get(), img.pixels.data(), img.pixels.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE))
    spng_fail("PNG 编码失败", e);
  return out;
}

Image decode_png(std::span<const uint8_t> data) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) throw std::bad_alloc();
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_chunk_limits(ctx.get(), data.size() + 64, data.size() + 64);
  if (int e = spng_set_png_buffer(ctx.get(), data.data(), data.size())) spng_fail("PNG 无法读取", e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) spng_fail("PNG 无法读取", e);
  // Deflate expands at most about 1032 times.
  uint64_t px = uint64_t(ihdr.width) * ihdr.height;
  if (px * 4 > data.size() * 1100ull + (1u << 20) || px > (1ull << 28))
    throw FormatError("PNG 尺寸 " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) +
                      " 与数据大小不符");
  size_t len = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &len)) spng_fail("PNG 无法读取", e);
  Image img{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), 4, {}};
  img.pixels.resize(len);
  if (int e = spng_decode_image(ctx.get(), img.pixels.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    spng_fail("PNG 解码失败", e);
  return img;
}

}  // namespace unpack
