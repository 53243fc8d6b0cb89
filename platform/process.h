// Running a child program: a list of arguments (no shell), both output streams captured, a time
// limit, the exit status, and decoding of what the child printed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick {

enum class RunStatus {
  Exited,       // the child ended; exit_code holds its status
  TimedOut,     // the time limit passed; the child was killed and its output dropped
  Stopped,      // the stop flag was raised; the child was killed and its output dropped
  NotFound,     // the program file does not exist
  StartFailed,  // the program exists but could not be started; error says why
};

struct RunResult {
  RunStatus status = RunStatus::StartFailed;
  // The exit status; a child ended by a signal gets minus the signal number.
  int exit_code = -1;
  // How the child crashed, when it did: the signal that ended it ("SIGSEGV（段错误）") or, on
  // Windows, the exception status it ended with ("0xC0000005 STATUS_ACCESS_VIOLATION（访问冲突）").
  // Empty after a normal exit, whatever its status.
  std::string crash;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  // Output beyond the capture limit is read and dropped; these say that it happened.
  bool out_cut = false;
  bool err_cut = false;
  std::error_code error;  // the reason of StartFailed
};

// A program file opened once, at a task's start, and checked there: the task runs that open
// file (fexecve), so what was checked is what runs, whatever happens to the path meanwhile.
// On Windows the file is held open so that nobody may write, rename or delete it meanwhile.
class ProgramFile {
 public:
  ProgramFile() = default;
  ~ProgramFile();
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;

  int fd = -1;             // POSIX: the open file
  void* handle = nullptr;  // Windows: the open file
};

// Opens the program file at `path` and checks the opened file: a regular file, owned by this
// process's user or by root, that no other account may change (not writable by everyone, and
// writable by its group only when that group has no member but this user). Returns why it
// must not run (a Chinese text without the path), or nothing when `program` holds it open.
// A path that names no file is the caller's to report; it gets "文件不存在" here.
std::optional<std::string> open_program(const std::string& path, ProgramFile& program);

struct RunLimits {
  std::chrono::milliseconds timeout = std::chrono::hours(24);  // a backstop: callers set their own
  // Bytes kept per stream; a child that prints more keeps running and the rest is dropped.
  std::size_t max_capture = 16u << 20;
  // Raised by another thread to end the child (and everything it started) early; looked at
  // every few milliseconds while the child runs.
  const std::atomic<bool>* stop = nullptr;
  // Once the child itself has ended, how long output from what it left running is still read
  // before those are ended too and the child is judged by its own exit status.
  std::chrono::milliseconds grace{2'000};
  // Run this opened program instead of looking up args[0] again (args[0] stays the name the
  // program sees).
  const ProgramFile* program = nullptr;
};

// Starts args[0] with the arguments args[1..] as they are (paths with blanks arrive whole),
// standard input from the null device, and waits for it to end, for the time limit or for the
// stop flag. The child runs in a process group of its own under a small launcher that adopts
// whatever it leaves (on Windows in a job that allows no breakaway): when it ends, is ended, or
// this process ends in any way, whatever it started is ended as well. The child gets the default
// signal dispositions and an empty signal mask, whatever this process set.
RunResult run_process(const std::vector<std::string>& args, const RunLimits& limits = {});

// Decodes a child's output into UTF-8: as UTF-8 when it is valid UTF-8, else from the system's
// character set, strictly; CR LF and lone CR become LF. Empty when the bytes are valid in neither.
std::optional<std::string> decode_child_output(std::string_view bytes);

// The name of the character set decode_child_output decodes from (for error texts).
std::string child_output_charset();

// CR LF and lone CR become LF.
std::string unify_line_ends(std::string_view text);

}  // namespace tarnwick
