// A decoded picture: 8-bit channels, rows top to bottom, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace unpack {

// Receives an encoded file's bytes in order (an output file, a string).
using ByteSink = std::function<void(std::string_view)>;

struct Image {
  int width = 0;
  int height = 0;
  int channels = 4;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> pixels;

  size_t row_bytes() const { return static_cast<size_t>(width) * channels; }
};

// Pixels held elsewhere, rows stride bytes apart (a crop is a narrower view).
struct ImageView {
  int width = 0;
  int height = 0;
  int channels = 4;
  size_t stride = 0;
  const uint8_t* data = nullptr;

  size_t row_bytes() const { return static_cast<size_t>(width) * channels; }
  const uint8_t* row(int y) const { return data + static_cast<size_t>(y) * stride; }
};

ImageView view_of(const Image& img);
// The top-left part of at most w x h pixels.
ImageView crop_view(ImageView v, int w, int h);

// The top-left w x h part of img.
Image crop(const Image& img, int w, int h);
// The same picture as RGBA.
Image to_rgba(const Image& img);

}  // namespace unpack
