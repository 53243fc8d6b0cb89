/*
 * Turns a parsed texture into an ordinary file: a GIF for an animation, the stored bytes for a
 * video or embedded picture, a PNG for raw pixels. plan_conversion settles from the parsed texture
 * alone whether and how this is possible, and convert_texture starts from that plan, throwing its
 * reason as a FormatError when it refuses. Pixel data then comes through the TexSource and leaves
 * through the sink. conversion_memory estimates what the same work holds in memory, so it must
 * follow changes to the reading and decoding paths.
 */
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "gif_codec.h"
#include "pixels.h"
#include "png_codec.h"

namespace unpack {

namespace {

// The position of "png" in embedded_extension's table.
constexpr int32_t kFifPng = 13;

std::string dims(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Size after expansion, the one to compare with what the pixel format needs.
uint64_t stored_size(const TexMipmap& m) { return m.lz4 ? m.decompressed_size : m.size; }

// Why a page of an animation cannot be decoded, or nothing.
std::optional<std::string> page_problem(const Texture& t) {
  // A free_image_format of -1 marks raw pixels. PNG is the one embedded type that can be decoded
  // for cutting out frames; others can merely be written out as they are.
  if (t.free_image_format == kFifPng) return std::nullopt;
  if (t.free_image_format != -1)
    return "动画图集是嵌入的 " + embedded_extension(t.free_image_format) + " 图像，无法拆分成帧";
  return unsupported_reason(t.format);
}

// The frames of one animation together may not exceed this many pixels: far more
// than any animated wallpaper, far less than what a few hostile bytes can claim.
constexpr uint64_t kMaxAnimationPixels = 1ull << 29;
// At this side length a frame has 2^26 pixels, so the pixel limit above allows 8 such frames.
constexpr int kMaxCanvasSide = 8192;

Image decode_page(const TexSource& src, const Texture& t, const TexMipmap& m) {
  MipmapData bytes = src.mipmap(m);
  if (t.free_image_format == kFifPng) return decode_png(bytes.bytes);
  return to_rgba(decode_pixels(t.format, m.width, m.height, bytes.bytes));
}

// Size in whole pixels; a side of 0 stands for one that cannot be used.
struct FrameBox {
  int width = 0, height = 0;
};

// The sides are the lengths of the frame's axis vectors, so rotation does not matter: x-axis (0,
// 64) and y-axis (-32, 0) give 64x32. Infinite, NaN or huge lengths become 0, which also keeps the
// rounding within int.
FrameBox frame_box(const TexFrame& f) {
  auto len = [](float a, float b) {
    double v = std::hypot(static_cast<double>(a), static_cast<double>(b));
    return std::isfinite(v) && v < 1e6 ? static_cast<int>(std::lround(v)) : 0;
  };
  return {len(f.xx, f.xy), len(f.yx, f.yy)};
}

// Samples the frame out of its atlas page: output pixel (i, j) is taken from
// origin + (i + 0.5) / w * x-axis + (j + 0.5) / h * y-axis, which undoes frames that
// were packed rotated or mirrored.
void draw_frame(const Image& page, const TexFrame& f, FrameBox box, Image& canvas) {
  // Canvas pixels the frame does not cover, or whose source lies off the page, stay transparent.
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0);
  // A frame larger than the canvas is cropped at the right and bottom, not scaled.
  int w = std::min(box.width, canvas.width), h = std::min(box.height, canvas.height);
  // Atlas step for one output pixel. The box sides must not be 0, which convert_animation checks
  // beforehand.
  double ux = f.xx / box.width, uy = f.xy / box.width;
  double vx = f.yx / box.height, vy = f.yy / box.height;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      // Sampling at pixel centres keeps mirrored frames on their own cell: with origin 64 and
      // x-axis -64 over 64 pixels, the first sample is at 63.5 and reads column 63, where the bare
      // origin would read column 64.
      double ax = f.x + (i + 0.5) * ux + (j + 0.5) * vx;
      double ay = f.y + (i + 0.5) * uy + (j + 0.5) * vy;
      double fx = std::floor(ax), fy = std::floor(ay);
      // Written as a negation so that NaN coordinates are skipped too, before the casts to size_t.
      if (!(fx >= 0 && fy >= 0 && fx < page.width && fy < page.height)) continue;
      const uint8_t* s =
          &page.pixels[(static_cast<size_t>(fy) * page.width + static_cast<size_t>(fx)) * 4];
      std::copy_n(s, 4, &canvas.pixels[(static_cast<size_t>(j) * canvas.width + i) * 4]);
    }
  }
}

