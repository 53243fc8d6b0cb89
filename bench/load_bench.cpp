// Load and concurrency run against the real service in a child process (tarnwick-serve):
// concurrent clients mix scans of a large project tree, progress polls, settings saves and reads,
// background uploads, lists and deletes, while log streams stay open and one client starts and
// stops extractions in a loop. Traffic goes to 127.0.0.1 only and ends after a fixed time.
//
//   load_bench [--seconds 20] [--clients 50] [--streams 10] [--projects 2000]
//              [--serve PATH] [--repkg PATH] [--keep]
//
// Afterwards it checks: no failed or malformed answer, the service still runs and ends with
// status 0 on SIGTERM without a sanitizer report, its threads and memory are back near their
// values before the load, config.json holds one of the saved bodies, the background folder
// holds exactly the uploads that were not deleted, every project output folder is complete or
// absent, and no file changed outside the output folder and the files the service owns.
// It prints the figures and exits with 1 when a check failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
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
using namespace std::chrono_literals;

namespace {

struct Options {
  int seconds = 20;
  int clients = 50;
  int streams = 10;
  int projects = 2000;
  std::string serve;
  std::string repkg;
  bool keep = false;
};

// ---------------------------------------------------------------- files

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string project_json(const std::string& type, int i) {
  return Json{{"title", "项目 " + std::to_string(i)},
              {"type", type},
              {"preview", "preview.jpg"},
              {"workshopid", std::to_string(2000000000 + i)},
              {"tags", {"Anime"}},
              {"file", type == "video" ? "clip.mp4" : "index.html"}}
      .dump();
}

// A workshop-like tree of n projects of the four types.
void build_library(const fs::path& root, int n, int pkg_bytes) {
  const char* types[] = {"scene", "video", "web", "application"};
  for (int i = 0; i < n; ++i) {
    const fs::path dir = root / std::to_string(2000000000 + i);
    const std::string type = types[i % 4];
    write_file(dir / "project.json", project_json(type, i));
    write_file(dir / "preview.jpg", std::string(1024 + i % 7, 'j'));
    if (type == "scene") write_file(dir / "scene.pkg", std::string(pkg_bytes, 'p'));
    if (type == "video") write_file(dir / "clip.mp4", std::string(pkg_bytes, 'v'));
    if (type == "web") {
      write_file(dir / "index.html", "<html></html>");
      write_file(dir / "js" / "main.js", std::string(pkg_bytes, ';'));
    }
    if (type == "application") write_file(dir / "app.bin", std::string(pkg_bytes, 'a'));
  }
}

// Every file below root (relative path -> size and modification time), skipping some folders.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;
Snapshot snapshot(const fs::path& root, const std::vector<fs::path>& skip) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (std::find(skip.begin(), skip.end(), p) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec))
      s[fs::relative(p, root).string()] = {it->file_size(ec), it->last_write_time(ec)};
    else if (!it->is_directory(ec))
      s[fs::relative(p, root).string()] = {0, {}};
  }
  return s;
}

// The relative file names and contents of a folder tree.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec))
      files[fs::relative(it->path(), root).string()] = read_file(it->path());
  }
  return files;
}

// ---------------------------------------------------------------- the child process

struct ProcStatus {
  long threads = 0;
  long rss_kb = 0;
  long hwm_kb = 0;
  bool alive = false;
};

ProcStatus proc_status(pid_t pid, bool trim = false) {
  // The harness hands free memory back on SIGUSR1, so RSS shows what is still in use.
  if (trim && kill(pid, SIGUSR1) == 0) std::this_thread::sleep_for(300ms);
  ProcStatus s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    s.alive = true;
    if (line.rfind("Threads:", 0) == 0)
      s.threads = std::stol(line.substr(8));
    else if (line.rfind("VmRSS:", 0) == 0)
      s.rss_kb = std::stol(line.substr(6));
    else if (line.rfind("VmHWM:", 0) == 0)
      s.hwm_kb = std::stol(line.substr(6));
    else if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos)
      s.alive = false;
  }
  return s;
}

// ---------------------------------------------------------------- counting

struct Counter {
  std::atomic<long> served{0};
  std::atomic<long> failed{0};
};

