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

namespace fs = std::filesystem;
using tarnwick::Json;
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

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
    if (it->is_regular_file(ec)) files[fs::relative(it->path(), root).string()] = read_file(it->path());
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
    if (line.rfind("Threads:", 0) == 0) s.threads = std::stol(line.substr(8));
    else if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
    else if (line.rfind("VmHWM:", 0) == 0) s.hwm_kb = std::stol(line.substr(6));
    else if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) s.alive = false;
  }
  return s;
}

struct Child {
  pid_t pid = -1;
  int port = 0;
};

// Starts the service on a free port and reads the port from its start line.
Child start_service(const std::string& serve, const fs::path& app, const fs::path& err_file) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(out[1], 1);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    close(out[1]);
    execl(serve.c_str(), serve.c_str(), "--app-dir", app.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  const std::string marker = "http://127.0.0.1:";
  const size_t at = line.find(marker);
  if (at == std::string::npos) throw std::runtime_error("service did not start: " + line);
  c.port = std::stoi(line.substr(at + marker.size()));
  // Keep reading its standard output so the child never blocks on a full pipe.
  std::thread([fd = out[0]] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
  return c;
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

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const fs::path self_dir = fs::canonical("/proc/self/exe").parent_path();
  opt.serve = (self_dir / "tarnwick-serve").string();
  opt.repkg = (self_dir / "tests" / "fake-repkg").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--seconds") opt.seconds = std::stoi(next());
    else if (a == "--clients") opt.clients = std::max(2, std::stoi(next()));
    else if (a == "--streams") opt.streams = std::stoi(next());
    else if (a == "--projects") opt.projects = std::stoi(next());
    else if (a == "--serve") opt.serve = next();
    else if (a == "--repkg") opt.repkg = next();
    else if (a == "--keep") opt.keep = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The service resolves a relative RePKG path against its application folder.
  opt.repkg = fs::absolute(opt.repkg).string();
  if (!fs::exists(opt.serve)) {
    std::fprintf(stderr, "no service program at %s\n", opt.serve.c_str());
    return 2;
  }
  const bool can_extract = fs::exists(opt.repkg);

  // ------------------------------------------------------------ fixtures
  char tmpl[] = "/tmp/tarnwick-load-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path app = root / "app", lib = root / "lib", input = root / "extract-in",
                 out = root / "out", background = app / "static/assets/images/background";
  write_file(app / "templates/index.html", "<!doctype html><title>Tarnwick</title>");
  write_file(app / "templates/settings.html", "<!doctype html><title>设置</title>");
  write_file(app / "static/js/app.js", "1;\n");
  build_library(lib, opt.projects, 256);
  build_library(input, 12, 64 * 1024);
  // Each scene package takes a moment in the stand-in, so stops land while items run.
  for (const auto& e : fs::directory_iterator(input))
    if (fs::exists(e.path() / "scene.pkg")) write_file(e.path() / "fake-repkg.sleep", "40");
  fs::create_directories(out);
  const std::vector<fs::path> owned = {out, app / "config.json", background};
  auto owned_or_temp = [&](const std::string& rel) {
    // The service's own files and the temporary files of its atomic saves.
    return rel.rfind("app/.config.json.tmp-", 0) == 0;
  };
  const Snapshot before = snapshot(root, owned);

  const fs::path err_file = root / "service.err";
  Child child = start_service(opt.serve, app, err_file);
  const std::string host = "127.0.0.1";
  auto client = [&] {
    auto c = std::make_unique<httplib::Client>(host, child.port);
    c->set_read_timeout(60, 0);
    c->set_write_timeout(60, 0);
    c->set_connection_timeout(10, 0);
    return c;
  };
  const ProcStatus idle = proc_status(child.pid);

  Counter scans, polls, saves, reads, uploads, lists, deletes, starts, stops, events;
  std::atomic<long> refused_starts{0}, extractions{0};

  // ------------------------------------------------------------ clients
  Clock::time_point deadline;
  std::mutex saved_mutex;
  std::set<std::string> saved_users;  // compact texts of every user object saved
  std::map<std::string, std::string> stored_uploads;  // stored name -> content, not deleted

  auto user_body = [&](int id, long n) {
    return Json{{"inputPath", lib.string()},
                {"outputPath", (out / ("c" + std::to_string(id) + "-" + std::to_string(n))).string()},
                {"repkgPath", opt.repkg},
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
  };

  // Client 0 runs extractions: start, a short wait, stop, and now and then a run to its end.
  auto extraction_loop = [&] {
    auto c = client();
    std::mt19937 rng(7);
    const Json body = {{"inputPath", input.string()},
                       {"outputPath", out.string()},
                       {"repkgPath", opt.repkg},
                       {"options", {{"overwrite", true}}}};
    for (long n = 0; Clock::now() < deadline; ++n) {
      auto answer = envelope(c->Post("/api/extract", body.dump(), "application/json"), starts,
                             "start extraction");
      if (!answer) continue;
      if (!(*answer)["success"].get<bool>()) {
        if (answer->value("error", std::string()) != "已有提取任务正在运行")
          note_failure(starts, "start refused: " + answer->value("error", std::string()));
        ++refused_starts;
        std::this_thread::sleep_for(20ms);
        continue;
      }
      ++extractions;
      if (n % 5 == 4) {
        // Let this one run to its end.
        for (;;) {
          auto p = envelope(c->Get("/api/progress"), polls, "progress");
          if (p && !(*p)["data"]["isRunning"].get<bool>()) break;
          std::this_thread::sleep_for(20ms);
        }
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
      expect_success(c->Post("/api/stop", "", "application/json"), stops, "stop");
    }
  };

  // One phase of load: every client runs its mix until the deadline.
  auto run_phase = [&](int seconds) {
    deadline = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int id = 0; id < opt.clients; ++id) {
      clients.emplace_back([&, id] {
        if (id == 0 && can_extract) return extraction_loop();
        auto c = client();
        std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1);
        std::vector<std::string> mine;  // this client's stored uploads
        for (long n = 0; Clock::now() < deadline; ++n) {
          const unsigned pick = rng() % 100;
          if (pick < 15) {
            auto a = envelope(c->Post("/api/scan", Json{{"path", lib.string()}}.dump(),
                                      "application/json"),
                              scans, "scan");
            if (a && (!(*a)["success"].get<bool>() ||
                      (*a)["data"]["files"].size() != static_cast<size_t>(opt.projects)))
              note_failure(scans, "scan: wrong result");
          } else if (pick < 20) {
            expect_success(c->Post("/api/output/scan", Json{{"outputPath", out.string()}}.dump(),
                                   "application/json"),
                           scans, "output scan");
          } else if (pick < 50) {
            auto a = envelope(c->Get("/api/progress"), polls, "progress");
            if (a && (!(*a)["success"].get<bool>() || !(*a)["data"]["isRunning"].is_boolean()))
              note_failure(polls, "progress: wrong form");
          } else if (pick < 65) {
            const Json user = user_body(id, n);
            if (expect_success(c->Post("/api/settings", Json{{"user", user}}.dump(),
                                       "application/json"),
                               saves, "save settings")) {
              std::lock_guard lock(saved_mutex);
              saved_users.insert(user.dump());
            }
          } else if (pick < 72) {
            expect_success(c->Get("/api/settings"), reads, "read settings");
          } else if (pick < 85) {
            const std::string content = "PNG " + std::to_string(id) + " " + std::to_string(n);
            httplib::MultipartFormDataItems items = {
                {"file", content, "bg-" + std::to_string(id % 5) + ".png", "image/png"}};
            auto res = c->Post("/api/backgrounds/upload", items);
            if (expect_success(res, uploads, "upload")) {
              const std::string name = Json::parse(res->body)["data"]["filename"];
              std::lock_guard lock(saved_mutex);
              if (stored_uploads.count(name)) note_failure(uploads, "upload: name given twice " + name);
              stored_uploads[name] = content;
              mine.push_back(name);
            }
          } else if (pick < 93) {
            expect_success(c->Get("/api/backgrounds"), lists, "list backgrounds");
          } else if (!mine.empty()) {
            // Forgotten before the request: once the file is gone, another upload may take the
            // name before this answer arrives.
            const std::string name = mine.back();
            mine.pop_back();
            std::string content;
            {
              std::lock_guard lock(saved_mutex);
              content = stored_uploads[name];
              stored_uploads.erase(name);
            }
            if (!expect_success(c->Post("/api/backgrounds/delete", Json{{"filename", name}}.dump(),
                                        "application/json"),
                                deletes, "delete background")) {
              std::lock_guard lock(saved_mutex);
              stored_uploads[name] = content;
            }
          }
        }
      });
    }
    for (auto& t : clients) t.join();
  };

  // Warm-up: one request of each kind, so that caches and lazily made state exist.
  {
    auto c = client();
    expect_success(c->Post("/api/scan", Json{{"path", lib.string()}}.dump(), "application/json"),
                   scans, "warm-up scan");
    expect_success(c->Get("/api/settings"), reads, "warm-up settings");
    expect_success(c->Get("/api/backgrounds"), lists, "warm-up list");
  }
  // Then a short phase of the same load, so that the allocator has grown to its working size:
  // the figures after the main phase are compared with the ones after this.
  const int warm_seconds = std::max(2, opt.seconds / 4);
  run_phase(warm_seconds);
  ProcStatus start = proc_status(child.pid);
  for (int i = 0; i < 100 && start.threads > idle.threads; ++i) {
    std::this_thread::sleep_for(100ms);
    start = proc_status(child.pid);
  }
  start = proc_status(child.pid, true);

  // ------------------------------------------------------------ sampling
  std::atomic<bool> done{false};
  std::atomic<long> peak_threads{start.threads}, peak_rss{start.rss_kb};
  std::thread sampler([&] {
    while (!done) {
      ProcStatus s = proc_status(child.pid);
      peak_threads = std::max<long>(peak_threads, s.threads);
      peak_rss = std::max<long>(peak_rss, s.rss_kb);
      std::this_thread::sleep_for(50ms);
    }
  });

  // ------------------------------------------------------------ log streams
  std::vector<std::thread> streams;
  for (int s = 0; s < opt.streams; ++s) {
    streams.emplace_back([&, s] {
      while (!done) {
        auto c = client();
        std::string buffer;
        auto res = c->Get("/api/logs", [&](const char* data, size_t len) {
          buffer.append(data, len);
          for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
            const std::string event = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            Json payload = event.rfind("data: ", 0) == 0
                               ? Json::parse(event.substr(6), nullptr, false)
                               : Json(Json::value_t::discarded);
            if (!payload.is_object() || !payload.contains("progress") ||
                !payload.contains("logs") || event.find('\n') != std::string::npos)
              note_failure(events, "stream " + std::to_string(s) + ": malformed event");
            else
              ++events.served;
          }
          return !done.load();
        });
        // The stream only ends because this side closed it.
        if (!done) note_failure(events, "stream " + std::to_string(s) + " ended by the service");
      }
    });
  }

  run_phase(opt.seconds);
  const ProcStatus during = proc_status(child.pid);

  // The last task: stop it and wait until a new start is taken, which proves that it finished;
  // the new one names no project and ends at once.
  {
    auto c = client();
    c->Post("/api/stop", "", "application/json");
    const Json none = {{"inputPath", input.string()}, {"outputPath", out.string()},
                       {"repkgPath", opt.repkg}, {"targets", {(root / "none").string()}}};
    for (int i = 0; can_extract && i < 600; ++i) {
      auto res = c->Post("/api/extract", none.dump(), "application/json");
      if (res && res->status == 200 && Json::parse(res->body, nullptr, false).value("success", false))
        break;
      std::this_thread::sleep_for(50ms);
    }
    for (int i = 0; can_extract && i < 600; ++i) {
      auto res = c->Get("/api/progress");
      if (res && !Json::parse(res->body, nullptr, false)["data"].value("isRunning", true)) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  done = true;
  for (auto& t : streams) t.join();
  sampler.join();

  // Connection threads end when their clients have closed; give them a moment.
  ProcStatus after = proc_status(child.pid);
  for (int i = 0; i < 100 && after.threads > start.threads; ++i) {
    std::this_thread::sleep_for(100ms);
    after = proc_status(child.pid);
  }
  const ProcStatus untrimmed = after;
  after = proc_status(child.pid, true);

  // ------------------------------------------------------------ checks
  std::vector<std::string> problems;
  if (!after.alive) problems.push_back("the service is gone");

  long total_failed = 0, total_served = 0;
  for (Counter* c : {&scans, &polls, &saves, &reads, &uploads, &lists, &deletes, &starts, &stops, &events}) {
    total_failed += c->failed;
    total_served += c->served;
  }
  if (total_failed > 0) problems.push_back(std::to_string(total_failed) + " failed or malformed answers");
  if (after.threads > start.threads + 1)
    problems.push_back("threads did not come back: " + std::to_string(after.threads));
  // Both figures are read after the allocator gave its free memory back; what stays is mostly
  // the allocator's per-thread arenas (at most 8 per core), which do not grow with the work.
  const long rss_slack_kb = std::max<long>(start.rss_kb / 2, 64 * 1024);
  if (after.rss_kb > start.rss_kb + rss_slack_kb)
    problems.push_back("memory did not come back: " + std::to_string(after.rss_kb) + " kB");

  // config.json: valid, and exactly one of the saved bodies.
  {
    const Json config = Json::parse(read_file(app / "config.json"), nullptr, false);
    if (!config.is_object() || !config.contains("user"))
      problems.push_back("config.json is not a settings file");
    else if (!saved_users.empty() && !saved_users.count(config["user"].dump()))
      problems.push_back("config.json holds none of the saved bodies");
  }
  // The background folder: exactly the uploads that were not deleted, each with its content.
  {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(background, ec))
      found[e.path().filename().string()] = read_file(e.path());
    if (found != stored_uploads)
      problems.push_back("background folder differs from the uploads (" +
                         std::to_string(found.size()) + " files, " +
                         std::to_string(stored_uploads.size()) + " expected)");
  }
  // Output folders: absent, or a whole copy / a whole extraction.
  long complete_outputs = 0;
  for (const auto& e : fs::directory_iterator(input)) {
    const fs::path dest = out / e.path().filename();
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
  // Nothing else changed.
  {
    Snapshot now = snapshot(root, owned);
    now.erase("service.err");
    Snapshot was = before;
    for (auto it = now.begin(); it != now.end();) it = owned_or_temp(it->first) ? now.erase(it) : ++it;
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
  kill(child.pid, SIGTERM);
  int status = 0;
  waitpid(child.pid, &status, 0);
  const std::string err = read_file(err_file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    problems.push_back("service ended with status " + std::to_string(status));
  for (const char* marker : {"Sanitizer", "runtime error", "错误:"}) {
    if (err.find(marker) != std::string::npos)
      problems.push_back(std::string("service printed \"") + marker + "\" on stderr");
  }

  // ------------------------------------------------------------ figures
  auto line = [](const char* what, const Counter& c) {
    std::printf("  %-22s %8ld served %6ld failed\n", what, c.served.load(), c.failed.load());
  };
  std::printf("load: %d s (after %d s of warm-up load), %d clients, %d log streams, %d projects per scan\n", opt.seconds, warm_seconds,
              opt.clients, opt.streams, opt.projects);
  line("scans", scans);
  line("progress polls", polls);
  line("settings saves", saves);
  line("settings reads", reads);
  line("uploads", uploads);
  line("background lists", lists);
  line("background deletes", deletes);
  line("extraction starts", starts);
  line("stops", stops);
  line("log events", events);
  std::printf("  requests served: %ld (%.0f/s), failures: %ld\n", total_served - events.served,
              static_cast<double>(total_served - events.served) / (opt.seconds + warm_seconds), total_failed);
  std::printf("  extractions started: %ld, refused while one ran: %ld, output folders checked: %ld\n",
              extractions.load(), refused_starts.load(), complete_outputs);
  std::printf("  threads: idle %ld, before load %ld, peak %ld, end of load %ld, after %ld\n",
              idle.threads, start.threads, peak_threads.load(), during.threads, after.threads);
  std::printf("  memory (RSS): idle %.1f MB, before load %.1f MB, peak %.1f MB, after %.1f MB "
              "(%.1f MB before the allocator gave free memory back)\n",
              idle.rss_kb / 1024.0, start.rss_kb / 1024.0, peak_rss.load() / 1024.0,
              after.rss_kb / 1024.0, untrimmed.rss_kb / 1024.0);
  for (const auto& [note, count] : failure_notes)
    std::printf("  failure (%ld): %s\n", count, note.c_str());
  for (const auto& p : problems) std::printf("  PROBLEM: %s\n", p.c_str());
  std::printf("load: %s\n", problems.empty() ? "all checks passed" : "CHECKS FAILED");

  if (!opt.keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("  kept %s\n", root.c_str());
  }
  return problems.empty() ? 0 : 1;
}
