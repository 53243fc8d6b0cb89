#include "backend/http/server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "backend/app_dir.h"
#include "backend/http/open_pages.h"
#include "backend/http/single_instance.h"
#include "backend/instance.h"
#include "backend/log_file.h"
#include "backend/service_messages.h"
#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/launcher.h"
#include "platform/net.h"
#include "platform/peer_owner.h"
#include "platform/process_info.h"
#include "platform/window.h"

namespace tarnwick {

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Piped output is buffered in blocks, so without the flush the address line could stay unseen
  // while the service runs.
  std::fflush(stdout);
}

// Only programs of the account that started the service are served: said at start when that
// account is root, whose programs are then the only ones served.
void say_who_is_served() {
  if (runs_as_root()) say(service_messages::root_only().text);
}

[[noreturn]] void end_process(int status) {
  // std::_Exit need not flush stdio and runs no destructors, so pending output is written here.
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of the service and of a running extraction never keep the process alive.
  std::_Exit(status);
}

// A start-up failure: its Chinese line on stderr and in the log file, and, in desktop mode,
// a dialog in the user's language where one can be shown.
[[noreturn]] void fail_start(const std::string& line, const std::string& english, bool dialog) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  write_log_line("启动", line);
  if (dialog) {
    const bool chinese = system_language_chinese();
    show_message_dialog(chinese ? "Tarnwick 启动失败" : "Tarnwick could not start",
                        chinese ? line : english);
  }
  end_process(1);
}

// The English of a port failure, for the dialog.
std::string port_failure_english(int asked) {
  if (asked != 0)
    return "Port " + std::to_string(asked) +
           " is already in use. Start Tarnwick with another --port, or without one.";
  return "No free port was found (tried " + std::to_string(DEFAULT_PORT) + "-" +
         std::to_string(DEFAULT_PORT + MAX_PORT_RETRY - 1) +
         "). Close the programs that use these ports, or start Tarnwick with --port N.";
}

int port_or_fail(int asked, bool dialog) {
  try {
    return choose_port(asked);
  } catch (const PortSearchError& e) {
    fail_start(e.what(), port_failure_english(asked), dialog);
  }
}

// Another instance of this user's runs: it was asked to show itself, or it does not answer.
void hand_over_or_fail(const StartOptions& options, bool desktop) {
  if (options.instance_folder.empty()) return;
  std::string pid;
  switch (hand_over_to_running(options.instance_folder, desktop, pid)) {
    case HandOver::First:
      return;
    case HandOver::Done:
      end_process(0);
    case HandOver::NoAnswer:
      fail_start("错误: Tarnwick 已在运行（进程 " + pid + "），但没有应答",
                 "Tarnwick is already running (process " + pid +
                     ") but does not answer. End that process, then start Tarnwick again.",
                 desktop);
  }
}

// Starts the service on its own thread and waits until "/" answers.
std::string serve_in_background(Service& app, int port, bool dialog) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::thread([&app, port] { start_server(app, port); }).detach();
  if (!wait_for_server(url)) {
    fail_start("错误: 服务器启动超时，无法连接到 " + url,
               "The service did not answer at " + url + " in time.", dialog);
  }
  say("HTTP 服务器已启动: " + url);
  return url;
}

// Windows without Edge: the pages in the default browser, until none has been open for a
// while or a page asked to quit.
[[noreturn]] void run_in_browser(Service& app, int asked_port, const std::string& why) {
  const int port = port_or_fail(asked_port, true);
  const std::string url = serve_in_background(app, port, true);
  announce_instance(port, MODE_BROWSER);
  if (auto ec = open_in_browser(url)) {
    fail_start("错误: 未找到 WebView 组件（" + why + "），也无法在默认浏览器中打开 " + url + ": " +
                   error_text(ec),
               "Microsoft Edge (WebView2) was not found, and " + url +
                   " could not be opened in the default browser.",
               true);
  }
  say("未找到 WebView 组件（" + why + "），页面已在默认浏览器中打开: " + url);
  write_log_line("启动", "浏览器模式: " + url + "（" + why + "）");
  const auto limit = std::chrono::seconds(BROWSER_IDLE_SECONDS);
  while (!quit_requested() && time_without_pages() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  say(quit_requested() ? "已从页面退出" : "没有打开的页面，Tarnwick 退出");
  end_process(0);
}

}  // namespace

