// The log file: lines from every source, rotation that keeps it small, and the task's lines.
#include "backend/log_file.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/paths.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fs_path(path), ec);
  return ec ? 0 : n;
}

TEST(LogFile, NothingBeforeItIsOpened) {
  TempDir dir;
  write_log_line("测试", "lost");
  open_log_file(dir / "日志");
  EXPECT_EQ(log_folder(), dir / "日志");
  write_log_line("启动", "第一行\n第二行");
  const std::string text = read_file(dir / "日志/tarnwick.log");
  // One line: date, time, source, text; the line break inside became a space.
  EXPECT_EQ(text.find("lost"), std::string::npos);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find(" [启动] 第一行 第二行\n"), std::string::npos) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
}

TEST(LogFile, RotatesAndStaysSmall) {
  TempDir dir;
  open_log_file(dir.path());
  const std::string line(1000, 'x');
  // From four threads at once: about 6 MB written, far more than is kept.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) write_log_line("任务", line);
    });
  for (auto& w : writers) w.join();
  const std::string base = dir / "tarnwick.log";
  for (const std::string& file : {base, base + ".1", base + ".2"}) {
    EXPECT_GT(size_of(file), LOG_FILE_LIMIT / 2) << file;
    EXPECT_LE(size_of(file), LOG_FILE_LIMIT) << file;
  }
  EXPECT_FALSE(fs::exists(fs_path(base + ".3")));
  // Every line whole: all have one length, and rotation never splits one.
  for (const std::string& file : {base, base + ".1", base + ".2"}) {
    const std::string text = read_file(file);
    const size_t line_size = text.find('\n') + 1;
    ASSERT_GT(line_size, line.size());
    EXPECT_EQ(text.size() % line_size, 0u) << file;
    EXPECT_EQ(text.back(), '\n') << file;
  }
}

TEST(LogFile, AHugeLineIsCutAndTheRestStays) {
  TempDir dir;
  open_log_file(dir.path());
  write_log_line("启动", "before");
  write_log_line("任务", std::string(3 * 1024 * 1024, 'y') + "中");
  write_log_line("启动", "after");
  const std::string text = read_file(dir / "tarnwick.log");
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
  EXPECT_LT(text.size(), 64u * 1024);
}

TEST(LogFile, ALinkInItsPlaceIsNotWrittenThrough) {
  SKIP_ON_WINDOWS("symbolic links");
  TempDir dir, elsewhere;
  write_file(elsewhere / "target", "keep");
  fs::create_symlink(fs_path(elsewhere / "target"), fs_path(dir / "tarnwick.log"));
  open_log_file(dir.path());
  write_log_line("启动", "line");
  EXPECT_EQ(read_file(elsewhere / "target"), "keep");
}

}  // namespace
}  // namespace tarnwick::testing
