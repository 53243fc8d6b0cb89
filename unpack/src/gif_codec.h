// Animated GIF encoding: each frame quantised to its own palette by libimagequant
// and written by giflib.
#pragma once

#include <string>
#include <vector>

#include "image.h"

namespace unpack {

struct GifFrame {
  Image rgba;          // the canvas size
  int delay_cs = 10;   // hundredths of a second
};

// Frames must all be RGBA of width x height. Loops forever; pixels with alpha below
// 128 become transparent.
std::string encode_gif(int width, int height, const std::vector<GifFrame>& frames);

}  // namespace unpack
