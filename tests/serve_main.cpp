// Test harness: serves the real routes for the application folder given with --app-dir, on a
// free port of 127.0.0.1 (or --port N), until SIGTERM or SIGINT (on Windows until it is ended).
// --mode sets how the pages are shown (what GET /api/instance tells them), --log-dir where the
// log file goes.
// SIGUSR1 hands the allocator's free memory back to the system, so that a load test reads the
// memory still in use.
#ifndef _WIN32
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "app.h"
#include "backend/app_dir.h"
#include "backend/instance.h"
#include "backend/log_file.h"
#include "base/paths.h"
#include "backend/http/server.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win_text.h"
#endif

namespace {

int serve(const std::vector<std::string>& argv) {
  using namespace tarnwick;
  const int argc = static_cast<int>(argv.size());
  std::string dir;
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--app-dir")
      dir = argv[++i];
    else if (argv[i] == "--port")
      port = std::stoi(argv[++i]);
    else if (argv[i] == "--mode")  // how the pages are shown, as a real start sets it
      set_run_mode(argv[++i]);
    else if (argv[i] == "--log-dir")
      open_log_file(argv[++i]);
  }
  if (dir.empty()) {
    std::fprintf(stderr,
                 "usage: tarnwick-serve --app-dir DIR [--port N] [--mode desktop|web|browser] "
                 "[--log-dir DIR]\n");
    return 2;
  }
  set_app_dir(dir);

#ifndef _WIN32
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

#endif

  auto app = make_app();
  if (!app->bind(HOST, port)) {
    std::fprintf(stderr, "cannot bind port %d\n", port);
    return 1;
  }
#ifndef _WIN32
  std::thread([&app, signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) malloc_trim(0);
    while (!app->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->stop();
  }).detach();
#endif
  std::printf("启动 Web 模式: http://127.0.0.1:%d\n", app->port());
  std::fflush(stdout);
  return app->listen_after_bind() ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
// The arguments as UTF-8 from the wide command line: the narrow ones are in the ANSI code page.
int wmain(int argc, wchar_t** argv) { return serve(tarnwick::win::utf8_arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return serve(std::vector<std::string>(argv, argv + argc)); }
#endif