std::mutex report_mutex;
std::map<std::string, long> failure_notes;  // each kind of failure once, with its count

void note_failure(Counter& c, const std::string& what) {
  ++c.failed;
  std::lock_guard lock(report_mutex);
  if (failure_notes.size() < 40 || failure_notes.count(what)) ++failure_notes[what];
}

// The answer as a JSON envelope, or nothing (and a counted failure) when it is not one.
std::optional<Json> envelope(const httplib::Result& res, Counter& c, const std::string& what) {
  if (!res) {
    note_failure(c, what + ": no answer (" + httplib::to_string(res.error()) + ")");
    return std::nullopt;
  }
  if (res->status != 200) {
    note_failure(c, what + ": status " + std::to_string(res->status));
    return std::nullopt;
  }
  if (res->get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    note_failure(c, what + ": content type " + res->get_header_value("Content-Type"));
    return std::nullopt;
  }
  Json body = Json::parse(res->body, nullptr, false);
  if (!body.is_object() || !body.contains("success") || !body["success"].is_boolean()) {
    note_failure(c, what + ": not an envelope");
    return std::nullopt;
  }
  ++c.served;
  return body;
}

// A counted envelope that must say success.
bool expect_success(const httplib::Result& res, Counter& c, const std::string& what) {
  auto body = envelope(res, c, what);
  if (!body) return false;
  if (!(*body)["success"].get<bool>()) {
    --c.served;
    note_failure(c, what + ": " + body->value("error", std::string("success false")));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the run

// False, with the reason printed, for an option it does not know.
bool parse_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--seconds")
      opt.seconds = std::stoi(next());
    else if (a == "--clients")
      opt.clients = std::max(2, std::stoi(next()));
    else if (a == "--streams")
      opt.streams = std::stoi(next());
    else if (a == "--projects")
      opt.projects = std::stoi(next());
    else if (a == "--serve")
      opt.serve = next();
    else if (a == "--repkg")
      opt.repkg = next();
    else if (a == "--keep")
      opt.keep = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

// The folders of one run, all below a fresh temporary folder.
struct Paths {
  fs::path root, app, lib, input, out, background;
};

Paths make_fixtures(const Options& opt) {
  char tmpl[] = "/tmp/tarnwick-load-XXXXXX";
  Paths p;
  p.root = mkdtemp(tmpl);
  p.app = p.root / "app";
  p.lib = p.root / "lib";
  p.input = p.root / "extract-in";
  p.out = p.root / "out";
  p.background = p.app / "static/assets/images/background";
  write_file(p.app / "templates/index.html", "<!doctype html><title>Tarnwick</title>");
  write_file(p.app / "templates/settings.html", "<!doctype html><title>设置</title>");
  write_file(p.app / "static/js/app.js", "1;\n");
  build_library(p.lib, opt.projects, 256);
  build_library(p.input, 12, 64 * 1024);
  // Each scene package takes a moment in the stand-in, so stops land while items run.
  for (const auto& e : fs::directory_iterator(p.input))
    if (fs::exists(e.path() / "scene.pkg")) write_file(e.path() / "fake-repkg.sleep", "40");
  fs::create_directories(p.out);
  return p;
}

// The files the service may change: the output folder, config.json, the background folder.
std::vector<fs::path> owned_paths(const Paths& p) {
  return {p.out, p.app / "config.json", p.background};
}

// What the clients share while the load runs, and what the checks read afterwards.
struct Load {
  Load(const Options& opt, const Paths& paths) : opt(opt), paths(paths) {}

  const Options& opt;
  const Paths& paths;
  bool can_extract = false;
  int port = 0;
  Counter scans, polls, saves, reads, uploads, lists, deletes, starts, stops, events;
  std::atomic<long> refused_starts{0}, extractions{0};
  Clock::time_point deadline;
  std::mutex saved_mutex;
  std::set<std::string> saved_users;                  // compact texts of every user object saved
  std::map<std::string, std::string> stored_uploads;  // stored name -> content, not deleted
  std::atomic<bool> done{false};                      // the log streams and the sampler end

  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_read_timeout(60, 0);
    c->set_write_timeout(60, 0);
    c->set_connection_timeout(10, 0);
    return c;
  }
};

Json user_body(const Load& load, int id, long n) {
  return Json{{"inputPath", load.paths.lib.string()},
              {"outputPath",
               (load.paths.out / ("c" + std::to_string(id) + "-" + std::to_string(n))).string()},
              {"repkgPath", load.opt.repkg},
              {"options",
               {{"convertTex", n % 2 == 0},
                {"copyProject", true},
                {"overwrite", n % 3 == 0},
                {"recursive", true},
                {"copyPreview", true}}},
              {"appearance",
               {{"backgroundImage", "bg-" + std::to_string(id) + ".png"},
                {"backgroundOpacity", 0.15},
                {"backgroundBlur", static_cast<int>(n % 10)}}}};
}

// Client 0 runs extractions: start, a short wait, stop, and now and then a run to its end.
void extraction_loop(Load& load) {
  auto c = load.client();
  std::mt19937 rng(7);
  const Json body = {{"inputPath", load.paths.input.string()},
                     {"outputPath", load.paths.out.string()},
                     {"repkgPath", load.opt.repkg},
                     {"options", {{"overwrite", true}}}};
  for (long n = 0; Clock::now() < load.deadline; ++n) {
    auto answer = envelope(c->Post("/api/extract", body.dump(), "application/json"), load.starts,
                           "start extraction");
    if (!answer) continue;
    if (!(*answer)["success"].get<bool>()) {
      if (answer->value("error", std::string()) != "已有提取任务正在运行")
        note_failure(load.starts, "start refused: " + answer->value("error", std::string()));
      ++load.refused_starts;
      std::this_thread::sleep_for(20ms);
      continue;
    }
    ++load.extractions;
    if (n % 5 == 4) {
      // Let this one run to its end.
      for (;;) {
        auto p = envelope(c->Get("/api/progress"), load.polls, "progress");
        if (p && !(*p)["data"]["isRunning"].get<bool>()) break;
        std::this_thread::sleep_for(20ms);
      }
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    expect_success(c->Post("/api/stop", "", "application/json"), load.stops, "stop");
  }
}

void scan_library(Load& load, httplib::Client& c) {
  auto a = envelope(
      c.Post("/api/scan", Json{{"path", load.paths.lib.string()}}.dump(), "application/json"),
      load.scans, "scan");
  if (a && (!(*a)["success"].get<bool>() ||
            (*a)["data"]["files"].size() != static_cast<size_t>(load.opt.projects)))
    note_failure(load.scans, "scan: wrong result");
}

void poll_progress(Load& load, httplib::Client& c) {
  auto a = envelope(c.Get("/api/progress"), load.polls, "progress");
  if (a && (!(*a)["success"].get<bool>() || !(*a)["data"]["isRunning"].is_boolean()))
    note_failure(load.polls, "progress: wrong form");
}

void save_settings(Load& load, httplib::Client& c, int id, long n) {
  const Json user = user_body(load, id, n);
  if (expect_success(c.Post("/api/settings", Json{{"user", user}}.dump(), "application/json"),
                     load.saves, "save settings")) {
    std::lock_guard lock(load.saved_mutex);
    load.saved_users.insert(user.dump());
  }
}

void upload_background(Load& load, httplib::Client& c, int id, long n,
                       std::vector<std::string>& mine) {
  const std::string content = "PNG " + std::to_string(id) + " " + std::to_string(n);
  httplib::MultipartFormDataItems items = {
      {"file", content, "bg-" + std::to_string(id % 5) + ".png", "image/png"}};
  auto res = c.Post("/api/backgrounds/upload", items);
  if (expect_success(res, load.uploads, "upload")) {
    const std::string name = Json::parse(res->body)["data"]["filename"];
    std::lock_guard lock(load.saved_mutex);
    if (load.stored_uploads.count(name))
      note_failure(load.uploads, "upload: name given twice " + name);
    load.stored_uploads[name] = content;
    mine.push_back(name);
  }
}

void delete_background(Load& load, httplib::Client& c, std::vector<std::string>& mine) {
  // Forgotten before the request: once the file is gone, another upload may take the
  // name before this answer arrives.
  const std::string name = mine.back();
  mine.pop_back();
  std::string content;
  {
    std::lock_guard lock(load.saved_mutex);
    content = load.stored_uploads[name];
    load.stored_uploads.erase(name);
  }
  if (!expect_success(
          c.Post("/api/backgrounds/delete", Json{{"filename", name}}.dump(), "application/json"),
          load.deletes, "delete background")) {
    std::lock_guard lock(load.saved_mutex);
    load.stored_uploads[name] = content;
  }
}

// Every other client: its mix of requests until the deadline.
void client_loop(Load& load, int id) {
  auto c = load.client();
  std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1);
  std::vector<std::string> mine;  // this client's stored uploads
  for (long n = 0; Clock::now() < load.deadline; ++n) {
    const unsigned pick = rng() % 100;
    if (pick < 15) {
      scan_library(load, *c);
    } else if (pick < 20) {
      expect_success(
          c->Post("/api/output/scan", Json{{"outputPath", load.paths.out.string()}}.dump(),
                  "application/json"),
          load.scans, "output scan");
    } else if (pick < 50) {
      poll_progress(load, *c);
    } else if (pick < 65) {
      save_settings(load, *c, id, n);
    } else if (pick < 72) {
      expect_success(c->Get("/api/settings"), load.reads, "read settings");
    } else if (pick < 85) {
      upload_background(load, *c, id, n, mine);
    } else if (pick < 93) {
      expect_success(c->Get("/api/backgrounds"), load.lists, "list backgrounds");
    } else if (!mine.empty()) {
      delete_background(load, *c, mine);
    }
  }
}

// One phase of load: every client runs its mix until the deadline.
void run_phase(Load& load, int seconds) {
  load.deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int id = 0; id < load.opt.clients; ++id) {
    clients.emplace_back([&load, id] {
      if (id == 0 && load.can_extract) return extraction_loop(load);
      client_loop(load, id);
    });
  }
  for (auto& t : clients) t.join();
}

