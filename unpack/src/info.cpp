#include <nlohmann/json.hpp>

#include "convert.h"
#include "extract.h"
#include "pkg_reader.h"
#include "tex.h"

namespace unpack {

namespace {

using Json = nlohmann::ordered_json;

// A texture as the listing sees it: its header and tables (no pixel data is read), and
// what -t makes of it.
struct TextureFacts {
  bool readable = false;
  std::string error;  // why the header cannot be read
  Texture t;
  ConversionPlan plan;
};

TextureFacts read_texture(const InputFile& in, uint64_t offset, uint64_t length) {
  TextureFacts f;
  try {
    f.t = parse_tex(in, offset, length);
  } catch (const FormatError& e) {
    f.error = e.what();
    return f;
  }
  f.readable = true;
  f.plan = plan_conversion(f.t);
  return f;
}

// What -t writes: "png", "gif", "mp4", "embedded" (the stored image file as it is) or
// "none", in the order plan_conversion decides them.
const char* result_kind(const TextureFacts& f) {
  if (!f.readable || !f.plan.ok) return "none";
  if (f.t.animated()) return "gif";
  if (f.t.video()) return "mp4";
  if (f.t.free_image_format != -1) return "embedded";
  return "png";
}

std::string describe_texture(const TextureFacts& f) {
  if (!f.readable) return "    纹理无法读取: " + f.error + "\n    -t: 不能转换（保留 .tex）";
  const Texture& t = f.t;
  std::string s =
      "    TEXB000" + std::to_string(t.container_version) + ", 格式 " + format_name(t.format);
  if (t.free_image_format != -1) s += ", 嵌入图像 " + std::to_string(t.free_image_format);
  if (t.video()) s += ", 视频";
  s += ", 纹理 " + std::to_string(t.texture_width) + "x" + std::to_string(t.texture_height) +
       ", 图像 " + std::to_string(t.image_width) + "x" + std::to_string(t.image_height);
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
  const ConversionPlan& p = f.plan;
  s += "\n    -t: ";
  s += p.ok ? "可转换 -> ." + p.extension + "（" + p.summary + "）" : "不能转换: " + p.reason;
  return s;
}

Json texture_json(const TextureFacts& f) {
  Json j = Json::object();
  j["readable"] = f.readable;
  if (!f.readable) {
    j["result"] = "none";
    j["reason"] = "纹理无法读取: " + f.error;
    return j;
  }
  const Texture& t = f.t;
  j["container"] = "TEXB000" + std::to_string(t.container_version);
  j["format"] = format_name(t.format);
  j["format_id"] = t.format;
  j["flags"] = t.flags;
  j["embedded_format"] = t.free_image_format == -1 ? Json(nullptr) : Json(t.free_image_format);
  j["animated"] = t.animated();
  j["video"] = t.video();
  j["texture_width"] = t.texture_width;
  j["texture_height"] = t.texture_height;
  j["image_width"] = t.image_width;
  j["image_height"] = t.image_height;
  j["images"] = t.images.size();
  j["mipmaps"] = t.images.empty() ? 0 : t.images[0].size();
  j["lz4"] = !t.images.empty() && !t.images[0].empty() && t.images[0][0].lz4;
  j["frame_container"] =
      t.frames_version ? Json("TEXS000" + std::to_string(t.frames_version)) : Json(nullptr);
  j["frames"] = t.frames.size();
  j["result"] = result_kind(f);
  j["extension"] = f.plan.ok ? Json(f.plan.extension) : Json(nullptr);
  j["summary"] = f.plan.ok ? Json(f.plan.summary) : Json(nullptr);
  j["reason"] = f.plan.ok ? Json(nullptr) : Json(f.plan.reason);
  return j;
}

// One JSON text on one line, in plain ASCII (everything else as \u escapes), so that it reads
// the same through any console code page; bytes of names that are not UTF-8 become U+FFFD.
void write_json(std::ostream& out, const Json& j) {
  out << j.dump(-1, ' ', true, Json::error_handler_t::replace) << '\n';
}

bool is_texture_input(const fs::path& input) { return ends_with_tex(u8string(input.extension())); }

int info_text(const fs::path& input, std::ostream& out) {
  InputFile in(input);
  if (is_texture_input(input)) {
    out << u8string(input) << "  " << in.size() << " 字节\n"
        << describe_texture(read_texture(in, 0, in.size())) << '\n';
    return 0;
  }
  Package pkg = read_package(in);
  out << "包: " << u8string(input) << "  " << pkg.magic << ", " << pkg.entries.size() << " 个条目, "
      << in.size() << " 字节\n";
  size_t textures = 0, convertible = 0;
  for (const auto& e : pkg.entries) {
    out << display_path(e.path) << "  " << e.length << " 字节\n";
    if (!ends_with_tex(e.path)) continue;
    ++textures;
    TextureFacts f = read_texture(in, e.offset, e.length);
    if (f.readable && f.plan.ok) ++convertible;
    out << describe_texture(f) << '\n';
  }
  out << "共 " << pkg.entries.size() << " 个条目, " << textures << " 个纹理, 其中 " << convertible
      << " 个可用 -t 转换\n";
  return 0;
}

// The same facts as info_text, as one JSON object: {"input", "kind": "package" |
// "texture", "size", then "magic", "entries" [{"path", "size", "texture" or null}],
// "textures", "convertible" for a package, "texture" for a single texture}.
Json info_json(const fs::path& input) {
  InputFile in(input);
  Json j = Json::object();
  j["input"] = u8string(input);
  j["kind"] = is_texture_input(input) ? "texture" : "package";
  j["size"] = in.size();
  if (is_texture_input(input)) {
    j["texture"] = texture_json(read_texture(in, 0, in.size()));
    return j;
  }
  Package pkg = read_package(in);
  j["magic"] = pkg.magic;
  Json entries = Json::array();
  size_t textures = 0, convertible = 0;
  for (const auto& e : pkg.entries) {
    Json entry = {{"path", e.path}, {"size", e.length}, {"texture", nullptr}};
    if (ends_with_tex(e.path)) {
      ++textures;
      TextureFacts f = read_texture(in, e.offset, e.length);
      if (f.readable && f.plan.ok) ++convertible;
      entry["texture"] = texture_json(f);
    }
    entries.push_back(std::move(entry));
  }
  j["entries"] = std::move(entries);
  j["textures"] = textures;
  j["convertible"] = convertible;
  return j;
}

}  // namespace

int run_info(const fs::path& input, std::ostream& out, std::ostream& err, bool json) {
  try {
    if (!json) return info_text(input, out);
    write_json(out, info_json(input));
    return 0;
  } catch (const std::exception& e) {
    err << "错误: 无法读取 " << u8string(input) << ": " << e.what() << '\n';
    // A reader of the JSON form gets the reason on standard output too.
    if (json)
      write_json(out, {{"input", u8string(input)},
                       {"kind", is_texture_input(input) ? "texture" : "package"},
                       {"error", e.what()}});
    return 1;
  }
}

}  // namespace unpack
