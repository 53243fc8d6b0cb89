// Bounds-checked little-endian reading of a byte buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace unpack {

// The input does not follow its format; the text says where and how.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The typed little-endian reads, over any source that gives need(n, what), which throws when
// fewer than n bytes remain, and byte(what).
template <class Source>
class LittleEndianReads {
 public:
  uint32_t u32(const char* what) {
    source().need(4, what);
    uint32_t v = 0;
    for (int shift = 0; shift < 32; shift += 8) v |= uint32_t(source().byte(what)) << shift;
    return v;
  }
  int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
  float f32(const char* what) {
    uint32_t v = u32(what);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // Text ended by a NUL byte (consumed), at most max_len characters before it.
  std::string cstring(size_t max_len, const char* what) {
    std::string s;
    while (true) {
      char c = static_cast<char>(source().byte(what));
      if (c == '\0') return s;
      if (s.size() >= max_len) throw FormatError(std::string(what) + "过长或缺少结尾的 NUL");
      s.push_back(c);
    }
  }

 private:
  Source& source() { return static_cast<Source&>(*this); }
};

class ByteReader : public LittleEndianReads<ByteReader> {
 public:
  explicit ByteReader(std::span<const uint8_t> data, size_t pos = 0) : data_(data), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  std::span<const uint8_t> data() const { return data_; }

  void need(size_t n, const char* what) const {
    if (n > remaining())
      throw FormatError(std::string("数据意外结束（读取") + what + "时，偏移 " +
                        std::to_string(pos_) + "）");
  }
  uint8_t byte(const char* what) {
    need(1, what);
    return data_[pos_++];
  }
  void skip(size_t n, const char* what) {
    need(n, what);
    pos_ += n;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_;
};

// Shows outside text safely in a message: printable ASCII kept, the rest as \xNN.
std::string printable(std::string_view s, size_t max_len = 64);
// A path from a package for one output line: kept when it is UTF-8 text without
// control characters, else escaped like printable().
std::string display_path(std::string_view s);

}  // namespace unpack