// One request of each kind, so that caches and lazily made state exist.
void warm_up(Load& load) {
  auto c = load.client();
  expect_success(
      c->Post("/api/scan", Json{{"path", load.paths.lib.string()}}.dump(), "application/json"),
      load.scans, "warm-up scan");
  expect_success(c->Get("/api/settings"), load.reads, "warm-up settings");
  expect_success(c->Get("/api/backgrounds"), load.lists, "warm-up list");
}

// The status once the thread count is back at `threads`, or after ten seconds.
ProcStatus status_when_threads_back(pid_t pid, long threads) {
  ProcStatus s = proc_status(pid);
  for (int i = 0; i < 100 && s.threads > threads; ++i) {
    std::this_thread::sleep_for(100ms);
    s = proc_status(pid);
  }
  return s;
}

// The highest thread count and memory seen while the main phase runs.
struct Peaks {
  std::atomic<long> threads;
  std::atomic<long> rss_kb;
};

std::thread start_sampler(const Load& load, pid_t pid, Peaks& peaks) {
  return std::thread([&load, pid, &peaks] {
    while (!load.done) {
      ProcStatus s = proc_status(pid);
      peaks.threads = std::max<long>(peaks.threads, s.threads);
      peaks.rss_kb = std::max<long>(peaks.rss_kb, s.rss_kb);
      std::this_thread::sleep_for(50ms);
    }
  });
}

