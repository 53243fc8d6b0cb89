// Extraction benchmark: a whole extraction through the service's API against its floor, the
// unpacker run over the same packages with `xargs -P$(nproc)` plus `cp -r` of the other
// project folders, side by side in one run: wall time, CPU time (the service or the shell
// with all their children) and the cores that kept busy, with and without texture conversion.
//
//   extract_bench [--scenes N,N,...] [--others N] [--runs R] [--packages DIR] [--serve PATH]
//                 [--unpack PATH] [--dir FOLDER] [--keep]
//
// The library holds N scene projects (default 200), each a copy of one of the packages of
// DIR in turn (default: the packages of the build's sample workshop; any folder of real ones
// does), with a project.json and a preview, and 12 video and web projects of a few MB. Each
// figure is the median of R runs (default 3); the two sides run in turns, so a disturbance
// of the machine touches both alike. The machine's load is printed before and after: on a
// shared machine the figures are only as good as it is quiet.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
  std::vector<int> scenes = {200};
  int others = 12;
  int runs = 3;
  fs::path packages;
  std::string serve;
  std::string unpack;
  fs::path dir;
  bool keep = false;
};

// ------------------------------------------------------------------ the library

struct Library {
  fs::path root;
  std::vector<std::pair<std::string, fs::path>> scenes;  // folder name, package
  std::vector<fs::path> others;                          // video and web project folders
};

std::string project_json(const std::string& type, const std::string& id, const std::string& file) {
  return Json{{"title", "项目 " + id},
              {"type", type},
              {"file", file},
              {"preview", "preview.jpg"},
              {"workshopid", id}}
      .dump(2);
}

Library build_library(const fs::path& root, int scenes, int others,
                      const std::vector<fs::path>& packages) {
  Library lib;
  lib.root = root;
  fs::create_directories(root);
  for (int i = 0; i < scenes; ++i) {
    const std::string id = std::to_string(2000000000 + i);
    fs::path dir = root / id;
    fs::create_directories(dir);
    write_file(dir / "project.json", project_json("scene", id, "scene.json"));
    write_file(dir / "preview.jpg", std::string(20000, 'j'));
    fs::copy_file(packages[static_cast<size_t>(i) % packages.size()], dir / "scene.pkg");
    lib.scenes.emplace_back(id, dir / "scene.pkg");
  }
  for (int i = 0; i < others; ++i) {
    const std::string id = std::to_string(2100000000 + i);
    fs::path dir = root / id;
    fs::create_directories(dir / "assets");
    write_file(dir / "preview.jpg", std::string(20000, 'j'));
    if (i % 2 == 0) {
      write_file(dir / "project.json", project_json("video", id, "clip.mp4"));
      write_file(dir / "clip.mp4", std::string(4u << 20, 'v'));
    } else {
      write_file(dir / "project.json", project_json("web", id, "index.html"));
      write_file(dir / "index.html", "<html><script src=assets/main.js></script></html>");
      for (int k = 0; k < 40; ++k)
        write_file(dir / "assets" / ("part" + std::to_string(k) + ".js"), std::string(30000, 'w'));
    }
    lib.others.push_back(dir);
  }
  return lib;
}

// ------------------------------------------------------------------ processes

// A run through the API: also the CPU time of the service without its children.
struct ApiUsage : Usage {
  double own_cpu = 0;
};

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The CPU time of the service alone and with the children it has waited for (the unpackers).
struct ServiceCpu {
  double own = 0;
  double with_children = 0;
};

ServiceCpu service_cpu(pid_t pid) { return {process_cpu(pid, false), process_cpu(pid, true)}; }

// ------------------------------------------------------------------ the two sides

Json options(bool convert) {
  return Json{{"convertTex", convert},
              {"copyProject", true},
              {"overwrite", true},
              {"recursive", true},
              {"copyPreview", true}};
}

