// A decoded picture: 8-bit channels, rows top to bottom, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace unpack {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 4;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> pixels;

  size_t row_bytes() const { return static_cast<size_t>(width) * channels; }
};

// The top-left w x h part of img.
Image crop(const Image& img, int w, int h);
// The same picture as RGBA.
Image to_rgba(const Image& img);

}  // namespace unpack
