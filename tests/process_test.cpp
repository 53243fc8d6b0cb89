// The child-process runner, with the stand-in RePKG as the child.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/platform_error.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string FAKE = FAKE_REPKG_PATH;

std::vector<Json> read_records(const std::string& path) {
  std::vector<Json> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST(RunProcess, ArgumentsWithBlanksArriveWhole) {
  TempDir dir;
  // The program itself also lives in a folder with a blank in its name.
  std::string program = dir / "Re PKG/RePKG tool";
  make_dirs(dir / "Re PKG");
  fs::copy_file(FAKE, fs_path(program));
  std::string record = dir / "record.txt";
  std::string pkg = make_package(dir, {{"record", record}, {"write_files", false}});
  std::string out = dir / "输出 目录/a b";
  std::vector<std::string> args = {program, "extract", "-t", "--overwrite", "-o", out, pkg};

  RunResult r = run_process(args);

  ASSERT_EQ(r.status, RunStatus::Exited) << r.error.message();
  EXPECT_EQ(r.exit_code, 0);
  auto records = read_records(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], Json(args));
}

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
  struct Case {
    Json behaviour;
    int exit_code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{{"stdout", "一\r\n二\n"}, {"stderr", "oops\n"}, {"exit", 3}}, 3, "一\r\n二\n", "oops\n"},
      {{{"stdout", ""}, {"stderr", "e"}}, 0, "", "e"},
      {{{"stdout", "only out"}, {"exit", 255}}, 255, "only out", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Json behaviour = c.behaviour;
    behaviour["write_files"] = false;
    std::string pkg = make_package(dir, behaviour);
    RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg});
    ASSERT_EQ(r.status, RunStatus::Exited) << c.behaviour;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.behaviour;
    EXPECT_EQ(r.out, c.out) << c.behaviour;
    EXPECT_EQ(r.err, c.err) << c.behaviour;
    EXPECT_FALSE(r.out_cut);
    EXPECT_FALSE(r.err_cut);
  }
}

TEST(RunProcess, FloodOnBothStreamsNeitherBlocksNorGrowsPastTheCap) {
  TempDir dir;
  const long long flood = 3 << 20;
  std::string pkg = make_package(dir, {{"stdout", "first\n"},
                                       {"flood_stdout", flood},
                                       {"flood_stderr", flood},
                                       {"write_files", false}});
  RunLimits limits;
  limits.max_capture = 1 << 20;
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg}, limits);
  ASSERT_EQ(r.status, RunStatus::Exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), limits.max_capture);
  EXPECT_EQ(r.err.size(), limits.max_capture);
  EXPECT_TRUE(r.out_cut);
  EXPECT_TRUE(r.err_cut);
  EXPECT_EQ(r.out.substr(0, 6), "first\n");
}

TEST(RunProcess, TimeLimitKillsTheChild) {
  TempDir dir;
  std::string pkg = make_package(dir, {{"sleep_ms", 20000}, {"stdout", "late"}});
  RunLimits limits;
  limits.timeout = 200ms;
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg}, limits);
  EXPECT_EQ(r.status, RunStatus::TimedOut);
  EXPECT_EQ(r.out, "");
  // Killed before it could write anything.
  EXPECT_FALSE(fs::exists(fs_path(dir / "out")));
}

TEST(RunProcess, ChildThatClosesItsStreamsIsStillWaitedFor) {
  TempDir dir;
  std::string pkg = make_package(
      dir, {{"stdout", "bye"}, {"close_and_sleep_ms", 300}, {"exit", 4}, {"write_files", false}});
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg});
  ASSERT_EQ(r.status, RunStatus::Exited);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "bye");
}

TEST(RunProcess, StopFlagEndsTheChildAndWhatItStarted) {
  TempDir dir;
  // The child leaves a process of its own holding its streams, then hangs itself.
  std::string pkg = make_package(dir, {{"leave_holder_ms", 600000},
                                       {"holder_pid_file", dir / "holder.pid"},
                                       {"pid_file", dir / "child.pid"},
                                       {"hang", true},
                                       {"write_files", false}});
  std::atomic<bool> stop{false};
  RunLimits limits;
  limits.stop = &stop;
  std::thread stopper([&] {
    wait_for_pid_file(dir / "holder.pid");
    stop = true;
  });
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg}, limits);
  stopper.join();
  EXPECT_EQ(r.status, RunStatus::Stopped);
  EXPECT_EQ(r.out, "");
  for (const char* name : {"child.pid", "holder.pid"}) {
    const long pid = wait_for_pid_file(dir / name);
    ASSERT_GT(pid, 0) << name;
    EXPECT_TRUE(process_ends(pid)) << name << ": still runs";
  }
}

TEST(RunProcess, StopFlagAlreadyRaisedEndsTheChildAtOnce) {
  TempDir dir;
  std::string pkg = make_package(dir, {{"sleep_ms", 600000}, {"stdout", "late"}});
  std::atomic<bool> stop{true};
  RunLimits limits;
  limits.stop = &stop;
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg}, limits);
  EXPECT_EQ(r.status, RunStatus::Stopped);
  EXPECT_FALSE(fs::exists(fs_path(dir / "out")));
}

