#include "platform/process.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <thread>

#include "base/ascii.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/error_text.h"
#include "platform/launch_protocol.h"
#include "platform/platform_error.h"
#include "platform/process_info.h"

extern char** environ;

namespace tarnwick {

namespace {

// Closes a descriptor once; -1 means closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what a pipe has now into `into`, keeping at most `cap` bytes. Returns false at the end of
// the stream (or on an error that ends it).
bool drain(int fd, std::string& into, bool& cut, std::size_t cap) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = into.size() < cap ? cap - into.size() : 0;
      std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
      into.append(buf, take);
      if (take < static_cast<std::size_t>(n)) cut = true;
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int exit_code_of(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return -WTERMSIG(wstatus);
  return -1;
}

// The signal's name and what it usually means, for the log of a crashed child.
std::string signal_text(int sig) {
  struct Named {
    int sig;
    const char* name;
    const char* meaning;
  };
  static const Named NAMES[] = {
      {SIGSEGV, "SIGSEGV", "段错误"},           {SIGABRT, "SIGABRT", "程序中止"},
      {SIGBUS, "SIGBUS", "总线错误"},           {SIGFPE, "SIGFPE", "算术错误"},
      {SIGILL, "SIGILL", "非法指令"},           {SIGTRAP, "SIGTRAP", "断点或陷阱"},
      {SIGSYS, "SIGSYS", "非法系统调用"},       {SIGKILL, "SIGKILL", "被强制结束"},
      {SIGTERM, "SIGTERM", "被要求结束"},       {SIGINT, "SIGINT", "被中断"},
      {SIGQUIT, "SIGQUIT", "被要求退出"},       {SIGHUP, "SIGHUP", "终端已断开"},
      {SIGPIPE, "SIGPIPE", "管道已断开"},       {SIGXCPU, "SIGXCPU", "超出 CPU 时间限制"},
      {SIGXFSZ, "SIGXFSZ", "超出文件大小限制"},
  };
  for (const auto& n : NAMES)
    if (n.sig == sig) return std::string(n.name) + "（" + n.meaning + "）";
  return "信号 " + std::to_string(sig);
}

// A started launcher: its process ID, the read ends of the tool's two output pipes and of the
// launcher's reports. -1 for each one closed.
struct Child {
  pid_t pid = -1;
  pid_t tool = -1;  // the tool, leader of its own process group
  int out_fd = -1;
  int err_fd = -1;
  int report_fd = -1;
};

// Reads one report record; false at the end of the pipe.
bool read_report(int fd, int record[2]) {
  ssize_t n;
  do n = ::read(fd, record, 2 * sizeof(int));
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(2 * sizeof(int));
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The launcher program, beside this process's executable.
const std::string& launcher_path() {
  static const std::string path = join_path(parent_path(executable_path()), LAUNCHER_NAME);
  return path;
}

// Moves a descriptor of ours above those the launcher is given, so that putting one in place
// in the launcher never overwrites another not yet placed.
bool raise_fd(int& fd) {
  if (fd >= LAUNCH_FIRST_FREE_FD) return true;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, LAUNCH_FIRST_FREE_FD);
  if (high < 0) return false;
  ::close(fd);
  fd = high;
  return true;
}

// What posix_spawn needs to hand the launcher its descriptors and a clean start: the tool's
// three streams, the report pipe and the program file in place, default signal dispositions,
// and the signals it waits for blocked until it waits.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = true;

  SpawnSetup(int null_fd, int out_fd, int err_fd, int report_fd, int program_fd) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    const std::pair<int, int> moves[] = {{null_fd, 0},
                                         {out_fd, 1},
                                         {err_fd, 2},
                                         {report_fd, LAUNCH_REPORT_FD},
                                         {program_fd, LAUNCH_PROGRAM_FD}};
    for (const auto& [from, to] : moves)
      if (from >= 0 && posix_spawn_file_actions_adddup2(&actions, from, to) != 0) ok = false;
    sigset_t all, wake;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&wake);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&wake, sig);
    if (posix_spawnattr_setsigdefault(&attr, &all) != 0 ||
        posix_spawnattr_setsigmask(&attr, &wake) != 0 ||
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0)
      ok = false;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the launcher and through it the tool, with its output on two pipes. False, with the
