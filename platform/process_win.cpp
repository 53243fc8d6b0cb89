#include "platform/process.h"

#include <algorithm>
#include <cwchar>
#include <cstdio>

#include "base/utf8.h"
#include "platform/error_text.h"
#include "platform/platform_error.h"
#include "platform/win_child_handles.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {

// One output stream of the child, read whole on a thread of its own.
struct Reader {
  HANDLE pipe = nullptr;
  std::string data;
  bool cut = false;
  std::size_t cap = 0;
};

DWORD WINAPI read_stream(void* arg) {
  auto* r = static_cast<Reader*>(arg);
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(r->pipe, buf, sizeof buf, &got, nullptr)) break;  // end of stream or cancelled
    if (got == 0) continue;
    std::size_t room = r->data.size() < r->cap ? r->cap - r->data.size() : 0;
    std::size_t take = std::min<std::size_t>(got, room);
    r->data.append(buf, take);
    if (take < got) r->cut = true;
  }
  return 0;
}

// A pipe whose read end stays with this process and whose write end the child inherits.
bool make_pipe(win::Handle& read, win::Handle& write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 1 << 16)) return false;
  read = win::Handle(r);
  write = win::Handle(w);
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
}

// Tarnwick's own unpacker, seeing this in its environment, writes UTF-8 after a byte order mark
// instead of the ANSI code page; another program has no use for it and prints as before.
constexpr wchar_t OUTPUT_VARIABLE[] = L"TARNWICK_OUTPUT";
constexpr wchar_t OUTPUT_SETTING[] = L"TARNWICK_OUTPUT=utf-8";
constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

// This process's environment with OUTPUT_SETTING in place of any TARNWICK_OUTPUT, as a
// block for CreateProcessW, kept in the sorted order Windows keeps it in.
std::wstring child_environment() {
  std::vector<std::wstring> vars;
  const std::size_t name_len = std::wcslen(OUTPUT_VARIABLE);
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      if (_wcsnicmp(p, OUTPUT_VARIABLE, name_len) == 0 && p[name_len] == L'=') continue;
      vars.emplace_back(p);
    }
    FreeEnvironmentStringsW(block);
  }
  vars.emplace_back(OUTPUT_SETTING);
  std::stable_sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring env;
  for (const auto& v : vars) env.append(v).push_back(L'\0');
  env.push_back(L'\0');
  return env;
}

// Bytes in a code page, strictly, as UTF-8; empty when a sequence is not defined there.
std::optional<std::string> decode_strictly(UINT cp, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                          wide.data(), n) != n)
    return std::nullopt;
  return win::narrow(wide);
}

