#include "platform/process.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/error_text.h"
#include "platform/platform_error.h"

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

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Spawn attributes: default dispositions for every signal (the HTTP library ignores SIGPIPE
// process-wide, and an ignored disposition would survive the exec), an empty mask, and a process
// group of its own so that the time limit also ends whatever the child started.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions(int out_w, int err_w) {
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w, 2);
    // Nothing else of the service (sockets, files) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// A started child: its process ID, the read ends of its two output pipes and, where the
// kernel has them, a descriptor that becomes readable when it ends. -1 for each one closed.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  int pid_fd = -1;
};

// Starts the child with its output on two pipes. False, with the status and the reason in
// `result`, when it cannot be started.
bool start_child(const std::vector<std::string>& args, Child& child, RunResult& result) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.error = errno_code(errno);
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    return false;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int rc;
  {
    SpawnAttr attr;
    FileActions actions(out_pipe[1], err_pipe[1]);
    rc = ::posix_spawn(&child.pid, args[0].c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  if (rc != 0) {
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    result.status = rc == ENOENT ? RunStatus::NotFound : RunStatus::StartFailed;
    result.error = errno_code(rc);
    return false;
  }
  ::fcntl(child.out_fd, F_SETFL, O_NONBLOCK);
  ::fcntl(child.err_fd, F_SETFL, O_NONBLOCK);
  return true;
}

// How the wait for a child ended: Done when the child's own end decides the result.
enum class End { Done, TimedOut, Stopped, Failed };

// The wait for a started child: its output is read until both streams end and the child has
// ended, unless the time limit, the stop flag or the grace time after its end comes first.
struct ChildWait {
  using Clock = std::chrono::steady_clock;

  Child& child;
  const RunLimits& limits;
  RunResult& result;
  Clock::time_point deadline;
  // The child is only looked at (WNOWAIT) until the end: unreaped, it keeps its process ID and
  // so its group's ID ours, and ending the group cannot hit anyone else.
  bool exited = false;
  Clock::time_point grace_end{};

  void look() {
    siginfo_t info{};
    int w;
    do w = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (w < 0 && errno == EINTR);
    if (w == 0 && info.si_pid == child.pid) {
      exited = true;
      grace_end = Clock::now() + limits.grace;
    }
  }

  // Why the wait ends at `now`, or nothing while it goes on. Once the child has ended, its own
  // exit status decides; neither the time limit nor a stop turns that into another result.
  std::optional<End> end_at(Clock::time_point now) const {
    if (!exited && now >= deadline) return End::TimedOut;
    if (limits.stop && limits.stop->load()) return exited ? End::Done : End::Stopped;
    // The child has ended but something it started still holds its output open.
    if (exited && now >= grace_end) return End::Done;
    return std::nullopt;
  }

  long wait_ms(Clock::time_point now) const {
    const auto until = exited ? grace_end : deadline;
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    // The stop flag, and without a process descriptor the child's end, are looked at now and then.
    if ((limits.stop || (!exited && child.pid_fd < 0)) && ms > 20) ms = 20;
    return ms;
  }

  // Waits up to `ms` for output or the child's end and takes what came. False when waiting
  // itself failed (the reason is in the result).
  bool poll_once(long ms) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, pid_i = -1;
    if (child.out_fd >= 0) fds[out_i = n++] = {child.out_fd, POLLIN, 0};
    if (child.err_fd >= 0) fds[err_i = n++] = {child.err_fd, POLLIN, 0};
    if (!exited && child.pid_fd >= 0) fds[pid_i = n++] = {child.pid_fd, POLLIN, 0};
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
    if (!exited && (pid_i >= 0 ? fds[pid_i].revents != 0 : true)) look();
    return true;
  }

  End run() {
    while (child.out_fd >= 0 || child.err_fd >= 0 || !exited) {
      const auto now = Clock::now();
      if (auto end = end_at(now)) return *end;
      // Cannot wait any more: the child is ended rather than left.
      if (!poll_once(wait_ms(now))) return End::Failed;
    }
    return End::Done;
  }
};

// Ends whatever is left of the child's group, and the child itself if it still runs, and reaps
// it. Returns its wait status.
int end_and_reap(Child& child, bool exited) {
  close_fd(child.out_fd);
  close_fd(child.err_fd);
  close_fd(child.pid_fd);
  ::kill(-child.pid, SIGKILL);
  if (!exited) ::kill(child.pid, SIGKILL);
  int wstatus = 0;
  while (::waitpid(child.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

// The result of a wait that ended as `end`, with the child's wait status.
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
  if (!start_child(args, child, result)) return result;
  ChildWait wait{child, limits, result, ChildWait::Clock::now() + limits.timeout};
  child.pid_fd = open_pidfd(child.pid);
  const End end = wait.run();
  set_outcome(result, end, end_and_reap(child, wait.exited));
  return result;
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
