// Hostile input and failing file systems against the real service: nothing may end the process,
// each failure is answered, and files keep their last good content.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/json.h"
#include "base/paths.h"
#include "backend/scanner.h"
#include "tests/support/support.h"

namespace tarnwick::testing {
namespace {

// A list nested `depth` levels deep around `inner`.
std::string nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    make_app_folder(app.path());
    service = std::make_unique<LiveService>(app.path());
  }
  TempDir app, lib;
  std::unique_ptr<LiveService> service;
};

TEST(JsonDepth, CountsListsAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    int limit;
    bool within;
  };
  for (const Case& c :
       {Case{nested(3), 3, true}, Case{nested(4), 3, false}, Case{R"({"a": {"b": [1]}})", 3, true},
        Case{R"({"a": {"b": [[]]}})", 3, false}, Case{R"(["[[[[", "\"[[[["])", 1, true},
        Case{R"("\\" [[)", 1, false}, Case{"[][][][]", 1, true}, Case{"]]]][[", 2, true}}) {
    EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text;
  }
  EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH)).is_array());
  EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH + 1)).is_discarded());
}

// Copying and writing a deeply nested value recursed once per level and overflowed the stack of
// the connection's thread, which ended the whole service.
TEST_F(HostileInput, DeeplyNestedBodiesAreRefusedAndTheServiceLives) {
  const std::string deep = nested(200000);
  for (const std::string& body :
       {R"({"user": {"inputPath": )" + deep + "}}", R"({"path": )" + deep + "}", deep}) {
    for (const char* path : {"/api/settings", "/api/scan", "/api/output/delete"}) {
      auto res = service->post_json(path, body);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 400) << path;
    }
  }
  // Nesting within the limit still reaches the handler and is stored.
  const Json saved = service->post(
      "/api/settings", Json::parse(R"({"user": {"extra": )" + nested(MAX_JSON_DEPTH - 3) + "}}"));
  EXPECT_EQ(saved, ok());
  EXPECT_EQ(service->get_json("/api/settings")["data"]["user"]["extra"].dump(),
            nested(MAX_JSON_DEPTH - 3));
}

TEST_F(HostileInput, DeeplyNestedProjectFileCountsAsNoJson) {
  write_file(lib / "deep/project.json",
             R"({"type": "web", "title": "x", "tags": )" + nested(200000) + "}");
  write_file(lib / "fine/project.json", R"({"type": "web", "title": "fine"})");
  const Json answer = service->post("/api/scan", {{"path", lib.path()}});
  ASSERT_EQ(answer["data"]["files"].size(), 1u);
  EXPECT_EQ(answer["data"]["files"][0]["title"], "fine");
  EXPECT_FALSE(parse_project_json_cached(lib / "deep")->type.has_value());
}

TEST_F(HostileInput, DeeplyNestedConfigFileGivesTheDefaults) {
  write_file(app / "config.json", R"({"user": {"inputPath": )" + nested(200000) + "}}");
  const Json settings = service->get_json("/api/settings");
  EXPECT_EQ(settings["data"]["user"]["inputPath"], "");
}

// A stored name that is not UTF-8 came back replaced in the answer, naming no file.
TEST_F(HostileInput, UploadNamesThatAreNotUtf8AreRefused) {
  const std::string boundary = "----tarnwick-load";
  for (const std::string& name :
       {std::string("\xe5\xa4.png"), std::string("a\xff.jpg"), std::string("C:\\x\xc0\xaf.gif")}) {
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
        "\"\r\nContent-Type: image/png\r\n\r\nPNG\r\n--" + boundary + "--\r\n";
    auto res = service->client()->Post("/api/backgrounds/upload", body,
                                       "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(res);
    const Json answer = Json::parse(res->body);
    EXPECT_EQ(answer["success"], false) << answer.dump();
  }
  EXPECT_EQ(service->get_json("/api/backgrounds")["data"], Json::array());
  // A valid Chinese name is stored and named back exactly.
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"夜.png\"" +
      "\r\nContent-Type: image/png\r\n\r\nPNG\r\n--" + boundary + "--\r\n";
  auto res = service->client()->Post("/api/backgrounds/upload", body,
                                     "multipart/form-data; boundary=" + boundary);
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["data"]["filename"], "夜.png");
  EXPECT_EQ(read_file(app / "static/assets/images/background/夜.png"), "PNG");
}

// A file deleted between the listing's kind test and its size read failed the whole listing.
TEST_F(HostileInput, BackgroundListingWhileFilesComeAndGo) {
  const std::string dir = app / "static/assets/images/background";
  make_dirs(dir);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      for (int i = 0; i < 200; ++i) {
        const fs::path file = fs_path(join_path(dir, "img" + std::to_string(i) + ".png"));
        std::error_code ec;
        if ((round + i) % 2)
          fs::remove(file, ec);
        else
          write_file(file.string(), "PNG");
      }
    }
  });
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    const Json answer = service->get_json("/api/backgrounds");
    if (answer["success"] != true) ++failures;
  }
  done = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tarnwick::testing