// The size every frame is drawn at: the animation's own, else the first frame's.
FrameBox canvas_of(const Texture& t) {
  // Both sides must be given, otherwise neither is used. Without frames the result is 0x0, which
  // callers treat as unusable.
  if (t.gif_width > 0 && t.gif_height > 0) return {t.gif_width, t.gif_height};
  return t.frames.empty() ? FrameBox{} : frame_box(t.frames[0]);
}

// Everything the headers can show is checked before encoding begins, so the frame callback can
// index images and divide by box sides without checks of its own.
void convert_animation(const TexSource& src, const Texture& t, const ByteSink& sink) {
  if (auto p = page_problem(t)) throw FormatError(*p);
  if (t.frames.empty()) throw FormatError("动画没有帧");
  // Plain names, not a structured binding: the frame lambda below uses them (clang 14).
  const FrameBox canvas = canvas_of(t);
  const int cw = canvas.width, ch = canvas.height;
  if (cw <= 0 || ch <= 0 || cw > kMaxCanvasSide || ch > kMaxCanvasSide)
    throw FormatError("动画尺寸 " + dims(cw, ch) + " 无效");
  // The side check above keeps this product small enough for 64 bits. At 1920x1080 the limit
  // allows 258 frames.
  if (static_cast<uint64_t>(cw) * ch * t.frames.size() > kMaxAnimationPixels)
    throw FormatError("动画过大：" + std::to_string(t.frames.size()) + " 帧 " + dims(cw, ch) +
                      "，共超过 " + std::to_string(kMaxAnimationPixels) + " 像素");
  for (const auto& f : t.frames) {
    if (f.image < 0 || static_cast<size_t>(f.image) >= t.images.size() || t.images[f.image].empty())
      throw FormatError("帧引用了不存在的图像 " + std::to_string(f.image));
    FrameBox box = frame_box(f);
    if (box.width <= 0 || box.height <= 0) throw FormatError("帧尺寸为 0");
  }
  // Every page used stays decoded while the frames are drawn: together they get the
  // same limit as one picture.
  std::set<int32_t> used;
  uint64_t page_pixels = 0;
  for (const auto& f : t.frames)
    if (used.insert(f.image).second) {
      const TexMipmap& m = t.images[f.image][0];
      // Negative sides count as 0; converted to unsigned they would become enormous.
      page_pixels += static_cast<uint64_t>(std::max(0, m.width)) * std::max(0, m.height);
    }
  if (page_pixels > kMaxPixels)
    throw FormatError("动画图集过大：" + std::to_string(used.size()) + " 页共 " +
                      std::to_string(page_pixels) + " 像素（最多 " + std::to_string(kMaxPixels) +
                      "）");
  // Filled when a frame first needs a page and kept until the end, since later frames may return
  // to an earlier page.
  std::map<int32_t, Image> pages;
  uint64_t decoded_pixels = 0;
  // The encoder asks for frames by number, so just one canvas is built per call instead of all
  // frames up front.
  encode_gif(
      cw, ch, t.frames.size(),
      [&](size_t i) {
        const TexFrame& f = t.frames[i];
        auto it = pages.find(f.image);
        if (it == pages.end()) {
          it = pages.emplace(f.image, decode_page(src, t, t.images[f.image][0])).first;
          // An embedded PNG page may be larger than its mipmap header says.
          decoded_pixels += static_cast<uint64_t>(it->second.width) * it->second.height;
          if (decoded_pixels > kMaxPixels)
            throw FormatError("动画图集过大：解码后超过 " + std::to_string(kMaxPixels) + " 像素");
        }
        GifFrame g;
        g.rgba = Image{cw, ch, 4, std::vector<uint8_t>(static_cast<size_t>(cw) * ch * 4)};
        draw_frame(it->second, f, frame_box(f), g.rgba);
        // A frame time of 0 (common in sprite sheets) would make viewers race; show 0.1 s.
        double cs = std::isfinite(f.frametime) ? std::round(f.frametime * 100.0) : 0;
        // GIF delays are hundredths of a second in 16 bits: 0.04 s gives 4, while 0.004 s rounds
        // to 0 and becomes 10, as do negative and non-finite times.
        g.delay_cs = cs >= 1 ? static_cast<int>(std::min(cs, 65535.0)) : 10;
        return g;
      },
      sink);
}