// One extraction through the API, from the start request to the end of the task.
ApiUsage through_api(httplib::Client& client, const Service& s, const Library& lib,
                     const fs::path& out, const std::string& unpack, bool convert) {
  fs::remove_all(out);
  const Json body = {{"inputPath", lib.root.string()},
                     {"outputPath", out.string()},
                     {"repkgPath", unpack},
                     {"options", options(convert)}};
  const ServiceCpu cpu0 = service_cpu(s.pid);
  const auto t0 = Clock::now();
  auto res = client.Post("/api/extract", body.dump(), "application/json");
  if (!res || res->status != 200 || !tarnwick::parse_json(res->body)["success"].get<bool>())
    throw std::runtime_error("extraction did not start: " + (res ? res->body : "no answer"));
  for (;;) {
    auto p = client.Get("/api/progress");
    if (!p || p->status != 200) throw std::runtime_error("progress failed");
    const Json data = tarnwick::parse_json(p->body)["data"];
    if (!data["isRunning"].get<bool>() && data["progress"].get<int>() == 100) break;
    // Every 20 ms: each answer holds the whole log, so polling much faster would make the
    // service's CPU mostly this benchmark's own (the pages ask once a second). The end is
    // seen at most 20 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ApiUsage u;
  u.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const ServiceCpu cpu1 = service_cpu(s.pid);
  u.cpu = cpu1.with_children - cpu0.with_children;
  u.own_cpu = cpu1.own - cpu0.own;
  return u;
}

// The floor: every package through the unpacker, as many at once as there are cores, then
// the other projects copied whole.
std::string floor_command(const Library& lib, const fs::path& out, const std::string& unpack,
                          const fs::path& list, bool convert) {
  std::string pairs;
  for (const auto& [name, pkg] : lib.scenes) {
    pairs += (out / name).string() + '\0';
    pairs += pkg.string() + '\0';
  }
  write_file(list, pairs);
  std::string cmd = "xargs -0 -P" + std::to_string(std::thread::hardware_concurrency()) + " -n 2 " +
                    quoted(unpack) + " extract" + (convert ? " -t" : "") + " -c --overwrite -o < " +
                    quoted(list.string());
  if (!lib.others.empty()) {
    cmd += " && cp -r";
    for (const auto& d : lib.others) cmd += " " + quoted(d.string());
    cmd += " " + quoted(out.string()) + "/";
  }
  return cmd;
}

struct ApiSeries : Series {
  std::vector<double> own_cpu;
  void add(const ApiUsage& u) {
    Series::add(u);
    own_cpu.push_back(u.own_cpu);
  }
};

std::vector<int> number_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  if (out.empty()) throw std::runtime_error("no numbers in " + text);
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  read_options(argc, argv,
               {{"--scenes", [&](const std::string& v) { o.scenes = number_list(v); }},
                {"--others", [&](const std::string& v) { o.others = std::stoi(v); }},
                {"--runs", [&](const std::string& v) { o.runs = std::max(1, std::stoi(v)); }},
                {"--packages", [&](const std::string& v) { o.packages = v; }},
                {"--serve", [&](const std::string& v) { o.serve = v; }},
                {"--unpack", [&](const std::string& v) { o.unpack = v; }},
                {"--dir", [&](const std::string& v) { o.dir = v; }}},
               {{"--keep", &o.keep}});
  if (o.serve.empty()) o.serve = beside_this_program("tarnwick-serve");
  if (o.unpack.empty()) o.unpack = beside_this_program("unpack/tarnwick-unpack");
  if (o.packages.empty())
    o.packages = fs::read_symlink("/proc/self/exe").parent_path() / "sample-workshop";
  if (o.serve.empty()) throw std::runtime_error("tarnwick-serve not found: pass --serve PATH");
  if (o.unpack.empty()) throw std::runtime_error("tarnwick-unpack not found: pass --unpack PATH");
  if (o.dir.empty()) o.dir = fs::temp_directory_path() / "tarnwick-extract-bench";
  return o;
}

std::vector<fs::path> find_packages(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".pkg") found.push_back(e.path());
  std::sort(found.begin(), found.end());
  if (found.empty()) throw std::runtime_error("no .pkg under " + dir.string());
  return found;
}

void compare(const Options& o, const std::vector<fs::path>& packages, int scenes) {
  const fs::path base = o.dir / std::to_string(scenes);
  const fs::path app = base / "app";
  for (const char* sub : {"templates", "static/js"}) fs::create_directories(app / sub);
  write_file(app / "templates/index.html", "<!DOCTYPE html><title>bench</title>");
  write_file(app / "templates/settings.html", "<!DOCTYPE html><title>bench</title>");
  Library lib = build_library(base / "431960", scenes, o.others, packages);
  Service s = start_service(o.serve, app);
  httplib::Client client("127.0.0.1", s.port);
  client.set_read_timeout(600, 0);
  const fs::path api_out = base / "out-api", floor_out = base / "out-floor";
  std::printf("%d scenes (%zu packages taken in turn) + %zu video/web projects; load %s\n", scenes,
              packages.size(), lib.others.size(), load_average().c_str());
  std::printf("  %-34s %8s %8s %6s | %8s %8s %6s | %7s %7s\n", "", "API s", "CPU s", "cores",
              "floor s", "CPU s", "cores", "time", "CPU");
  for (bool convert : {false, true}) {
    const std::string cmd = floor_command(lib, floor_out, o.unpack, base / "pairs.bin", convert);
    auto floor_run = [&] {
      fs::remove_all(floor_out);
      fs::create_directories(floor_out);
      return run_shell(cmd);
    };
    through_api(client, s, lib, api_out, o.unpack, convert);  // settles caches and page cache
    floor_run();
    ApiSeries api;
    Series floor;
    for (int r = 0; r < o.runs; ++r) {
      api.add(through_api(client, s, lib, api_out, o.unpack, convert));
      floor.add(floor_run());
    }
    const double at = median(api.seconds), ac = median(api.cpu);
    const double ft = median(floor.seconds), fc = median(floor.cpu);
    std::printf("  %-34s %8.3f %8.2f %6.1f | %8.3f %8.2f %6.1f | %6.2fx %6.2fx\n",
                convert ? "with conversion (-t)" : "no conversion", at, ac, ac / at, ft, fc,
                fc / ft, at / ft, ac / fc);
    std::printf("  %-34s %8s %8.2f\n", "  of it the service without children", "",
                median(api.own_cpu));
  }
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  std::printf("  load after: %s\n", load_average().c_str());
  if (!o.keep) fs::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) try {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options o = parse(argc, argv);
  const std::vector<fs::path> packages = find_packages(o.packages);
  fs::remove_all(o.dir);
  std::printf("extraction through the API against xargs -P%u of %s plus cp -r (median of %d)\n",
              std::thread::hardware_concurrency(), o.unpack.c_str(), o.runs);
  std::printf(
      "ratio columns: API / floor; goal <= 1.1x time (+50 ms), CPU <= 1.1x with conversion\n");
  for (int n : o.scenes) compare(o, packages, n);
  if (!o.keep) fs::remove_all(o.dir);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "extract_bench: %s\n", e.what());
  return 1;
}
