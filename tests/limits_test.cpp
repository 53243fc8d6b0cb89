// What keeps the service's work bounded and its power with its own account: texts cut before
// the log and the report, the peer's account, the guard headers, bounded request heads, the
// tool's launcher and the checked RePKG file.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "backend/extraction_task.h"
#include "backend/task_messages.h"
#include "backend/task_report.h"
#include "base/paths.h"
#include "base/text_cut.h"
#include "platform/peer_owner.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

TEST(BoundedText, ControlCharactersBecomeSpacesAndLongTextsEndInAnEllipsis) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"plain", 10, "plain"},
      {"line\nbreak\r\ttab", 50, "line break  tab"},
      {"bell\x07"
       "del\x7f",
       50, "bell del "},
      {"c1 \xc2\x85 next line", 50, "c1   next line"},
      {"中文标题很长", 3, "中文标…"},
      {"exactly", 7, "exactly"},
      {"\xff\xfe raw", 3, "\xff\xfe …"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bounded_text(c.in, c.max), c.out) << c.in;
  EXPECT_EQ(bounded_text(std::string(20u << 20, 'a')).size(),
            MAX_TEXT_CHARS + std::string("…").size());
}

TEST(ReasonLines, AFloodOfErrorLinesKeepsItsFirstAndLastLinesWithinTheLimit) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100000; ++i) lines.push_back("错误: line " + std::to_string(i));
  const std::string reason = reason_from_lines(lines);
  EXPECT_LE(reason.size(), MAX_REASON_BYTES + 64);
  EXPECT_EQ(reason.rfind("错误: line 0\n", 0), 0u);
  EXPECT_NE(reason.find("错误: line 99999"), std::string::npos);
  EXPECT_NE(reason.find("省略"), std::string::npos);
  EXPECT_EQ(reason_from_lines({"a", "b"}), "a\nb");
}

TEST(ReasonLines, TheLinesAsMessagesKeepTheFirstAndLastWithinTheLimitAndCountTheRest) {
  std::vector<Message> lines;
  for (int i = 0; i < 1000; ++i)
    lines.push_back(task_messages::tool_error_line("line " + std::to_string(i)));
  const Message reason = task_messages::reason_lines("text", lines, 7, MAX_REASON_BYTES);
  EXPECT_EQ(reason.key, "item.reason_lines");
  EXPECT_EQ(reason.text, "text");
  EXPECT_EQ(reason.params["lines"], "text");
  const Json& kept = reason.params["messages"];
  ASSERT_GE(kept.size(), 2u);
  EXPECT_LT(kept.size(), lines.size());
  EXPECT_EQ(kept.front(), lines.front().to_json());
  EXPECT_EQ(kept.back(), lines.back().to_json());
  EXPECT_EQ(reason.params["dropped"], 7 + lines.size() - kept.size());
  // The mark stands where the lines were left out: after the first half that was kept.
  const std::size_t at = reason.params["dropped_at"];
  EXPECT_EQ(kept[at - 1], lines[at - 1].to_json());
  EXPECT_EQ(kept[at], lines[lines.size() - (kept.size() - at)].to_json());
  // Few lines: all of them, the mark of those the keeping dropped in their middle.
  const Message few = task_messages::reason_lines("t", {lines[0], lines[1]}, 3, MAX_REASON_BYTES);
  EXPECT_EQ(few.params["messages"].size(), 2u);
  EXPECT_EQ(few.params["dropped"], 3);
  EXPECT_EQ(few.params["dropped_at"], 1);
  EXPECT_EQ(task_messages::reason_lines("t", {lines[0]}, 0, MAX_REASON_BYTES).params["dropped"], 0);
}

// A table as /proc/net/tcp prints it: 127.0.0.1:5000 listening (uid 1000), a client
// 127.0.0.1:40000 of uid 65534 connected to it, and the service's end of that connection.
const char* PROC_TCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 "
    "1 0\n"
    "   1: 0100007F:9C40 0100007F:1388 01 00000000:00000000 00:00000000 00000000 65534        0 2 "
    "1 0\n"
    "   2: 0100007F:1388 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 3 "
    "1 0\n"
    "   garbage line\n";
const char* PROC_TCP6 =
    "  sl  local_address                         remote_address                        st ...\n"
    "   0: 00000000000000000000000001000000:A000 00000000000000000000000001000000:1388 01 "
    "00000000:00000000 00:00000000 00000000  1000 0 4 1 0\n";

