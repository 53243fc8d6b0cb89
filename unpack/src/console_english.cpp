/*
 * Turns one UTF-8 message line into English in a single scan from left to right, with a fixed
 * table of phrases and no knowledge of grammar. At each position english_only first decides
 * whether a blank stands alone, then looks for a phrase, then handles full-width brackets, and
 * otherwise copies one byte. The table is grouped by topic for reading; phrases() gives the order
 * by length that both longest_at and the main loop rely on. Matching is byte for byte, so a
 * message reworded elsewhere, even by one blank or punctuation mark, needs its entry here changed
 * too, or its Chinese stays in the result.
 */
#include "src/console_english.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace unpack {
namespace {

// The program's Chinese phrases and their English, longest first where one holds another.
// A phrase may carry a full-width bracket or colon of its own.
const std::pair<std::string_view, std::string_view> kPhrases[] = {
    // The usage.
    {"用法 (usage)", "usage"},
    {"解包 INPUT (.pkg、含 .pkg 的文件夹或单个 .tex) 到 OUTPUT (默认 ./output)",
     "unpacks INPUT (a .pkg, a folder of .pkg files or one .tex) into OUTPUT (default ./output)"},
    {"把纹理转换为图像 (PNG/GIF/MP4/原嵌入图像)，.tex 保留",
     "converts textures to images (PNG/GIF/MP4/the embedded image), keeps the .tex"},
    {"复制包所在文件夹的 project.json 和预览图",
     "copies project.json and the preview image of the package's folder"},
    {"覆盖已存在的文件", "overwrites existing files"},
    {"纹理转换线程数 (默认每个核心一个)", "texture conversion threads (default one per core)"},
    {"列出包的条目和每个纹理的格式，以及 -t 能否转换",
     "lists the package's entries, each texture's format and whether -t converts it"},
    {"把文件夹打包成 PKG", "packs a folder into a PKG"},
    {"显示本说明", "shows this text"},
    {"显示版本号", "shows the version"},
    // The command line.
    {"错误", "Error"},
    {" 需要一个文件夹", " needs a folder"},
    {"需要一个数字", "needs a number"},
    {" 需要 0 到 ", " needs a whole number from 0 to "},
    {" 之间的整数 (0 表示每个核心一个)", " (0: one per core)"},
    {"未知选项 ", "unknown option "},
    {"需要且只需要一个输入", "needs exactly one input"},
    {"需要 -o OUTPUT.pkg 和一个文件夹", "needs -o OUTPUT.pkg and a folder"},
    {"未知命令 ", "unknown command "},
    // Extraction.
    {"找不到输入", "input not found"},
    {"文件夹中没有 .pkg 包", "no .pkg package in the folder"},
    {"无法创建输出文件夹 ", "cannot create the output folder "},
    {"无法读取包 ", "cannot read the package "},
    {"拒绝不安全的条目路径 ", "refused the unsafe entry path "},
    {"'（", "' ("},
    {"），未写入", "), not written"},
    {"' 无法写入: ", "' cannot be written: "},
    {"条目 '", "entry '"},
    {"包内已有同名文件 ", "the package already holds a file "},
    {"，不覆盖", ", not overwritten"},
    {"已有同名文件夹", "a folder of that name exists"},
    {" 个文件无法写入，解包不完整", " files could not be written, the extraction is incomplete"},
    {"内存不足", "out of memory"},
    {"（复制自 ", " (copied from "},
    {"无法复制 ", "cannot copy "},
    {"未找到 project.json", "no project.json"},
    {"未找到预览图 ", "no preview image "},
    {"project.json 中的预览图名称不是单纯的文件名，已忽略",
     "the preview name in project.json is not a plain file name, ignored"},
    {"project.json 无法解析，预览图按 preview.jpg 查找",
     "project.json cannot be read, looking for preview.jpg"},
    {" 个条目", " entries"},
    // Entry paths.
    {"路径为空", "empty path"},
    {"路径含有 NUL 字符", "the path holds a NUL character"},
    {"带盘符的路径", "a path with a drive letter"},
    {"绝对路径", "an absolute path"},
    {"路径含有 \"..\"", "the path holds \"..\""},
    {"路径中没有文件名", "no file name in the path"},
    {"无法创建文件夹 ", "cannot create the folder "},
    {"输出路径中有符号链接，拒绝经过它写入", "a link in the output path, not written through"},
    {"输出路径中已有同名的非文件夹项", "the output path holds a non-folder of that name"},
    {"名称不是有效的 UTF-8 文本，Windows 无法用作文件名",
     "the name is not valid UTF-8, Windows cannot use it as a file name"},
    {"名称含有控制字符，Windows 不允许",
     "the name holds a control character, Windows does not allow it"},
    {"名称含有 Windows 不允许的字符 ", "the name holds a character Windows does not allow: "},
    {"名称以点或空格结尾，Windows 会去掉它",
     "the name ends in a dot or blank, which Windows drops"},
    {"名称是 Windows 的设备名", "the name is a Windows device name"},
    // Parts of the phrases above, where a reason is cut short or quoted in part.
    {"名称含有控制字符", "the name holds a control character"},
    {"名称含有", "the name holds"},
    {"控制字符", "control character"},
    {"点或空格结尾", "ends in a dot or blank"},
    {"设备名", "device name"},
    {"盘符", "drive letter"},
    {"超出文件范围", "beyond the end of the file"},
    {"条目表被截断", "entry table cut short"},
    {"被截断", "cut short"},
    {"不是 PKG 包", "not a PKG package"},
    {"动画图集过大", "animation atlas too large"},
    {"动画过大", "animation too large"},
    {"过大", "too large"},
    {"超过包大小", "over the package size"},
    {"数据重叠", "overlap"},
    {"未知魔数", "unknown magic"},
    {"名称不是有效的 UTF-8", "the name is not valid UTF-8"},
    // Files.
    {"无法读取文件信息", "cannot read the file's details"},
    {"不是普通文件", "not a regular file"},
    {"读取超出文件末尾", "reading past the end of the file"},
    {"读取失败 ", "reading failed: "},
    {"文件被截断", "the file is cut short"},
    {"文件在打包时被改动", "the file changed while it was packed"},
    {"无法打开", "cannot open"},
    {"无法创建", "cannot create"},
    {"无法写入 ", "cannot write "},
    {"无法写入", "cannot write"},
    {"写入失败", "writing failed"},
    {"无法读取 ", "cannot read "},
    {"错误 ", "error "},
    // Packages.
    {"包头被截断（读取", "package header cut short (reading "},
    {"数据意外结束（读取", "unexpected end of data (reading "},
    {"时，偏移 ", " at offset "},
    {"，文件只有 ", ", the file has only "},
    {"不是 PKG 包：文件只有 ", "not a PKG package: the file has only "},
    {"不是 PKG 包：魔数长度 ", "not a PKG package: magic length "},
    {"不是 PKG 包：未知魔数 ", "not a PKG package: unknown magic "},
    {"条目表被截断：声明 ", "entry table cut short: "},
    {" 个条目，文件只剩 ", " entries declared, the file has only "},
    {" 个条目的路径长度 ", ": path length "},
    {"条目共 ", "the entries hold "},
    {" 字节，超过包大小 ", " bytes, over the package size of "},
    {" 字节的 ", " bytes times "},
    {" 倍（条目数据重复使用，包已损坏或被伪造）",
     " (entry data used again: the package is damaged or forged)"},
    {"' 与条目 '", "' and entry '"},
    {"' 的数据重叠（包已损坏或被伪造）", "' overlap (the package is damaged or forged)"},
    {"' 超出文件范围：偏移 ", "' beyond the end of the file: offset "},
    {"，长度 ", ", length "},
    {"，数据区从 ", ", data from "},
    {" 开始，文件共 ", " on, the file has "},
    {" 字节（包已损坏或被截断）", " bytes (the package is damaged or cut short)"},
    {"魔数长度", "magic length"},
    {"条目数为负数", "negative entry count"},
    {"条目数", "entry count"},
    {"路径长度", "path length"},
    {"条目路径", "entry path"},
    {"条目偏移", "entry offset"},
    {"条目长度", "entry length"},
    {"第 ", "entry "},
    // Textures.
    {"不是 TEX 纹理：未知魔数 ", "not a TEX texture: unknown magic "},
    {"未知的图像容器 ", "unknown image container "},
    {"未知的帧信息容器 ", "unknown frame container "},
    {"LZ4 解压后大小 ", "LZ4 decompressed size "},
    {"LZ4 数据损坏（解压得到 ", "LZ4 data damaged (decompressed to "},
    {" 字节，应为 ", " bytes instead of "},
    {" 字节）", " bytes)"},
    {"（最多 ", " (at most "},
    {"过长或缺少结尾的 NUL", " too long or without its closing NUL"},
    {"为负数", " is negative"},
    {" 超出数据范围", " beyond the data"},
    {"纹理超出文件范围", "the texture lies beyond the end of the file"},
    {"mipmap 数据超出范围", "mipmap data out of range"},
    {"视频纹理的数据不是 MP4（缺少 ftyp 头）",
     "the video texture's data is no MP4 (no ftyp header)"},
    {"视频纹理前导", "video texture lead"},
    {"视频纹理条件", "video texture condition"},
    {"mipmap 宽度", "mipmap width"},
    {"mipmap 高度", "mipmap height"},
    {"mipmap 字节数", "mipmap byte count"},
    {"mipmap 数据", "mipmap data"},
    {"mipmap 数", "mipmap count"},
    {"LZ4 标志", "LZ4 flag"},
    {"解压后大小", "decompressed size"},
    {"纹理宽度", "texture width"},
    {"纹理高度", "texture height"},
    {"图像宽度", "image width"},
    {"图像高度", "image height"},
    {"嵌入图像类型", "embedded image type"},
    {"视频标志", "video flag"},
    {"动画宽度", "animation width"},
    {"动画高度", "animation height"},
    {"帧图像号", "frame image"},
    {"帧时长", "frame time"},
    {"帧坐标", "frame position"},
    {"帧数", "frame count"},
    {"图像数", "image count"},
    {"魔数", "magic"},
    {"头部", "header"},
    {"格式", "format"},
    {"标志", "flags"},
    {" 无效", " invalid"},
    // Images and animations.
    {"纹理无法读取", "texture unreadable"},
    {"纹理中没有图像数据", "no image data in the texture"},
    {"图像尺寸为 0", "image size 0"},
    {"像素数据不足：", "too little pixel data: "},
    {" 需要 ", " needs "},
    {" 字节，只有 ", " bytes, has only "},
    {"图像尺寸 ", "image size "},
    {" 过大（每边最多 ", " too large (at most "},
    {"，总共最多 ", " a side and "},
    {" 像素）", " pixels in all)"},
    {"未知的像素格式 ", "unknown pixel format "},
    {"PNG 编码失败", "PNG encoding failed"},
    {"图像尺寸无效", "invalid image size"},
    {"PNG 无法读取", "PNG unreadable"},
    {"PNG 解码失败", "PNG decoding failed"},
    {"PNG 尺寸 ", "PNG size "},
    {" 与数据大小不符", " does not match its data"},
    {"GIF 编码失败", "GIF encoding failed"},
    {"GIF 量化失败", "GIF quantization failed"},
    {"未知错误", "unknown error"},
    {"动画没有帧", "the animation has no frames"},
    {"动画帧尺寸不一致", "the animation's frames differ in size"},
    {"动画尺寸无效", "invalid animation size"},
    {"动画尺寸 ", "animation size "},
    {"动画图集是嵌入的 ", "the animation atlas is an embedded "},
    {" 图像，无法拆分成帧", " image, not split into frames"},
    {" 图像，原样写出", " image, written as it is"},
    {"动画图集过大：解码后超过 ", "animation atlas too large: over "},
    {"动画图集过大：", "animation atlas too large: "},
    {"动画过大：", "animation too large: "},
    {" 页共 ", " pages of "},
    {"，共超过 ", ", over "},
    {"帧引用了不存在的图像 ", "a frame names a missing image "},
    {"帧尺寸为 0", "frame size 0"},
    {" 像素", " pixels"},
    {" 帧 ", " frames of "},
    // The info listing.
    {"-t: 不能转换（保留 .tex）", "-t: not converted (the .tex is kept)"},
    {"可转换 -> .", "converts -> ."},
    {"不能转换", "not converted"},
    {"GIF 动画，", "GIF animation, "},
    {"MP4 视频，原样写出", "MP4 video, written as it is"},
    {"原样写出", "written as it is"},
    {"未知的嵌入图像类型 ", "unknown embedded image type "},
    {"像素数据不足", "too little pixel data"},
    {"嵌入的 ", "embedded "},
    {"（从 ", " (cropped from "},
    {" 裁剪）", ")"},
    {"（第 0 级 ", " (level 0 "},
    {"嵌入图像 ", "embedded image "},
    {"视频", "video"},
    {"纹理 ", "texture "},
    {"图像 ", "image "},
    {" 个图像 / ", " images / "},
    {" 级 mipmap", " mipmap levels"},
    {" 个可用 -t 转换", " convert with -t"},
    {" 个纹理, 其中 ", " textures, of which "},
    {" 个条目, ", " entries, "},
    {"包: ", "package: "},
    {"共 ", "in all "},
    {" 字节", " bytes"},
    {" 帧", " frames"},
    {"未知", "unknown"},
};

// The phrases by length, longest first, so that a phrase is never cut by one inside it.
const std::vector<std::pair<std::string_view, std::string_view>>& phrases() {
  // The lambda runs on the first call only; later calls get the same sorted list. The table's own
  // order therefore does not decide which phrase wins, and a new entry can go under the topic it
  // belongs to.
  static const auto sorted = [] {
    // Copies only the views, which still point at the literals of kPhrases. No entry may have an
    // empty Chinese text: it would match everywhere and the scan in english_only would never move
    // on.
    std::vector<std::pair<std::string_view, std::string_view>> v(std::begin(kPhrases),
                                                                 std::end(kPhrases));
    // Sizes are bytes, three for each Chinese character. "条目数为负数" (18 bytes) comes before "条目数"
    // (9), so the line gets "negative entry count" and not "entry count is negative". Two
    // different phrases of equal length cannot match at the same place, so the stable order
    // matters only if a phrase is listed twice: then the earlier entry wins.
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return v;
  }();
  return sorted;
}

// The length of the longest phrase at `at`, 0 when none starts there.
size_t longest_at(std::string_view line, size_t at) {
  // The first hit is the longest because of the sorted order. `at` may equal line.size(), which
  // leaves an empty rest that matches nothing; beyond that substr throws. english_only asks for at
  // + 1 while at < line.size(), so it stays within this limit.
  for (const auto& entry : phrases())
    if (line.substr(at, entry.first.size()) == entry.first) return entry.first.size();
  return 0;
}

// Each full-width bracket is three bytes in UTF-8, so it is compared as a string and skipped by
// its size, never as a single char.
constexpr std::string_view kOpen = "（";
constexpr std::string_view kClose = "）";

// Plain ranges instead of std::isalpha: the locale plays no part, and a byte of a UTF-8 sequence,
// which may be a negative char, is simply not a letter.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a bracket's text is Chinese (has any character outside ASCII): "（1）" in a name is not.
bool gloss(std::string_view bracket) {
  // Starts after the opening bracket, whose own bytes are above 0x7F and would make every answer
  // true. The cast is needed where char is signed, since such bytes would compare as negative
  // there.
  for (size_t i = kOpen.size(); i < bracket.size(); ++i)
    if (static_cast<unsigned char>(bracket[i]) >= 0x80) return true;
  return false;
}

}  // namespace

