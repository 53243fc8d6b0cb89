// tarnwick-launch: stands between the service and one tool run (POSIX).
//
// The service starts it with posix_spawn, which copies none of the service's memory, where a
// fork of the multi-threaded service would copy its page tables and fault on every page it
// touches afterwards. The launcher makes itself a child subreaper, so that whatever the tool
// leaves behind becomes its child, starts the tool in a process group of its own, and when
// the service asks (SIGTERM) or the service's thread that started it ends (the death signal,
// which it sets itself, then checks that its parent is still the service), it ends the tool's
// group and every process it has adopted, and then itself. The service stays no subreaper:
// the file manager and browser it opens never become its children.
//
// The command line, descriptors and reports are in platform/launch_protocol.h. The launcher
// allocates nothing and uses only system calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/launch_protocol.h"

extern char** environ;

namespace {

using namespace tarnwick;

void report(int kind, int value) {
  const int record[2] = {kind, value};
  ssize_t n;
  do n = ::write(LAUNCH_REPORT_FD, record, sizeof record);
  while (n < 0 && errno == EINTR);
}

// Closes every descriptor from `from` on.
void close_from(int from) {
  if (::syscall(SYS_close_range, from, ~0u, 0) != 0)
    for (int fd = from; fd < 4096; ++fd) ::close(fd);
}

// A process ID written in decimal, or 0 when the text is none.
pid_t parse_pid(const char* text) {
  long long v = 0;
  if (!*text) return 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || v > 100000000) return 0;
    v = v * 10 + (*c - '0');
  }
  return static_cast<pid_t>(v);
}

bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The tool itself: default signals, an empty mask, its own group, then exec. Its standard
// streams are already in place; the launcher's report pipe is not passed on.
[[noreturn]] void exec_tool(char* const* argv, bool from_fd, int error_fd, pid_t launcher) {
  ::setpgid(0, 0);
  // A launcher killed outright takes the tool with it (what else the tool started the service
  // ends through the tool's group).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != launcher) ::_exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close(LAUNCH_REPORT_FD);
  if (from_fd) {
    // Kept open across the exec: a script's interpreter reads the script through it.
    ::fcntl(LAUNCH_PROGRAM_FD, F_SETFD, 0);
    ::fexecve(LAUNCH_PROGRAM_FD, argv, environ);
  } else {
    ::execve(argv[0], argv, environ);
  }
  const int e = errno;
  ssize_t n;
  do n = ::write(error_fd, &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// The process IDs whose parent is `parent`, from /proc; at most `max`.
int children_of(pid_t parent, pid_t* out, int max) {
  int count = 0;
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buf + off);
      off += e->reclen;
      pid_t pid = 0;
      const char* c = e->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c || pid <= 0) continue;
      char path[32] = "/proc/";
      int len = 6;
      char digits[12];
      int d = 0;
      for (pid_t v = pid; v > 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
      while (d > 0) path[len++] = digits[--d];
      const char* tail = "/stat";
      for (int i = 0; tail[i]; ++i) path[len++] = tail[i];
      path[len] = 0;
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) continue;
      stat[got] = 0;
      // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
      const char* close_paren = nullptr;
      for (const char* q = stat; *q; ++q)
        if (*q == ')') close_paren = q;
      if (!close_paren || close_paren[1] != ' ' || !close_paren[2] || close_paren[3] != ' ')
        continue;
      pid_t ppid = 0;
      for (const char* q = close_paren + 4; *q >= '0' && *q <= '9'; ++q)
        ppid = ppid * 10 + (*q - '0');
      if (ppid == parent && count < max) out[count++] = pid;
    }
  }
  ::close(dir);
  return count;
}