// The exception status a crashed child ends with, by name and meaning; empty for an exit code
// that is no such status.
std::string exception_text(DWORD code) {
  struct Named {
    DWORD code;
    const char* name;
    const char* meaning;
  };
  static const Named NAMES[] = {
      {0xC0000005, "STATUS_ACCESS_VIOLATION", "访问冲突"},
      {0xC00000FD, "STATUS_STACK_OVERFLOW", "栈溢出"},
      {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN", "栈缓冲区溢出"},
      {0xC0000374, "STATUS_HEAP_CORRUPTION", "堆损坏"},
      {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION", "非法指令"},
      {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION", "特权指令"},
      {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO", "整数除以零"},
      {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO", "浮点数除以零"},
      {0xC000008C, "STATUS_ARRAY_BOUNDS_EXCEEDED", "数组越界"},
      {0xC0000006, "STATUS_IN_PAGE_ERROR", "页面读取错误"},
      {0xC0000017, "STATUS_NO_MEMORY", "内存不足"},
      {0xC0000135, "STATUS_DLL_NOT_FOUND", "找不到所需的 DLL"},
      {0xC0000139, "STATUS_ENTRYPOINT_NOT_FOUND", "找不到 DLL 中的入口点"},
      {0xC0000142, "STATUS_DLL_INIT_FAILED", "DLL 初始化失败"},
      {0xC0000417, "STATUS_INVALID_CRUNTIME_PARAMETER", "C 运行库参数无效"},
      {0xC000013A, "STATUS_CONTROL_C_EXIT", "被 Ctrl+C 结束"},
      {0x80000003, "STATUS_BREAKPOINT", "断点"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  for (const auto& n : NAMES)
    if (n.code == code) return std::string(hex) + " " + n.name + "（" + n.meaning + "）";
  // Any other status of the error class is an exception too, just not a common one.
  if ((code & 0xF0000000) == 0xC0000000) return std::string(hex) + "（异常状态）";
  return {};
}

// StartFailed or NotFound with the system's text for `err`.
void set_start_error(RunResult& result, DWORD err) {
  result.status = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                      ? RunStatus::NotFound
                      : RunStatus::StartFailed;
  result.error = win::error_code(err);
}

// True when the program file is there and no folder; else the reason is in `result`.
bool program_startable(const std::wstring& program, RunResult& result) {
  DWORD attrs = GetFileAttributesW(program.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
  set_start_error(result, attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ACCESS_DENIED);
  return false;
}

// The child's standard handles: two pipes whose read ends stay here, input from NUL.
struct ChildIo {
  win::Handle out_read, out_write, err_read, err_write, null_in;
};

bool open_child_io(ChildIo& io, RunResult& result) {
  if (!make_pipe(io.out_read, io.out_write) || !make_pipe(io.err_read, io.err_write)) {
    result.error = win::last_error();
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  io.null_in = win::Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
  if (!io.null_in) {
    result.error = win::last_error();
    return false;
  }
  return true;
}

// A job that holds the child and whatever it starts, so that the time limit ends them all, and
// so does this process's end, however it ends (the last handle to the job closes with it). No
// breakaway is allowed: a child that asks to leave the job fails to start its own child.
// Empty when the system gives none.
win::Handle make_child_job() {
  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  return job;
}

// Creates the child, suspended, with exactly the three handles of `io`, whose child ends are
// closed here afterwards. False, with the reason in `result`, when it cannot be started.
bool create_child(const std::wstring& program, const std::vector<std::string>& args, ChildIo& io,
                  PROCESS_INFORMATION& pi, RunResult& result) {
  win::ChildHandles handles(io.null_in.h, io.out_write.h, io.err_write.h);
  // Arguments joined with the C runtime's quoting, so that each arrives whole.
  std::wstring line = win::command_line(args);
  std::wstring env = child_environment();
  BOOL started = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | handles.creation_flags(),
      env.data(), nullptr, handles.startup_info(), &pi);
  DWORD start_error = started ? 0 : GetLastError();
  io.out_write.reset();
  io.err_write.reset();
  io.null_in.reset();
  if (!started) set_start_error(result, start_error);
  return started;
}

// How the wait for a child ended: Done when the child's own end decides the result.
enum class End { Done, TimedOut, Stopped, Failed };

// Waits for the child's own end, within the time limit, with an eye on the stop flag.
End wait_for_exit(HANDLE process, const RunLimits& limits, RunResult& result) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return End::TimedOut;
    long long ms = std::min<long long>(left.count(), INFINITE - 1);
    if (limits.stop && ms > 20) ms = 20;
    DWORD rc = WaitForSingleObject(process, static_cast<DWORD>(ms));
    if (rc == WAIT_OBJECT_0) return End::Done;
    if (rc == WAIT_FAILED) {
      result.error = win::last_error();
      return End::Failed;  // cannot wait any more: end the child rather than leave it
    }
    if (limits.stop && limits.stop->load()) return End::Stopped;
  }
}

// Waits for the end of the child's output, for a short grace when something it started holds
// the pipes.
void wait_for_output(HANDLE out_thread, HANDLE err_thread, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  HANDLE readers[2] = {out_thread, err_thread};
  const auto grace_end = Clock::now() + limits.grace;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - Clock::now());
    long long ms = std::max<long long>(0, std::min<long long>(left.count(), 20));
    if (WaitForMultipleObjects(2, readers, TRUE, static_cast<DWORD>(ms)) != WAIT_TIMEOUT) break;
    if (left.count() <= 0 || (limits.stop && limits.stop->load())) break;
  }
}

// Stops the reader of a stream still held open by something outside the job.
void stop_readers(HANDLE out_thread, HANDLE err_thread) {
  for (HANDLE t : {out_thread, err_thread}) {
    if (t && WaitForSingleObject(t, 1'000) == WAIT_TIMEOUT) {
      CancelSynchronousIo(t);
      WaitForSingleObject(t, INFINITE);
    }
  }
}

// The result of a wait that ended as `end`: the child's exit status and output when it ended
// by itself.
void set_outcome(RunResult& result, End end, HANDLE process, Reader& out, Reader& err) {
  if (end != End::Done) {
    result.status = end == End::TimedOut  ? RunStatus::TimedOut
                    : end == End::Stopped ? RunStatus::Stopped
                                          : RunStatus::StartFailed;
    return;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  result.status = RunStatus::Exited;
  result.exit_code = static_cast<int>(code);
  result.crash = exception_text(code);
  result.out = std::move(out.data);
  result.err = std::move(err.data);
  result.out_cut = out.cut;
  result.err_cut = err.cut;
}

}  // namespace

ProgramFile::~ProgramFile() {
  if (handle) CloseHandle(handle);
}

std::optional<std::string> open_program(const std::string& path, ProgramFile& program) {
  // Shared for reading only: while the task holds it, nobody may change, rename or delete it.
  HANDLE h = CreateFileW(win::file_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::string("文件不存在");
    if (err == ERROR_SHARING_VIOLATION) return std::string("另一个程序正在修改它");
    return error_text(win::error_code(err));
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return std::string("不是普通文件");
  }
  if (program.handle) CloseHandle(program.handle);
  program.handle = h;
  return std::nullopt;
}

RunResult run_process(const std::vector<std::string>& args, const RunLimits& limits) {
  RunResult result;
  if (args.empty()) {
    result.error = PlatformError::no_program;
    return result;
  }
  const std::wstring program = win::file_path(args[0]);
  if (!program_startable(program, result)) return result;
  ChildIo io;
  if (!open_child_io(io, result)) return result;
  win::Handle job = make_child_job();
  PROCESS_INFORMATION pi{};
  if (!create_child(program, args, io, pi, result)) return result;
  win::Handle process(pi.hProcess);
  win::Handle thread(pi.hThread);
  bool in_job = job && AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);

  Reader out{io.out_read.h, {}, false, limits.max_capture};
  Reader err{io.err_read.h, {}, false, limits.max_capture};
  win::Handle out_thread(CreateThread(nullptr, 0, read_stream, &out, 0, nullptr));
  win::Handle err_thread(out_thread ? CreateThread(nullptr, 0, read_stream, &err, 0, nullptr)
                                    : nullptr);
  End end = End::Failed;
  if (!out_thread || !err_thread)
    result.error = PlatformError::output_unreadable;
  else
    end = wait_for_exit(process.h, limits, result);
  if (end == End::Done) wait_for_output(out_thread.h, err_thread.h, limits);

  // Whatever is left of the child's job goes, and the child itself if it still runs.
  if (in_job) TerminateJobObject(job.h, 1);
  if (end != End::Done) {
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 10'000);
  }
  stop_readers(out_thread.h, err_thread.h);
  set_outcome(result, end, process.h, out, err);
  return result;
}

std::string child_output_charset() { return "CP" + std::to_string(GetACP()); }

// Output that starts with a UTF-8 byte order mark (Tarnwick's own unpacker) is UTF-8, strictly.
// Any other output is UTF-8 when it is valid UTF-8, else in the system's ANSI code page, strictly:
// a byte sequence it does not define fails.
std::optional<std::string> decode_child_output(std::string_view bytes) {
  std::optional<std::string> text;
  if (bytes.substr(0, UTF8_MARK.size()) == UTF8_MARK)
    text = decode_strictly(CP_UTF8, bytes.substr(UTF8_MARK.size()));
  else if (is_valid_utf8(bytes))
    text = std::string(bytes);
  else
    text = decode_strictly(GetACP(), bytes);
  if (!text) return std::nullopt;
  return unify_line_ends(*text);
}

}  // namespace tarnwick