Endpoint at(const std::string& ip, int port) { return *endpoint_of(ip, port); }

TEST(PeerTable, TheRowOfThePeersSocketNamesItsOwner) {
  const auto rows = parse_proc_net_tcp(PROC_TCP, false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(peer_row_owner(rows, at("127.0.0.1", 5000), at("127.0.0.1", 40000)), 65534u);
  EXPECT_EQ(peer_row_owner(rows, at("127.0.0.1", 40000), at("127.0.0.1", 5000)), 1000u);
  EXPECT_FALSE(peer_row_owner(rows, at("127.0.0.1", 5000), at("127.0.0.1", 40001)));
  const auto rows6 = parse_proc_net_tcp(PROC_TCP6, true);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(peer_row_owner(rows6, at("::1", 5000), at("::1", 40960)), 1000u);
  EXPECT_EQ(at("::ffff:127.0.0.1", 1), at("127.0.0.1", 1));
  EXPECT_FALSE(endpoint_of("not an address", 1));
}

// The Windows check on a stand-in table: rows with owning process IDs, and the user SID of each
// process (Wine runs every process as one user, so the real table cannot show another).
TEST(PeerTable, WindowsOwnersAreJudgedByTheirProcessesUser) {
  const Endpoint service = at("127.0.0.1", 5000);
  const std::vector<SocketRow> rows = {
      {at("127.0.0.1", 5000), at("0.0.0.0", 0), 10},
      {at("127.0.0.1", 40000), service, 20},  // the same user's browser
      {at("127.0.0.1", 40001), service, 30},  // another user's program
      {at("127.0.0.1", 40002), service, 40},  // a process that has gone
  };
  const std::map<std::uint64_t, std::string> users = {
      {10, "S-1-5-21-1-1001"}, {20, "S-1-5-21-1-1001"}, {30, "S-1-5-21-1-1002"}};
  auto user_of = [&](std::uint64_t pid) -> std::optional<std::string> {
    auto it = users.find(pid);
    if (it == users.end()) return std::nullopt;
    return it->second;
  };
  const std::string me = "S-1-5-21-1-1001";
  EXPECT_EQ(owner_from_table(rows, service, at("127.0.0.1", 40000), user_of, me), PeerOwner::Same);
  EXPECT_EQ(owner_from_table(rows, service, at("127.0.0.1", 40001), user_of, me), PeerOwner::Other);
  EXPECT_EQ(owner_from_table(rows, service, at("127.0.0.1", 40002), user_of, me),
            PeerOwner::Unknown);
  EXPECT_EQ(owner_from_table(rows, service, at("127.0.0.1", 40003), user_of, me),
            PeerOwner::Unknown);
}

// A raw exchange with the service: what it answered, up to its close (or a few seconds).
std::string raw_exchange(int port, const std::string& request) {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  DWORD ms = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[4096];
    for (;;) {
      auto n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
#ifdef _WIN32
  closesocket(s);
#else
  close(s);
#endif
  return answer;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(GuardHeaders, RepeatedEmptyOrUnknownGuardHeadersGet400) {
  TempDir dir;
  LiveService service(dir.path());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  struct Case {
    std::string headers;
    std::string status;
  };
  const Case cases[] = {
      {host, "HTTP/1.1 200 OK"},
      {host + host, "HTTP/1.1 400 Bad Request"},
      {host + "Origin: http://127.0.0.1:1\r\nOrigin: http://127.0.0.1:1\r\n",
       "HTTP/1.1 400 Bad Request"},
      {host + "Origin:\r\n", "HTTP/1.1 400 Bad Request"},
      {host + "Origin:   \r\n", "HTTP/1.1 400 Bad Request"},
      {host + "Sec-Fetch-Site: none\r\n", "HTTP/1.1 200 OK"},
      {host + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-origin\r\n",
       "HTTP/1.1 400 Bad Request"},
      {host + "Sec-Fetch-Site: nearby\r\n", "HTTP/1.1 400 Bad Request"},
      {host + "Sec-Fetch-Site:\r\n", "HTTP/1.1 400 Bad Request"},
      {host + "Content-Length: 0\r\nContent-Length: 0\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_line(
                  raw_exchange(service.port(), "GET /api/progress HTTP/1.1\r\n" + c.headers + end)),
              c.status)
        << c.headers;
}

TEST(RequestHeads, AnEndlessLineOrHeadEndsTheConnectionAndTheServiceGoesOn) {
  TempDir dir;
  LiveService service(dir.path());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // A request line without its end, and a head of endless header lines: read up to the limit,
  // then the connection is closed without an answer or with a 400.
  const std::string endless_line = "GET /" + std::string(MAX_HEAD_BYTES * 4, 'a');
  std::string endless_head = "GET /api/progress HTTP/1.1\r\n" + host;
  while (endless_head.size() < MAX_HEAD_BYTES * 4) endless_head += "X-Filler: 0123456789\r\n";
  for (const auto& request : {endless_line, endless_head}) {
    const std::string answer = raw_exchange(service.port(), request);
    EXPECT_TRUE(answer.empty() || status_line(answer) == "HTTP/1.1 400 Bad Request")
        << status_line(answer);
  }
  // A body sent with a request whose body nobody reads: answered, then the connection closes
  // (the body never becomes the next request).
  const std::string put = "PUT /nowhere HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n" +
                          std::string(100000, 'x');
  const std::string answer = raw_exchange(service.port(), put);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer.find("HTTP/1.1", 5), std::string::npos) << "one answer only";
  auto res = service.get("/api/progress");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

#ifndef _WIN32
// The service's own client passes; one of another account gets 403 and a closed connection.
TEST(PeerAccount, AnotherAccountsClientIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
  TempDir dir;
  LiveService service(dir.path());
  const int port = service.port();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string answer = raw_exchange(
        port, "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(answer.find("只有启动 Tarnwick 的用户可以使用它"), std::string::npos);
  auto res = service.get("/api/settings");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}
#endif

#ifndef _WIN32
// A service of another account asked to scan a folder that account cannot read: every route
// that scans answers its reason in plain words, never 500 nor an empty list that passes for
// "nothing there", and the task ends with that reason.
TEST(PeerAccount, AnInputFolderTheAccountCannotReadIsNamedAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
  TempDir dir;
  make_app_folder(dir / "app");
  make_dirs(dir / "locked/p");
  write_file(dir / "locked/p/project.json", R"({"type": "web", "file": "index.html"})");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0700), 0);
  for (const auto& e : fs::recursive_directory_iterator(fs_path(dir / "app")))
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir / "app").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string locked = dir / "locked";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string seen;
    {
      LiveService service(dir / "app");
      const std::string query = "/api/scan?path=" + url_encode(locked);
      for (const char* recursive : {"true", "false"}) {
        const auto res = service.get(query + "&recursive=" + recursive);
        seen += std::string("scan-") + recursive + " " +
                (res ? std::to_string(res->status) + " " + res->body : "no answer") + "\n";
      }
      const Json request = {
          {"inputPath", locked}, {"outputPath", dir / "app/out"}, {"repkgPath", FAKE_REPKG_PATH}};
      seen += "estimate " + service.post("/api/extract/estimate", request).dump() + "\n";
      service.post("/api/extract", request);
      seen += "task " + service.wait_for_task("ended", 20s).dump() + "\n";
    }
    (void)!::write(pipe_fds[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) seen.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::map<std::string, std::string> answers;
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);)
    answers[line.substr(0, line.find(' '))] += line;
  for (const char* route : {"scan-true", "scan-false", "estimate", "task"}) {
    EXPECT_NE(answers[route].find("system.permission_denied.at"), std::string::npos)
        << route << ": " << answers[route];
    EXPECT_EQ(answers[route].find(" 500 "), std::string::npos) << answers[route];
  }
}
#endif

