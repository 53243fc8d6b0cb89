/*
 * Parses the TEX container and fetches the bytes of single mipmaps. Both parse_tex overloads run
 * the same template, parse_with, over either a reader on memory or FileRangeReader, which reads a
 * file through a window. The parser checks counts and sizes against the bytes left before it
 * allocates or skips, and stores offsets relative to the texture's start. TexSource later turns
 * such an offset into a view or a file read, so it must be given the same data or range that was
 * parsed.
 */
#include "tex.h"

#include <algorithm>
#include <cstring>

#include <lz4.h>

namespace unpack {

namespace {

// The ByteReader calls over a range of a file, read through a small window, so the
// header and mipmap table of a large texture are read without its pixel data.
class FileRangeReader : public LittleEndianReads<FileRangeReader> {
 public:
  // Only a reference to f is kept, so the file must outlive the reader.
  FileRangeReader(const InputFile& f, uint64_t offset, uint64_t length)
      : file_(f), start_(offset), size_(length) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  // pos_ never passes size_, since byte and skip call this first; remaining() therefore cannot
  // wrap below zero.
  void need(size_t n, const char* what) const {
    if (n > remaining())
      throw FormatError(std::string("数据意外结束（读取") + what + "时，偏移 " +
                        std::to_string(pos_) + "）");
  }
  uint8_t byte(const char* what) {
    need(1, what);
    // The window starts empty, so the first call fills it. skip moves only pos_; if that leaves
    // the window, the next byte is read from the file at the new place, and the skipped pixel data
    // is never loaded.
    if (pos_ < win_pos_ || pos_ >= win_pos_ + window_.size()) {
      win_pos_ = pos_;
      window_.resize(static_cast<size_t>(std::min<uint64_t>(remaining(), 4096)));
      file_.read_at(start_ + pos_, window_.data(), window_.size());
    }
    return static_cast<uint8_t>(window_[pos_++ - win_pos_]);
  }
  void skip(size_t n, const char* what) {
    need(n, what);
    pos_ += n;
  }

