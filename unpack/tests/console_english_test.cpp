// The English of the unpacker's lines, for an output that cannot show Chinese: every Chinese
// part of the messages goes (its gloss) or becomes English; names stay as they are.
#include <gtest/gtest.h>

#include "src/console_english.h"

namespace {

// One line as the unpacker writes it, in Chinese or mixed, and the exact text expected in its
// place. Both are plain literals, so a new message needs just one more row in the table.
struct Case {
  const char* line;
  const char* english;
};

// A gloss in full-width brackets that only repeats the English before it is dropped, while one
// that carries facts is translated: "复制自" with its path becomes "(copied from ...)". Numbers and
// names have to survive, even where the word order changes, as with offset 12 and 14 bytes in the
// line about unexpected end of data. The last rows guard the opposite: a Chinese file name, or
// full-width brackets inside a name, must not be taken for a message.
TEST(ConsoleEnglish, MessagesLoseTheirChinese) {
  const Case cases[] = {
      {"错误: 找不到输入: C:\\x\\missing.pkg", "Error: input not found: C:\\x\\missing.pkg"},
      {"### Extracting package（正在解包）: C:\\w\\scene.pkg (PKGV0001, 3 个条目)",
       "### Extracting package: C:\\w\\scene.pkg (PKGV0001, 3 entries)"},
      {"Extraction complete（解包完成）: 3 entries extracted（条目）, 0 skipped（跳过）",
       "Extraction complete: 3 entries extracted, 0 skipped"},
      {"* Skipping, already exists（已存在，跳过）: a.json", "* Skipping, already exists: a.json"},
      {"* Failed to convert texture（纹理无法转换，保留 .tex）: m/a.tex: 未知的像素格式 5",
       "* Failed to convert texture: m/a.tex: unknown pixel format 5"},
      {"* Writing: project.json（复制自 C:\\p\\project.json）",
       "* Writing: project.json (copied from C:\\p\\project.json)"},
      {"错误: 拒绝不安全的条目路径 '../x'（路径含有 \"..\"），未写入",
       "Error: refused the unsafe entry path '../x' (the path holds \"..\"), not written"},
      {"错误: 无法读取包 a.pkg: 不是 PKG 包：未知魔数 'ABCD'",
       "Error: cannot read the package a.pkg: not a PKG package: unknown magic 'ABCD'"},
      {"错误: 无法读取包 a.pkg: 数据意外结束（读取条目数时，偏移 12，文件只有 14 字节）",
       "Error: cannot read the package a.pkg: unexpected end of data (reading entry count at "
       "offset 12, the file has only 14 bytes)"},
      {"错误: -j 需要 0 到 256 之间的整数 (0 表示每个核心一个): x",
       "Error: -j needs a whole number from 0 to 256 (0: one per core): x"},
      {"错误: 2 个文件无法写入，解包不完整",
       "Error: 2 files could not be written, the extraction is incomplete"},
      {"* Failed to convert texture（纹理无法转换，保留 .tex）: m/a.tex: 图像尺寸 24000x24000 "
       "过大（每边最多 "
       "16384，总共最多 134217728 像素）",
       "* Failed to convert texture: m/a.tex: image size 24000x24000 too large (at most 16384 a "
       "side "
       "and 134217728 pixels in all)"},
      {"错误: 无法读取包 a.pkg: 条目表被截断：声明 2 个条目，文件只剩 14 字节",
       "Error: cannot read the package a.pkg: entry table cut short: 2 entries declared, the file "
       "has only 14 bytes"},
      // No Chinese phrase in it: as it was, the name included.
      {"* Extracting: 圈.json", "* Extracting: 圈.json"},
      {"* Extracting: café（1）.json", "* Extracting: café（1）.json"},
      {"", ""},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every row that fails, each with
  // its source line.
  for (const Case& c : cases) EXPECT_EQ(unpack::english_only(c.line), c.english) << c.line;
}

}  // namespace
