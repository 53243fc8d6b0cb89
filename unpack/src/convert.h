// What a texture becomes: a PNG of its pixels, an animated GIF, its MP4 video, or the
// image file embedded in it, byte for byte.
#pragma once

#include <span>
#include <string>

#include "image.h"
#include "tex.h"

namespace unpack {

struct ConversionPlan {
  bool ok = false;
  std::string extension;  // without the dot: "png", "gif", "mp4", "jpg", ...
  std::string summary;    // what will be written, for the info listing
  std::string reason;     // why not, when !ok
};

struct Conversion {
  std::string extension;
  std::string bytes;
};

// Decides from the header alone; a plan that is ok can still fail on bad data.
ConversionPlan plan_conversion(const Texture& t);

// Converts the texture, streaming the file (of plan_conversion's extension) to sink.
// Throws FormatError with the reason when the texture cannot be converted.
void convert_texture(const TexSource& src, const Texture& t, const ByteSink& sink);
// The same, the result held in memory.
Conversion convert_texture(std::span<const uint8_t> data, const Texture& t);

// Memory the conversion holds at its peak, judged from what the texture really
// stores and decodes (its mipmaps and frames, not the header's picture size).
uint64_t conversion_memory(const Texture& t);

std::string format_name(int32_t format);
std::string flags_text(uint32_t flags);
// File extension of an embedded image type, or "" when unknown.
std::string embedded_extension(int32_t free_image_format);

}  // namespace unpack