// status and the reason in `result`, when the tool cannot be started. The launcher is its own
// small program started with posix_spawn: nothing of this process's memory is copied for it.
bool start_child(const std::vector<std::string>& args, int program_fd, Child& child,
                 RunResult& result) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report_pipe[2] = {-1, -1};
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report_pipe[0],
                    &report_pipe[1], &null_fd})
      close_fd(*fd);
  };
  if (null_fd < 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(report_pipe, O_CLOEXEC) != 0 || !raise_fd(null_fd) || !raise_fd(out_pipe[1]) ||
      !raise_fd(err_pipe[1]) || !raise_fd(report_pipe[1])) {
    result.error = errno_code(errno);
    close_all();
    return false;
  }
  int program = program_fd;
  if (program >= 0 && program < LAUNCH_FIRST_FREE_FD) {
    program = ::fcntl(program_fd, F_DUPFD_CLOEXEC, LAUNCH_FIRST_FREE_FD);
    if (program < 0) {
      result.error = errno_code(errno);
      close_all();
      return false;
    }
  }

  const std::string service = std::to_string(::getpid());
  std::vector<char*> argv;
  argv.reserve(args.size() + 4);
  argv.push_back(const_cast<char*>(launcher_path().c_str()));
  argv.push_back(const_cast<char*>(service.c_str()));
  argv.push_back(const_cast<char*>(program >= 0 ? "fd" : "path"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawn_error = 0;
  {
    SpawnSetup setup(null_fd, out_pipe[1], err_pipe[1], report_pipe[1], program);
    spawn_error =
        setup.ok ? ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ)
                 : ENOMEM;
  }
  if (program != program_fd) ::close(program);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(report_pipe[1]);
  close_fd(null_fd);
  if (spawn_error != 0) {
    // A launcher that is missing or cannot run is no fault of the tool's.
    const bool launcher_unusable =
        spawn_error == ENOENT || spawn_error == EACCES || spawn_error == ENOEXEC;
    result.error =
        launcher_unusable ? std::error_code(PlatformError::no_launcher) : errno_code(spawn_error);
    close_all();
    return false;
  }
  child.pid = pid;
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  child.report_fd = report_pipe[0];
  int record[2] = {0, 0};
  if (!read_report(child.report_fd, record) || record[0] != LAUNCH_STARTED) {
    const int e = record[0] == LAUNCH_START_FAILED ? record[1] : EIO;
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    close_fd(child.report_fd);
    reap(pid);
    result.status = e == ENOENT ? RunStatus::NotFound : RunStatus::StartFailed;
    result.error = errno_code(e);
    return false;
  }
  child.tool = record[1];
  for (int fd : {child.out_fd, child.err_fd, child.report_fd}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return true;
}

// A launcher that ended without the tool's end was killed from outside (one that is asked to
// end reports nothing more): the tool dies with it, and what the tool started in its group is
// ended here, while they still hold the group's ID.
void end_group_of_killed_launcher(const Child& child) {
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  const bool killed = r == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
  if (killed && child.tool > 0) ::kill(-child.tool, SIGKILL);
}

// How the wait for a child ended: Done when the child's own end decides the result.
enum class End { Done, TimedOut, Stopped, Failed };

// The wait for a started tool: its output is read until both streams end and the tool has
// ended, unless the time limit, the stop flag or the grace time after its end comes first.
struct ChildWait {
  using Clock = std::chrono::steady_clock;

  Child& child;
  const RunLimits& limits;
  RunResult& result;
  Clock::time_point deadline;
  bool exited = false;
  int wstatus = 0;
  Clock::time_point grace_end{};

  void tool_ended(int status) {
    exited = true;
    wstatus = status;
    grace_end = Clock::now() + limits.grace;
  }

  // The launcher's report of the tool's end; a launcher gone without one was killed, and the
  // tool with it.
  void read_reports() {
    int record[2];
    while (child.report_fd >= 0) {
      ssize_t n;
      do n = ::read(child.report_fd, record, sizeof record);
      while (n < 0 && errno == EINTR);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n != static_cast<ssize_t>(sizeof record)) {
        close_fd(child.report_fd);
        if (!exited) {
          tool_ended(SIGKILL);
          end_group_of_killed_launcher(child);
        }
        return;
      }
      if (record[0] == LAUNCH_TOOL_ENDED && !exited) tool_ended(record[1]);
    }
  }

  // Why the wait ends at `now`, or nothing while it goes on. Once the tool has ended, its own
  // exit status decides; neither the time limit nor a stop turns that into another result.
  std::optional<End> end_at(Clock::time_point now) const {
    if (!exited && now >= deadline) return End::TimedOut;
    if (limits.stop && limits.stop->load()) return exited ? End::Done : End::Stopped;
    // The tool has ended but something it started still holds its output open.
    if (exited && now >= grace_end) return End::Done;
    return std::nullopt;
  }

  long wait_ms(Clock::time_point now) const {
    const auto until = exited ? grace_end : deadline;
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    if (limits.stop && ms > 20) ms = 20;  // the stop flag is looked at now and then
    return ms;
  }

  // Waits up to `ms` for output or a report and takes what came. False when waiting itself
  // failed (the reason is in the result).
  bool poll_once(long ms) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, report_i = -1;
    if (child.out_fd >= 0) fds[out_i = n++] = {child.out_fd, POLLIN, 0};
    if (child.err_fd >= 0) fds[err_i = n++] = {child.err_fd, POLLIN, 0};
    if (child.report_fd >= 0) fds[report_i = n++] = {child.report_fd, POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(ms));
    if (ready < 0) {
      if (errno == EINTR) return true;
      result.error = errno_code(errno);
      return false;
    }
    if (out_i >= 0 && fds[out_i].revents != 0 &&
        !drain(child.out_fd, result.out, result.out_cut, limits.max_capture))
      close_fd(child.out_fd);
    if (err_i >= 0 && fds[err_i].revents != 0 &&
        !drain(child.err_fd, result.err, result.err_cut, limits.max_capture))
      close_fd(child.err_fd);
    if (report_i >= 0 && fds[report_i].revents != 0) read_reports();
    return true;
  }

  End run() {
    while (child.out_fd >= 0 || child.err_fd >= 0 || !exited) {
      const auto now = Clock::now();
      if (auto end = end_at(now)) return *end;
      // Cannot wait any more: the tool is ended rather than left.
      if (!poll_once(wait_ms(now))) return End::Failed;
    }
    return End::Done;
  }
};