 private:
  const InputFile& file_;
  uint64_t start_;
  size_t size_;
  size_t pos_ = 0;
  size_t win_pos_ = 0;
  std::string window_;
};

template <class Reader>
std::string read_magic(Reader& r, const char* what) {
  return r.cstring(16, what);
}

// Gives the number after a four-letter prefix, or 0 for a magic that does not fit: with prefix
// "TEXB" and max 4, "TEXB0003" gives 3, while "TEXB0005" and "TEXB00x3" give 0.
int version_of(const std::string& magic, const char* prefix, int max) {
  if (magic.size() != 8 || magic.rfind(prefix, 0) != 0) return 0;
  int v = 0;
  for (size_t i = 4; i < 8; ++i) {
    if (magic[i] < '0' || magic[i] > '9') return 0;
    v = v * 10 + (magic[i] - '0');
  }
  return v >= 1 && v <= max ? v : 0;
}

template <class Reader>
int32_t non_negative(Reader& r, const char* what) {
  int32_t v = r.i32(what);
  if (v < 0) throw FormatError(std::string(what) + "为负数 (" + std::to_string(v) + ")");
  return v;
}

template <class Reader>
TexMipmap read_mipmap(Reader& r, int container_version, bool mp4) {
  TexMipmap m;
  if (mp4) {
    // Video mipmaps of TEXB0004 carry two numbers, a condition text and a number first.
    r.skip(8, "视频纹理前导");
    r.cstring(1 << 20, "视频纹理条件");
    r.skip(4, "视频纹理前导");
  }
  m.width = r.i32("mipmap 宽度");
  m.height = r.i32("mipmap 高度");
  // Version 1 has neither field, so lz4 stays false and the bytes count as stored plainly.
  if (container_version >= 2) {
    m.lz4 = r.i32("LZ4 标志") == 1;
    m.decompressed_size = r.u32("解压后大小");
  }
  int32_t n = non_negative(r, "mipmap 字节数");
  // Checked before offset and size are recorded, so a parsed mipmap lies wholly inside the
  // texture.
  r.need(static_cast<size_t>(n), "mipmap 数据");
  m.offset = r.pos();
  m.size = static_cast<size_t>(n);
  r.skip(m.size, "mipmap 数据");
  if (m.lz4) {
    // LZ4 expands at most about 255 times; anything more is a corrupt header.
    if (m.decompressed_size == 0 || m.decompressed_size > (1u << 31) ||
        m.decompressed_size > m.size * 255ull + 64)
      throw FormatError("LZ4 解压后大小 " + std::to_string(m.decompressed_size) + " 无效");
  }
  return m;
}

template <class Reader>
Texture parse_with(Reader& r) {
  Texture t;
  std::string m1 = read_magic(r, "TEXV 魔数");
  if (m1 != "TEXV0005") throw FormatError("不是 TEX 纹理：未知魔数 '" + printable(m1) + "'");
  std::string m2 = read_magic(r, "TEXI 魔数");
  if (m2 != "TEXI0001") throw FormatError("不是 TEX 纹理：未知魔数 '" + printable(m2) + "'");
  t.format = r.i32("格式");
  t.flags = r.u32("标志");
  t.texture_width = r.i32("纹理宽度");
  t.texture_height = r.i32("纹理高度");
  t.image_width = r.i32("图像宽度");
  t.image_height = r.i32("图像高度");
  t.unknown = r.u32("头部");

  std::string mb = read_magic(r, "TEXB 魔数");
  t.container_version = version_of(mb, "TEXB", 4);
  if (t.container_version == 0) throw FormatError("未知的图像容器 '" + printable(mb) + "'");
  int32_t image_count = non_negative(r, "图像数");
  if (t.container_version >= 3) t.free_image_format = r.i32("嵌入图像类型");
  if (t.container_version >= 4) t.video_mp4 = r.i32("视频标志") == 1;
  bool mp4_mips = t.container_version == 4 && t.video_mp4 &&
                  (t.free_image_format == -1 || t.free_image_format == 35);
  // Every image needs at least its 4-byte mipmap count.
  if (static_cast<size_t>(image_count) > r.remaining() / 4)
    throw FormatError("图像数 " + std::to_string(image_count) + " 超出数据范围");
  t.images.resize(static_cast<size_t>(image_count));
  for (auto& img : t.images) {
    int32_t mips = non_negative(r, "mipmap 数");
    // 12 bytes is the least a mipmap takes: width, height and byte count in version 1. With 120
    // bytes left, a count of 11 is refused before memory is reserved for it.
    if (static_cast<size_t>(mips) > r.remaining() / 12)
      throw FormatError("mipmap 数 " + std::to_string(mips) + " 超出数据范围");
    img.reserve(static_cast<size_t>(mips));
    for (int32_t i = 0; i < mips; ++i) img.push_back(read_mipmap(r, t.container_version, mp4_mips));
  }

  if (t.animated()) {
    std::string ms = read_magic(r, "TEXS 魔数");
    t.frames_version = version_of(ms, "TEXS", 3);
    if (t.frames_version == 0) throw FormatError("未知的帧信息容器 '" + printable(ms) + "'");
    int32_t count = non_negative(r, "帧数");
    if (t.frames_version >= 3) {
      t.gif_width = r.i32("动画宽度");
      t.gif_height = r.i32("动画高度");
    }
    // A frame is eight 4-byte fields: image, duration and six coordinates.
    if (static_cast<size_t>(count) > r.remaining() / 32)
      throw FormatError("帧数 " + std::to_string(count) + " 超出数据范围");
    t.frames.resize(static_cast<size_t>(count));
    for (auto& f : t.frames) {
      f.image = r.i32("帧图像号");
      f.frametime = r.f32("帧时长");
      // The order of this list is the order in the file. Version 1 stores the six values as
      // integers, later versions as floats.
      float* fields[] = {&f.x, &f.y, &f.xx, &f.xy, &f.yx, &f.yy};
      for (float* p : fields)
        *p = t.frames_version == 1 ? static_cast<float>(r.i32("帧坐标")) : r.f32("帧坐标");
    }
  }
  return t;
}

}  // namespace

Texture parse_tex(std::span<const uint8_t> data) {
  ByteReader r(data);
  return parse_with(r);
}

Texture parse_tex(const InputFile& file, uint64_t offset, uint64_t length) {
  // Comparing with file.size() - offset avoids the sum offset + length, which could wrap around
  // for huge values.
  if (offset > file.size() || length > file.size() - offset) throw FormatError("纹理超出文件范围");
  FileRangeReader r(file, offset, length);
  return parse_with(r);
}

namespace {

// The output must come to exactly decompressed_size bytes. LZ4 returns a negative number for
// corrupt input, which fails the same comparison as a short result and is reported as 0 bytes.
std::vector<uint8_t> lz4_expand(std::span<const uint8_t> src, const TexMipmap& m) {
  std::vector<uint8_t> out(m.decompressed_size);
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(src.data()),
                              reinterpret_cast<char*>(out.data()), static_cast<int>(src.size()),
                              static_cast<int>(out.size()));
  if (n != static_cast<int>(out.size()))
    throw FormatError("LZ4 数据损坏（解压得到 " + std::to_string(n < 0 ? 0 : n) + " 字节，应为 " +
                      std::to_string(out.size()) + "）");
  return out;
}

}  // namespace

void TexSource::read(const TexMipmap& m, uint64_t at, size_t n, uint8_t* dst) const {
  // Each subtraction is guarded by the comparison before it, so none can wrap; at == m.size with n
  // == 0 is allowed.
  if (m.offset > length_ || m.size > length_ - m.offset || at > m.size || n > m.size - at)
    throw FormatError("mipmap 数据超出范围");
  if (file_)
    file_->read_at(offset_ + m.offset + at, dst, n);
  else
    std::memcpy(dst, data_.data() + m.offset + at, n);
}

// bytes points either into the caller's memory, which must then stay alive, or into owned. Moving
// the result keeps that pointer valid, but the bytes of a copy would still refer to the buffer of
// the original.
MipmapData TexSource::mipmap(const TexMipmap& m) const {
  if (m.offset > length_ || m.size > length_ - m.offset) throw FormatError("mipmap 数据超出范围");
  MipmapData d;
  if (!file_) {
    d.bytes = data_.subspan(m.offset, m.size);
  } else {
    d.owned.resize(m.size);
    file_->read_at(offset_ + m.offset, d.owned.data(), m.size);
    d.bytes = d.owned;
  }
  if (m.lz4) {
    // lz4_expand has finished reading d.bytes, which may view d.owned, before the assignment
    // replaces that buffer; bytes must then be pointed at the new one.
    d.owned = lz4_expand(d.bytes, m);
    d.bytes = d.owned;
  }
  return d;
}

}  // namespace unpack
