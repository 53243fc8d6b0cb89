// The platform layer on its own: the bind test, the registry reader, folder listing and status
// with non-ASCII names, the atomic replace. Real sockets, the real registry (Windows), real files.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "backend/json.h"
#include "base/paths.h"
#include "backend/http/server.h"
#include "platform/atomic_file.h"
#include "platform/dir_listing.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/launcher.h"
#include "platform/net.h"
#include "platform/platform_error.h"
#include "platform/registry.h"
#include "platform/steam_locations.h"
#include "platform/window.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// A listening socket on 127.0.0.1 at a port the system picks; `exclusive` asks for the port
// alone (Windows' SO_EXCLUSIVEADDRUSE).
Socket listen_somewhere(int& port, bool exclusive) {
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
  if (exclusive) {
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  }
#else
  (void)exclusive;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

TEST(Net, APortHeldByAnotherSocketIsInUse) {
  for (bool exclusive : {false, true}) {
    int port = 0;
    Socket held = listen_somewhere(port, exclusive);
    EXPECT_FALSE(try_bind_ipv4("127.0.0.1", port)) << "exclusive " << exclusive;
    close_socket(held);
    EXPECT_TRUE(try_bind_ipv4("127.0.0.1", port)) << "exclusive " << exclusive;
  }
  EXPECT_FALSE(try_bind_ipv4("not an address", 5000));
}

#ifndef _WIN32
// The connections of port `port` in TIME_WAIT, from the kernel's table.
int time_wait_count(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  int count = 0;
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 5) == hex && state == "06") ++count;
  }
  return count;
}

// A bound socket on 127.0.0.1:port (port 0: one the system picks), listening when asked.
Socket bound_socket(int& port, bool reuse, bool listening) {
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) EXPECT_EQ(::listen(s, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}
#endif

TEST(Net, ConnectionsInTimeWaitLeaveThePortFree) {
  SKIP_ON_WINDOWS("the kernel's connection table is read from /proc");
#ifndef _WIN32
  // A service that answered one client and closed first, as the service does after its
  // keep-alive time, then ended: its side of the connection stays in TIME_WAIT.
  int port = 0;
  Socket service = bound_socket(port, true, true);
  Socket client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Socket served = accept(service, nullptr, nullptr);
  ASSERT_GE(served, 0);
  close_socket(served);
  close_socket(service);
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);  // the service's close has arrived
  close_socket(client);
  for (int i = 0; i < 500 && time_wait_count(port) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(time_wait_count(port), 0);
  int plain = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << "a plain bind would count the port as taken";
  close_socket(plain);

  EXPECT_TRUE(try_bind_ipv4("127.0.0.1", port));
  EXPECT_FALSE(is_port_in_use("127.0.0.1", port));
  EXPECT_EQ(find_available_port("127.0.0.1", port), port);

  // A service listening there again keeps the port taken, and so does a socket of another
  // program that is bound or listening without the reuse option (on a port of its own here:
  // such a bind would itself fail over the TIME_WAIT connections).
  struct Holder {
    bool reuse, listening, same_port;
  };
  for (const Holder& h :
       {Holder{true, true, true}, Holder{false, true, false}, Holder{false, false, false}}) {
    int held_port = h.same_port ? port : 0;
    Socket held = bound_socket(held_port, h.reuse, h.listening);
    EXPECT_TRUE(is_port_in_use("127.0.0.1", held_port))
        << "reuse " << h.reuse << " listening " << h.listening;
    EXPECT_NE(find_available_port("127.0.0.1", held_port), held_port);
    close_socket(held);
  }
#endif
}

TEST(DirListing, NamesAndKindsWithChineseNames) {
  TempDir dir;
  write_file(dir / "项目 一/project.json", "{}");
  write_file(dir / "壁纸.pkg", "x");
  std::vector<DirEntry> entries;
  ASSERT_EQ(list_dir(dir.path(), entries), std::error_code());
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "壁纸.pkg");
  EXPECT_FALSE(entries[0].is_dir);
  EXPECT_EQ(entries[1].name, "项目 一");
  EXPECT_TRUE(entries[1].is_dir);
  EXPECT_FALSE(entries[1].is_link);

  FileStatus st = stat_path(dir / "壁纸.pkg");
  EXPECT_TRUE(st.exists && st.is_regular && !st.is_dir);
  EXPECT_EQ(st.size, 1u);
  EXPECT_TRUE(stat_path(dir / "项目 一").is_dir);
  EXPECT_FALSE(stat_path(dir / "nothing").exists);
  std::vector<DirEntry> none;
  EXPECT_EQ(list_dir(dir / "nothing", none), std::errc::no_such_file_or_directory);
#ifdef _WIN32
  // The file system ignores letter case, and either separator names the same file.
  write_file(dir / "Foo.txt", "abc");
  EXPECT_TRUE(stat_path(dir / "FOO.TXT").exists);
  std::string slashed = dir / "Foo.txt";
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_EQ(stat_path(slashed).size, 3u);
#endif
}

