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
#include "base/paths.h"
#include "platform/net.h"
#include "platform/peer_owner.h"
#include "platform/process_info.h"
#include "platform/window.h"

namespace tarnwick {

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Only programs of the account that started the service are served: said at start when that
// account is root, whose programs are then the only ones served.
void say_who_is_served() {
  if (runs_as_root()) say(ROOT_ONLY_NOTICE);
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of the service and of a running extraction never keep the process alive.
  std::_Exit(status);
}

// A start-up failure: its line printed, and shown where no one would see it printed.
[[noreturn]] void fail_start(const std::string& line) {
  say(line);
  show_startup_error(line);
  end_process(1);
}

}  // namespace

bool is_port_in_use(const std::string& host, int port) { return !try_bind_ipv4(host, port); }

int find_available_port(const std::string& host, int start) {
  for (int k = 0; k < MAX_PORT_RETRY; ++k) {
    if (!is_port_in_use(host, start + k)) return start + k;
  }
  throw PortSearchError("无法找到可用端口（已尝试 " + std::to_string(start) + "-" +
                        std::to_string(start + MAX_PORT_RETRY - 1) + "）");
}

bool start_server(Service& app, int port) {
  if (!app.bind(HOST, port)) {
    std::fprintf(stderr, "错误: 无法在 %s:%d 上启动服务\n", HOST, port);
    return false;
  }
  return app.listen_after_bind();
}

int start_web(Service& app) {
  int port = find_available_port(HOST, DEFAULT_PORT);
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
  if (!start_server(app, port)) return 1;
  return 0;
}

bool wait_for_server(const std::string& url, double timeout, double interval) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration<double>(timeout);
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

void start_gui(Service& app) {
  std::string error;
  if (!load_webview(error)) {
    fail_start("错误: WebView 组件未安装或无法加载，无法启动桌面模式: " + error);
  }
  int port = find_available_port(HOST, DEFAULT_PORT);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::thread([&app, port] { start_server(app, port); }).detach();
  if (!wait_for_server(url)) {
    fail_start("错误: 服务器启动超时，无法连接到 " + url);
  }
  say("HTTP 服务器已启动: " + url);
  say_who_is_served();

  WindowOptions options;
  options.url = url;
  std::string icon = app_dir();
  for (const char* part : {"static", "assets", "images", "icon.ico"}) icon = join_path(icon, part);
  std::error_code ec;
  if (std::filesystem::exists(fs_path(icon), ec)) options.icon_path = icon;
  if (!run_window(options, error)) {
    fail_start("WebView 启动失败: " + error);
  }
  end_process(0);
}

}  // namespace tarnwick
