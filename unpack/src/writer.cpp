/*
 * Builds TEX textures and packages byte by byte, and makes pictures and a small MP4 to put in
 * them. still_texture, embedded_texture and video_texture fill a TexRecipe, which build_tex writes
 * out in the field order that parse_tex reads. Packages are a table of paths, offsets and sizes
 * followed by the data: build_pkg and build_pkg_table assemble them in memory, while pack_folder
 * streams files through PkgStreamWriter. That writer needs its whole table first, then the data in
 * table order, then finish.
 */
#include "writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <lz4.h>
#include <squish.h>

#include "pixels.h"

namespace unpack {

namespace {

// Writes the low byte first whatever the machine's own byte order: 258 becomes 02 01 00 00.
void put32(std::string& s, uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  s.append(b, 4);
}
void puti(std::string& s, int32_t v) { put32(s, static_cast<uint32_t>(v)); }
void putf(std::string& s, float f) {
  uint32_t v;
  // Copies the float's bit pattern; a cast would convert the value to an integer instead.
  std::memcpy(&v, &f, 4);
  put32(s, v);
}
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}
void magic(std::string& s, const std::string& m) {
  s += m;
  s.push_back('\0');
}

std::string version_magic(const char* prefix, int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%04d", prefix, v);
  return buf;
}

// Values in [0, 1] only, which is all 8-bit pixels need.
uint16_t float_to_half(float f) {
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(f > 0)) return 0;
  if (f >= 65504.0f) return 0x7bff;
  int e;
  float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
  // frexp's mantissa lies in [0.5, 1) while a half float counts from 1, hence the -1; 15 is the
  // exponent bias. For 1.0, m is 0.5 and e is 1, so exp is 15, mant is 0 and the result is 0x3c00.
  int exp = e - 1 + 15;
  if (exp <= 0) {
    // Subnormal halves count in steps of 2^-24. half8 does not get here: its smallest nonzero
    // input, 1/255, gives exp 7.
    return static_cast<uint16_t>(std::lround(std::ldexp(f, 24)));
  }
  long mant = std::lround((m * 2 - 1) * 1024);
  // Rounding can reach 1024, one more than the ten mantissa bits hold; the carry has to go into
  // the exponent.
  if (mant == 1024) {
    mant = 0;
    ++exp;
  }
  return static_cast<uint16_t>(exp << 10 | mant);
}

uint16_t half8(uint8_t v) { return float_to_half(v / 255.0f); }

// The two magics and the header.
void put_tex_header(std::string& s, const TexRecipe& recipe) {
  magic(s, "TEXV0005");
  magic(s, "TEXI0001");
  puti(s, recipe.format);
  put32(s, recipe.flags);
  puti(s, recipe.texture_width);
  puti(s, recipe.texture_height);
  puti(s, recipe.image_width);
  puti(s, recipe.image_height);
  // The field that parse_tex stores as unknown.
  put32(s, 0);
}

// One mipmap: its size and its bytes, LZ4-compressed when the recipe asks and the
// container version can say so.
void put_mipmap(std::string& s, const MipRecipe& m, int container_version, bool mp4_mips) {
  // The same layout that read_mipmap steps over: 8 bytes, a NUL-terminated text (empty here) and 4
  // more bytes.
  if (mp4_mips) {
    puti(s, 1);
    puti(s, 2);
    s.push_back('\0');
    puti(s, 1);
  }
  puti(s, m.width);
  puti(s, m.height);
  std::string stored = m.bytes;
  // Version 1 has no place for the flag, so m.lz4 is ignored there and the bytes are stored as
  // they are.
  if (container_version >= 2) {
    if (m.lz4) {
      std::string out(LZ4_compressBound(static_cast<int>(m.bytes.size())), '\0');
      int n = LZ4_compress_default(m.bytes.data(), out.data(), static_cast<int>(m.bytes.size()),
                                   static_cast<int>(out.size()));
      // The buffer was sized for LZ4's worst case; only the n bytes really produced are kept.
      out.resize(n);
      stored = std::move(out);
    }
    puti(s, m.lz4 ? 1 : 0);
    puti(s, m.lz4 ? static_cast<int32_t>(m.bytes.size()) : 0);
  }
  puti(s, static_cast<int32_t>(stored.size()));
  s += stored;
}