// Ends the tool's group and every process the launcher holds, and reaps them all.
void end_everything(pid_t tool) {
  const pid_t self = ::getpid();
  ::kill(-tool, SIGKILL);
  // The group has had its signal: the tool may be reaped now. With no child left at all, living
  // or ended, nothing was adopted, and the stat of every process in /proc need not be read.
  while (::waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
  }
  siginfo_t left{};
  if (::waitid(P_ALL, 0, &left, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return;
  for (int round = 0; round < 1000; ++round) {
    pid_t pids[256];
    const int n = children_of(self, pids, 256);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) ::kill(pids[i], SIGKILL);
    // An adopted process's own group goes too: what it started and left is adopted next.
    for (int i = 0; i < n; ++i) ::kill(-pids[i], SIGKILL);
    for (int i = 0; i < n; ++i) {
      while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Watches the started tool until the service asks for the end or is gone; reports the tool's
// own end as it comes.
void watch(pid_t tool, pid_t service, const sigset_t& wake) {
  // The tool is looked at without reaping it until the end: unreaped, its process ID stays
  // taken and so its group's ID stays the tool's.
  bool tool_ended = false;
  for (;;) {
    const timespec second{1, 0};
    siginfo_t info{};
    const int sig = ::sigtimedwait(&wake, &info, &second);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP || ::getppid() != service) return;
    if (!tool_ended) {
      siginfo_t state{};
      if (::waitid(P_PID, static_cast<id_t>(tool), &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          state.si_pid == tool) {
        tool_ended = true;
        int status = 0;
        if (state.si_code == CLD_EXITED)
          status = (state.si_status & 0xff) << 8;
        else
          status = state.si_status & 0x7f;
        report(LAUNCH_TOOL_ENDED, status);
      }
    }
    // The tool's own end asks for no search: it is reaped last.
    if (sig == SIGCHLD && info.si_pid == tool) continue;
    // Adopted processes that ended are reaped as they go; the tool is not one of them.
    pid_t pids[256];
    const int count = children_of(::getpid(), pids, 256);
    for (int i = 0; i < count; ++i)
      if (pids[i] != tool) ::waitpid(pids[i], nullptr, WNOHANG);
  }
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGTERM);
  sigaddset(&wake, SIGINT);
  sigaddset(&wake, SIGHUP);
  sigaddset(&wake, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &wake, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);

  const pid_t service = argc >= 4 ? parse_pid(argv[1]) : 0;
  const bool from_fd = argc >= 4 && same_text(argv[2], "fd");
  if (service <= 0 || (!from_fd && !same_text(argv[2], "path"))) {
    report(LAUNCH_START_FAILED, EINVAL);
    return 2;
  }
  // The death signal comes when the service's thread that started us ends, the service with
  // it; a service gone before the signal was set shows in getppid.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != service) return 1;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  close_from(from_fd ? LAUNCH_FIRST_FREE_FD : LAUNCH_PROGRAM_FD);

  char* const* tool_argv = argv + 3;
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report(LAUNCH_START_FAILED, errno);
    return 1;
  }
  const pid_t launcher = ::getpid();
  const pid_t tool = ::fork();
  if (tool < 0) {
    report(LAUNCH_START_FAILED, errno);
    return 1;
  }
  if (tool == 0) {
    ::close(exec_pipe[0]);
    exec_tool(tool_argv, from_fd, exec_pipe[1], launcher);
  }
  ::setpgid(tool, tool);
  ::close(exec_pipe[1]);
  // The tool's streams are the tool's alone: its output ends when it and its children end.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd)
    if (null_fd < 0 || ::dup2(null_fd, fd) < 0) ::close(fd);
  if (null_fd > 2) ::close(null_fd);
  if (from_fd) ::close(LAUNCH_PROGRAM_FD);
  int exec_error = 0;
  ssize_t n;
  do n = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
  while (n < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (::waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
    }
    report(LAUNCH_START_FAILED, exec_error);
    return 1;
  }
  report(LAUNCH_STARTED, tool);
  watch(tool, service, wake);
  end_everything(tool);
  return 0;
}
