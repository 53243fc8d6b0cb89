// Builds PKG packages and TEX textures from known contents: the other half of the
// readers, used by the tests, the benchmark and the sample workshop.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "os_file.h"
#include "tex.h"

namespace unpack {

struct MipRecipe {
  int width = 0;
  int height = 0;
  std::string bytes;  // as the format stores them (before LZ4)
  bool lz4 = false;   // store LZ4-compressed
};

struct TexRecipe {
  int32_t format = kRGBA8888;
  uint32_t flags = 0;
  int32_t texture_width = 0, texture_height = 0;
  int32_t image_width = 0, image_height = 0;
  int container_version = 3;
  int32_t free_image_format = -1;
  bool video_mp4 = false;
  std::vector<std::vector<MipRecipe>> images;
  int frames_version = 3;
  int32_t gif_width = 0, gif_height = 0;
  std::vector<TexFrame> frames;  // written when flags has kIsGif
};

std::string build_tex(const TexRecipe& recipe);

// The pixels of an RGBA picture in a texture format. Grey formats take red as grey;
// RG88 and RG1616f store alpha first and grey second. DXT goes through libsquish
// (range fit when fast is set).
std::string encode_format(int32_t format, const Image& rgba, bool fast = false);

// A still texture of rgba in format, padded at the right and bottom to the texture
// size (0: no padding), one mipmap.
TexRecipe still_texture(int32_t format, const Image& rgba, int texture_width = 0,
                        int texture_height = 0, bool lz4 = false, bool fast = false);
// A texture holding an image file (PNG, JPEG, ...) of the given picture size.
TexRecipe embedded_texture(int32_t free_image_format, std::string file, int width, int height);
// A video texture: the TEXB0003 form (flag only) or the TEXB0004 form.
TexRecipe video_texture(std::string mp4, int width, int height, int container_version = 4);

// A small but well-formed MP4 header (ftyp, free and an empty mdat box).
std::string minimal_mp4();

struct PkgItem {
  std::string path;
  std::string data;
};

std::string build_pkg(const std::vector<PkgItem>& items, const std::string& magic = "PKGV0018");

// One table row pointing anywhere into the data area.
struct PkgSlot {
  std::string path;
  uint32_t offset = 0;
  uint32_t length = 0;
};
// A package whose table rows point into data as given: shared or overlapping ranges,
// for tests of damaged and crafted packages.
std::string build_pkg_table(const std::vector<PkgSlot>& table, const std::string& data,
                            const std::string& magic = "PKGV0018");

// Writes a package whose entry sizes are known up front, taking the data in table
// order, so packages larger than memory can be made.
class PkgStreamWriter {
 public:
  PkgStreamWriter(const fs::path& out, const std::vector<std::pair<std::string, uint64_t>>& table,
                  const std::string& magic = "PKGV0018");
  void append(std::string_view data);
  void finish();

 private:
  OutputFile file_;
  uint64_t expected_ = 0;
  uint64_t written_ = 0;
};

// Packs every file under dir (paths relative to it, '/'-separated, sorted) into out.
// Returns the number of entries.
size_t pack_folder(const fs::path& dir, const fs::path& out, const std::string& magic = "PKGV0018");

// A small RGBA test picture: smooth gradients plus a checker, different per seed.
Image test_picture(int width, int height, int seed = 0);

}  // namespace unpack
