// Windows only: conversions between the program's UTF-8 texts and the system's UTF-16, the
// command-line quoting of the C runtime, and error texts. Included by platform/*_win.cpp.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::win {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
inline std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The arguments of wmain as UTF-8 texts (the narrow ones are in the ANSI code page).
inline std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  return out;
}

// A path for the wide file functions. An absolute path too long for the classic limit gets the
// "\\?\" prefix (which also turns off the system's own clean-up of "/", "." and "..", so only
// paths without those are prefixed).
inline std::wstring file_path(const std::string& utf8) {
  std::wstring w = widen(utf8);
  if (w.size() < MAX_PATH - 12) return w;
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  if (w.find(L'/') != std::wstring::npos || w.find(L"\\.\\") != std::wstring::npos ||
      w.find(L"\\..\\") != std::wstring::npos)
    return w;
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

// The system's text for an error code, as UTF-8, without the trailing line break.
inline std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "Windows 错误 " + std::to_string(code);
  return narrow(text);
}

// Error codes of the system whose message() is the system's text in UTF-8 (the library's own
// category gives it in the ANSI code page), and which compare equal to the portable conditions
// that the callers test.
class ErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return error_text(static_cast<DWORD>(code)); }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      default:
        return std::error_condition(code, *this);
    }
  }
};

inline const std::error_category& error_category() {
  static const ErrorCategory category;
  return category;
}

inline std::error_code error_code(DWORD code) {
  return std::error_code(static_cast<int>(code), error_category());
}

inline std::error_code last_error() { return error_code(GetLastError()); }

// One argument quoted so that the C runtime's command-line parser gives it back unchanged:
// blanks and double quotes need quotes, backslashes are doubled only before a quote.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

// The command line of an argument list, each argument quoted as above.
inline std::wstring command_line(const std::vector<std::string>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += L' ';
    append_quoted(line, widen(args[i]));
  }
  return line;
}

// A handle that closes itself.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

}  // namespace tarnwick::win
