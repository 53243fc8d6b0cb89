/*
 * Makes borrowed views, crops and RGBA copies of pictures. Views share the pixels of the image
 * they came from and must not outlive them, while the other functions return images of their own.
 */
#include "image.h"

#include <algorithm>
#include <cstring>

namespace unpack {

ImageView view_of(const Image& img) {
  return {img.width, img.height, img.channels, img.row_bytes(), img.pixels.data()};
}

ImageView crop_view(ImageView v, int w, int h) {
  v.width = std::clamp(w, 0, v.width);
  // The stride stays that of the full picture, so row() still finds each line of the narrower
  // view.
  v.height = std::clamp(h, 0, v.height);
  return v;
}

Image crop(const Image& img, int w, int h) {
  w = std::clamp(w, 0, img.width);
  h = std::clamp(h, 0, img.height);
  if (w == img.width && h == img.height) return img;
  Image out{w, h, img.channels, {}};
  out.pixels.resize(out.row_bytes() * h);
  // Rows are copied singly because their lengths differ: cropping RGB from 8 to 5 pixels wide
  // takes 15 of every 24 bytes.
  for (int y = 0; y < h; ++y)
    std::memcpy(out.pixels.data() + y * out.row_bytes(), img.pixels.data() + y * img.row_bytes(),
                out.row_bytes());
  return out;
}

Image to_rgba(const Image& img) {
  if (img.channels == 4) return img;
  Image out{img.width, img.height, 4, {}};
  size_t n = static_cast<size_t>(img.width) * img.height;
  out.pixels.resize(n * 4);
  const uint8_t* s = img.pixels.data();
  uint8_t* d = out.pixels.data();
  for (size_t i = 0; i < n; ++i, d += 4) {
    switch (img.channels) {
      case 1:
        d[0] = d[1] = d[2] = s[i];
        d[3] = 255;
        break;
      case 2:
        d[0] = d[1] = d[2] = s[2 * i];
        d[3] = s[2 * i + 1];
        break;
      default:
        d[0] = s[3 * i];
        d[1] = s[3 * i + 1];
        d[2] = s[3 * i + 2];
        d[3] = 255;
        break;
    }
  }
  return out;
}

}  // namespace unpack
