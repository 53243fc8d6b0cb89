// Test helper for Windows: writes the arguments after the first, as the C runtime parsed them,
// to the file named by the first, as a JSON list of UTF-8 texts.
#include <windows.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/win_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  nlohmann::json args = nlohmann::json::array();
  for (int i = 2; i < argc; ++i) args.push_back(tarnwick::win::narrow(argv[i]));
  FILE* f = _wfopen(argv[1], L"wb");
  if (!f) return 3;
  std::string text = args.dump();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return 0;
}
