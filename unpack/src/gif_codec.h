// Animated GIF encoding: each frame quantised to its own palette by libimagequant
// and written by giflib.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "image.h"

namespace unpack {

struct GifFrame {
  Image rgba;         // the canvas size
  int delay_cs = 10;  // hundredths of a second
};

// Frames must all be RGBA of width x height. Loops forever; pixels with alpha below
// 128 become transparent.
std::string encode_gif(int width, int height, const std::vector<GifFrame>& frames);
// The same for count frames made one at a time by frame(i), streamed to sink, so only
// one frame is held at once.
void encode_gif(int width, int height, size_t count, const std::function<GifFrame(size_t)>& frame,
                const ByteSink& sink);

}  // namespace unpack
