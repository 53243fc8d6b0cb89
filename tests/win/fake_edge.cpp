// Test stand-in for Microsoft Edge on Windows, and for the default browser: loads the page
// named by --app= (Edge) or by its one http argument (a browser opened by the shell) as the
// window would and writes its arguments, the page's title and what /api/instance answered, as
// JSON, to the file named by FAKE_EDGE_REPORT; then ends, as Edge does when its window is
// closed. FAKE_EDGE_HOLD_LOGS_MS keeps the log stream open that long first, as an open page
// does; FAKE_EDGE_QUIT=1 chooses "退出" on the page (POST /api/quit).
#include <httplib.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win_text.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> args = tarnwick::win::utf8_arguments(argc, argv);
  std::string url;
  for (const auto& a : args)
    if (a.rfind("--app=", 0) == 0)
      url = a.substr(6);
    else if (a.rfind("http://", 0) == 0)
      url = a;
  std::string title;
  if (!url.empty()) {
    httplib::Client client(url);
    client.set_read_timeout(10, 0);
    if (auto res = client.Get("/"); res && res->status == 200) {
      // The title element may carry attributes: its text starts after the tag's ">".
      auto b = res->body.find("<title"), e = res->body.find("</title>");
      if (b != std::string::npos) b = res->body.find('>', b);
      if (b != std::string::npos && e != std::string::npos && e > b)
        title = res->body.substr(b + 1, e - b - 1);
    }
  }
  std::string instance, quit;
  if (!url.empty()) {
    httplib::Client client(url);
    client.set_read_timeout(10, 0);
    if (auto res = client.Get("/api/instance")) instance = res->body;
    if (const wchar_t* hold = _wgetenv(L"FAKE_EDGE_HOLD_LOGS_MS")) {
      const DWORD until = GetTickCount() + static_cast<DWORD>(_wtoi(hold));
      client.Get("/api/logs", [&](const char*, size_t) {
        return static_cast<LONG>(GetTickCount() - until) < 0;
      });
    }
    if (const wchar_t* q = _wgetenv(L"FAKE_EDGE_QUIT"); q && q[0] == L'1') {
      if (auto res = client.Post("/api/quit")) quit = res->body;
    }
  }
  const wchar_t* report = _wgetenv(L"FAKE_EDGE_REPORT");
  if (!report) return 2;
  FILE* f = _wfopen(report, L"wb");
  if (!f) return 3;
  std::string text = nlohmann::json{
      {"args", args},
      {"title", title},
      {"instance", instance},
      {"quit", quit}}.dump();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // Stays open like a window the user has not closed yet, when asked to.
  if (const wchar_t* wait = _wgetenv(L"FAKE_EDGE_WAIT_MS")) Sleep(static_cast<DWORD>(_wtoi(wait)));
  return 0;
}