// One log stream, opened again whenever it ends, until the load is done.
void stream_loop(Load& load, int s) {
  while (!load.done) {
    auto c = load.client();
    std::string buffer;
    auto res = c->Get("/api/logs", [&](const char* data, size_t len) {
      buffer.append(data, len);
      for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        const std::string event = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        Json payload = event.rfind("data: ", 0) == 0 ? Json::parse(event.substr(6), nullptr, false)
                                                     : Json(Json::value_t::discarded);
        if (!payload.is_object() || !payload.contains("progress") || !payload.contains("logs") ||
            event.find('\n') != std::string::npos)
          note_failure(load.events, "stream " + std::to_string(s) + ": malformed event");
        else
          ++load.events.served;
      }
      return !load.done.load();
    });
    // The stream only ends because this side closed it.
    if (!load.done)
      note_failure(load.events, "stream " + std::to_string(s) + " ended by the service");
  }
}

// The last task: stop it and wait until a new start is taken, which proves that it finished;
// the new one names no project and ends at once.
void end_last_task(Load& load) {
  auto c = load.client();
  c->Post("/api/stop", "", "application/json");
  const Json none = {{"inputPath", load.paths.input.string()},
                     {"outputPath", load.paths.out.string()},
                     {"repkgPath", load.opt.repkg},
                     {"targets", {(load.paths.root / "none").string()}}};
  for (int i = 0; load.can_extract && i < 600; ++i) {
    auto res = c->Post("/api/extract", none.dump(), "application/json");
    if (res && res->status == 200 && Json::parse(res->body, nullptr, false).value("success", false))
      break;
    std::this_thread::sleep_for(50ms);
  }
  for (int i = 0; load.can_extract && i < 600; ++i) {
    auto res = c->Get("/api/progress");
    if (res && !Json::parse(res->body, nullptr, false)["data"].value("isRunning", true)) break;
    std::this_thread::sleep_for(50ms);
  }
}

