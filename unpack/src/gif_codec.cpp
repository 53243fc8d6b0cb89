/*
 * Encodes an animated GIF as a stream, passing each piece of output to a caller's sink as giflib
 * produces it. For each frame the encoder asks for the picture, makes its alpha binary, has
 * libimagequant turn it into palette indices, and writes the palette and rows through one
 * GifWriter. The index buffer and the libimagequant attributes are shared by all frames. Errors
 * from the sink cross giflib's C code inside SinkState and come out again at the next check() or
 * close().
 */
#include "gif_codec.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include <gif_lib.h>
#include <libimagequant.h>

#include "byte_reader.h"
#include "library_threads.h"

namespace unpack {

namespace {

// giflib's write callback cannot throw through C code: a failed write is kept and
// reported as a short write, then rethrown.
struct SinkState {
  const ByteSink* sink;
  std::exception_ptr error;
};

// After the first failure the sink is not called again, even when giflib keeps writing, for
// instance the trailer during cleanup.
int write_to_sink(GifFileType* gif, const GifByteType* data, int len) {
  auto* st = static_cast<SinkState*>(gif->UserData);
  if (st->error) return 0;
  try {
    (*st->sink)(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(len)));
  } catch (...) {
    st->error = std::current_exception();
    return 0;
  }
  return len;
}

struct LiqAttr {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqImage {
  void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResult {
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// Owns the giflib handle. The SinkState must outlive it, because the destructor may still write
// through the callback.
class GifWriter {
 public:
  explicit GifWriter(SinkState* out) : out_(out) {
    int err = 0;
    gif_ = EGifOpen(out, write_to_sink, &err);
    if (!gif_) fail(err);
    // The graphics control and looping extensions belong to GIF89a, so the version is set before
    // the screen descriptor writes the signature.
    EGifSetGifVersion(gif_, true);
  }
  ~GifWriter() {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }
  GifFileType* get() { return gif_; }
  // The sink's own exception is rethrown ahead of giflib's code, which would only report a generic
  // write failure.
  void check(int rc) {
    if (out_->error) std::rethrow_exception(out_->error);
    if (rc == GIF_ERROR) fail(gif_->Error);
  }
  // Ends the file and reports errors, which the destructor discards. gif_ is cleared first so that
  // a throw here cannot lead to a second close, and the error comes through err because the handle
  // is gone by then.
  void close() {
    int err = 0;
    GifFileType* g = gif_;
    gif_ = nullptr;
    int rc = EGifCloseFile(g, &err);
    if (out_->error) std::rethrow_exception(out_->error);
    if (rc == GIF_ERROR) fail(err);
  }
  [[noreturn]] static void fail(int err) {
    const char* msg = GifErrorString(err);
    throw FormatError(std::string("GIF 编码失败: ") + (msg ? msg : "未知错误"));
  }

 private:
  SinkState* out_;
  GifFileType* gif_ = nullptr;
};

// The screen and the extension that makes the animation loop forever.
void put_header(GifWriter& gif, int width, int height) {
  gif.check(EGifPutScreenDesc(gif.get(), width, height, 8, 0, nullptr));
  gif.check(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE));
  gif.check(EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0"));
  // Sub-block id 1, then a 16-bit little-endian repeat count, where 0 means endless.
  const unsigned char loop[3] = {1, 0, 0};
  gif.check(EGifPutExtensionBlock(gif.get(), 3, loop));
  gif.check(EGifPutExtensionTrailer(gif.get()));
}

// GIF has one transparent colour: alpha becomes 0 (the pixel cleared) or 255.
void make_alpha_binary(std::vector<uint8_t>& pixels) {
  for (size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] < 128)
      std::memset(&pixels[i], 0, 4);
    else
      pixels[i + 3] = 255;
  }
}

// Quantises a width x height RGBA frame to at most 256 colours; the palette index of
// each pixel goes to indices.
std::unique_ptr<liq_result, LiqResult> quantise(liq_attr* attr, std::vector<uint8_t>& pixels,
                                                int width, int height,
                                                std::vector<uint8_t>& indices) {
  library_work_on_this_thread();
  // The image refers to the caller's pixels rather than copying them, so they must stay alive and
  // unchanged until remapping is done.
  std::unique_ptr<liq_image, LiqImage> image(
      liq_image_create_rgba(attr, pixels.data(), width, height, 0));
  if (!image) throw FormatError("GIF 量化失败");
  liq_result* raw = nullptr;
  if (liq_image_quantize(image.get(), attr, &raw) != LIQ_OK || !raw)
    throw FormatError("GIF 量化失败");
  std::unique_ptr<liq_result, LiqResult> result(raw);
  liq_set_dithering_level(result.get(), 1.0f);
  // Fails if indices has fewer than width x height bytes.
  if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
    throw FormatError("GIF 量化失败");
  return result;
}

// A frame's GIF colour table (a power of two in size) and its transparent colour.
struct ColourTable {
  std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map{nullptr, &GifFreeMapObject};
  int transparent = NO_TRANSPARENT_COLOR;
};

// Copies the palette, so the table does not depend on the liq_result afterwards. Five colours give
// bits = 3 and a table of 8 whose last three entries are black; a single colour still gets a table
// of 2.
ColourTable colour_table(const liq_palette* pal) {
  int count = static_cast<int>(pal->count);
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  ColourTable t;
  t.map.reset(GifMakeMapObject(1 << bits, nullptr));
  if (!t.map) throw std::bad_alloc();
  for (int i = 0; i < (1 << bits); ++i) {
    if (i < count) {
      const liq_color& c = pal->entries[i];
      t.map->Colors[i] = {c.r, c.g, c.b};
      // The first entry with alpha below 128 becomes the transparent index, the same threshold as
      // make_alpha_binary.
      if (c.a < 128 && t.transparent == NO_TRANSPARENT_COLOR) t.transparent = i;
    } else {
      t.map->Colors[i] = {0, 0, 0};
    }
  }
  return t;
}

// One frame: its delay and transparent colour, then its rows of palette indices.
void put_frame(GifWriter& gif, int width, int height, const ColourTable& colours, int delay_cs,
               std::vector<uint8_t>& indices) {
  GraphicsControlBlock gcb{};
  // The frame's area is cleared before the next one is drawn; otherwise old pixels would show
  // through the next frame's transparent ones.
  gcb.DisposalMode = DISPOSE_BACKGROUND;
  gcb.UserInputFlag = false;
  // The delay field is 16 bits wide.
  gcb.DelayTime = std::clamp(delay_cs, 0, 65535);
  gcb.TransparentColor = colours.transparent;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  // A graphics control extension applies to the image that follows it, so it must precede the
  // image descriptor.
  gif.check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, ext));
  gif.check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, colours.map.get()));
  for (int y = 0; y < height; ++y)
    gif.check(EGifPutLine(gif.get(), indices.data() + static_cast<size_t>(y) * width, width));
}

}  // namespace