// Asks the launcher to end the tool and all it left, and reaps it; a launcher that does not
// end within seconds is killed. The launcher's end shows as the end of its report pipe.
void end_and_reap(Child& child) {
  close_fd(child.out_fd);
  close_fd(child.err_fd);
  ::kill(child.pid, SIGTERM);
  bool ended = child.report_fd < 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{child.report_fd, POLLIN, 0};
    if (::poll(&fd, 1, 100) < 0 && errno != EINTR) break;
    if (fd.revents == 0) continue;
    int record[2];
    ssize_t n;
    do n = ::read(child.report_fd, record, sizeof record);
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
  }
  close_fd(child.report_fd);
  if (!ended) ::kill(child.pid, SIGKILL);
  reap(child.pid);
}

// The result of a wait that ended as `end`, with the tool's wait status.
void set_outcome(RunResult& result, End end, int wstatus) {
  if (end != End::Done) {
    result.out.clear();
    result.err.clear();
    result.out_cut = result.err_cut = false;
    result.status = end == End::TimedOut  ? RunStatus::TimedOut
                    : end == End::Stopped ? RunStatus::Stopped
                                          : RunStatus::StartFailed;
    return;
  }
  result.status = RunStatus::Exited;
  result.exit_code = exit_code_of(wstatus);
  if (WIFSIGNALED(wstatus)) result.crash = signal_text(WTERMSIG(wstatus));
}

}  // namespace

