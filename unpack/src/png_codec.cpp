#include "png_codec.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "byte_reader.h"
#include "pixels.h"

namespace unpack {

namespace {

// ---- Filtering: every row gets the filter whose output has the smallest sum of
// absolute (signed) byte values, the usual predictor of what deflates best.

// Paeth's predictor written without branches (p - a = b - c, p - b = a - c, p - c = a + b - 2c)
// on 16-bit values, which hold every difference, so the loops over a row run on vector
// registers of 8 or 16 lanes.
inline uint8_t paeth(int16_t a, int16_t b, int16_t c) {
  int16_t pa = static_cast<int16_t>(b - c), pb = static_cast<int16_t>(a - c),
          pc = static_cast<int16_t>(a + b - 2 * c);
  pa = pa < 0 ? static_cast<int16_t>(-pa) : pa;
  pb = pb < 0 ? static_cast<int16_t>(-pb) : pb;
  pc = pc < 0 ? static_cast<int16_t>(-pc) : pc;
  const int16_t bc = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// What a residual counts in a filter's sum: its value as a signed byte, made positive, which
// is the smaller of the byte and its negation.
inline uint8_t residual(uint8_t x, uint8_t pred) {
  const auto d = static_cast<uint8_t>(x - pred), e = static_cast<uint8_t>(-d);
  return d < e ? d : e;
}

// The five filters' residual sums of a row of n bytes; the first `step` bytes have no left
// neighbour (a and c are 0).
void filter_sums(const uint8_t* cur, const uint8_t* prev, size_t n, size_t step, unsigned* sum) {
  unsigned s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (size_t i = 0; i < step; ++i) {
    const uint8_t x = cur[i], b = prev[i];
    s0 += residual(x, 0);
    s1 += residual(x, 0);
    s2 += residual(x, b);
    s3 += residual(x, static_cast<uint8_t>(b >> 1));
    s4 += residual(x, b);  // Paeth of (0, b, 0) is b
  }
  // In pieces of 256 bytes, whose sums (at most 128 each) fit 16-bit lanes.
  for (size_t from = step; from < n; from += 256) {
    const size_t to = std::min(n, from + 256);
    uint16_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (size_t i = from; i < to; ++i) {
      const uint8_t x = cur[i], a = cur[i - step], b = prev[i], c = prev[i - step];
      t0 += residual(x, 0);
      t1 += residual(x, a);
      t2 += residual(x, b);
      t3 += residual(x, static_cast<uint8_t>((a + b) >> 1));
      t4 += residual(x, paeth(a, b, c));
    }
    s0 += t0;
    s1 += t1;
    s2 += t2;
    s3 += t3;
    s4 += t4;
  }
  sum[0] = s0;
  sum[1] = s1;
  sum[2] = s2;
  sum[3] = s3;
  sum[4] = s4;
}

// The row filtered with one filter type into t; one loop per type, so each runs without
// branches inside.
void apply_filter(int type, const uint8_t* cur, const uint8_t* prev, size_t n, size_t step,
                  uint8_t* t) {
  const size_t head = std::min(step, n);
  switch (type) {
    case 0:
      std::copy_n(cur, n, t);
      return;
    case 1:
      std::copy_n(cur, head, t);
      for (size_t i = head; i < n; ++i) t[i] = static_cast<uint8_t>(cur[i] - cur[i - step]);
      return;
    case 2:
      for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      return;
    case 3:
      for (size_t i = 0; i < head; ++i) t[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
      for (size_t i = head; i < n; ++i)
        t[i] = static_cast<uint8_t>(cur[i] - ((cur[i - step] + prev[i]) >> 1));
      return;
    default:
      for (size_t i = 0; i < head; ++i) t[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      for (size_t i = head; i < n; ++i)
        t[i] = static_cast<uint8_t>(cur[i] - paeth(cur[i - step], prev[i], prev[i - step]));
  }
}

// Writes the filtered row (filter byte first) to out. prev is the row above, zeros
// for the first row. The sums of all five filters come from one pass over the row; the
// first of the smallest wins.
void filter_row(const uint8_t* cur, const uint8_t* prev, size_t n, int bpp, uint8_t* out) {
  const size_t step = std::min(static_cast<size_t>(bpp), n);
  unsigned sum[5] = {};
  filter_sums(cur, prev, n, step, sum);
  int type = 0;
  for (int k = 1; k < 5; ++k)
    if (sum[k] < sum[type]) type = k;
  out[0] = static_cast<uint8_t>(type);
  apply_filter(type, cur, prev, n, step, out + 1);
}

void put_be32(std::string& s, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

void append_chunk(std::string& out, const char* type, std::string_view data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  size_t at = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(4 + data.size()));
  put_be32(out, static_cast<uint32_t>(crc));
}

// Makes a chunk of s, whose first 8 bytes were left for its length and type.
void close_chunk(std::string& s, const char* type) {
  std::string head;
  put_be32(head, static_cast<uint32_t>(s.size() - 8));
  head.append(type, 4);
  s.replace(0, 8, head);
  uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(s.data() + 4), static_cast<uInt>(s.size() - 4));
  put_be32(s, static_cast<uint32_t>(crc));
}

// Bands of about 1 MiB of rows: enough of them to keep every core busy on one large
// picture, few enough that starting each band's deflate blocks anew costs under 1%.
constexpr size_t kBandBytes = 1u << 20;
constexpr size_t kWindow = 32u << 10;
// Bands that run-length deflate leaves above this percentage of their size are noise
// that longer matches do not shrink further.
constexpr size_t kNoisy = 40;

struct Band {
  std::string idat;  // a whole IDAT chunk
  uint32_t adler = 1;
  uint64_t length = 0;  // filtered bytes
};

// How the file stores the pixels: the smallest lossless form ImageMagick and other
// encoders also pick (grey when every pixel is grey, with 1, 2 or 4 bits when every grey
// level is one of theirs, no alpha when every pixel is opaque, a palette for at most 256
// colours), so flat artwork and masks stay small.
struct Layout {
  int colour_type = 6;
  int bit_depth = 8;
  int channels = 4;               // bytes per pixel of the stored rows (palette: 1 before packing)
  bool as_source = true;          // the stored rows are the picture's own rows
  std::vector<uint32_t> palette;  // RGBA packed as r | g << 8 | b << 16 | a << 24
  int opaque_from = 0;            // palette entries from here on are opaque
  std::vector<uint32_t> keys;     // open-addressing table colour -> index
  std::vector<uint16_t> index;    // slot -> palette index + 1, 0 when free

  size_t row_bytes(int width) const {
    return (static_cast<size_t>(width) * channels * bit_depth + 7) / 8;
  }
  int filter_step() const { return std::max(1, channels * bit_depth / 8); }
  // Palette indices and packed grey levels are stored unfiltered.
  bool packed() const { return colour_type == 3 || bit_depth < 8; }
};

// The fewest bits that hold grey level v exactly: 1 for 0 and 255, 2 for multiples of 85,
// 4 for multiples of 17 (the levels a PNG decoder scales those depths to).
struct GreyBits {
  uint8_t bits[256];
  constexpr GreyBits() : bits() {
    for (int v = 0; v < 256; ++v)
      bits[v] = v % 255 == 0 ? 1 : v % 85 == 0 ? 2 : v % 17 == 0 ? 4 : 8;
  }
};
constexpr GreyBits kGreyBits;

uint32_t pack_pixel(const uint8_t* p, int channels) {
  switch (channels) {
    case 1:
      return p[0] * 0x010101u | 0xff000000u;
    case 2:
      return p[0] * 0x010101u | uint32_t(p[1]) << 24;
    case 3:
      return p[0] | p[1] << 8 | p[2] << 16 | 0xff000000u;
    default:
      return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
}

size_t slot_of(uint32_t c) { return (c * 2654435761u) >> 23; }  // 512 slots

// Index of colour c in the layout's table, or -1 when absent.
int palette_index(const Layout& l, uint32_t c) {
  for (size_t i = slot_of(c);; i = (i + 1) & 511) {
    if (l.index[i] == 0) return -1;
    if (l.keys[i] == c) return l.index[i] - 1;
  }
}

// Learns from the rows which smallest exact form the picture allows.
class LayoutScan {
 public:
  explicit LayoutScan(int channels) : c_(channels), keys_(512), used_(512) {}
  bool learning() const { return c_ == 1 ? grey_bits_ < 8 : grey_ || opaque_ || few_; }
  void add(const ImageView& rows) {
    for (int y = 0; y < rows.height && learning(); ++y) {
      const uint8_t* p = rows.row(y);
      if (c_ == 1) {
        for (int x = 0; x < rows.width; ++x)
          grey_bits_ = std::max(grey_bits_, kGreyBits.bits[p[x]]);
        continue;
      }
      for (int x = 0; x < rows.width; ++x, p += c_) {
        if (c_ >= 3) grey_ = grey_ && p[0] == p[1] && p[1] == p[2];
        if (c_ == 2 || c_ == 4) opaque_ = opaque_ && p[c_ - 1] == 255;
        if (grey_) grey_bits_ = std::max(grey_bits_, kGreyBits.bits[p[0]]);
        if (few_) count(pack_pixel(p, c_));
      }
    }
  }
  Layout finish() const;

 private:
  void count(uint32_t v) {
    size_t i = slot_of(v);
    while (used_[i] && keys_[i] != v) i = (i + 1) & 511;
    if (used_[i]) return;
    if (order_.size() == 256) {
      few_ = false;
      return;
    }
    used_[i] = 1;
    keys_[i] = v;
    order_.push_back(v);
  }
  int c_;
  bool grey_ = true, opaque_ = true, few_ = true;
  uint8_t grey_bits_ = 1;  // bits the grey levels seen need
  std::vector<uint32_t> keys_, order_;
  std::vector<uint8_t> used_;
};

Layout choose_layout(const ImageView& img) {
  LayoutScan scan(img.channels);
  scan.add(img);
  return scan.finish();
}

Layout LayoutScan::finish() const {
  const int c = c_;
  Layout l;
  static const int plain_type[] = {0, 0, 4, 2, 6};
  l.colour_type = plain_type[c];
  l.channels = c;
  bool grey = grey_, opaque = opaque_, few = few_;
  if ((c == 1 || (grey && opaque)) && grey_bits_ < 8) {
    l.colour_type = 0;
    l.channels = 1;
    l.bit_depth = grey_bits_;
    l.as_source = false;
    return l;
  }
  if (c == 1) return l;
  const std::vector<uint32_t>& order = order_;
  auto plain = [&](int channels) {
    l.channels = channels;
    l.colour_type = plain_type[channels];
    l.as_source = channels == c;
  };
  if (grey && opaque) {
    plain(1);
  } else if (few) {
    // Entries with alpha first, so the transparency table stays short.
    for (uint32_t v : order)
      if (v >> 24 != 255) l.palette.push_back(v);
    l.opaque_from = static_cast<int>(l.palette.size());
    for (uint32_t v : order)
      if (v >> 24 == 255) l.palette.push_back(v);
    size_t n = l.palette.size();
    l.colour_type = 3;
    l.channels = 1;
    l.as_source = false;
    l.bit_depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    l.keys.assign(512, 0);
    l.index.assign(512, 0);
    for (size_t k = 0; k < n; ++k) {
      size_t i = slot_of(l.palette[k]);
      while (l.index[i]) i = (i + 1) & 511;
      l.keys[i] = l.palette[k];
      l.index[i] = static_cast<uint16_t>(k + 1);
    }
  } else if (grey) {
    plain(2);
  } else if (opaque) {
    plain(3);
  } else {
    plain(4);
  }
  return l;
}

struct Picture {
  ImageView img;  // no data when the rows are read as needed
  const RowReader* read_rows = nullptr;
  Layout layout;
  int rows_per_band = 1;
  size_t bands = 0;
};

// Row y as the file stores it: the picture's own row, or converted into buf.
const uint8_t* stored_row(const Picture& p, int y, std::vector<uint8_t>& buf) {
  const Layout& l = p.layout;
  const ImageView& img = p.img;
  const uint8_t* src = img.row(y);
  if (l.as_source) return src;
  buf.resize(l.row_bytes(img.width));
  uint8_t* out = buf.data();
  if (l.packed()) std::fill(buf.begin(), buf.end(), uint8_t{0});
  const int c = img.channels;
  if (l.colour_type == 3) {
    int per_byte = 8 / l.bit_depth;
    for (int x = 0; x < img.width; ++x) {
      auto k =
          static_cast<unsigned>(palette_index(l, pack_pixel(src + static_cast<size_t>(x) * c, c)));
      out[x / per_byte] |= static_cast<uint8_t>(k << (8 - l.bit_depth * (x % per_byte + 1)));
    }
    return out;
  }
  if (l.bit_depth < 8) {
    // Grey levels of fewer bits, which the scan found exact: level v is v / (255 / max).
    int per_byte = 8 / l.bit_depth;
    unsigned step = 255u / ((1u << l.bit_depth) - 1);
    for (int x = 0; x < img.width; ++x) {
      unsigned k = src[static_cast<size_t>(x) * c] / step;
      out[x / per_byte] |= static_cast<uint8_t>(k << (8 - l.bit_depth * (x % per_byte + 1)));
    }
    return out;
  }
  for (int x = 0; x < img.width; ++x, src += c) {
    if (l.channels == 1) {
      *out++ = src[0];
    } else if (l.channels == 2) {
      *out++ = src[0];
      *out++ = src[c - 1];
    } else {
      *out++ = src[0];
      *out++ = src[1];
      *out++ = src[2];
    }
  }
  return buf.data();
}

// The memory one band in work uses besides its result. An encoding keeps it for its next
// band, so the rows are not written into fresh pages of the system (zero-filled and
// faulted in one by one) on every band.
struct ZStream;
struct Scratch {
  std::vector<uint8_t> rows, filtered, primer, zeros, lines[2];
  std::unique_ptr<ZStream> zs;
};

// Filters rows [from, to) into out.
void filter_rows(const Picture& p, int from, int to, std::vector<uint8_t>& out, Scratch& s) {
  size_t n = p.layout.row_bytes(p.img.width);
  out.resize((n + 1) * static_cast<size_t>(to - from));
  std::vector<uint8_t>* bufs = s.lines;
  const uint8_t* prev = nullptr;
  if (from == 0) {
    s.zeros.assign(n, 0);
    prev = s.zeros.data();
  } else {
    prev = stored_row(p, from - 1, bufs[1]);
  }
  for (int y = from, k = 0; y < to; ++y, k ^= 1) {
    const uint8_t* cur = stored_row(p, y, bufs[k]);
    uint8_t* dst = out.data() + (n + 1) * static_cast<size_t>(y - from);
    if (p.layout.packed()) {
      // Palette indices are not numbers that predict each other, and packed levels do not
      // line up with the filters' bytes: stored unfiltered.
      dst[0] = 0;
      std::memcpy(dst + 1, cur, n);
    } else {
      filter_row(cur, prev, n, p.layout.filter_step(), dst);
    }
    prev = cur;
  }
}

// One raw deflate stream, started anew for each band (its memory kept).
struct ZStream {
  z_stream z{};
  ZStream() {
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  }
  ~ZStream() { deflateEnd(&z); }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  // A fresh stream at this level and strategy that goes on from dict.
  z_stream& restart(int level, int strategy, std::span<const uint8_t> dict) {
    if (deflateReset(&z) != Z_OK || deflateParams(&z, level, strategy) != Z_OK)
      throw FormatError("PNG 编码失败: deflate");
    if (!dict.empty()) deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
    return z;
  }
};

// Compresses data into out with the given flush, growing out as it is made, so memory
// follows the compressed size.
void deflate_into(z_stream& z, std::span<const uint8_t> data, int flush, std::string& out) {
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  while (true) {
    size_t at = out.size();
    out.resize(at + std::max<size_t>(64u << 10, at / 2));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(out.size() - at);
    int rc = deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_STREAM_END ||
        (rc == Z_OK && flush != Z_FINISH && z.avail_in == 0 && z.avail_out > 0))
      break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw FormatError("PNG 编码失败: deflate");
  }
}

// Raw deflate of data after dict, ending with a sync flush or, when last, the final block.
std::string deflate_part(ZStream& zs, std::span<const uint8_t> dict, std::span<const uint8_t> data,
                         bool last, int level, int strategy, size_t head) {
  std::string out(head, '\0');
  deflate_into(zs.restart(level, strategy, dict), data, last ? Z_FINISH : Z_SYNC_FLUSH, out);
  return out;
}

// Run-length matching first: on noisy, photo-like rows it is as small as the strongest
// level and many times faster. Rows that compress well have longer matches to find:
// those get level 7 with the filtered strategy, as other PNG encoders use by default
// (level 9 is a few percent smaller and up to 5 times slower). Which of the two is
// judged on the first eighth of the band, which run-length matching goes on from when
// the band is noisy, so no band is compressed whole twice.
std::string deflate_filtered(ZStream& zs, std::span<const uint8_t> dict,
                             std::span<const uint8_t> data, bool last, size_t head) {
  const size_t sample = std::min(data.size(), std::max<size_t>(64u << 10, data.size() / 8));
  std::string out(head, '\0');
  z_stream& rle = zs.restart(9, Z_RLE, dict);
  bool whole = sample == data.size();
  int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  deflate_into(rle, data.first(sample), whole ? flush : Z_BLOCK, out);
  if ((out.size() - head) * 100 < sample * kNoisy)
    return deflate_part(zs, dict, data, last, 7, Z_FILTERED, head);
  if (!whole) deflate_into(rle, data.subspan(sample), flush, out);
  return out;
}

// Compresses one band as raw deflate blocks ending on a byte boundary (sync flush),
// or with the final block for the last band, primed with the filtered bytes before it
// so the joined stream loses almost nothing at band edges.
Band compress_band(const Picture& p, size_t i, Scratch& s) {
  int from = static_cast<int>(i) * p.rows_per_band;
  int to = std::min(p.img.height, from + p.rows_per_band);
  bool last = i + 1 == p.bands;
  size_t row = p.layout.row_bytes(p.img.width) + 1;
  int back = static_cast<int>(std::min<size_t>(from, (kWindow + row - 1) / row));
  // Rows read as needed: this band's, those before it for the dictionary, and the
  // one above those for their filters, from a multiple of 4 on, where a row of
  // compressed blocks starts (so the reader decodes them straight into the rows).
  Picture local;
  int y0 = 0;
  if (p.read_rows) {
    y0 = from - back > 0 ? (from - back - 1) / 4 * 4 : 0;
    local = p;
    local.img.height = to - y0;
    local.img.stride = p.img.row_bytes();
    s.rows.resize(local.img.stride * static_cast<size_t>(to - y0));
    (*p.read_rows)(y0, to, s.rows.data());
    local.img.data = s.rows.data();
  }
  const Picture& q = p.read_rows ? local : p;
  std::span<const uint8_t> primer;
  if (from > 0) {
    filter_rows(q, from - back - y0, from - y0, s.primer, s);
    size_t keep = std::min(s.primer.size(), kWindow);
    primer = std::span<const uint8_t>(s.primer).subspan(s.primer.size() - keep);
  }
  std::vector<uint8_t>& filtered = s.filtered;
  filter_rows(q, from - y0, to - y0, filtered, s);
  Band b;
  b.length = filtered.size();
  b.adler = static_cast<uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
  // Room for the chunk's length and type, and the zlib header before the first band.
  size_t head = i == 0 ? 10 : 8;
  if (!s.zs) s.zs = std::make_unique<ZStream>();
  // Unfiltered palette indices repeat as they are: the default strategy at level 9.
  if (p.layout.packed())
    b.idat = deflate_part(*s.zs, primer, filtered, last, 9, Z_DEFAULT_STRATEGY, head);
  else
    b.idat = deflate_filtered(*s.zs, primer, filtered, last, head);
  if (i == 0) b.idat.replace(8, 2, "\x78\xda");
  close_chunk(b.idat, "IDAT");
  return b;
}

// ---- The bands of one encoding, claimed by its own thread and by helpers. At most
// kAhead bands are finished but not yet written, which bounds the memory.

struct Job {
  Picture pic;
  size_t ahead = 1;
  std::mutex mu;
  std::condition_variable cv;
  size_t next_claim = 0;
  size_t next_write = 0;
  size_t running = 0;
  bool stopped = false;
  std::vector<std::optional<Band>> done;
  std::vector<std::unique_ptr<Scratch>> spare;  // of bands that have ended
  std::exception_ptr error;

  // Under mu.
  bool claimable() const {
    return !stopped && next_claim < pic.bands && next_claim < next_write + ahead;
  }
};

// Runs one claimed band and hands in its result.
void work_band(Job& j, size_t i) {
  std::unique_ptr<Scratch> s;
  {
    std::lock_guard lock(j.mu);
    if (!j.spare.empty()) {
      s = std::move(j.spare.back());
      j.spare.pop_back();
    }
  }
  std::optional<Band> b;
  std::exception_ptr err;
  try {
    if (!s) s = std::make_unique<Scratch>();
    b = compress_band(j.pic, i, *s);
  } catch (...) {
    err = std::current_exception();
  }
  std::lock_guard lock(j.mu);
  if (s) j.spare.push_back(std::move(s));
  if (err) {
    if (!j.error) j.error = err;
    j.stopped = true;
  } else {
    j.done[i] = std::move(b);
  }
  --j.running;
  j.cv.notify_all();
}

bool claim(Job& j, size_t& i) {
  std::lock_guard lock(j.mu);
  if (!j.claimable()) return false;
  i = j.next_claim++;
  ++j.running;
  return true;
}

class Helpers {
 public:
  // The threads are started by the first picture that has bands to share, so a run
  // that encodes nothing large starts none.
  void set_count(unsigned n) {
    std::lock_guard lock(mu_);
    wanted_ = n;
    // Threads above the wanted count stay idle (see run).
    cv_.notify_all();
  }
  unsigned count() {
    std::lock_guard lock(mu_);
    return wanted_;
  }
  void offer(const std::shared_ptr<Job>& j) {
    {
      std::lock_guard lock(mu_);
      if (wanted_ == 0) return;
      for (; started_ < wanted_; ++started_) std::thread([this] { run(); }).detach();
      if (std::find(jobs_.begin(), jobs_.end(), j) == jobs_.end()) jobs_.push_back(j);
    }
    cv_.notify_all();
  }

 private:
  void run() {
    size_t me;
    {
      std::lock_guard lock(mu_);
      me = ids_++;
    }
    while (true) {
      std::shared_ptr<Job> j;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !jobs_.empty() && me < wanted_; });
        j = jobs_.front();
        // Rotate, so several encodings share the helpers.
        jobs_.pop_front();
        jobs_.push_back(j);
      }
      size_t i;
      if (claim(*j, i)) {
        work_band(*j, i);
      } else {
        std::lock_guard lock(mu_);
        auto it = std::find(jobs_.begin(), jobs_.end(), j);
        if (it != jobs_.end()) jobs_.erase(it);
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> jobs_;
  unsigned started_ = 0;
  unsigned wanted_ = 0;
  size_t ids_ = 0;
};

Helpers& helpers() {
  // Never destroyed: detached helpers may still wait on it while the process exits.
  static Helpers* h = [] {
    auto* p = new Helpers;
    p->set_count(std::max(1u, std::thread::hardware_concurrency()) - 1);
    return p;
  }();
  return *h;
}

Picture plan_bands(const ImageView& img, Layout layout) {
  Picture p;
  p.img = img;
  p.layout = std::move(layout);
  size_t row = p.layout.row_bytes(img.width) + 1;
  // A multiple of 4 rows, so a band starts on a row of compressed blocks.
  size_t rows = std::max<size_t>(4, (kBandBytes / row + 2) / 4 * 4);
  p.rows_per_band = static_cast<int>(std::min<size_t>(rows, static_cast<size_t>(img.height)));
  p.bands = (static_cast<size_t>(img.height) + p.rows_per_band - 1) / p.rows_per_band;
  return p;
}

size_t bands_ahead(unsigned helper_count) { return helper_count + 2; }

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

[[noreturn]] void spng_fail(const char* what, int err) {
  throw FormatError(std::string(what) + ": " + spng_strerror(err));
}

}  // namespace

void set_png_helpers(unsigned n) { helpers().set_count(n); }

uint64_t png_encoder_memory(size_t row_bytes, int height) {
  Layout bytes;
  bytes.colour_type = 0;
  bytes.channels = 1;
  Picture p =
      plan_bands(ImageView{static_cast<int>(row_bytes), height, 1, row_bytes, nullptr}, bytes);
  uint64_t band = static_cast<uint64_t>(row_bytes + 1) * p.rows_per_band;
  // Each band in work holds its rows (when read as needed, and what they are decoded
  // from), its filtered rows, the deflate output and zlib's state.
  uint64_t in_flight = std::min<uint64_t>(p.bands, bands_ahead(helpers().count()) + 1);
  return in_flight * (band * 4 + (400u << 10));
}

namespace {

// The signature and the chunks before the image data: IHDR, and PLTE and tRNS for a palette.
std::string png_head(const ImageView& img, const Layout& layout) {
  std::string head("\x89PNG\r\n\x1a\n", 8), ihdr;
  put_be32(ihdr, static_cast<uint32_t>(img.width));
  put_be32(ihdr, static_cast<uint32_t>(img.height));
  ihdr += std::string{static_cast<char>(layout.bit_depth), static_cast<char>(layout.colour_type), 0,
                      0, 0};
  append_chunk(head, "IHDR", ihdr);
  if (layout.colour_type == 3) {
    std::string plte, trns;
    for (uint32_t v : layout.palette) plte += std::string{char(v), char(v >> 8), char(v >> 16)};
    for (int k = 0; k < layout.opaque_from; ++k)
      trns.push_back(static_cast<char>(layout.palette[k] >> 24));
    append_chunk(head, "PLTE", plte);
    if (!trns.empty()) append_chunk(head, "tRNS", trns);
  }
  return head;
}

// The last IDAT, holding the zlib stream's Adler-32, and IEND.
std::string png_tail(uint32_t adler) {
  std::string tail, sum;
  put_be32(sum, adler);
  append_chunk(tail, "IDAT", sum);
  append_chunk(tail, "IEND", "");
  return tail;
}

// The bands of a picture, offered to the helpers.
std::shared_ptr<Job> start_job(const ImageView& img, const RowReader* read_rows, Layout layout) {
  auto job = std::make_shared<Job>();
  job->pic = plan_bands(img, std::move(layout));
  job->pic.read_rows = read_rows;
  job->ahead = bands_ahead(helpers().count());
  job->done.resize(job->pic.bands);
  if (job->pic.bands > 1) helpers().offer(job);
  return job;
}

// What the encoding thread does next: write the next band when it is done, else compress
// one itself while it may claim one, else wait. Both empty: all written, or a band failed.
struct NextStep {
  std::optional<Band> ready;
  std::optional<size_t> claimed;
};

NextStep next_step(Job& j) {
  std::unique_lock lock(j.mu);
  while (true) {
    if (j.error || j.next_write == j.pic.bands) return {};
    if (j.done[j.next_write]) {
      NextStep step{std::move(j.done[j.next_write]), std::nullopt};
      j.done[j.next_write].reset();
      ++j.next_write;
      return step;
    }
    if (j.claimable()) {
      ++j.running;
      return {std::nullopt, j.next_claim++};
    }
    j.cv.wait(lock);
  }
}

// Writes the bands to sink in order as they are done and returns the zlib stream's
// Adler-32. A failure of sink ends it and is kept in failure.
uint32_t write_bands(const std::shared_ptr<Job>& job, const ByteSink& sink,
                     std::exception_ptr& failure) {
  Job& j = *job;
  uint32_t adler = 1;
  while (true) {
    NextStep step = next_step(j);
    if (step.claimed) {
      work_band(j, *step.claimed);
      continue;
    }
    if (!step.ready) break;
    if (j.pic.bands > 1) helpers().offer(job);  // room for another band ahead
    adler = static_cast<uint32_t>(
        adler32_combine(adler, step.ready->adler, static_cast<z_off_t>(step.ready->length)));
    try {
      sink(step.ready->idat);
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  return adler;
}

// Stops the bands: helpers may still be inside one of this picture, so it waits for
// them. Returns the first failure, the sink's or a band's.
std::exception_ptr stop_job(Job& j, std::exception_ptr failure) {
  std::unique_lock lock(j.mu);
  j.stopped = true;
  j.cv.wait(lock, [&] { return j.running == 0; });
  j.spare.clear();
  return failure ? failure : j.error;
}

void encode_bands(const ImageView& img, const RowReader* read_rows, Layout layout,
                  const ByteSink& sink) {
  sink(png_head(img, layout));
  std::shared_ptr<Job> job = start_job(img, read_rows, std::move(layout));
  std::exception_ptr failure;
  uint32_t adler = write_bands(job, sink, failure);
  if (auto error = stop_job(*job, failure)) std::rethrow_exception(error);
  sink(png_tail(adler));
}

}  // namespace

void encode_png(const ImageView& img, const ByteSink& sink) {
  if (img.width <= 0 || img.height <= 0 || img.channels < 1 || img.channels > 4)
    throw FormatError("PNG 编码失败: 图像尺寸无效");
  encode_bands(img, nullptr, choose_layout(img), sink);
}

void encode_png(int width, int height, int channels, const RowReader& read_rows,
                const ByteSink& sink) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4)
    throw FormatError("PNG 编码失败: 图像尺寸无效");
  ImageView shape{width, height, channels, static_cast<size_t>(width) * channels, nullptr};
  // One pass over the rows to learn the layout, in pieces of about 1 MiB.
  LayoutScan scan(channels);
  int step = static_cast<int>(std::max<size_t>(1, kBandBytes / shape.row_bytes()));
  std::vector<uint8_t> piece;
  for (int y = 0; y < height && scan.learning(); y += step) {
    int to = std::min(height, y + step);
    piece.resize(shape.row_bytes() * static_cast<size_t>(to - y));
    read_rows(y, to, piece.data());
    scan.add(ImageView{width, to - y, channels, shape.row_bytes(), piece.data()});
  }
  piece = {};
  encode_bands(shape, &read_rows, scan.finish(), sink);
}

std::string encode_png(const Image& img) {
  std::string out;
  encode_png(view_of(img), [&](std::string_view s) { out.append(s); });
  return out;
}

Image decode_png(std::span<const uint8_t> data) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) throw std::bad_alloc();
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_chunk_limits(ctx.get(), data.size() + 64, data.size() + 64);
  if (int e = spng_set_png_buffer(ctx.get(), data.data(), data.size()))
    spng_fail("PNG 无法读取", e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) spng_fail("PNG 无法读取", e);
  // Deflate expands at most about 1032 times.
  uint64_t px = uint64_t(ihdr.width) * ihdr.height;
  if (px * 4 > data.size() * 1100ull + (1u << 20))
    throw FormatError("PNG 尺寸 " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) +
                      " 与数据大小不符");
  if (auto why = size_problem(ihdr.width, ihdr.height)) throw FormatError("PNG " + *why);
  size_t len = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &len))
    spng_fail("PNG 无法读取", e);
  Image img{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), 4, {}};
  img.pixels.resize(len);
  if (int e =
          spng_decode_image(ctx.get(), img.pixels.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    spng_fail("PNG 解码失败", e);
  return img;
}

}  // namespace unpack