std::string encode_gif(int width, int height, const std::vector<GifFrame>& frames) {
  std::string out;
  // The lambda returns a copy of the frame, so the in-place alpha change leaves the caller's
  // frames untouched.
  encode_gif(
      width, height, frames.size(), [&](size_t i) { return frames[i]; },
      [&](std::string_view s) { out.append(s); });
  return out;
}

void encode_gif(int width, int height, size_t count,
                const std::function<GifFrame(size_t)>& make_frame, const ByteSink& sink) {
  // Checked before any output. A mismatched frame is found only in the loop, when the header and
  // earlier frames have already reached the sink.
  if (count == 0) throw FormatError("动画没有帧");
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
    throw FormatError("动画尺寸无效");
  // Declared before gif so that it is destroyed after it.
  SinkState out{&sink, nullptr};
  GifWriter gif(&out);
  put_header(gif, width, height);

  std::unique_ptr<liq_attr, LiqAttr> attr(liq_attr_create());
  liq_set_max_colors(attr.get(), 256);
  liq_set_speed(attr.get(), 6);
  std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
  for (size_t n = 0; n < count; ++n) {
    GifFrame frame = make_frame(n);
    if (frame.rgba.width != width || frame.rgba.height != height || frame.rgba.channels != 4)
      throw FormatError("动画帧尺寸不一致");
    make_alpha_binary(frame.rgba.pixels);
    // result owns the palette that colour_table reads, so it has to live until that call is done.
    auto result = quantise(attr.get(), frame.rgba.pixels, width, height, indices);
    put_frame(gif, width, height, colour_table(liq_get_palette(result.get())), frame.delay_cs,
              indices);
  }
  // Explicit, so that a failure while writing the trailer reaches the caller.
  gif.close();
}

}  // namespace unpack