std::vector<Counter*> all_counters(Load& load) {
  return {&load.scans, &load.polls,   &load.saves,  &load.reads, &load.uploads,
          &load.lists, &load.deletes, &load.starts, &load.stops, &load.events};
}

// The service: alive, every answer as expected, threads and memory back near where they were.
void check_service(Load& load, const ProcStatus& start, const ProcStatus& after,
                   std::vector<std::string>& problems) {
  if (!after.alive) problems.push_back("the service is gone");
  long total_failed = 0;
  for (Counter* c : all_counters(load)) total_failed += c->failed;
  if (total_failed > 0)
    problems.push_back(std::to_string(total_failed) + " failed or malformed answers");
  if (after.threads > start.threads + 1)
    problems.push_back("threads did not come back: " + std::to_string(after.threads));
  // Both figures are read after the allocator gave its free memory back; what stays is mostly
  // the allocator's per-thread arenas (at most 8 per core), which do not grow with the work.
  const long rss_slack_kb = std::max<long>(start.rss_kb / 2, 64 * 1024);
  if (after.rss_kb > start.rss_kb + rss_slack_kb)
    problems.push_back("memory did not come back: " + std::to_string(after.rss_kb) + " kB");
}

// config.json: valid, and exactly one of the saved bodies.
void check_config(const Load& load, std::vector<std::string>& problems) {
  const Json config = Json::parse(read_file(load.paths.app / "config.json"), nullptr, false);
  if (!config.is_object() || !config.contains("user"))
    problems.push_back("config.json is not a settings file");
  else if (!load.saved_users.empty() && !load.saved_users.count(config["user"].dump()))
    problems.push_back("config.json holds none of the saved bodies");
}

// The background folder: exactly the uploads that were not deleted, each with its content.
void check_backgrounds(const Load& load, std::vector<std::string>& problems) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(load.paths.background, ec))
    found[e.path().filename().string()] = read_file(e.path());
  if (found != load.stored_uploads)
    problems.push_back("background folder differs from the uploads (" +
                       std::to_string(found.size()) + " files, " +
                       std::to_string(load.stored_uploads.size()) + " expected)");
}

// Output folders: absent, or a whole copy / a whole extraction. Returns how many were checked.
long check_outputs(const Paths& paths, std::vector<std::string>& problems) {
  long complete_outputs = 0;
  for (const auto& e : fs::directory_iterator(paths.input)) {
    const fs::path dest = paths.out / e.path().filename();
    if (!fs::exists(dest)) continue;
    const auto got = tree_of(dest);
    if (fs::exists(e.path() / "scene.pkg")) {
      bool whole = got.count("scene.json") && got.count("project.json") &&
                   (got.count("materials/x.png") || got.count("materials/x.tex"));
      if (!whole) problems.push_back("partial extraction in " + dest.string());
    } else if (got != tree_of(e.path())) {
      problems.push_back("partial copy in " + dest.string());
    }
    ++complete_outputs;
  }
  return complete_outputs;
}

