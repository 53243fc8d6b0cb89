// Log stream benchmark: the CPU time that one client holding "/api/logs" open costs the service
// while no task runs. The client is curl in a process of its own, so only the service's own
// threads count; prints the CPU time, its share of one core, and the events received.
//
//   logstream_bench [seconds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "backend/api/extract.h"
#include "backend/http/handler.h"
#include "backend/http/service.h"
#include "platform/process.h"

using namespace tarnwick;

namespace {

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int secs = argc > 1 ? std::atoi(argv[1]) : 10;
  Service service({Route{{"GET"}, "/api/logs", false, BodyKind::None, api::stream_logs}});
  if (!service.bind("127.0.0.1", 0)) {
    std::fprintf(stderr, "cannot bind\n");
    return 1;
  }
  std::thread server([&] { service.listen_after_bind(); });
  while (!service.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const std::string out =
      (std::filesystem::temp_directory_path() / "tarnwick-logstream-bench.txt").string();
  const std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + "/api/logs";
  RunLimits limits;
  limits.timeout = std::chrono::seconds(secs + 5);

  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  RunResult r = run_process(
      {"/usr/bin/curl", "-sN", "--max-time", std::to_string(secs), "-o", out, url}, limits);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;

  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  std::size_t events = 0;
  for (std::size_t at = body.find("\n\n"); at != std::string::npos; at = body.find("\n\n", at + 2))
    ++events;
  std::filesystem::remove(out);

  std::printf("client held /api/logs for %.2f s (curl exit %d), %zu events, %zu bytes\n", wall,
              r.exit_code, events, body.size());
  std::printf("service CPU %.4f s = %.3f%% of one core\n", cpu, 100.0 * cpu / wall);
  service.stop();
  server.join();
  return 0;
}