// The returned reference points into t and lasts no longer than it does.
const TexMipmap& first_mipmap(const Texture& t) {
  if (t.images.empty() || t.images[0].empty()) throw FormatError("纹理中没有图像数据");
  return t.images[0][0];
}

}  // namespace

std::string format_name(int32_t format) {
  switch (format) {
    case kRGBA8888:
      return "RGBA8888";
    case kRGB888:
      return "RGB888";
    case kRGB565:
      return "RGB565";
    case kDXT5:
      return "DXT5";
    case kDXT3:
      return "DXT3";
    case kDXT1:
      return "DXT1";
    case kRG88:
      return "RG88";
    case kR8:
      return "R8";
    case kRG1616f:
      return "RG1616f";
    case kR16f:
      return "R16f";
    case kBC7:
      return "BC7";
    case kRGBA1010102:
      return "RGBA1010102";
    case kRGBA16161616f:
      return "RGBA16161616f";
    case kRGB161616f:
      return "RGB161616f";
    default:
      return "未知(" + std::to_string(format) + ")";
  }
}

// Gives the number, then the known names joined by "|", with any unnamed bits as one remaining
// number. Flags of 0 give plain "0".
std::string flags_text(uint32_t flags) {
  static const std::pair<uint32_t, const char*> names[] = {{kNoInterpolation, "NoInterpolation"},
                                                           {kClampUVs, "ClampUVs"},
                                                           {kIsGif, "IsGif"},
                                                           {kIsVideo, "IsVideoTexture"}};
  std::string s = std::to_string(flags);
  std::string list;
  uint32_t rest = flags;
  for (auto [bit, name] : names) {
    if (flags & bit) {
      list += list.empty() ? "" : "|";
      list += name;
      rest &= ~bit;
    }
  }
  if (rest) list += (list.empty() ? "" : "|") + std::to_string(rest);
  return list.empty() ? s : s + " (" + list + ")";
}

std::string embedded_extension(int32_t fif) {
  // The position is the type number, so entries must keep their order, including the repeated
  // extensions.
  static const char* table[] = {
      "bmp", "ico", "jpg", "jng", "koa", "lbm", "mng",  "pbm",  "pbm", "pcd",  "pcx", "pgm", "pgm",
      "png", "ppm", "ppm", "ras", "tga", "tif", "wbmp", "psd",  "cut", "xbm",  "xpm", "dds", "gif",
      "hdr", "g3",  "sgi", "exr", "j2k", "jp2", "pfm",  "pict", "raw", "webp", "jxr"};
  // Callers take the empty text as an unknown type.
  if (fif < 0 || fif >= static_cast<int32_t>(std::size(table))) return "";
  return table[fif];
}

