// Test stand-in for Microsoft Edge on Windows: loads the page named by --app= as the window
// would and writes its arguments and the page's title, as JSON, to the file named by
// FAKE_EDGE_REPORT; then ends, as Edge does when its window is closed.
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
    if (a.rfind("--app=", 0) == 0) url = a.substr(6);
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
  const wchar_t* report = _wgetenv(L"FAKE_EDGE_REPORT");
  if (!report) return 2;
  FILE* f = _wfopen(report, L"wb");
  if (!f) return 3;
  std::string text = nlohmann::json{{"args", args}, {"title", title}}.dump();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // Stays open like a window the user has not closed yet, when asked to.
  if (const wchar_t* wait = _wgetenv(L"FAKE_EDGE_WAIT_MS")) Sleep(static_cast<DWORD>(_wtoi(wait)));
  return 0;
}