// The image container (TEXB) with every image's mipmaps.
void put_images(std::string& s, const TexRecipe& recipe) {
  magic(s, version_magic("TEXB", recipe.container_version));
  puti(s, static_cast<int32_t>(recipe.images.size()));
  if (recipe.container_version >= 3) puti(s, recipe.free_image_format);
  if (recipe.container_version >= 4) puti(s, recipe.video_mp4 ? 1 : 0);
  bool mp4_mips = recipe.container_version == 4 && recipe.video_mp4;
  for (const auto& image : recipe.images) {
    puti(s, static_cast<int32_t>(image.size()));
    for (const auto& m : image) put_mipmap(s, m, recipe.container_version, mp4_mips);
  }
}

// The frame container (TEXS) of an animated texture.
void put_frames(std::string& s, const TexRecipe& recipe) {
  magic(s, version_magic("TEXS", recipe.frames_version));
  puti(s, static_cast<int32_t>(recipe.frames.size()));
  if (recipe.frames_version >= 3) {
    puti(s, recipe.gif_width);
    puti(s, recipe.gif_height);
  }
  for (const auto& f : recipe.frames) {
    puti(s, f.image);
    putf(s, f.frametime);
    for (float v : {f.x, f.y, f.xx, f.xy, f.yx, f.yy}) {
      // The cast drops the fraction, so a version 1 table keeps only whole coordinates: 2.75 is
      // stored as 2.
      if (recipe.frames_version == 1)
        puti(s, static_cast<int32_t>(v));
      else
        putf(s, v);
    }
  }
}

// n RGBA pixels at p in one of the 8- and 10-bit formats; false for another format.
bool encode_integer_format(int32_t format, const uint8_t* p, size_t n, std::string& s) {
  // Most cases append, so s should come in empty. An unknown format leaves s untouched, which lets
  // encode_format offer the same string to the next encoder.
  switch (format) {
    case kRGBA8888:
      s.assign(reinterpret_cast<const char*>(p), n * 4);
      return true;
    case kRGB888:
      for (size_t i = 0; i < n; ++i) s.append(reinterpret_cast<const char*>(p + 4 * i), 3);
      return true;
    case kRGB565:
      // Keeps the top 5, 6 and 5 bits of red, green and blue: (255, 128, 0) becomes 31, 32 and 0,
      // packed as 0xfc00.
      for (size_t i = 0; i < n; ++i)
        put16(s, static_cast<uint16_t>((p[4 * i] >> 3) << 11 | (p[4 * i + 1] >> 2) << 5 |
                                       p[4 * i + 2] >> 3));
      return true;
    case kR8:
      for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(p[4 * i]));
      return true;
    case kRG88:
      // Alpha is written first and red second; green and blue are dropped. kRG1616f uses the same
      // order.
      for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>(p[4 * i + 3]));
        s.push_back(static_cast<char>(p[4 * i]));
      }
      return true;
    case kRGBA1010102:
      for (size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        // Adding 127 before dividing by 255 rounds to the nearest step: 128 * 1023 + 127 = 131071,
        // which gives 514. Red lands in the lowest ten bits.
        for (int c = 0; c < 3; ++c)
          v |= static_cast<uint32_t>((p[4 * i + c] * 1023 + 127) / 255) << (10 * c);
        // Alpha has two bits, so a step is 85 and adding 42 rounds: 0 to 42 give 0, 43 to 127 give
        // 1, 128 to 212 give 2, and the rest 3.
        v |= static_cast<uint32_t>((p[4 * i + 3] + 42) / 85) << 30;
        put32(s, v);
      }
      return true;
    default:
      return false;
  }
}

// n RGBA pixels at p in one of the half-float formats; false for another format.
bool encode_half_format(int32_t format, const uint8_t* p, size_t n, std::string& s) {
  switch (format) {
    case kR16f:
      for (size_t i = 0; i < n; ++i) put16(s, half8(p[4 * i]));
      return true;
    case kRG1616f:
      for (size_t i = 0; i < n; ++i) {
        put16(s, half8(p[4 * i + 3]));
        put16(s, half8(p[4 * i]));
      }
      return true;
    case kRGB161616f:
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) put16(s, half8(p[4 * i + c]));
      return true;
    case kRGBA16161616f:
      for (size_t i = 0; i < n * 4; ++i) put16(s, half8(p[i]));
      return true;
    default:
      return false;
  }
}