// Every branch moves `at` forward, which ends the loop; an empty line gives an empty result. The
// order of the branches matters: phrases come before the bracket rules, so a bracket that starts a
// phrase, such as "（最多 ", is translated even after an English letter instead of being dropped with
// its content.
std::string english_only(std::string_view line) {
  std::string out;
  // A first guess only, since English can be longer: " 帧" is 4 bytes and " frames" is 7.
  out.reserve(line.size());
  // Kept for this one call, so both brackets of a pair have to be in the same `line`.
  int opened = 0;  // brackets that a phrase opened in ASCII and the line closes in full width
  for (size_t at = 0; at < line.size();) {
    // A blank before a longer phrase stays a blank: " 图像尺寸 ..." is not " 图像" + "尺寸".
    if (line[at] == ' ' && longest_at(line, at + 1) + 1 > longest_at(line, at)) {
      // Example: in "pack 需要 -o OUTPUT.pkg 和一个文件夹" the phrase " 需要 " matches at the blank with 8
      // bytes, but the one after the blank has 39, and 39 + 1 > 8. Taking the short one would
      // leave "和一个文件夹" untranslated. On a tie the phrase with its own blank is used.
      out += line[at++];
      continue;
    }
    bool replaced = false;
    // Walks the same order as longest_at, so the phrase replaced here is the one whose length was
    // compared above.
    for (const auto& [zh, en] : phrases()) {
      if (line.substr(at, zh.size()) == zh) {
        out += en;
        at += zh.size();
        // Only a phrase with one half of a pair changes the count. "LZ4 数据损坏（解压得到 " raises it to 1
        // and " 字节）" brings it back to 0; a phrase with both brackets leaves it alone. The check
        // for opened > 0 keeps the count from going negative.
        if (zh.find(kOpen) != std::string_view::npos && zh.find(kClose) == std::string_view::npos)
          ++opened;
        else if (zh.find(kClose) != std::string_view::npos &&
                 zh.find(kOpen) == std::string_view::npos && opened > 0)
          --opened;
        replaced = true;
        // `at` has moved, so going on would try only the shorter phrases at the new position.
        break;
      }
    }
    // The phrase may have ended the line; the copy at the bottom would then read line[at] past its
    // end.
    if (replaced) continue;
    // Closes a bracket whose end is no part of a phrase: "（第 0 级 64x64）" becomes " (level 0
    // 64x64)". With nothing open, the full-width bracket stays, as in a name with "（1）".
    if (opened > 0 && line.substr(at, kClose.size()) == kClose) {
      out += ')';
      at += kClose.size();
      --opened;
      continue;
    }
    // Chinese in brackets right after an English word repeats that word: it goes.
    if (line.substr(at, kOpen.size()) == kOpen && !out.empty() && ascii_letter(out.back())) {
      // The first closing bracket ends the text. Without one, nothing is dropped and the opening
      // bracket is copied like other text.
      const size_t end = line.find(kClose, at);
      if (end != std::string_view::npos && gloss(line.substr(at, end - at))) {
        // "Writing（已打包）: a.pkg" becomes "Writing: a.pkg"; the skip includes the closing bracket's
        // three bytes.
        at = end + kClose.size();
        continue;
      }
    }
    // Copying single bytes keeps characters whole, because the remaining bytes of a character
    // follow in the next rounds: no phrase or bracket begins with a UTF-8 continuation byte, so
    // none can match in the middle of one.
    out += line[at++];
  }
  return out;
}

}  // namespace unpack
