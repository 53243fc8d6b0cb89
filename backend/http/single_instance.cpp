#include "backend/http/single_instance.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "backend/instance.h"
#include "backend/json.h"
#include "platform/error_text.h"
#include "platform/instance_lock.h"
#include "platform/launcher.h"
#include "platform/process_info.h"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::unique_ptr<httplib::Client> client_for(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_connection_timeout(1, 0);
  client->set_read_timeout(3, 0);
  client->set_write_timeout(1, 0);
  return client;
}

// The running instance answers as Tarnwick, with the process id its lock file names (a port
// taken over by another program does not count).
bool answers(const RunningInstance& instance) {
  auto res = client_for(instance.port)->Get("/api/instance");
  if (!res || res->status != 200) return false;
  const Json json = Json::parse(res->body, nullptr, false);
  if (!json.is_object() || json.value("success", false) != true) return false;
  const Json data = json.value("data", Json::object());
  return data.is_object() && data.value("app", Json()) == "Tarnwick" &&
         data.value("pid", Json()) == Json(instance.pid);
}

// Asks the running instance to bring its window forward; true when it did.
bool ask_to_show(const RunningInstance& instance) {
  // Windows lets only the program the user just started take the foreground: hand it on.
  allow_foreground_for(instance.pid);
  auto res = client_for(instance.port)->Post("/api/instance/show");
  if (!res || res->status != 200) return false;
  const Json json = Json::parse(res->body, nullptr, false);
  if (!json.is_object() || json.value("success", false) != true) return false;
  const Json data = json.value("data", Json::object());
  return data.is_object() && data.value("shown", false) == true;
}

}  // namespace

HandOver hand_over_to_running(const std::string& folder, bool desktop, std::string& pid) {
  const std::string path = instance_file_path(folder);
  const auto deadline = Clock::now() + std::chrono::duration<double>(INSTANCE_ANSWER_SECONDS);
  std::optional<RunningInstance> running;
  for (;;) {
    std::error_code ec;
    const LockState state = take_lock_file(path, ec);
    if (state == LockState::Taken) return HandOver::First;
    if (state == LockState::Failed) {
      // Without a lock the program still runs, as it did before there was one.
      std::fprintf(stderr, "警告: 无法使用实例锁文件 %s: %s\n", path.c_str(),
                   error_text(ec).c_str());
      return HandOver::First;
    }
    // Held: the running instance writes its port once its service answers.
    if (auto text = read_lock_file(path)) running = parse_instance_text(*text);
    if (running && answers(*running)) break;
    if (Clock::now() >= deadline) {
      pid = running ? std::to_string(running->pid) : std::string("?");
      return HandOver::NoAnswer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(running->port);
  if (!desktop) {
    say("Tarnwick 已在运行: " + url);
    return HandOver::Done;
  }
  if (ask_to_show(*running)) {
    say("Tarnwick 已在运行，已将其窗口调到前面: " + url);
    return HandOver::Done;
  }
  if (auto ec = open_in_browser(url)) {
    say("Tarnwick 已在运行: " + url);
    std::fprintf(stderr, "警告: 无法在浏览器中打开 %s: %s\n", url.c_str(), error_text(ec).c_str());
    return HandOver::Done;
  }
  say("Tarnwick 已在运行，已在浏览器中打开新页面: " + url);
  return HandOver::Done;
}

void announce_instance(int port, const std::string& mode) {
  set_run_mode(mode);
  write_lock_file(instance_text({current_process_id(), port, mode}));
}

}  // namespace tarnwick
