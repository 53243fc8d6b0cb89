// The HTTP layer's rules, against the real service with the program's route table.
#include <gtest/gtest.h>

#include "backend/paths.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_app_folder(app.path());
    service = std::make_unique<LiveService>(app.path());
  }
  TempDir app;
  std::unique_ptr<LiveService> service;
};

TEST_F(HttpTest, PagesAndStaticFiles) {
  auto index = service->get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("库"), std::string::npos);
  EXPECT_EQ(service->get("/settings")->status, 200);

  auto script = service->get("/static/js/app.js");
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "application/javascript");
  EXPECT_EQ(script->body, "export const x = 1;\n");
}

TEST_F(HttpTest, StaticNamesThatLeaveTheFolderAreNotFound) {
  write_file(app / "secret.txt", "secret");
  write_file(app / "static/sub/inside.txt", "inside");
  fs::create_directory_symlink(fs_path(app.path()), fs_path(app / "static/up"));
  for (const char* target : {"/static/../secret.txt", "/static/%2e%2e/secret.txt",
                             "/static/sub/../../secret.txt", "/static/up/secret.txt",
                             "/static//etc/hostname", "/static/sub", "/static/missing.js",
                             "/staticsub/inside.txt", "/static/"}) {
    auto res = service->client()->Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 404) << target;
  }
  EXPECT_EQ(service->get("/static/sub/../sub/inside.txt")->body, "inside");
}

TEST_F(HttpTest, UnknownPathsAndMethods) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  for (const Case& c : {Case{"GET", "/nope", 404}, Case{"GET", "/api/settings/", 404},
                        Case{"GET", "/API/settings", 404}, Case{"PUT", "/api/settings", 405},
                        Case{"DELETE", "/api/settings", 405}, Case{"GET", "/api/extract", 405},
                        Case{"POST", "/", 405}, Case{"GET", "/api/preview/", 404},
                        Case{"GET", "/api/background/image/", 404}}) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = service->client()->send(req);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
  }
}

TEST_F(HttpTest, ForeignHostOrOriginIsRefused) {
  const std::string port = std::to_string(service->port());
  struct Case {
    httplib::Headers headers;
    int status;
  };
  std::vector<Case> cases = {
      {{{"Host", "evil.example:" + port}}, 403},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, 403},
      {{{"Host", "127.0.0.1:" + port}, {"Origin", "null"}}, 403},
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://localhost:" + port}}, 200},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = "GET";
    req.path = "/api/progress";
    req.headers = c.headers;
    auto res = service->client()->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.headers.begin()->second;
  }
  // A cross-site form post to a route that acts is refused before it runs.
  auto res = service->client()->Post("/api/stop", httplib::Headers{{"Origin", "http://evil.example"}},
                                     "", "text/plain");
  EXPECT_EQ(res->status, 403);
}

TEST_F(HttpTest, RequestBodies) {
  make_dirs(app / "empty");
  const std::string scan = "/api/scan";
  // An empty or false JSON value is an empty object.
  for (const char* body : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    auto res = service->post_json(scan, body);
    ASSERT_EQ(res->status, 200) << body;
    EXPECT_EQ(Json::parse(res->body), fail("输入路径不能为空")) << body;
  }
  // Any other value that is not an object fails on the first field read.
  for (const char* body : {"[1]", "\"x\"", "1", "true"}) {
    auto res = service->post_json(scan, body);
    EXPECT_EQ(res->status, 500) << body;
    EXPECT_EQ(res->body.find("success"), std::string::npos);
  }
  // A body that is not JSON is refused before the handler.
  EXPECT_EQ(service->post_json(scan, "{nope")->status, 400);
  EXPECT_EQ(service->post_json(scan, "")->status, 400);
  EXPECT_EQ(service->client()->Post(scan, "{}", "text/plain")->status, 400);
  // Routes that read no body ignore it.
  EXPECT_EQ(service->client()->Post("/api/cache/clear", "not json", "text/plain")->status, 200);
  // The service goes on after a server error.
  EXPECT_EQ(service->get("/")->status, 200);
}

TEST_F(HttpTest, MissingTemplateIsAServerErrorAndTheServiceGoesOn) {
  fs::remove(fs_path(app / "templates/settings.html"));
  auto res = service->get("/settings");
  EXPECT_EQ(res->status, 500);
  EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
  EXPECT_EQ(res->body.find("settings.html"), std::string::npos);
  EXPECT_EQ(service->get("/")->status, 200);
}

TEST_F(HttpTest, OpenStreamsDoNotHoldBackOtherRequests) {
  std::vector<std::unique_ptr<httplib::Client>> clients;
  std::vector<std::thread> streams;
  std::atomic<bool> done{false};
  for (int i = 0; i < 12; ++i) {
    streams.emplace_back([&, c = service->client()] {
      c->Get("/api/logs", [&](const char*, size_t) { return !done.load(); });
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto res = service->get("/api/progress");
  done = true;
  for (auto& t : streams) t.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

TEST_F(HttpTest, AnswersAreNotCompressed) {
  for (const char* path : {"/", "/static/js/app.js", "/api/progress"}) {
    auto res = service->client()->Get(path, httplib::Headers{{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
  }
}

}  // namespace
}  // namespace tarnwick::testing