// A child that has ended while something it started still holds its output: the run ends after
// the grace, with the child's own status and the output it printed, and the holder is ended.
TEST(RunProcess, ProcessLeftHoldingTheOutputNeitherHoldsTheRunNorOutlivesIt) {
  struct Case {
    int exit;
    std::string out;
  };
  for (const Case& c : {Case{0, "Extraction complete\n"}, Case{3, "half done\n"}}) {
    TempDir dir;
    std::string pkg = make_package(dir, {{"stdout", c.out},
                                         {"stderr", "note\n"},
                                         {"exit", c.exit},
                                         {"leave_holder_ms", 600000},
                                         {"holder_pid_file", dir / "holder.pid"},
                                         {"write_files", false}});
    RunLimits limits;
    // Far below the holder's ten minutes and far above the grace: a run that waits for the
    // holder ends as a time-out instead.
    limits.timeout = 60s;
    RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg}, limits);
    ASSERT_EQ(r.status, RunStatus::Exited) << c.exit;
    EXPECT_EQ(r.exit_code, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "note\n");
    EXPECT_EQ(r.crash, "");
    const long holder = wait_for_pid_file(dir / "holder.pid");
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(process_ends(holder)) << "the process that held the output still runs";
  }
}

TEST(RunProcess, CrashIsNamed) {
  TempDir dir;
  std::string pkg =
      make_package(dir, {{"stdout", "Extracting a\n"}, {"crash", true}, {"write_files", false}});
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg});
  ASSERT_EQ(r.status, RunStatus::Exited);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "Extracting a\n");
#ifdef _WIN32
  EXPECT_EQ(r.crash, "0xC0000005 STATUS_ACCESS_VIOLATION（访问冲突）");
#else
  EXPECT_EQ(r.exit_code, -SIGSEGV);
  EXPECT_EQ(r.crash, "SIGSEGV（段错误）");
#endif
}

TEST(RunProcess, MissingAndUnstartablePrograms) {
  TempDir dir;
  write_file(dir / "not-a-program.txt", "hello");
  make_dirs(dir / "folder");
  RunResult missing = run_process({dir / "nothing-here", "extract"});
  EXPECT_EQ(missing.status, RunStatus::NotFound);
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  // No program at all is an error of the platform's own, with its own text.
  RunResult none = run_process({});
  EXPECT_EQ(none.status, RunStatus::StartFailed);
  EXPECT_EQ(none.error, PlatformError::no_program);
  EXPECT_EQ(error_text(none.error), "没有要运行的程序");
  for (const std::string& path : {dir / "not-a-program.txt", dir / "folder"}) {
    RunResult r = run_process({path, "extract"});
    EXPECT_EQ(r.status, RunStatus::StartFailed) << path;
    EXPECT_TRUE(r.error) << path;
  }
}

#ifndef _WIN32  // signal dispositions and inherited descriptors are POSIX matters
TEST(RunProcess, ChildGetsDefaultSignalsEvenWhenThisProcessIgnoresSigpipe) {
  // What the HTTP library does to the whole process, and a blocked signal on this thread.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);

  TempDir dir;
  std::string pkg =
      make_package(dir, {{"report_signals", true}, {"stdout", ""}, {"write_files", false}});
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg});
  ASSERT_EQ(r.status, RunStatus::Exited);
  EXPECT_EQ(r.out, "sigpipe=default mask=empty\n");
}

TEST(RunProcess, ChildGetsNoOtherDescriptorsOfThisProcess) {
  // Opened without close-on-exec, as a library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  TempDir dir;
  std::string pkg =
      make_package(dir, {{"report_fds", true}, {"stdout", ""}, {"write_files", false}});
  RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg});
  ::close(leaky);
  ASSERT_EQ(r.status, RunStatus::Exited);
  EXPECT_EQ(r.out, "fds=\n");
}

#endif

#ifdef _WIN32
// Windows: output is decoded from the ANSI code page of the system (1252 under Wine's default
// English locale, as on an English Windows).
TEST(DecodeChildOutput, AnsiCodePage) {
  const std::string charset = child_output_charset();
  if (charset != "CP1252") GTEST_SKIP() << charset;
  EXPECT_EQ(decode_child_output("caf\xe9 \x80\r\nb\rc\nd"), "café €\nb\nc\nd");
  EXPECT_EQ(decode_child_output(""), "");
  // Valid UTF-8 is UTF-8, also without a byte order mark: a tool that writes UTF-8 whatever the
  // code page is read right; only what is not UTF-8 is taken in the code page.
  EXPECT_EQ(decode_child_output("\xe4\xb8\xad"), "中");
  EXPECT_EQ(decode_child_output("\xe4\xb8\xad caf\xe9"), "ä¸\xc2\xad café");
}

// Output that starts with a UTF-8 byte order mark (what Tarnwick's own unpacker writes for the
// service) is UTF-8 in every code page, strictly; without the mark valid UTF-8 is UTF-8 too.
TEST(DecodeChildOutput, Utf8AfterAByteOrderMark) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF* Extracting: 圈.json\r\n* Extracting: круг3.png\r\n",
       "* Extracting: 圈.json\n* Extracting: круг3.png\n"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF"
       "bad \xff byte",
       std::nullopt},
      {"\xEF\xBB\xBF"
       "cut \xe4\xb8",
       std::nullopt},
      {"plain ascii\r\n", "plain ascii\n"},
      {"* Extracting: 圈.json\r\n", "* Extracting: 圈.json\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_child_output(c.bytes), c.text) << c.bytes;
}
#else
TEST(DecodeChildOutput, LineEndsAndStrictDecoding) {
  const std::string charset = child_output_charset();
  if (charset != "UTF-8" && charset != "ANSI_X3.4-1968") GTEST_SKIP() << charset;
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\rc\nd", "a\nb\nc\nd"},  {"\r\r\n\n", "\n\n\n"},
      {"提取完成\r\n", "提取完成\n"},  {"", ""},
      {"bad \xff byte", std::nullopt}, {"cut \xe4\xb8", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(decode_child_output(c.bytes), c.text) << c.bytes;
}
#endif

}  // namespace
}  // namespace tarnwick::testing
