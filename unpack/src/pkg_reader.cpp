#include "pkg_reader.h"

#include <algorithm>
#include <unordered_set>

#include "ascii_case.h"

namespace unpack {

// max_len counts input bytes, not output: an escaped byte takes four characters, so 0x0a becomes
// \x0a.
std::string printable(std::string_view s, size_t max_len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size() && i < max_len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  if (s.size() > max_len) out += "...";
  return out;
}

namespace {

// The high bits of the lead byte give the sequence length, and each following byte must start with
// bits 10. For E4 BD A0, 0xE4 >> 4 is 14, so n is 3, and both later bytes shift down to 2. A stray
// continuation byte gives n = 0 and fails.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

// One control byte or malformed sequence escapes the whole string, including its valid multi-byte
// characters. The cap equals kMaxPath, so a path read_package accepted is not cut.
std::string display_path(std::string_view s) {
  bool control = false;
  for (unsigned char c : s) control |= c < 0x20 || c == 0x7f;
  return valid_utf8(s) && !control ? std::string(s) : printable(s, 4096);
}

bool ends_with_tex(std::string_view path) {
  if (path.size() < 4) return false;
  return iequals_ascii(path.substr(path.size() - 4), ".tex");
}

namespace {

// Pulls the table through a window of the file, so a huge table costs few reads.
class TableReader {
 public:
  explicit TableReader(const InputFile& f) : file_(f) {}

  uint64_t pos() const { return pos_; }
  uint64_t remaining() const { return file_.size() - pos_; }

  // The length is checked before copying starts, so pos_ cannot pass the end, remaining() cannot
  // wrap, and each refill has at least one byte to deliver. A request crossing the window's end is
  // copied in pieces.
  void read(void* dst, size_t n, const char* what) {
    if (n > remaining())
      throw FormatError(std::string("包头被截断（读取") + what + "时，偏移 " +
                        std::to_string(pos_) + "，文件只有 " + std::to_string(file_.size()) +
                        " 字节）");
    auto* out = static_cast<char*>(dst);
    while (n > 0) {
      if (pos_ < win_start_ || pos_ >= win_start_ + window_.size()) fill();
      size_t at = static_cast<size_t>(pos_ - win_start_);
      size_t take = std::min(n, window_.size() - at);
      std::copy_n(window_.data() + at, take, out);
      out += take;
      n -= take;
      pos_ += take;
    }
  }
  uint32_t u32(const char* what) {
    uint8_t b[4];
    read(b, 4, what);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }

 private:
  void fill() {
    win_start_ = pos_;
    size_t n = static_cast<size_t>(std::min<uint64_t>(remaining(), 1 << 16));
    window_.resize(n);
    file_.read_at(pos_, window_.data(), n);
  }
  const InputFile& file_;
  uint64_t pos_ = 0;
  uint64_t win_start_ = 0;
  std::string window_;
};

// Entries listed with the same data (a packer may store a file once for two names)
// may together be this many times the package size, and no more.
constexpr uint64_t kMaxShareFactor = 4;

// Every folder the entries make counts into that budget too, each beyond the first
// kFreeFolders as kFolderCost bytes: empty entries with deep paths make folders from no data.
constexpr uint64_t kFreeFolders = 256;
constexpr uint64_t kFolderCost = 256;

// The number of distinct folders the entry paths name (told apart by a hash of each prefix, so
// deep paths cost no memory for their texts).
uint64_t count_folders(const Package& pkg) {
  std::unordered_set<uint64_t> seen;
  for (const auto& e : pkg.entries) {
    uint64_t hash = 1469598103934665603ull;
    bool in_name = false;
    for (size_t i = 0; i < e.path.size(); ++i) {
      const char c = e.path[i];
      if (c == '/' || c == '\\') {
        if (in_name) seen.insert(hash);
        in_name = false;
        hash = (hash ^ '/') * 1099511628211ull;
        continue;
      }
      in_name = true;
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
  }
  return seen.size();
}

// Entries must not overlap, except two that name exactly the same bytes; and what all
// entries together write stays within a few times the package size.
void check_layout(const Package& pkg, uint64_t file_size) {
  std::vector<const PkgEntry*> order;
  uint64_t total = 0;
  for (const auto& e : pkg.entries) {
    total += e.length;
    if (e.length > 0) order.push_back(&e);
  }
  if (total > file_size * kMaxShareFactor)
    throw FormatError("条目共 " + std::to_string(total) + " 字节，超过包大小 " +
                      std::to_string(file_size) + " 字节的 " + std::to_string(kMaxShareFactor) +
                      " 倍（条目数据重复使用，包已损坏或被伪造）");
  const uint64_t folders = count_folders(pkg);
  const uint64_t charged = folders > kFreeFolders ? (folders - kFreeFolders) * kFolderCost : 0;
  if (total + charged > file_size * kMaxShareFactor)
    throw FormatError("条目要建 " + std::to_string(folders) + " 个文件夹，连同 " +
                      std::to_string(total) + " 字节数据超过包大小 " + std::to_string(file_size) +
                      " 字节的 " + std::to_string(kMaxShareFactor) + " 倍（包已损坏或被伪造）");
  std::sort(order.begin(), order.end(), [](const PkgEntry* a, const PkgEntry* b) {
    return a->offset != b->offset ? a->offset < b->offset : a->length < b->length;
  });
  const PkgEntry* reach = nullptr;  // the entry reaching furthest so far
  for (const PkgEntry* e : order) {
    if (reach && e->offset < reach->offset + reach->length &&
        !(e->offset == reach->offset && e->length == reach->length))
      throw FormatError("条目 '" + display_path(reach->path) + "' 与条目 '" +
                        display_path(e->path) + "' 的数据重叠（包已损坏或被伪造）");
    if (!reach || e->offset + e->length > reach->offset + reach->length) reach = e;
  }
}

constexpr uint32_t kMaxMagic = 64;
constexpr uint32_t kMaxPath = 4096;

}  // namespace

Package read_package(const InputFile& file) {
  TableReader r(file);
  Package pkg;
  if (file.size() < 4)
    throw FormatError("不是 PKG 包：文件只有 " + std::to_string(file.size()) + " 字节");
  uint32_t magic_len = r.u32("魔数长度");
  // Bounded before the resize, so a corrupt length cannot trigger a huge allocation.
  if (magic_len == 0 || magic_len > kMaxMagic)
    throw FormatError("不是 PKG 包：魔数长度 " + std::to_string(static_cast<int32_t>(magic_len)) +
                      " 无效");
  pkg.magic.resize(magic_len);
  r.read(pkg.magic.data(), magic_len, "魔数");
  if (pkg.magic.rfind("PKGV", 0) != 0)
    throw FormatError("不是 PKG 包：未知魔数 '" + printable(pkg.magic) + "'");

  auto count = static_cast<int32_t>(r.u32("条目数"));
  if (count < 0) throw FormatError("条目数为负数 (" + std::to_string(count) + ")");
  // Each entry needs at least 13 table bytes, so the file size bounds the count.
  if (static_cast<uint64_t>(count) * 13 > r.remaining())
    throw FormatError("条目表被截断：声明 " + std::to_string(count) + " 个条目，文件只剩 " +
                      std::to_string(r.remaining()) + " 字节");
  // The check above keeps this in proportion to the file: 1300 remaining bytes admit at most 100
  // entries.
  pkg.entries.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto path_len = static_cast<int32_t>(r.u32("路径长度"));
    if (path_len <= 0 || static_cast<uint32_t>(path_len) > kMaxPath)
      throw FormatError("第 " + std::to_string(i + 1) + " 个条目的路径长度 " +
                        std::to_string(path_len) + " 无效");
    PkgEntry e;
    e.path.resize(static_cast<size_t>(path_len));
    r.read(e.path.data(), e.path.size(), "条目路径");
    e.offset = r.u32("条目偏移");
    e.length = r.u32("条目长度");
    pkg.entries.push_back(std::move(e));
  }
  pkg.data_start = r.pos();
  for (auto& e : pkg.entries) {
    // With data_start 60 and offset 40, start is 100; a 150-byte file then allows length 50 but
    // not 51. Testing start against the file size first keeps the subtraction from wrapping.
    uint64_t start = pkg.data_start + e.offset;
    if (e.offset >= (1u << 31) || e.length >= (1u << 31) || start > file.size() ||
        e.length > file.size() - start)
      throw FormatError("条目 '" + display_path(e.path) + "' 超出文件范围：偏移 " +
                        std::to_string(static_cast<int32_t>(e.offset)) + "，长度 " +
                        std::to_string(static_cast<int32_t>(e.length)) + "，数据区从 " +
                        std::to_string(pkg.data_start) + " 开始，文件共 " +
                        std::to_string(file.size()) + " 字节（包已损坏或被截断）");
    e.offset = start;
  }
  // Runs after the range checks, whose limit of 2^31 per length keeps the 64-bit total from
  // overflowing.
  check_layout(pkg, file.size());
  return pkg;
}

}  // namespace unpack
