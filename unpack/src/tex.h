// The TEX texture container: header, images with their mipmaps, and the frame table
// of animated textures. Parsing records where each mipmap's bytes lie; nothing is
// decoded until asked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "os_file.h"

namespace unpack {

enum TexFormat : int32_t {
  kRGBA8888 = 0,
  kRGB888 = 1,
  kRGB565 = 2,
  kDXT5 = 4,
  kDXT3 = 6,
  kDXT1 = 7,
  kRG88 = 8,
  kR8 = 9,
  kRG1616f = 10,
  kR16f = 11,
  kBC7 = 12,
  kRGBA1010102 = 13,
  kRGBA16161616f = 14,
  kRGB161616f = 15,
};

enum TexFlags : uint32_t {
  kNoInterpolation = 1,
  kClampUVs = 2,
  kIsGif = 4,
  kIsVideo = 32,
};

struct TexMipmap {
  int32_t width = 0;
  int32_t height = 0;
  bool lz4 = false;
  uint32_t decompressed_size = 0;
  size_t offset = 0;  // of the stored bytes within the texture
  size_t size = 0;    // stored byte count
};

// One frame of an animation: which image it comes from, how long it shows, and where
// it lies in that image as an origin and two axis vectors (a frame packed sideways
// has vectors along the other axes, possibly negative).
struct TexFrame {
  int32_t image = 0;
  float frametime = 0;
  float x = 0, y = 0;
  float xx = 0, xy = 0;  // the frame's x axis in the atlas
  float yx = 0, yy = 0;  // the frame's y axis in the atlas
};

struct Texture {
  int32_t format = 0;
  uint32_t flags = 0;
  int32_t texture_width = 0, texture_height = 0;
  int32_t image_width = 0, image_height = 0;
  uint32_t unknown = 0;

  int container_version = 0;       // n of TEXB000n
  int32_t free_image_format = -1;  // -1: raw pixels; else an embedded image file
  bool video_mp4 = false;          // TEXB0004 video marker
  std::vector<std::vector<TexMipmap>> images;

  int frames_version = 0;  // n of TEXS000n, 0 when absent
  int32_t gif_width = 0, gif_height = 0;
  std::vector<TexFrame> frames;

  bool animated() const { return (flags & kIsGif) != 0; }
  bool video() const { return (flags & kIsVideo) != 0 || video_mp4; }
  bool embedded() const { return free_image_format != -1 && !video(); }
};

// Parses a whole .tex file held in memory. Throws FormatError.
Texture parse_tex(std::span<const uint8_t> data);
// Parses the texture lying at offset in file, reading only its header and tables.
Texture parse_tex(const InputFile& file, uint64_t offset, uint64_t length);

// A mipmap's bytes: a view into a texture held in memory, or a buffer of their own.
struct MipmapData {
  std::vector<uint8_t> owned;
  std::span<const uint8_t> bytes;
};

// Where a texture's bytes are: held in memory, or a range of a file, of which only
// the mipmaps asked for are read.
class TexSource {
 public:
  explicit TexSource(std::span<const uint8_t> data) : data_(data), length_(data.size()) {}
  TexSource(const InputFile& file, uint64_t offset, uint64_t length)
      : file_(&file), offset_(offset), length_(length) {}
  // LZ4-decompressed when flagged; uncompressed bytes in memory are not copied.
  MipmapData mipmap(const TexMipmap& m) const;
  // Whether the bytes are read from a file as asked for.
  bool in_file() const { return file_ != nullptr; }
  // n stored bytes of m from at on, as stored (not decompressed).
  void read(const TexMipmap& m, uint64_t at, size_t n, uint8_t* dst) const;

 private:
  std::span<const uint8_t> data_;
  const InputFile* file_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

}  // namespace unpack