// Nothing changed outside the files the service owns.
void check_untouched(const Paths& paths, const Snapshot& before,
                     std::vector<std::string>& problems) {
  auto owned_or_temp = [&](const std::string& rel) {
    // The service's own files and the temporary files of its atomic saves.
    return rel.rfind("app/.config.json.tmp-", 0) == 0;
  };
  Snapshot now = snapshot(paths.root, owned_paths(paths));
  now.erase("service.err");
  Snapshot was = before;
  for (auto it = now.begin(); it != now.end();)
    it = owned_or_temp(it->first) ? now.erase(it) : ++it;
  if (now != was) {
    std::string diff;
    for (const auto& [k, v] : now)
      if (!was.count(k) || was[k] != v) diff += " " + k;
    for (const auto& [k, v] : was)
      if (!now.count(k)) diff += " -" + k;
    problems.push_back("files changed outside the output folders:" + diff.substr(0, 300));
  }
}

// The service ends cleanly and reported nothing.
void check_service_end(pid_t pid, const fs::path& err_file, std::vector<std::string>& problems) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string err = read_file(err_file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    problems.push_back("service ended with status " + std::to_string(status));
  for (const char* marker : {"Sanitizer", "runtime error", "错误:"}) {
    if (err.find(marker) != std::string::npos)
      problems.push_back(std::string("service printed \"") + marker + "\" on stderr");
  }
}

// The figures of a run, as the process saw them.
// Requests per second for one client, each on a fresh connection (whose account the service
// looks up on its first request) and all on one kept-alive connection (looked up once).
struct ConnectionFigures {
  double fresh_per_s = 0;
  double kept_per_s = 0;
};

struct Figures {
  ConnectionFigures connections;
  int warm_seconds = 0;
  long complete_outputs = 0;
  ProcStatus idle, start, during, untrimmed, after;
  long peak_threads = 0, peak_rss_kb = 0;
};

ConnectionFigures measure_account_check(int port) {
  using Clock = std::chrono::steady_clock;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto rate = [&](bool fresh) {
    httplib::Client kept("127.0.0.1", port);
    kept.set_default_headers({{"Host", host}});
    long n = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
      bool ok;
      if (fresh) {
        httplib::Client c("127.0.0.1", port);
        c.set_default_headers({{"Host", host}});
        c.set_keep_alive(false);
        auto res = c.Get("/api/progress");
        ok = res && res->status == 200;
      } else {
        kept.set_keep_alive(true);
        auto res = kept.Get("/api/progress");
        ok = res && res->status == 200;
      }
      if (ok) ++n;
    }
    return n / std::chrono::duration<double>(Clock::now() - start).count();
  };
  return {rate(true), rate(false)};
}

void print_figures(Load& load, const Figures& f, const std::vector<std::string>& problems) {
  const Options& opt = load.opt;
  long total_failed = 0, total_served = 0;
  for (Counter* c : all_counters(load)) {
    total_failed += c->failed;
    total_served += c->served;
  }
  auto line = [](const char* what, const Counter& c) {
    std::printf("  %-22s %8ld served %6ld failed\n", what, c.served.load(), c.failed.load());
  };
  std::printf(
      "load: %d s (after %d s of warm-up load), %d clients, %d log streams, %d projects per scan\n",
      opt.seconds, f.warm_seconds, opt.clients, opt.streams, opt.projects);
  line("scans", load.scans);
  line("progress polls", load.polls);
  line("settings saves", load.saves);
  line("settings reads", load.reads);
  line("uploads", load.uploads);
  line("background lists", load.lists);
  line("background deletes", load.deletes);
  line("extraction starts", load.starts);
  line("stops", load.stops);
  line("log events", load.events);
  std::printf(
      "  requests served: %ld (%.0f/s), failures: %ld\n", total_served - load.events.served,
      static_cast<double>(total_served - load.events.served) / (opt.seconds + f.warm_seconds),
      total_failed);
  std::printf(
      "  extractions started: %ld, refused while one ran: %ld, output folders checked: %ld\n",
      load.extractions.load(), load.refused_starts.load(), f.complete_outputs);
  std::printf(
      "  one client: %.0f requests/s on fresh connections (each checked for its account), "
      "%.0f/s on one kept-alive connection\n",
      f.connections.fresh_per_s, f.connections.kept_per_s);
  std::printf("  threads: idle %ld, before load %ld, peak %ld, end of load %ld, after %ld\n",
              f.idle.threads, f.start.threads, f.peak_threads, f.during.threads, f.after.threads);
  std::printf(
      "  memory (RSS): idle %.1f MB, before load %.1f MB, peak %.1f MB, after %.1f MB "
      "(%.1f MB before the allocator gave free memory back)\n",
      f.idle.rss_kb / 1024.0, f.start.rss_kb / 1024.0, f.peak_rss_kb / 1024.0,
      f.after.rss_kb / 1024.0, f.untrimmed.rss_kb / 1024.0);
  for (const auto& [note, count] : failure_notes)
    std::printf("  failure (%ld): %s\n", count, note.c_str());
  for (const auto& p : problems) std::printf("  PROBLEM: %s\n", p.c_str());
  std::printf("load: %s\n", problems.empty() ? "all checks passed" : "CHECKS FAILED");
}

}  // namespace

