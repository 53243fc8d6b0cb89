// Test harness: serves the real routes for the application folder given with --app-dir, on a
// free port of 127.0.0.1 (or --port N), until SIGTERM or SIGINT. SIGUSR1 hands the allocator's
// free memory back to the system, so that a load test reads the memory still in use.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app.h"
#include "backend/paths.h"
#include "backend/server.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  std::string dir;
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--app-dir") == 0) dir = argv[++i];
    else if (std::strcmp(argv[i], "--port") == 0) port = std::stoi(argv[++i]);
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: tarnwick-serve --app-dir DIR [--port N]\n");
    return 2;
  }
  BASE_DIR = dir;
  set_app_dir(dir);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto app = make_app();
  if (!app->bind(HOST, port)) {
    std::fprintf(stderr, "cannot bind port %d\n", port);
    return 1;
  }
  std::thread([&app, signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) malloc_trim(0);
    while (!app->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->stop();
  }).detach();
  std::printf("启动 Web 模式: http://127.0.0.1:%d\n", app->port());
  std::fflush(stdout);
  return app->listen_after_bind() ? 0 : 1;
}
