// Scan benchmark: builds a workshop-like tree of N projects (default 50,000), starts the real
// service (tarnwick-serve) on it and prints, side by side in one run, a scan through HTTP
// against `find -type d` and `find -name project.json -exec cat {} +` of the same tree:
// wall time and CPU time of each, warm (the service's caches filled by an earlier scan) and
// cold (right after "/api/cache/clear"), the ratios, and the service's peak memory.
// The system's page cache is warm for all of them: the tree was just written and read.
//
//   scan_bench [--projects N] [--runs R] [--serve PATH] [--dir FOLDER] [--keep]
//
// Each figure is the median of R runs (default 5); the tools run in turns, so a disturbance of
// the machine touches all of them alike.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "backend/json.h"
#include "bench/bench_support.h"

namespace fs = std::filesystem;
using tarnwick::Json;
using namespace tarnwick::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int projects = 50000;
  int runs = 5;
  std::string serve;
  fs::path dir;
  bool keep = false;
};

// Projects as the workshop holds them: a folder per item named by its id, project.json with
// the usual members, a preview, a package, a video file or a web page; a few written with a
// capital type and a few presets, as real libraries have them.
void build_tree(const fs::path& root, int n) {
  const char* types[] = {"scene", "video", "web", "application"};
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(1000000000 + i);
    fs::path dir = root / id;
    fs::create_directories(dir);
    std::string type = types[i % 4];
    if (i % 50 == 7) type = "Scene";
    Json meta = {{"title", "项目 " + std::to_string(i) + " Обои"},
                 {"description", "A wallpaper with a longer description, 描述 " + id},
                 {"file", i % 4 == 1 ? "clip.mp4" : "scene.json"},
                 {"preview", "preview.jpg"},
                 {"workshopid", id},
                 {"tags", {"Anime", "Landscape"}},
                 {"contentrating", "Everyone"},
                 {"general", {{"properties", {{"schemecolor", {{"value", "0.1 0.2 0.3"}}}}}}}};
    if (i % 100 == 3) {
      meta.erase("file");
      meta["dependency"] = std::to_string(1000000000 + i - 1);  // a preset: no type
    } else {
      meta["type"] = type;
    }
    write_file(dir / "project.json", meta.dump(2));
    write_file(dir / "preview.jpg", std::string(2048, 'j'));
    if (i % 4 == 0) write_file(dir / "scene.pkg", std::string(4096, 'p'));
    if (i % 4 == 1) write_file(dir / "clip.mp4", std::string(4096, 'v'));
    if (i % 4 == 2) {
      fs::create_directories(dir / "js");
      write_file(dir / "index.html", "<html></html>");
      write_file(dir / "js" / "main.js", "1;");
    }
  }
}

// ------------------------------------------------------------------ processes

double service_peak_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// ------------------------------------------------------------------ the runs

struct Scan {
  Usage usage;
  size_t bytes = 0;
  size_t files = 0;
};

Scan scan_once(httplib::Client& client, const Service& s, const std::string& root, bool cold) {
  const std::string host = "127.0.0.1:" + std::to_string(s.port);
  httplib::Headers headers = {{"Host", host}};
  if (cold) {
    auto res = client.Post("/api/cache/clear", headers, "", "application/json");
    if (!res || res->status != 200) throw std::runtime_error("cache clear failed");
  }
  const std::string body = Json{{"path", root}}.dump();
  const double cpu0 = process_cpu(s.pid, false);
  const auto t0 = Clock::now();
  auto res = client.Post("/api/scan", headers, body, "application/json");
  Scan r;
  r.usage.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!res || res->status != 200) throw std::runtime_error("scan failed");
  r.usage.cpu = process_cpu(s.pid, false) - cpu0;
  r.bytes = res->body.size();
  r.files = tarnwick::parse_json(res->body)["data"]["files"].size();
  return r;
}

Options parse(int argc, char** argv) {
  Options o;
  read_options(argc, argv,
               {{"--projects", [&](const std::string& v) { o.projects = std::stoi(v); }},
                {"--runs", [&](const std::string& v) { o.runs = std::max(1, std::stoi(v)); }},
                {"--serve", [&](const std::string& v) { o.serve = v; }},
                {"--dir", [&](const std::string& v) { o.dir = v; }}},
               {{"--keep", &o.keep}});
  if (o.serve.empty()) o.serve = beside_this_program("tarnwick-serve");
  if (o.serve.empty()) throw std::runtime_error("tarnwick-serve not found: pass --serve PATH");
  if (o.dir.empty()) o.dir = fs::temp_directory_path() / "tarnwick-scan-bench";
  return o;
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = parse(argc, argv);
  const fs::path root = o.dir / "431960";
  const fs::path app = o.dir / "app";
  fs::remove_all(o.dir);
  fs::create_directories(root);
  for (const char* sub : {"templates", "static/js"}) fs::create_directories(app / sub);
  write_file(app / "templates/index.html", "<!DOCTYPE html><title>bench</title>");
  write_file(app / "templates/settings.html", "<!DOCTYPE html><title>bench</title>");
  std::printf("building %d projects under %s\n", o.projects, root.c_str());
  build_tree(root, o.projects);

  Service s = start_service(o.serve, app);
  httplib::Client client("127.0.0.1", s.port);
  client.set_read_timeout(120, 0);
  client.set_decompress(false);  // the answer as the service writes it, not compressed

  const std::string dir = root.string();
  const std::vector<std::string> find_dirs = {"find", dir, "-type", "d"};
  const std::vector<std::string> find_cat = {"find",  dir,   "-name", "project.json",
                                             "-exec", "cat", "{}",    "+"};
  // One round of each to settle the page cache and the service.
  run_command(find_dirs);
  run_command(find_cat);
  Scan first = scan_once(client, s, dir, true);

  Series dirs, cats, warm, cold;
  for (int r = 0; r < o.runs; ++r) {
    dirs.add(run_command(find_dirs));
    cats.add(run_command(find_cat));
    cold.add(scan_once(client, s, dir, true).usage);
    scan_once(client, s, dir, false);  // refills after the cold run's clear
    warm.add(scan_once(client, s, dir, false).usage);
  }
  const double peak = service_peak_mb(s.pid);
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);

  const double base_t = median(dirs.seconds), base_c = mean(dirs.cpu);
  std::printf("projects listed:    %zu (answer %.1f MB), %u cores\n", first.files,
              static_cast<double>(first.bytes) / 1e6, std::thread::hardware_concurrency());
  std::printf("%-34s %9s %9s %10s %10s\n", "", "time s", "CPU s", "time/find", "CPU/find");
  auto line = [&](const char* name, const Series& x) {
    const double t = median(x.seconds), c = mean(x.cpu);
    std::printf("%-34s %9.4f %9.4f %9.2fx %9.2fx\n", name, t, c, t / base_t, c / base_c);
  };
  line("find -type d", dirs);
  line("find -name project.json -exec cat", cats);
  line("scan via HTTP, warm", warm);
  line("scan via HTTP, cold (caches cleared)", cold);
  std::printf("warm / cold: %.2fx time\n", median(warm.seconds) / median(cold.seconds));
  std::printf("service peak memory (VmHWM): %.1f MB\n", peak);
  std::printf("load average: %s\n", load_average().c_str());
  std::printf(
      "goals: warm <= 0.7x the time of find -type d and no slower than cold; peak memory < 200 MB "
      "at 50,000 projects\n");
  if (!o.keep) fs::remove_all(o.dir);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "scan_bench: %s\n", e.what());
  return 1;
}