// The warm-up, then a short phase of the same load, so that the allocator has grown to its
// working size: the figures after the main phase are compared with the ones after this.
void warm_service(Load& load, pid_t pid, Figures& f) {
  warm_up(load);
  f.warm_seconds = std::max(2, load.opt.seconds / 4);
  run_phase(load, f.warm_seconds);
  status_when_threads_back(pid, f.idle.threads);
  f.start = proc_status(pid, true);
}

// The main phase: the clients and log streams for opt.seconds, the service sampled all along.
void run_main_phase(Load& load, pid_t pid, Figures& f) {
  Peaks peaks{{f.start.threads}, {f.start.rss_kb}};
  std::thread sampler = start_sampler(load, pid, peaks);
  std::vector<std::thread> streams;
  for (int s = 0; s < load.opt.streams; ++s)
    streams.emplace_back([&load, s] { stream_loop(load, s); });
  run_phase(load, load.opt.seconds);
  f.during = proc_status(pid);
  end_last_task(load);
  load.done = true;
  for (auto& t : streams) t.join();
  sampler.join();
  f.peak_threads = peaks.threads;
  f.peak_rss_kb = peaks.rss_kb;

  // Connection threads end when their clients have closed; give them a moment.
  f.untrimmed = status_when_threads_back(pid, f.start.threads);
  f.after = proc_status(pid, true);
}

// Everything found wrong after the load: in the service, its files, the outputs, the files it
// must not touch, and its end.
std::vector<std::string> check_after_load(Load& load, const Paths& paths, const Snapshot& before,
                                          pid_t pid, const fs::path& err_file, Figures& f) {
  std::vector<std::string> problems;
  check_service(load, f.start, f.after, problems);
  check_config(load, problems);
  check_backgrounds(load, problems);
  f.complete_outputs = check_outputs(paths, problems);
  check_untouched(paths, before, problems);
  check_service_end(pid, err_file, problems);
  return problems;
}

int main(int argc, char** argv) {
  Options opt;
  const fs::path self_dir = fs::canonical("/proc/self/exe").parent_path();
  opt.serve = (self_dir / "tarnwick-serve").string();
  opt.repkg = (self_dir / "tests" / "fake-repkg").string();
  if (!parse_options(argc, argv, opt)) return 2;
  // The service resolves a relative RePKG path against its application folder.
  opt.repkg = fs::absolute(opt.repkg).string();
  if (!fs::exists(opt.serve)) {
    std::fprintf(stderr, "no service program at %s\n", opt.serve.c_str());
    return 2;
  }

  const Paths paths = make_fixtures(opt);
  const Snapshot before = snapshot(paths.root, owned_paths(paths));
  const fs::path err_file = paths.root / "service.err";
  const Service child = start_service(opt.serve, paths.app, err_file);
  Load load(opt, paths);
  load.can_extract = fs::exists(opt.repkg);
  load.port = child.port;
  Figures f;
  f.idle = proc_status(child.pid);
  warm_service(load, child.pid, f);
  run_main_phase(load, child.pid, f);
  f.connections = measure_account_check(child.port);
  std::vector<std::string> problems = check_after_load(load, paths, before, child.pid, err_file, f);
  print_figures(load, f, problems);

  if (!opt.keep) {
    std::error_code ec;
    fs::remove_all(paths.root, ec);
  } else {
    std::printf("  kept %s\n", paths.root.c_str());
  }
  return problems.empty() ? 0 : 1;
}