bool is_port_in_use(const std::string& host, int port) { return !try_bind_ipv4(host, port); }

// With start 5000 and 10 tries, probes 5000 to 5009.
int find_available_port(const std::string& host, int start) {
  for (int k = 0; k < MAX_PORT_RETRY; ++k) {
    if (!is_port_in_use(host, start + k)) return start + k;
  }
  throw PortSearchError("无法找到可用端口（已尝试 " + std::to_string(start) + "-" +
                        std::to_string(start + MAX_PORT_RETRY - 1) + "）");
}

int choose_port(int asked) {
  if (asked == 0) return find_available_port(HOST, DEFAULT_PORT);
  if (is_port_in_use(HOST, asked))
    throw PortSearchError("错误: 端口 " + std::to_string(asked) + " 已被占用");
  return asked;
}

bool start_server(Service& app, int port) {
  if (!app.bind(HOST, port)) {
    std::fprintf(stderr, "错误: 无法在 %s:%d 上启动服务\n", HOST, port);
    write_log_line(
        "服务", "错误: 无法在 " + std::string(HOST) + ":" + std::to_string(port) + " 上启动服务");
    return false;
  }
  return app.listen_after_bind();
}

int start_web(Service& app, const StartOptions& options) {
  hand_over_or_fail(options, false);
  const int port = port_or_fail(options.port, false);
#ifndef _WIN32
  // Ctrl+C and SIGTERM stop the service from a waiting thread, so the program ends quietly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([&app, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    // A stop() before the accept loop has begun would be lost.
    while (!app.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.stop();
  }).detach();
#endif
  say("启动 Web 模式: http://127.0.0.1:" + std::to_string(port));
  say_who_is_served();
  // Written before the service listens: a second start retries until it answers.
  announce_instance(port, MODE_WEB);
  write_log_line("启动", "Web 模式: http://127.0.0.1:" + std::to_string(port));
  if (!start_server(app, port)) return 1;
  return 0;
}

bool wait_for_server(const std::string& url, double timeout, double interval) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
  // The deadline is checked between attempts only, so the last one may overrun it.
  while (clock::now() < deadline) {
    httplib::Client client(url);
    client.set_connection_timeout(0, 500000);
    client.set_read_timeout(0, 500000);
    client.set_write_timeout(0, 500000);
    auto res = client.Get("/");
    if (res && res->status >= 200 && res->status < 300) return true;
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
  return false;
}

void start_gui(Service& app, const StartOptions& options) {
  hand_over_or_fail(options, true);
  if (const std::error_code loaded = load_webview()) {
    const std::string error = error_text(loaded);
    if (browser_fallback_available()) run_in_browser(app, options.port, error);
    fail_start(
        "错误: WebView 组件未安装或无法加载，无法启动桌面模式: " + error,
        "The window component could not be loaded, so Tarnwick cannot open its window: " + error,
        true);
  }
  const int port = port_or_fail(options.port, true);
  const std::string url = serve_in_background(app, port, true);
  say_who_is_served();
  announce_instance(port, MODE_DESKTOP);
  write_log_line("启动", "桌面模式: " + url);

  WindowOptions window;
  window.url = url;
  std::string icon = app_dir();
  for (const char* part : {"static", "assets", "images", "icon.ico"}) icon = join_path(icon, part);
  std::error_code ec;
  if (std::filesystem::exists(fs_path(icon), ec)) window.icon_path = icon;
  if (const std::error_code ran = run_window(window)) {
    const std::string error = error_text(ran);
    fail_start("WebView 启动失败: " + error, "The window could not be started: " + error, true);
  }
  end_process(0);
}

}  // namespace tarnwick
