// The HTTP layer's rules, against the real service with the program's route table, and the
// answers of handlers read as values.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "backend/api/extract.h"
#include "backend/api/files.h"
#include "backend/http/file_answer.h"
#include "backend/service_messages.h"
#include "base/paths.h"
#include "platform/error_text.h"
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
#ifndef _WIN32  // no links can be made under Wine; "up" is then simply missing
  fs::create_directory_symlink(fs_path(app.path()), fs_path(app / "static/up"));
#endif
  for (const char* target :
       {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/sub/../../secret.txt",
        "/static/up/secret.txt", "/static//etc/hostname", "/static/sub", "/static/missing.js",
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
  auto res = service->client()->Post(
      "/api/stop", httplib::Headers{{"Origin", "http://evil.example"}}, "", "text/plain");
  EXPECT_EQ(res->status, 403);
}

TEST_F(HttpTest, RequestBodies) {
  make_dirs(app / "empty");
  const std::string scan = "/api/scan";
  // An empty or false JSON value is an empty object.
  for (const char* body : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    auto res = service->post_json(scan, body);
    ASSERT_EQ(res->status, 200) << body;
    EXPECT_EQ(Json::parse(res->body), failure_of("scan.input_required", "输入路径不能为空"))
        << body;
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
  // One stream read first on this thread: the client library builds its static parsers on first
  // use, unseen by ThreadSanitizer, which took twelve threads doing it at once for a race.
  service->client()->Get("/api/logs", [](const char*, size_t) { return false; });
  // Each stream counts as open once its first event has come.
  std::atomic<int> open{0};
  for (int i = 0; i < 12; ++i) {
    streams.emplace_back([&, c = service->client()] {
      bool first = true;
      c->Get("/api/logs", [&](const char*, size_t) {
        if (first) ++open;
        first = false;
        return !done.load();
      });
    });
  }
  const bool all_open = wait_until([&] { return open.load() == 12; });
  auto res = service->get("/api/progress");
  done = true;
  for (auto& t : streams) t.join();
  EXPECT_TRUE(all_open) << open.load() << " of 12 streams opened";
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

TEST_F(HttpTest, AnswersAreNotCompressed) {
  for (const char* path : {"/", "/static/js/app.js", "/api/progress"}) {
    auto res = service->client()->Get(
        path, httplib::Headers{{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
  }
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
void close_socket(Socket s) { ::close(s); }
#endif

// Sends `request` as it stands on a new connection and reads the answer up to the end of its
// body (by its Content-Length) or until the service closes. A service that never answers
// gives the text "<no answer>" after ten seconds.
std::string raw_exchange(int port, const std::string& request, const std::string& more = "") {
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close_socket(s);
    return "<no connection>";
  }
#ifdef _WIN32
  DWORD timeout = 10000;
#else
  timeval timeout{10, 0};
#endif
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  send(s, request.data(), static_cast<int>(request.size()), 0);
  // A long body goes out from a thread of its own: the service may answer before reading it.
  std::thread sender([&] {
    for (size_t done = 0; done < more.size();) {
      const int n = send(s, more.data() + done,
                         static_cast<int>(std::min<size_t>(more.size() - done, 1 << 16)), 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  std::string answer;
  char buf[4096];
  for (;;) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      if (answer.empty()) answer = "<no answer>";
      break;
    }
    answer.append(buf, static_cast<size_t>(n));
    const size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    const size_t at = answer.find("Content-Length: ");
    if (at != std::string::npos && at < head_end &&
        answer.size() >= head_end + 4 + std::stoul(answer.substr(at + 16)))
      break;
  }
#ifdef _WIN32
  shutdown(s, SD_BOTH);
#else
  shutdown(s, SHUT_RDWR);
#endif
  sender.join();
  close_socket(s);
  return answer;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The first answer's body, as long as its Content-Length says: after a refused body the
// service may answer what is left of it on the same connection.
std::string body_of(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  const std::string head = answer.substr(0, at + 2);
  const size_t length_at = head.find("\r\nContent-Length: ");
  if (length_at == std::string::npos) return answer.substr(at + 4);
  const size_t length = std::stoul(head.substr(length_at + 18));
  return answer.substr(at + 4, length);
}

TEST_F(HttpTest, PostBodiesWithoutLengthEmptyOrInChunks) {
  make_dirs(app / "empty");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service->port()) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  struct Framing {
    const char* name;
    std::string headers;
    std::string body;
  };
  const std::vector<Framing> framings = {
      {"no length", "", ""},
      {"length 0", "Content-Length: 0\r\n", ""},
  };
  // Routes that read no body answer their envelope whatever the framing: the same as to a
  // client that sends one.
  for (const char* path : {"/api/stop", "/api/cache/clear"}) {
    const Json usual = service->post(path, Json::object());
    std::vector<Framing> all = framings;
    all.push_back({"chunked", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"});
    for (const Framing& f : all) {
      const std::string answer =
          raw_exchange(service->port(), std::string("POST ") + path + " HTTP/1.1\r\n" + host +
                                            f.headers + "\r\n" + f.body);
      EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << path << ", " << f.name;
      EXPECT_EQ(parse_json(body_of(answer)), usual) << path << ", " << f.name;
    }
  }
  // A route that reads JSON refuses a missing body like an empty one, saying why.
  for (const Framing& f : framings) {
    const std::string answer = raw_exchange(
        service->port(), "POST /api/scan HTTP/1.1\r\n" + host + json + f.headers + "\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << f.name;
    EXPECT_EQ(body_of(answer), "请求体不是有效的 JSON\n") << f.name;
  }
  // ...and reads a chunked one.
  const std::string chunked =
      raw_exchange(service->port(), "POST /api/scan HTTP/1.1\r\n" + host + json +
                                        "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(status_line(chunked), "HTTP/1.1 200 OK");
  EXPECT_EQ(parse_json(body_of(chunked)), failure_of("scan.input_required", "输入路径不能为空"));
}

TEST_F(HttpTest, BodiesOverTheLimitAreRefusedWith413) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service->port()) + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string body;
  };
  const std::string big(9u << 20, ' ');
  std::string chunks;
  for (size_t i = 0; i < 9 * 16; ++i) chunks += "10000\r\n" + std::string(1 << 16, ' ') + "\r\n";
  chunks += "0\r\n\r\n";
  const std::vector<Case> cases = {
      // Refused from the length alone, before a byte of the body arrives.
      {"declared 2 GB of JSON",
       "POST /api/scan HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n",
       ""},
      {"declared 20 MB on a route without body",
       "POST /api/stop HTTP/1.1\r\n" + host + "Content-Length: 20971520\r\n\r\n", ""},
      // Within twice the limit the body is read and dropped, so the sender reads the answer.
      {"9 MB sent to a route without body",
       "POST /api/stop HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(big.size()) +
           "\r\n\r\n",
       big},
      {"declared 2 GB of upload",
       "POST /api/backgrounds/upload HTTP/1.1\r\n" + host +
           "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 2147483648\r\n\r\n",
       ""},
      {"absurd length",
       "POST /api/scan HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       ""},
      {"9 MB of JSON sent",
       "POST /api/scan HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n",
       big},
      // Chunks carry no length up front: the count stops at the limit.
      {"9 MB of JSON in chunks",
       "POST /api/scan HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunks},
  };
  for (const Case& c : cases) {
    const std::string answer = raw_exchange(service->port(), c.head, c.body);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 413 Payload Too Large") << c.what;
    const Json error = parse_json(body_of(answer));
    EXPECT_TRUE(error.is_object() && error.value("success", true) == false &&
                error.value("error", "").find("请求体过大") != std::string::npos)
        << c.what << ": " << body_of(answer);
  }
  // A large image upload within the limit goes through.
  httplib::MultipartFormDataItems items = {
      {"file", std::string(12u << 20, 'x'), "big.png", "image/png"}};
  auto res = service->client()->Post("/api/backgrounds/upload", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body).value("success", false), true) << res->body;
  EXPECT_EQ(service->get("/")->status, 200);
  // An image over the limit, sent whole as a browser does, gets the answer saying so, not a
  // reset connection; nothing of it is kept.
  httplib::MultipartFormDataItems huge = {
      {"file", std::string(70u << 20, 'x'), "huge.png", "image/png"}};
  res = service->client()->Post("/api/backgrounds/upload", huge);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(Json::parse(res->body),
            failure_of("request.body_too_large", "请求体过大（上限 64 MB）", {{"mb", 64}}));
  EXPECT_EQ(service->get("/")->status, 200);
}

TEST_F(HttpTest, RangesAreAnsweredWithinTheFileAndOnlyAFew) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  write_file(app / "static/media.bin", bytes);
  std::string many = "bytes=";
  for (int i = 0; i < 200; ++i) many += std::string(i ? "," : "") + "0-999";
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // "" for none
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, "bytes 0-9/1000", bytes.substr(0, 10)},
      {"bytes=990-", 206, "bytes 990-999/1000", bytes.substr(990)},
      {"bytes=-10", 206, "bytes 990-999/1000", bytes.substr(990)},
      {"bytes=995-5000", 206, "bytes 995-999/1000", bytes.substr(995)},
      {"bytes=5000-", 416, "bytes */1000", ""},
      {"bytes=-0", 416, "bytes */1000", ""},
      {"bytes=0-9,20-29", 200, "", bytes},
      {"bytes=0-9,5000-6000", 200, "", bytes},
      {many, 200, "", bytes},
  };
  for (const Case& c : cases) {
    const std::string label = c.range.substr(0, 30);
    auto res = service->client()->Get("/static/media.bin", httplib::Headers{{"Range", c.range}});
    ASSERT_TRUE(res) << label;
    EXPECT_EQ(res->status, c.status) << label;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << label;
    EXPECT_EQ(res->body, c.body) << label;
    // Several ranges come as the whole file, never as a multipart answer.
    EXPECT_EQ(res->get_header_value("Content-Type").find("multipart"), std::string::npos) << label;
  }
  // An empty file has nothing to cut: it comes whole.
  write_file(app / "static/empty.mp4", "");
  auto empty = service->client()->Get("/static/empty.mp4", httplib::Headers{{"Range", "bytes=0-"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
}

TEST_F(HttpTest, RequestsThatABrowserMarksAsFromAnotherSiteNeverReachTheApi) {
  make_dirs(app / "victim");
  write_file(app / "victim/page.html", "<script>alert(1)</script>");
  const std::string victim = app / "victim";
  const Json remove = {{"dirPaths", {victim}}};
  struct Case {
    const char* site;
    int status;
  };
  for (const Case& c : {Case{"cross-site", 403}, Case{"same-site", 403}, Case{"Cross-Site", 403}}) {
    const httplib::Headers headers = {{"Sec-Fetch-Site", c.site}};
    for (const char* path : {"/api/progress", "/api/settings", "/api/backgrounds"}) {
      auto res = service->client()->Get(path, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status) << c.site << " GET " << path;
    }
    auto preview =
        service->client()->Get("/api/preview/" + url_encode(app / "victim/page.html"), headers);
    EXPECT_EQ(preview->status, c.status) << c.site;
    EXPECT_EQ(preview->body.find("<script>"), std::string::npos) << c.site;
    auto del =
        service->client()->Post("/api/output/delete", headers, remove.dump(), "application/json");
    EXPECT_EQ(del->status, c.status) << c.site;
    // A cross-site form can only send text/plain: refused the same way.
    EXPECT_EQ(service->client()->Post("/api/stop", headers, "", "text/plain")->status, c.status);
  }
  EXPECT_TRUE(fs::is_directory(fs_path(victim)));
  // The browser's own page, an address typed by the user, and clients that send no such header.
  for (const char* site : {"same-origin", "none", ""}) {
    httplib::Headers headers;
    if (*site) headers.emplace("Sec-Fetch-Site", site);
    EXPECT_EQ(service->client()->Get("/api/progress", headers)->status, 200) << site;
  }
  // A page may still be opened from a link on another site: it only shows our own page.
  EXPECT_EQ(service->client()->Get("/", httplib::Headers{{"Sec-Fetch-Site", "cross-site"}})->status,
            200);
}

TEST_F(HttpTest, PagesAllowOnlyTheirOwnScriptsAndRefuseFrames) {
  for (const char* path : {"/", "/settings"}) {
    auto res = service->get(path);
    ASSERT_TRUE(res);
    const std::string csp = res->get_header_value("Content-Security-Policy");
    for (const char* directive : {"default-src 'self'", "script-src 'self'", "style-src 'self'",
                                  "frame-ancestors 'none'", "object-src 'none'"})
      EXPECT_NE(csp.find(directive), std::string::npos) << path << ": " << directive;
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << path;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
  }
}

TEST_F(HttpTest, EmptyStaticFileIsAnsweredAtOnce) {
  write_file(app / "static/empty.css", "");
  const std::string answer =
      raw_exchange(service->port(), "GET /static/empty.css HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(service->port()) + "\r\n\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
  EXPECT_EQ(body_of(answer), "");
  EXPECT_EQ(service->get("/static/js/app.js")->status, 200);
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// A member read with its fallback: only a missing member or a value that is no object gives it.
TEST(JsonMembers, MemberOrFallsBackOnlyWhenMissing) {
  const Json fallback = "fb";
  const std::vector<std::pair<Json, Json>> cases = {
      {Json::parse(R"({"k": 1})"), 1},
      {Json::parse(R"({"k": null})"), nullptr},
      {Json::parse(R"({"k": ""})"), ""},
      {Json::parse(R"({"other": 1})"), "fb"},
      {Json::parse(R"([["k", 1]])"), "fb"},
      {Json("k"), "fb"},
      {Json(), "fb"},
  };
  for (const auto& [object, expected] : cases)
    EXPECT_EQ(member_or(object, "k", fallback), expected) << object.dump();
}

TEST(JsonKeepingBytes, OddBytesTravelAsLoneSurrogatesAndComeBack) {
  struct Case {
    std::string text;   // the JSON text on the wire
    std::string value;  // the string it stands for; "<invalid>" when it is refused
  };
  const std::vector<Case> cases = {
      {R"("caf\udce9")", "caf\xe9"},
      {R"("\udcb2\udce2x\udcff")", "\xb2\xe2x\xff"},
      {R"("\uDCE9")", "\xe9"},
      // A real surrogate pair stays the character it makes (U+1F080).
      {R"("\ud83c\udc80")", "\xf0\x9f\x82\x80"},
      // A real NUL before U+00FF stays those two characters.
      {R"("\u0000\u00ff")", std::string("\0\xc3\xbf", 3)},
      {R"("\u0000")", std::string("\0", 1)},
      // An escaped backslash before "udcff" is text.
      {R"("\\udcff")", "\\udcff"},
      {R"("\"\udcff\"")", "\"\xff\""},
      // Only the escapes of bytes 80 to FF stand for bytes.
      {R"("\udc7f")", "<invalid>"},
      {R"("\udd00")", "<invalid>"},
  };
  for (const Case& c : cases) {
    const Json parsed = parse_json_keeping_bytes(c.text);
    if (c.value == "<invalid>") {
      EXPECT_TRUE(parsed.is_discarded()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.is_string()) << c.text;
    EXPECT_EQ(parsed.get<std::string>(), c.value) << c.text;
    // Written again, the text reads back as the same value and stays valid UTF-8.
    const std::string again = dump_json_keeping_bytes(parsed);
    EXPECT_TRUE(is_valid_utf8(again)) << c.text;
    EXPECT_EQ(parse_json_keeping_bytes(again), parsed) << c.text;
  }
  // Inside lists and objects too; plain values are written as plain JSON.
  const Json nested = parse_json_keeping_bytes(R"({"a": ["x\udcff", {"b": "\udc80"}], "n": 1.5})");
  EXPECT_EQ(nested["a"][0], "x\xff");
  EXPECT_EQ(nested["a"][1]["b"], "\x80");
  EXPECT_EQ(dump_json_keeping_bytes(Json{{"k", "中文"}, {"n", 1.5}}), R"({"k":"中文","n":1.5})");
  EXPECT_EQ(dump_json_keeping_bytes(nested), R"({"a":["x\udcff",{"b":"\udc80"}],"n":1.5})");
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// On valid UTF-8 the compact forms are the library's own text, and the ASCII form is the
// library's ensure_ascii text of each string (the separators aside).
TEST(JsonWriter, ValidTextIsWrittenAsTheLibraryWritesIt) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          controls,
                                          "\x7f",
                                          "\"quoted\" back\\slash /",
                                          "中文 壁纸",
                                          "Ж é",
                                          "\xef\xbf\xbd",
                                          "emoji \xf0\x9f\x98\x80 U+10FFFF \xf4\x8f\xbf\xbf",
                                          "\xe2\x80\xa8",
                                          std::string("nul\0inside", 10)};
  for (const std::string& text : texts) {
    const Json value = text;
    const std::string library = value.dump();
    EXPECT_EQ(write_json(value, JsonForm::Plain), library) << library;
    EXPECT_EQ(write_json(value, JsonForm::KeepingBytes), library) << library;
    EXPECT_EQ(write_json(value, JsonForm::Ascii), value.dump(-1, ' ', true)) << library;
  }
  const Json nested = Json::parse(
      R"({"k": ["中", 1, -2, 18446744073709551615, 1.5, 1e300, true, null, {}, []], "": {"a\n": "\u0001"}})");
  EXPECT_EQ(write_json(nested, JsonForm::Plain), nested.dump());
  EXPECT_EQ(write_json(nested, JsonForm::KeepingBytes), nested.dump());
  EXPECT_EQ(write_json(nested, JsonForm::Ascii),
            R"({"k": ["\u4e2d", 1, -2, 18446744073709551615, 1.5, 1e+300, true, null, {}, []], )"
            R"("": {"a\n": "\u0001"}})");
}

// A byte that is not part of a UTF-8 sequence: U+FFFD in the plain form, its own escape where
// paths travel, \ufffd in the ASCII form; the text around it is written as usual.
TEST(JsonWriter, StrayBytesInEachForm) {
  struct Case {
    std::string text, plain, keeping, ascii;
  };
  const std::vector<Case> cases = {
      {"caf\xe9", "\"caf\xef\xbf\xbd\"", R"("caf\udce9")", R"("caf\ufffd")"},
      // A sequence cut short, a surrogate, an overlong form, a value above U+10FFFF: byte by byte.
      {"\xe4\xb8", "\"\xef\xbf\xbd\xef\xbf\xbd\"", R"("\udce4\udcb8")", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", R"("\udced\udca0\udc80")",
       R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", R"("\udcc0\udcaf")", R"("\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
       R"("\udcf4\udc90\udc80\udc80")", R"("\ufffd\ufffd\ufffd\ufffd")"},
      // Escapes, valid characters and stray bytes side by side.
      {"\b\f\xff\"中\n\x01\xfe", "\"\\b\\f\xef\xbf\xbd\\\"中\\n\\u0001\xef\xbf\xbd\"",
       R"("\b\f\udcff\"中\n\u0001\udcfe")", R"("\b\f\ufffd\"\u4e2d\n\u0001\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_json(c.text, JsonForm::Plain), c.plain) << c.ascii;
    EXPECT_EQ(write_json(c.text, JsonForm::KeepingBytes), c.keeping) << c.ascii;
    EXPECT_EQ(write_json(c.text, JsonForm::Ascii), c.ascii) << c.ascii;
    EXPECT_EQ(parse_json_keeping_bytes(c.keeping), Json(c.text)) << c.ascii;
    EXPECT_TRUE(is_valid_utf8(c.plain)) << c.ascii;
  }
  // Keys too, with each form's separators.
  const Json object = {{"\xff", {"\xfe", 1}}};
  EXPECT_EQ(write_json(object, JsonForm::KeepingBytes), R"({"\udcff":["\udcfe",1]})");
  EXPECT_EQ(write_json(object, JsonForm::Ascii), R"({"\ufffd": ["\ufffd", 1]})");
  EXPECT_EQ(write_json(object, JsonForm::Plain), "{\"\xef\xbf\xbd\":[\"\xef\xbf\xbd\",1]}");
}

TEST(JsonKeepingBytes, KeysComeBackToo) {
  const Json value = parse_json_keeping_bytes(R"({"\u0000k\udc80": 1, "a\u0000": 2})");
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value, (Json{{std::string("\0k\x80", 3), 1}, {std::string("a\0", 2), 2}}));
  EXPECT_EQ(parse_json_keeping_bytes(dump_json_keeping_bytes(value)), value);
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

std::string header_of(const Answer& answer, const std::string& name) {
  auto it = answer.headers.find(name);
  return it == answer.headers.end() ? "" : it->second;
}

// A handler returns its answer as a value, which the service writes: read here without a
// running service.
TEST(Answers, HandlersReturnValuesThatTheServiceWrites) {
  TempDir dir;
  write_file(dir / "a.png", "PNGDATA");
  write_file(dir / "page.html", "<p>");
  httplib::Request http;
  http.method = "GET";
  struct Case {
    std::string file;
    int status;
    std::string type;
    std::string sandbox;  // the Content-Security-Policy
    std::string cache;
  };
  const std::vector<Case> cases = {
      {"a.png", 200, "image/png", "", "private, max-age=60"},
      {"page.html", 200, "text/html; charset=utf-8", "sandbox", "private, max-age=60"},
      {"missing.png", 404, "", "", ""},
  };
  for (const Case& c : cases) {
    const Answer answer = api::serve_preview(Request{http, Json::object(), dir / c.file});
    EXPECT_EQ(answer.status, c.status) << c.file;
    EXPECT_EQ(answer.type, c.type) << c.file;
    EXPECT_EQ(header_of(answer, "Content-Security-Policy"), c.sandbox) << c.file;
    EXPECT_EQ(header_of(answer, "Cache-Control"), c.cache) << c.file;
    EXPECT_EQ(static_cast<bool>(answer.provider), c.status == 200) << c.file;
    EXPECT_TRUE(answer.body.empty()) << c.file;
  }
  EXPECT_EQ(api::serve_preview(Request{http, Json::object(), dir / "a.png"}).length, 7u);

  // A JSON envelope is an answer by itself: 200 with its text; a failure of the system comes
  // with the system's message.
  const Answer refused = fail(service_messages::path_required());
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.type, "application/json");
  EXPECT_EQ(
      refused.body,
      R"({"success":false,"error":"路径不能为空","error_key":"request.path_required","error_params":{}})");
  const Answer failed = fail(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(
      Json::parse(failed.body),
      system_failure_of(error_text(std::make_error_code(std::errc::no_such_file_or_directory))));
  const Answer progress = api::get_extract_progress(Request{http, Json::object(), {}});
  EXPECT_EQ(Json::parse(progress.body)["data"]["isRunning"], false);
}

// Every extension with a type of its own, in any letter case, and names without one.
TEST(ContentType, EveryKnownExtension) {
  std::vector<std::pair<std::string, std::string>> cases = {
      // The types that browsers insist on: module scripts, pages, styles, and the pictures
      // and videos that the pages show without a sandbox.
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".css", "text/css"},
      {".html", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".mp4", "video/mp4"},
      // What is in no table, and names whose last dot decides.
      {".tex", "application/octet-stream"},
      {".pkg", "application/octet-stream"},
      {".", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".PNG.txt", "text/plain; charset=utf-8"},
      {".png.", "application/octet-stream"},
  };
  // Every extension of the tables, in each form of name below.
  for (const auto& table : {std::vector<MediaType>(MEDIA_TYPES.begin(), MEDIA_TYPES.end()),
                            std::vector<MediaType>(FILE_TYPES.begin(), FILE_TYPES.end())})
    for (const MediaType& type : table)
      cases.emplace_back(std::string(type.extension), std::string(type.mime));
  auto upper = [](std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  for (const auto& [ext, type] : cases) {
    for (const std::string& name : {"a" + ext, "dir.mp4/a" + ext, "中文" + upper(ext)})
      EXPECT_EQ(content_type_for(name), type) << name;
  }
  EXPECT_EQ(content_type_for("folder.png/noextension"), "application/octet-stream");
  EXPECT_EQ(content_type_for(".png"), "image/png");  // a name that is only an extension
}

}  // namespace
}  // namespace tarnwick::testing