// A folder whose path is longer than 260 characters resolves to itself, never to an error
// (where the system cannot name it, the path is taken as given), and a name below it that does
// not exist yet follows as written.
TEST(ResolvedPath, AFolderPastTheOldPathLimit) {
  TempDir dir;
  std::string deep = dir.path();
  for (char c = 'a'; c < 'g'; ++c) deep = join_path(deep, std::string(45, c));
  std::error_code ec;
#ifdef _WIN32
  std::filesystem::create_directories(fs_path("\\\\?\\" + deep), ec);
#else
  std::filesystem::create_directories(fs_path(deep), ec);
#endif
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_GT(deep.size(), 260u);
  std::string resolved;
  ASSERT_FALSE(resolve_path(deep, resolved));
  const auto want = file_identity(deep);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(file_identity(resolved), want) << resolved;
  std::string below;
  ASSERT_FALSE(resolve_path(join_path(deep, "新的"), below));
  EXPECT_EQ(below, join_path(resolved, "新的"));
}

TEST(AtomicFile, ReplacesWholeAndRefusesAFolder) {
  TempDir dir;
  const std::string file = dir / "设置.json";
  EXPECT_EQ(replace_file_contents(file, "one"), std::error_code());
  EXPECT_EQ(replace_file_contents(file, "two, longer"), std::error_code());
  EXPECT_EQ(read_file(file), "two, longer");
  make_dirs(dir / "folder.json");
  EXPECT_EQ(replace_file_contents(dir / "folder.json", "x"), std::errc::is_a_directory);
  EXPECT_EQ(replace_file_contents(dir / "missing/x.json", "x"),
            std::errc::no_such_file_or_directory);
  std::vector<DirEntry> entries;
  ASSERT_EQ(list_dir(dir.path(), entries), std::error_code());
  EXPECT_EQ(entries.size(), 2u);  // no temporary file left behind
}

#ifdef _WIN32
// A key of its own under HKEY_CURRENT_USER, removed again at the end.
class RegistryKeyForTest {
 public:
  RegistryKeyForTest() {
    std::random_device rd;
    path = "SOFTWARE\\Tarnwick-test-" + std::to_string(rd());
    std::wstring wide = fs_path(path).wstring();
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
  }
  ~RegistryKeyForTest() {
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, fs_path(path).wstring().c_str());
  }
  void set_text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  std::string path;
  HKEY key = nullptr;
};