RunResult run_process(const std::vector<std::string>& args, const RunLimits& limits) {
  RunResult result;
  if (args.empty()) {
    result.error = PlatformError::no_program;
    return result;
  }
  Child child;
  if (!start_child(args, limits.program ? limits.program->fd : -1, child, result)) return result;
  ChildWait wait{child, limits, result, ChildWait::Clock::now() + limits.timeout};
  const End end = wait.run();
  end_and_reap(child);
  set_outcome(result, end, wait.wstatus);
  return result;
}

ProgramFile::~ProgramFile() {
  if (fd >= 0) ::close(fd);
}

namespace {

// The name of the account `uid`, or empty.
std::string user_name(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
  return pw.pw_name;
}

// True when an account other than `uid` belongs to the group `gid`: as a listed member, or
// with it as its primary group in the system's account list.
bool group_has_others(gid_t gid, uid_t uid) {
  const std::string me = user_name(uid);
  group gr{};
  group* found = nullptr;
  std::vector<char> buf(65536);
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || !found) return true;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (me.empty() || me != *m) return true;
  FILE* accounts = std::fopen("/etc/passwd", "re");
  if (!accounts) return true;
  bool others = false;
  passwd pw{};
  passwd* entry = nullptr;
  std::vector<char> line(16384);
  while (::fgetpwent_r(accounts, &pw, line.data(), line.size(), &entry) == 0 && entry)
    if (pw.pw_gid == gid && pw.pw_uid != uid) others = true;
  std::fclose(accounts);
  return others;
}

}  // namespace

std::optional<std::string> open_program(const std::string& path, ProgramFile& program) {
  // O_NONBLOCK: a named pipe at the path must not hold the task up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? std::string("文件不存在") : error_text(errno_code(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return error_text(errno_code(e));
  }
  const uid_t me = ::geteuid();
  std::optional<std::string> why;
  if (!S_ISREG(st.st_mode))
    why = "不是普通文件";
  else if (st.st_uid != me && st.st_uid != 0)
    why = "属于另一个用户（uid " + std::to_string(st.st_uid) + "），只运行属于你或 root 的程序";
  else if (st.st_mode & S_IWOTH)
    why = "所有用户都可以修改它";
  else if ((st.st_mode & S_IWGRP) && group_has_others(st.st_gid, me))
    why = "其他用户可以通过组（gid " + std::to_string(st.st_gid) + "）修改它";
  if (why) {
    ::close(fd);
    return why;
  }
  if (program.fd >= 0) ::close(program.fd);
  program.fd = fd;
  return std::nullopt;
}

namespace {

// The character set of the environment's locale, asked without changing this process's locale.
std::string locale_charset() {
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    loc = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "UTF-8";
  std::string name = ::nl_langinfo_l(CODESET, loc);
  ::freelocale(loc);
  return name.empty() ? "UTF-8" : name;
}

bool is_utf8_name(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n += ascii_lower(c);
  // The C and POSIX locales say ASCII; tools print UTF-8 there, of which ASCII is a part.
  return n == "utf8" || n == "ansix3.41968" || n == "ascii" || n == "usascii";
}

std::optional<std::string> iconv_to_utf8(std::string_view bytes, const std::string& from) {
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(bytes.size() * 4 + 16);
  char* in_p = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out_p = out.data();
  size_t out_left = out.size();
  bool ok = true;
  while (in_left > 0) {
    if (::iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        size_t used = static_cast<size_t>(out_p - out.data());
        out.resize(out.size() * 2);
        out_p = out.data() + used;
        out_left = out.size() - used;
        continue;
      }
      ok = false;  // EILSEQ or an incomplete sequence at the end
      break;
    }
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(out_p - out.data()));
  return out;
}

}  // namespace

std::string child_output_charset() {
  static const std::string name = locale_charset();
  return name;
}

// Output that is valid UTF-8 is UTF-8 whatever the locale says (Tarnwick's own unpacker always
// writes it); any other is decoded from the locale's character set.
std::optional<std::string> decode_child_output(std::string_view bytes) {
  const std::string& charset = child_output_charset();
  if (is_valid_utf8(bytes)) return unify_line_ends(bytes);
  if (is_utf8_name(charset)) return std::nullopt;
  auto text = iconv_to_utf8(bytes, charset);
  if (!text) return std::nullopt;
  return unify_line_ends(*text);
}

}  // namespace tarnwick
