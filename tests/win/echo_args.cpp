// Test helper for Windows: writes the arguments after the first, as the C runtime parsed them,
// to the file named by the first, as a JSON list of UTF-8 texts.
#include <windows.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

static std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 2; i < argc; ++i) args.push_back(utf8(argv[i]));
  FILE* f = _wfopen(argv[1], L"wb");
  if (!f) return 3;
  std::string text = args.dump();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return 0;
}