TEST(Registry, ReadsTextValuesOfTheRealRegistry) {
  RegistryKeyForTest k;
  k.set_text(L"InstallPath", L"D:\\游戏\\Steam");
  k.set_text(L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
  DWORD number = 7;
  RegSetValueExW(k.key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  EXPECT_EQ(read_registry_text(RegistryHive::CurrentUser, k.path, "InstallPath"),
            "D:\\游戏\\Steam");
  EXPECT_EQ(read_registry_text(RegistryHive::CurrentUser, k.path, "Expand"), "%SystemRoot%\\x");
  EXPECT_EQ(read_registry_text(RegistryHive::CurrentUser, k.path, "Number"), std::nullopt);
  EXPECT_EQ(read_registry_text(RegistryHive::CurrentUser, k.path, "Missing"), std::nullopt);
  EXPECT_EQ(read_registry_text(RegistryHive::CurrentUser, k.path + "\\Nothing", "InstallPath"),
            std::nullopt);
  EXPECT_EQ(read_registry_text(RegistryHive::LocalMachine, k.path, "InstallPath"), std::nullopt);
}

TEST(SteamLocations, TheSixWindowsFoldersAndTheLauncher) {
  EXPECT_EQ(std::string(STEAM_LAUNCHER), "steam.exe");
  EXPECT_EQ(steam_fallback_paths(),
            (std::vector<std::string>{"C:\\Program Files\\Steam", "C:\\Program Files (x86)\\Steam",
                                      "D:\\Steam", "E:\\Steam", "F:\\Steam", "G:\\Steam"}));
}
#else
TEST(Registry, NoRegistryHereEveryKeyReadsAsMissing) {
  for (const auto& key : STEAM_REG_KEYS)
    EXPECT_EQ(read_registry_text(key.hive, key.path, "InstallPath"), std::nullopt);
}
#endif

TEST(ErrorText, FileSystemErrorsReadAsUtf8WithTheSystemsMessage) {
  // A folder listed under a file: the library's own exception, naming a Chinese path. On a
  // Windows whose code page is not UTF-8 its what() mixes encodings; the text must not.
  TempDir dir;
  write_file(dir / "文件", "x");
  const std::string below = dir / "文件" + native("/目录");
  try {
    fs::directory_iterator it(fs_path(below));
    FAIL() << "listed a folder below a file";
  } catch (const fs::filesystem_error& e) {
    const std::string text = error_text(e);
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_NE(text.find(error_text(e.code())), std::string::npos) << text;
    EXPECT_NE(text.find("目录"), std::string::npos) << text;
    EXPECT_TRUE(is_valid_utf8(error_text(e.code())));
    EXPECT_FALSE(error_text(e.code()).empty());
  }
}

#ifndef _WIN32
// An opener that fails at once is reported; one that keeps running counts as started.
TEST(Launcher, AWatchedProgramReportsAnEarlyExit) {
  LaunchRequest failing{{"sh", "-c", "exit 3"}, false};
  failing.watch_ms = 10000;
  EXPECT_EQ(spawn_program(failing).exit_status, 3);
  LaunchRequest running{{"sleep", "3"}, false};
  running.watch_ms = 20;
  const LaunchResult started = spawn_program(running);
  EXPECT_FALSE(started.error);
  EXPECT_EQ(started.exit_status, 0);
}

TEST(Launcher, OpenFolderAnswersTheOpenersFailure) {
  struct Case {
    LaunchResult answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{}, 0}, ""},
      {{{}, 3}, "无法打开文件管理器（xdg-open 退出状态 3）"},
      {{{}, -1}, "无法打开文件管理器（xdg-open 退出状态 -1）"},
      {{std::error_code(ENOENT, std::generic_category()), 0}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<LaunchRequest> seen;
    set_launcher([&](const LaunchRequest& request) {
      seen.push_back(request);
      return c.answer;
    });
    const std::error_code error = open_folder("/some/folder");
    EXPECT_EQ(error ? error_text(error) : "", c.error);
    set_launcher(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].argv, (std::vector<std::string>{"xdg-open", "/some/folder"}));
    EXPECT_FALSE(seen[0].wait);
    EXPECT_GT(seen[0].watch_ms, 0);
  }
}
#endif

// Every failure of the platform is an error code, the window's included: its own codes and a
// component's texts read as the texts that the pages and the console show.
TEST(PlatformErrors, OwnCodesAndComponentTextsAreFailuresWithTheirTexts) {
  const std::error_code first = component_error("无法加载窗口模块 libtarnwick-window.so: 缺少库");
  const std::error_code again = component_error("无法加载窗口模块 libtarnwick-window.so: 缺少库");
  const std::error_code other = component_error("未找到 Microsoft Edge");
  for (const std::error_code& ec : {first, other}) EXPECT_TRUE(ec) << ec.message();
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  EXPECT_EQ(error_text(first), "无法加载窗口模块 libtarnwick-window.so: 缺少库");
  EXPECT_EQ(error_text(other), "未找到 Microsoft Edge");
  EXPECT_EQ(error_text(PlatformError::no_window), "窗口未打开，无法显示文件夹对话框");
  EXPECT_EQ(error_text(PlatformError::dialog_open), "已有一个文件夹对话框打开");

  // No window runs here: the folder dialog fails with its reason and chooses nothing.
  FolderChoice choice;
  const std::error_code shown = choose_folder_in_window("选择文件夹", "", choice);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(shown == PlatformError::no_window ||
              error_text(shown) == "此版本构建时未包含 GTK 3 与 WebKitGTK 4.1")
      << error_text(shown);
  EXPECT_FALSE(choice.chosen);
}

}  // namespace
}  // namespace tarnwick::testing