const std::string FAKE = FAKE_REPKG_PATH;

bool ends_within(long pid, std::chrono::milliseconds limit) {
  return wait_until([&] { return !process_alive(pid); }, limit, 20ms);
}

// A child that leaves the tool's group (a session of its own, or a breakaway on Windows) and
// keeps writing into the output ends with the tool, whether the tool is stopped or ends itself.
TEST(ToolLauncher, AnEscapingChildEndsWithTheTool) {
  for (bool stopped : {true, false}) {
    TempDir dir;
    const std::string escape_pid = dir / "escape.pid";
    std::string pkg = make_package(dir, {{"escape", true},
                                         {"escape_pid_file", escape_pid},
                                         {"hang", stopped},
                                         {"write_files", false}});
    std::atomic<bool> stop{false};
    RunLimits limits;
    limits.stop = &stop;
    std::thread stopper;
    if (stopped)
      stopper = std::thread([&] {
        wait_for_pid_file(escape_pid);
        std::this_thread::sleep_for(200ms);
        stop = true;
      });
    RunResult r = run_process({FAKE, "extract", "-o", dir / "out", pkg}, limits);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(r.status, stopped ? RunStatus::Stopped : RunStatus::Exited);
    const long escaped = wait_for_pid_file(escape_pid);
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(ends_within(escaped, 3s)) << "the escaped child still runs";
#ifdef _WIN32
    if (!stopped) EXPECT_NE(r.out.find("breakaway=refused"), std::string::npos);
#endif
    // Nothing writes into the output any more.
    std::size_t before = 0, after = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs_path(dir / "out"), ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++before;
    std::this_thread::sleep_for(300ms);
    for (auto it = fs::directory_iterator(fs_path(dir / "out"), ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++after;
    EXPECT_EQ(before, after);
  }
#ifndef _WIN32
  // Only the launcher adopts orphans: the service's own children (a file manager, a browser)
  // are never its to end.
  int subreaper = -1;
  ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper);
  EXPECT_EQ(subreaper, 0);
#endif
}

#ifndef _WIN32
TEST(ProgramCheck, OnlyAFileNoOtherAccountCanChangeRuns) {
  TempDir dir;
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    mode_t mode;
    int owner;            // -1: ours
    int group;            // -1: ours
    std::string refusal;  // empty: runs
    bool needs_root;
  };
  const Case cases[] = {
      {"ok", 0755, -1, -1, "", false},
      {"world-writable", 0777, -1, -1, "所有用户都可以修改它", false},
      {"group-writable-private", 0775, -1, -1, "", false},
      {"group-writable-shared", 0775, -1, 65534, "其他用户可以通过组（gid 65534）修改它", true},
      {"foreign", 0755, 65534, -1, "属于另一个用户（uid 65534）", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    const std::string path = dir / c.name;
    fs::copy_file(FAKE, fs_path(path));
    ASSERT_EQ(::chown(path.c_str(), c.owner < 0 ? ::geteuid() : c.owner,
                      c.group < 0 ? ::getegid() : c.group),
              0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ProgramFile program;
    const auto why = open_program(path, program);
    if (c.refusal.empty()) {
      EXPECT_FALSE(why) << c.name << ": " << why.value_or("");
      EXPECT_GE(program.fd, 0);
    } else {
      ASSERT_TRUE(why) << c.name;
      EXPECT_EQ(why->rfind(c.refusal, 0), 0u) << *why;
    }
  }
  ProgramFile program;
  EXPECT_EQ(open_program(dir / "missing", program).value_or(""), "文件不存在");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(open_program(dir / "fifo", program).value_or(""), "不是普通文件");
}

// The checked file is what runs, a script through its interpreter too, even when the path
// names another file by the time it runs.
TEST(ProgramCheck, TheOpenedFileRunsEvenAfterThePathChanged) {
  TempDir dir;
  const std::string path = dir / "tool.sh";
  write_file(path, "#!/bin/sh\necho checked \"$@\"\n");
  ::chmod(path.c_str(), 0755);
  ProgramFile program;
  ASSERT_FALSE(open_program(path, program));
  fs::remove(fs_path(path));
  write_file(path, "#!/bin/sh\necho swapped\n");
  ::chmod(path.c_str(), 0755);
  RunLimits limits;
  limits.program = &program;
  RunResult r = run_process({path, "extract"}, limits);
  ASSERT_EQ(r.status, RunStatus::Exited) << r.error.message();
  EXPECT_EQ(r.out, "checked extract\n");
}

TEST(ProgramCheck, AWorldWritableRePKGEndsTheTaskWithOneReason) {
  TempDir dir;
  const std::string tool = dir / "RePKG";
  fs::copy_file(FAKE, fs_path(tool));
  ::chmod(tool.c_str(), 0777);
  make_dirs(dir / "in");
  auto task = ExtractionTask::create(dir / "in", dir / "out", tool, ExtractOptions{});
  task->start();
  wait_until([&] { return !task->is_active(); }, 20s);
  const Json report = task->report();
  EXPECT_EQ(report["end_reason"], "拒绝运行 RePKG 程序 " + tool + ": 所有用户都可以修改它");
  EXPECT_FALSE(fs::exists(fs_path(dir / "out")));
}
#endif

}  // namespace
}  // namespace tarnwick::testing
