// PNG encoding (bands of rows filtered and deflated on several threads, joined into
// one zlib stream) and decoding through libspng.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image.h"

namespace unpack {

// Encodes 1 to 4 channel 8-bit images (grey, grey+alpha, RGB, RGBA), streaming the file
// to sink. Bands of the picture are compressed by this thread and by the process's
// encoder helpers (see set_png_helpers); the file does not depend on how many ran.
void encode_png(const ImageView& img, const ByteSink& sink);
std::string encode_png(const Image& img);

// Writes rows [from, to) of a picture one after another, row_bytes each.
using RowReader = std::function<void(int from, int to, uint8_t* dst)>;
// The same for a picture read through read_rows as needed: only the rows of the bands
// in work are held.
void encode_png(int width, int height, int channels, const RowReader& read_rows,
                const ByteSink& sink);

// The number of helper threads every PNG encoding may draw on (default: one less than
// the cores). 0 encodes on the calling thread alone.
void set_png_helpers(unsigned helpers);

// Memory an encoding of a picture of row_bytes x height holds besides the pixels
// (with the rows in work, when they are read as needed).
uint64_t png_encoder_memory(size_t row_bytes, int height);

// Decodes any PNG to RGBA. Throws FormatError; the decoded size is bounded by the
// input size, so a tiny file cannot claim a huge picture.
Image decode_png(std::span<const uint8_t> data);

}  // namespace unpack
