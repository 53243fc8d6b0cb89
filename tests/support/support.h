// Shared test fixtures: temporary folders, files, and the real service on a free port.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "backend/http/service.h"
#include "backend/json.h"
#include "backend/result.h"
#include "backend/scanner.h"
#include "tests/support/wait.h"

// Skips a test that needs what the Windows test run cannot make: symbolic links and junctions
// (Wine creates none), POSIX permission bits, FIFOs, /proc.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << "Windows: " << why
#else
#define SKIP_ON_WINDOWS(why) (void)0
#endif

namespace tarnwick::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// A relative path written with "/" in the tests, with the platform's separators (the same text
// on Linux).
std::string native(const std::string& path);

// The text of a feature's failure; empty when it succeeded.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error().text;
}

// Writes bytes to a file, creating its folders.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);

// The real service with the program's route table, serving on a free port of 127.0.0.1 from a
// thread, with `app_dir` as the application folder (it gets templates/ and static/ of its own).
class LiveService {
 public:
  explicit LiveService(const std::string& app_dir);
  ~LiveService();
  int port() const;
  std::string url() const;
  // A client that sends the Host header the service expects.
  std::unique_ptr<httplib::Client> client() const;

  httplib::Result get(const std::string& path) const;
  httplib::Result post_json(const std::string& path, const std::string& body) const;
  // POST with a JSON body, answered JSON parsed (the answer must be 200).
  Json post(const std::string& path, const Json& body) const;
  Json get_json(const std::string& path) const;
  // The task report (GET /api/task) once its state is `state`, or as it stands when `limit`
  // has passed first.
  Json wait_for_task(const std::string& state, std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<Service> service_;
  std::thread thread_;
};

// The envelopes of a failure and of a notice as the service answers them: the Chinese text
// beside its message key and parameters.
Json failure_of(const std::string& key, const std::string& text, Json params = Json::object());
Json notice_of(const std::string& key, const std::string& text);
// A failure of the system: its own text, under the key of a text no table knows.
Json system_failure_of(const std::string& text);

// Percent-encodes every byte outside the unreserved characters (for path parameters).
std::string url_encode(const std::string& text);

// A minimal application folder: templates/index.html, templates/settings.html, static/js/app.js.
void make_app_folder(const std::string& dir);

// A package in DIR/in with a behaviour file for the stand-in RePKG beside it; the package's path.
std::string make_package(const TempDir& dir, const Json& behaviour);

// The scan records of a scene project (its package in the folder) and of a video project.
ProjectRecord scene_record(const std::string& dir_path, const std::string& pkg_name = "scene.pkg");
ProjectRecord video_record(const std::string& dir_path);

}  // namespace tarnwick::testing