// The order of the cases decides textures that fit several: animation first, then video, embedded
// picture and raw pixels. convert_texture tests them in the same order and must keep doing so.
ConversionPlan plan_conversion(const Texture& t) {
  ConversionPlan p;
  if (t.images.empty() || t.images[0].empty()) {
    p.reason = "纹理中没有图像数据";
    return p;
  }
  const TexMipmap& m = t.images[0][0];
  // An accepted animation can still fail later: canvas size, frame boxes and pixel totals are
  // checked in convert_animation.
  if (t.animated()) {
    if (auto why = page_problem(t)) {
      p.reason = *why;
    } else if (t.frames.empty()) {
      p.reason = "动画没有帧";
    } else {
      p.ok = true;
      p.extension = "gif";
      p.summary = "GIF 动画，" + std::to_string(t.frames.size()) + " 帧";
    }
    return p;
  }
  if (t.video()) {
    p.ok = true;
    p.extension = "mp4";
    p.summary = "MP4 视频，原样写出";
    return p;
  }
  if (t.free_image_format != -1) {
    std::string ext = embedded_extension(t.free_image_format);
    if (ext.empty()) {
      p.reason = "未知的嵌入图像类型 " + std::to_string(t.free_image_format);
    } else {
      p.ok = true;
      p.extension = ext;
      p.summary = "嵌入的 " + ext + " 图像，原样写出";
    }
    return p;
  }
  if (auto why = unsupported_reason(t.format)) {
    p.reason = *why;
    return p;
  }
  // The optional is read only in the last test below, after format and dimensions have been
  // accepted.
  auto need = pixel_bytes(t.format, m.width, m.height);
  if (m.width <= 0 || m.height <= 0) {
    p.reason = "图像尺寸为 0";
  } else if (auto big = size_problem(m.width, m.height)) {
    p.reason = *big;
  } else if (*need > stored_size(m)) {
    p.reason = "像素数据不足";
  } else {
    p.ok = true;
    p.extension = "png";
    // The mipmap may be padded beyond the real picture: an image of 1920x1080 in a 2048x2048
    // mipmap is reported as cropped to 1920x1080.
    int w = t.image_width > 0 ? std::min(t.image_width, m.width) : m.width;
    int h = t.image_height > 0 ? std::min(t.image_height, m.height) : m.height;
    p.summary =
        "PNG " + dims(w, h) +
        (w != m.width || h != m.height ? "（从 " + dims(m.width, m.height) + " 裁剪）" : "");
  }
  return p;
}

void convert_texture(const TexSource& src, const Texture& t, const ByteSink& sink) {
  ConversionPlan plan = plan_conversion(t);
  if (!plan.ok) throw FormatError(plan.reason);
  const TexMipmap& m = first_mipmap(t);
  // Leaves before any read, because an animation loads its pages itself.
  if (t.animated()) return convert_animation(src, t, sink);
  // Uncompressed pixels are read band by band below; everything else is read whole.
  bool by_rows = !t.video() && t.free_image_format == -1 && !m.lz4;
  // Stays empty for uncompressed raw pixels, so code below must not use it in that case.
  MipmapData bytes;
  if (!by_rows) bytes = src.mipmap(m);
  auto as_text = [&] {
    return std::string_view(reinterpret_cast<const char*>(bytes.bytes.data()), bytes.bytes.size());
  };
  if (t.video()) {
    // An MP4 starts with a four-byte box size followed by "ftyp". Testing the length first keeps
    // substr from throwing on short data.
    if (bytes.bytes.size() < 12 || as_text().substr(4, 4) != "ftyp")
      throw FormatError("视频纹理的数据不是 MP4（缺少 ftyp 头）");
    return sink(as_text());
  }
  if (t.free_image_format != -1) return sink(as_text());
  // The PNG's bands decode their own rows (reading only their stored bytes when the
  // mipmap is not compressed), so the picture is never held whole.
  check_pixel_data(t.format, m.width, m.height, by_rows ? m.size : bytes.bytes.size());
  // Cropping keeps the top left corner. decode_rows still gets the full m.width, since stored rows
  // have that length, and w as the part to keep.
  int w = m.width, h = m.height;
  if (t.image_width > 0 && t.image_height > 0) {
    w = std::min(t.image_width, m.width);
    h = std::min(t.image_height, m.height);
  }
  // Offsets count in expanded bytes, which hides from decode_rows whether the data sits in memory
  // or is read from the source.
  StoredReader stored = [&](uint64_t at, size_t n, uint8_t* dst) {
    if (!m.lz4) return src.read(m, at, n, dst);
    // Compared in two steps because at + n could wrap around.
    if (at > bytes.bytes.size() || n > bytes.bytes.size() - at)
      throw FormatError("mipmap 数据超出范围");
    std::memcpy(dst, bytes.bytes.data() + at, n);
  };
  encode_png(
      w, h, decoded_channels(t.format),
      [&](int from, int to, uint8_t* dst) {
        decode_rows(t.format, m.width, from, to, w, stored, dst);
      },
      sink);
}

