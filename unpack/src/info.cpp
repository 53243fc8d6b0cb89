/*
 * Prints what a package or a single texture contains and what conversion would make of it, without
 * writing any file. The input's extension decides the path: a texture is read whole and described,
 * anything else is parsed as a package whose entries are listed in order, with a description under
 * each texture.
 */
#include <span>

#include "convert.h"
#include "extract.h"
#include "pkg_reader.h"
#include "tex.h"

namespace unpack {

namespace {

std::string describe_texture(const std::string& bytes) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Texture t;
  try {
    // A malformed texture becomes part of the listing, so one bad entry does not end the run.
    // Other exceptions pass on to run_info.
    t = parse_tex(data);
  } catch (const FormatError& e) {
    return std::string("    纹理无法读取: ") + e.what() + "\n    -t: 不能转换（保留 .tex）";
  }
  std::string s =
      "    TEXB000" + std::to_string(t.container_version) + ", 格式 " + format_name(t.format);
  if (t.free_image_format != -1) s += ", 嵌入图像 " + std::to_string(t.free_image_format);
  if (t.video()) s += ", 视频";
  s += ", 纹理 " + std::to_string(t.texture_width) + "x" + std::to_string(t.texture_height) +
       ", 图像 " + std::to_string(t.image_width) + "x" + std::to_string(t.image_height);
  // Only the first image's mipmaps are counted and shown; the guard below covers a texture with no
  // images or no levels.
  size_t mips = t.images.empty() ? 0 : t.images[0].size();
  s += ", " + std::to_string(t.images.size()) + " 个图像 / " + std::to_string(mips) + " 级 mipmap";
  if (mips) {
    const auto& m = t.images[0][0];
    s += "（第 0 级 " + std::to_string(m.width) + "x" + std::to_string(m.height) +
         (m.lz4 ? ", LZ4" : "") + "）";
  }
  s += ", 标志 " + flags_text(t.flags);
  if (t.frames_version)
    s += ", TEXS000" + std::to_string(t.frames_version) + " " + std::to_string(t.frames.size()) +
         " 帧";
  // Planning only: the texture is parsed and judged here, but no pixels are converted.
  ConversionPlan p = plan_conversion(t);
  s += "\n    -t: ";
  s += p.ok ? "可转换 -> ." + p.extension + "（" + p.summary + "）" : "不能转换: " + p.reason;
  return s;
}

}  // namespace

// Returns 0 even when single textures are unreadable, and 1 when the input cannot be opened, read
// or parsed; lines printed before the error stay in out.
int run_info(const fs::path& input, std::ostream& out, std::ostream& err) {
  try {
    InputFile in(input);
    std::string ext = u8string(input.extension());
    if (ends_with_tex(ext)) {
      out << u8string(input) << "  " << in.size() << " 字节\n"
          << describe_texture(in.read_string(0, static_cast<size_t>(in.size()))) << '\n';
      return 0;
    }
    Package pkg = read_package(in);
    out << "包: " << u8string(input) << "  " << pkg.magic << ", " << pkg.entries.size()
        << " 个条目, " << in.size() << " 字节\n";
    size_t textures = 0, convertible = 0;
    for (const auto& e : pkg.entries) {
      out << display_path(e.path) << "  " << e.length << " 字节\n";
      if (!ends_with_tex(e.path)) continue;
      ++textures;
      std::string d = describe_texture(in.read_string(e.offset, static_cast<size_t>(e.length)));
      // Counts by the wording that describe_texture puts after "-t: ", so the two texts must
      // change together.
      if (d.find("-t: 可转换") != std::string::npos) ++convertible;
      out << d << '\n';
    }
    out << "共 " << pkg.entries.size() << " 个条目, " << textures << " 个纹理, 其中 " << convertible
        << " 个可用 -t 转换\n";
    return 0;
  } catch (const std::exception& e) {
    err << "错误: 无法读取 " << u8string(input) << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace unpack