// An RGBA picture in DXT1, DXT3 or DXT5; false for another format.
bool encode_dxt_format(int32_t format, const Image& rgba, bool fast, std::string& s) {
  if (format != kDXT1 && format != kDXT3 && format != kDXT5) return false;
  // Range fit is squish's quicker way to choose block colours, at some cost in quality.
  int flags = (format == kDXT1   ? squish::kDxt1
               : format == kDXT3 ? squish::kDxt3
                                 : squish::kDxt5) |
              (fast ? squish::kColourRangeFit : 0);
  // s must have its full size first, because CompressImage writes through a bare pointer and
  // cannot grow it.
  s.resize(static_cast<size_t>(squish::GetStorageRequirements(rgba.width, rgba.height, flags)));
  squish::CompressImage(rgba.pixels.data(), rgba.width, rgba.height, s.data(), flags);
  return true;
}

}  // namespace

std::string build_tex(const TexRecipe& recipe) {
  std::string s;
  put_tex_header(s, recipe);
  put_images(s, recipe);
  if (recipe.flags & kIsGif) put_frames(s, recipe);
  return s;
}

std::string encode_format(int32_t format, const Image& src, bool fast) {
  Image rgba = to_rgba(src);
  size_t n = static_cast<size_t>(rgba.width) * rgba.height;
  const uint8_t* p = rgba.pixels.data();
  std::string s;
  // The encoders run in turn until one knows the format. If none does, as for kBC7, the call
  // throws.
  if (encode_integer_format(format, p, n, s) || encode_half_format(format, p, n, s) ||
      encode_dxt_format(format, rgba, fast, s))
    return s;
  throw std::invalid_argument("cannot encode format " + std::to_string(format));
}

TexRecipe still_texture(int32_t format, const Image& rgba, int tw, int th, bool lz4, bool fast) {
  TexRecipe t;
  t.format = format;
  t.image_width = rgba.width;
  t.image_height = rgba.height;
  // The texture is never smaller than the picture; tw and th can only enlarge it.
  t.texture_width = std::max(tw, rgba.width);
  t.texture_height = std::max(th, rgba.height);
  Image padded = to_rgba(rgba);
  // The picture stays in the top left corner and the rest is zero, meaning transparent black. Rows
  // are copied singly because their lengths differ: a picture 3 wide in a texture 4 wide puts 12
  // bytes into each 16-byte row.
  if (t.texture_width != rgba.width || t.texture_height != rgba.height) {
    Image big{t.texture_width, t.texture_height, 4, {}};
    big.pixels.assign(big.row_bytes() * big.height, 0);
    for (int y = 0; y < rgba.height; ++y)
      std::memcpy(&big.pixels[y * big.row_bytes()], &padded.pixels[y * padded.row_bytes()],
                  padded.row_bytes());
    padded = std::move(big);
  }
  t.images = {{MipRecipe{padded.width, padded.height, encode_format(format, padded, fast), lz4}}};
  return t;
}

// The image file is stored unchanged as the only mipmap; fif tells a reader its type, and a value
// of -1 would mark the bytes as raw pixels.
TexRecipe embedded_texture(int32_t fif, std::string file, int width, int height) {
  TexRecipe t;
  t.format = kRGBA8888;
  t.free_image_format = fif;
  t.texture_width = t.image_width = width;
  t.texture_height = t.image_height = height;
  t.images = {{MipRecipe{width, height, std::move(file), false}}};
  return t;
}

TexRecipe video_texture(std::string mp4, int width, int height, int container_version) {
  TexRecipe t;
  t.format = kRGBA8888;
  t.flags = kIsVideo;
  t.container_version = container_version;
  // Containers below version 4 have no field for this marker; there the kIsVideo flag alone
  // identifies the video.
  t.video_mp4 = container_version >= 4;
  t.texture_width = t.image_width = width;
  t.texture_height = t.image_height = height;
  t.images = {{MipRecipe{width, height, std::move(mp4), false}}};
  return t;
}

std::string minimal_mp4() {
  std::string s;
  auto box = [&](const char* type, const std::string& body) {
    // The length is written high byte first, unlike the TEX fields, and counts its own 4 bytes and
    // the 4-letter type: an empty body gives 8.
    uint32_t len = static_cast<uint32_t>(8 + body.size());
    char b[4] = {char(len >> 24), char(len >> 16), char(len >> 8), char(len)};
    s.append(b, 4);
    s += type;
    s += body;
  };
  // The explicit length of 20 is needed because the text contains NUL bytes, at which a plain C
  // string would end.
  box("ftyp", std::string("isom\0\0\x02\0isomiso2mp41", 20));
  box("free", "tarnwick sample");
  box("mdat", "");
  return s;
}

