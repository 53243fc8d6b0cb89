/*
 * Makes temporary folders, small files and a running HTTP service for the tests, plus the records
 * and JSON answers that they feed in or compare with. A test fills a TempDir with make_app_folder
 * and hands its path to LiveService, which serves the app on a free local port from a thread of
 * its own. Requests each go through a fresh client; the raw calls return the HTTP result as it is,
 * while the JSON ones throw when there is no answer or the status is not 200. The folder must
 * outlive the service that uses it.
 */
#include "tests/support/support.h"

#include <fstream>
#include <random>
#include <sstream>

#include "app.h"
#include "backend/app_dir.h"
#include "base/paths.h"

namespace tarnwick::testing {

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("tarnwick-test-" + std::to_string(gen() % 1000000000ULL));
    std::error_code ec;
    // False for a name that already exists, so a folder of another test run is never shared and a
    // new number is drawn.
    if (fs::create_directory(candidate, ec)) {
      // Links in the temporary path are resolved here, because tests compare paths as text.
      path_ = utf8_path(fs::canonical(candidate));
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission that a test may have taken away, so removal works.
  for (auto it = fs::recursive_directory_iterator(fs_path(path_), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a folder only when it moves on, so a locked one becomes readable just in
    // time. Links are left out because the permission change would follow them to a target outside
    // this tree. The error codes keep the destructor from throwing.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(fs_path(path_), ec);
}

std::string native(const std::string& path) {
#ifdef _WIN32
  // Paths in tests are written with "/" and compared as text, so they need the separator that the
  // code under test produces.
  std::string out = path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
#else
  return path;
#endif
}

std::string TempDir::operator/(const std::string& name) const {
  return join_path(path_, native(name));
}

void make_dirs(const std::string& path) { fs::create_directories(fs_path(path)); }

void write_file(const std::string& path, const std::string& bytes) {
  // Parent folders are made as needed, so tests need no make_dirs before it.
  fs::create_directories(fs_path(path).parent_path());
  std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT returns from this function only; the calling test goes on with the failure
  // recorded.
  ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(fs_path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string url_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not get a negative value and the shift has to give 0 to 15.
  // Each byte is encoded on its own: a space becomes %20, "/" becomes %2F, and "库" its three UTF-8
  // bytes, %E5%BA%93.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void make_app_folder(const std::string& dir) {
  write_file(join_path(dir, "templates/index.html"), "<!doctype html><title>Tarnwick</title>库");
  write_file(join_path(dir, "templates/settings.html"), "<!doctype html><title>设置</title>");
  write_file(join_path(dir, "static/js/app.js"), "export const x = 1;\n");
}

LiveService::LiveService(const std::string& app_dir) {
  // Set before make_app, so that the app is built with this folder already in place.
  set_app_dir(app_dir);
  service_ = make_app();
  // Port 0 lets the system choose a free port, so test runs side by side do not collide. Binding
  // comes before the thread starts, which makes a failure throw here in the constructor.
  if (!service_->bind("127.0.0.1", 0)) throw std::runtime_error("cannot bind");
  thread_ = std::thread([this] { service_->listen_after_bind(); });
  while (!service_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LiveService::~LiveService() {
  // stop() makes the listening call return, so the join can end. The thread uses service_ and must
  // be finished before that is destroyed.
  service_->stop();
  if (thread_.joinable()) thread_.join();
}

int LiveService::port() const { return service_->port(); }

std::string LiveService::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::unique_ptr<httplib::Client> LiveService::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port());
  // Generous both ways: under Wine on a loaded machine a large upload can be read slowly.
  c->set_read_timeout(30, 0);
  c->set_write_timeout(30, 0);
  return c;
}

httplib::Result LiveService::get(const std::string& path) const { return client()->Get(path); }

httplib::Result LiveService::post_json(const std::string& path, const std::string& body) const {
  return client()->Post(path, body, "application/json");
}

Json LiveService::post(const std::string& path, const Json& body) const {
  auto res = post_json(path, body.dump());
  if (!res) throw std::runtime_error("no answer from " + path);
  // An API failure with "success" false still has status 200 and is returned to the caller.
  if (res->status != 200)
    throw std::runtime_error(path + " answered " + std::to_string(res->status));
  return Json::parse(res->body);
}

Json LiveService::get_json(const std::string& path) const {
  auto res = get(path);
  if (!res) throw std::runtime_error("no answer from " + path);
  if (res->status != 200)
    throw std::runtime_error(path + " answered " + std::to_string(res->status));
  return Json::parse(res->body);
}

Json LiveService::wait_for_task(const std::string& state, std::chrono::milliseconds limit) const {
  Json report;
  // The result of the wait is not passed on: after a timeout the last report comes back, so the
  // caller must check its state.
  wait_until(
      [&] {
        report = get_json("/api/task")["data"];
        return report["state"] == state;
      },
      limit, std::chrono::milliseconds(20));
  return report;
}

std::string make_package(const TempDir& dir, const Json& behaviour) {
  // The place is fixed, so a second call with the same folder overwrites the package and its
  // behaviour file.
  std::string pkg = dir / "in/scene.pkg";
  write_file(pkg, "PKGV0001");
  write_file(dir / "in/fake-repkg.json", behaviour.dump());
  return pkg;
}

ProjectRecord scene_record(const std::string& dir_path, const std::string& pkg_name) {
  ProjectRecord p;
  // The path of a scene names the package file inside the folder; for a video it is the folder
  // itself, and the name is then the folder's.
  p.path = join_path(dir_path, pkg_name);
  p.name = pkg_name;
  p.dir_path = dir_path;
  p.dir_name = last_component(dir_path);
  p.type = "scene";
  p.is_scene = true;
  return p;
}

ProjectRecord video_record(const std::string& dir_path) {
  ProjectRecord p;
  p.path = dir_path;
  p.name = last_component(dir_path);
  p.dir_path = dir_path;
  p.dir_name = last_component(dir_path);
  p.type = "video";
  p.is_video = true;
  return p;
}

Json failure_of(const std::string& key, const std::string& text, Json params) {
  // The field order matters, because tests compare the dumped text.
  return Json{
      {"success", false}, {"error", text}, {"error_key", key}, {"error_params", std::move(params)}};
}

Json notice_of(const std::string& key, const std::string& text) {
  return Json{{"success", true},
              {"message", text},
              {"message_key", key},
              {"message_params", Json::object()}};
}

Json system_failure_of(const std::string& text) {
  // The text appears twice, as the message and as the parameter of its key.
  return failure_of("system.other", text, Json{{"text", text}});
}

}  // namespace tarnwick::testing