// Collects the whole output in memory. The extension comes from a plan of its own; a refused one
// ends in the exception thrown by the call below.
Conversion convert_texture(std::span<const uint8_t> data, const Texture& t) {
  Conversion c;
  c.extension = plan_conversion(t).extension;
  convert_texture(TexSource(data), t, [&](std::string_view s) { c.bytes.append(s); });
  return c;
}

uint64_t conversion_memory(const Texture& t) {
  if (t.images.empty() || t.images[0].empty()) return 0;
  // An LZ4 mipmap counts twice, as the compressed bytes and their expansion.
  auto read_cost = [](const TexMipmap& m) { return m.size + (m.lz4 ? m.decompressed_size : 0); };
  const TexMipmap& m = t.images[0][0];
  if (t.animated()) {
    auto [cw, ch] = canvas_of(t);
    // convert_animation refuses such a canvas before decoding, so no page or frame memory is
    // added.
    if (cw <= 0 || ch <= 0 || cw > kMaxCanvasSide || ch > kMaxCanvasSide) return read_cost(m);
    std::set<int32_t> used;
    // Pages shared by several frames count once, and frames naming a missing image are passed
    // over.
    for (const auto& f : t.frames)
      if (f.image >= 0 && static_cast<size_t>(f.image) < t.images.size() &&
          !t.images[f.image].empty())
        used.insert(f.image);
    uint64_t cost = 0;
    for (int32_t i : used) {
      const TexMipmap& p = t.images[i][0];
      // A PNG page decodes to what its header claims, bounded by its size.
      uint64_t page_px = t.free_image_format == kFifPng
                             ? std::min<uint64_t>(read_cost(p) * 275 + (1u << 18), kMaxPixels)
                             : std::min<uint64_t>(static_cast<uint64_t>(std::max(0, p.width)) *
                                                      std::max(0, p.height),
                                                  kMaxPixels);
      cost += page_px * 4;
    }
    // Matches the limit convert_animation puts on all pages together, at four bytes a pixel.
    cost = std::min(cost, kMaxPixels * 4);
    // Pages are read one after another, so their stored bytes add only the largest read, while the
    // decoded pages add up.
    uint64_t largest_read = 0;
    for (int32_t i : used)
      largest_read = std::max<uint64_t>(largest_read, read_cost(t.images[i][0]));
    // The frame, its quantiser copy and working memory, its palette indices.
    return cost + largest_read + static_cast<uint64_t>(cw) * ch * 16;
  }
  // Videos and embedded pictures are written as read, so the read is the whole cost.
  uint64_t cost = read_cost(m);
  if (t.video() || t.free_image_format != -1 || m.width <= 0 || m.height <= 0 ||
      size_problem(m.width, m.height))
    return cost;
  // Uncompressed pixels are read band by band, compressed ones are held expanded;
  // the bands decode their own rows.
  if (!m.lz4) cost = 0;
  int channels = decoded_channels(t.format);
  // Uses the mipmap's full size even when the picture will be cropped, which errs on the high
  // side.
  return cost + png_encoder_memory(static_cast<size_t>(m.width) * channels, m.height);
}

}  // namespace unpack