std::string build_pkg(const std::vector<PkgItem>& items, const std::string& m) {
  std::string s;
  put32(s, static_cast<uint32_t>(m.size()));
  s += m;
  put32(s, static_cast<uint32_t>(items.size()));
  // Offsets count from the end of the table, not from the start of the file: items of 5 and 7
  // bytes get offsets 0 and 5.
  uint32_t offset = 0;
  for (const auto& it : items) {
    put32(s, static_cast<uint32_t>(it.path.size()));
    s += it.path;
    put32(s, offset);
    put32(s, static_cast<uint32_t>(it.data.size()));
    offset += static_cast<uint32_t>(it.data.size());
  }
  for (const auto& it : items) s += it.data;
  return s;
}

// Rows are written as given, without comparing them with data, so the caller decides offsets and
// lengths.
std::string build_pkg_table(const std::vector<PkgSlot>& table, const std::string& data,
                            const std::string& m) {
  std::string s;
  put32(s, static_cast<uint32_t>(m.size()));
  s += m;
  put32(s, static_cast<uint32_t>(table.size()));
  for (const auto& row : table) {
    put32(s, static_cast<uint32_t>(row.path.size()));
    s += row.path;
    put32(s, row.offset);
    put32(s, row.length);
  }
  return s + data;
}

PkgStreamWriter::PkgStreamWriter(const fs::path& out,
                                 const std::vector<std::pair<std::string, uint64_t>>& table,
                                 const std::string& m)
    : file_(out) {
  std::string s;
  put32(s, static_cast<uint32_t>(m.size()));
  s += m;
  put32(s, static_cast<uint32_t>(table.size()));
  for (const auto& [path, size] : table) {
    // expected_ is the sum of the sizes so far and thus this entry's offset. Keeping the total
    // below 2^31 lets the 32-bit casts below lose nothing.
    if (expected_ + size >= (1ull << 31)) throw std::length_error("package too large");
    put32(s, static_cast<uint32_t>(path.size()));
    s += path;
    put32(s, static_cast<uint32_t>(expected_));
    put32(s, static_cast<uint32_t>(size));
    expected_ += size;
  }
  file_.write(s);
}

void PkgStreamWriter::append(std::string_view data) {
  written_ += data.size();
  // Tested before writing, so surplus bytes do not reach the file. Only the total is compared; the
  // split between entries is up to the caller.
  if (written_ > expected_) throw std::length_error("more data than the table holds");
  file_.write(data);
}

void PkgStreamWriter::finish() {
  // A package with too little data is not committed.
  if (written_ != expected_) throw std::length_error("less data than the table holds");
  file_.commit();
}

size_t pack_folder(const fs::path& dir, const fs::path& out, const std::string& m) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // The generic form has '/' between names on every platform.
    std::string rel = u8string(e.path().lexically_relative(dir).generic_u8string());
    files.emplace_back(rel, e.path());
  }
  // Directory listings come in no fixed order; sorting by relative path makes the package's order
  // repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, uint64_t>> table;
  for (const auto& [rel, p] : files) table.emplace_back(rel, fs::file_size(p));
  PkgStreamWriter w(out, table, m);
  for (size_t i = 0; i < files.size(); ++i) {
    InputFile in(files[i].second);
    // The size is already in the table that was written, so a file that has changed size since
    // would shift every entry after it.
    if (in.size() != table[i].second) throw IoError("文件在打包时被改动: " + in.name());
    constexpr size_t kChunk = 1 << 20;
    // Holds at most 1 MiB of a file at a time; 2.5 MiB is read as 1, 1 and 0.5 MiB.
    for (uint64_t pos = 0; pos < in.size(); pos += kChunk)
      w.append(
          in.read_string(pos, static_cast<size_t>(std::min<uint64_t>(kChunk, in.size() - pos))));
  }
  w.finish();
  return files.size();
}

Image test_picture(int width, int height, int seed) {
  Image img{width, height, 4, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &img.pixels[(static_cast<size_t>(y) * width + x) * 4];
      // Red rises from 0 at the left edge to 255 at the right; max avoids a division by zero when
      // the width is 1.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      // A checkerboard of 8-pixel squares. The darker value depends on seed and wraps at 256: seed
      // 6 gives 262, stored as 6.
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8 + seed) & 1) ? 200 : 40 + seed * 37);
      p[3] = static_cast<uint8_t>(255 - ((x + y + seed * 13) % 64));
    }
  }
  return img;
}

}  // namespace unpack
