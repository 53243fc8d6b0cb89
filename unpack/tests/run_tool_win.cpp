// Runs the tool with CreateProcessW: the arguments quoted for the C runtime's parser, standard
// output and error into files, standard input from the null device. The tool writes text to
// files in the ANSI code page; it is turned back into UTF-8 here, and shown() gives an expected
// text as it survives that code page, so the tests hold in any code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>
#include <string>

#include "src/console_english.h"
#include "tests/test_util.h"

namespace testutil {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

std::wstring widen(const std::string& s, UINT code_page) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) fail("text cannot be converted: " + s);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as the C runtime splits a command line: quoted when it holds blanks or quotes
// or is empty; backslashes doubled only where they precede a quote.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      q.append(backslashes * 2 + 1, L'\\');
    else
      q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

HANDLE inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string narrow(const std::wstring& w, UINT code_page) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(code_page, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

}  // namespace

// The same conversions as the tool's own: UTF-8 to UTF-16 to the ANSI code page.
// Whether the ANSI code page holds every character of the text.
bool code_page_holds(const std::string& utf8) {
  if (GetACP() == CP_UTF8) return true;
  const std::wstring wide = widen(utf8, CP_UTF8);
  BOOL lost = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      nullptr, 0, nullptr, &lost);
  return !lost;
}

// Line by line, as the tool writes: in English alone where the code page cannot hold a line.
std::string ansi(const std::string& utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    size_t end = utf8.find('\n', at);
    end = end == std::string::npos ? utf8.size() : end + 1;
    std::string line = utf8.substr(at, end - at);
    if (!code_page_holds(line)) line = unpack::english_only(line);
    out += narrow(widen(line, CP_UTF8), CP_ACP);
    at = end;
  }
  return out;
}
std::string shown(const std::string& utf8) { return narrow(widen(ansi(utf8), CP_ACP), CP_UTF8); }

ToolRun run_tool(const std::vector<std::string>& args) {
  TempDir io;
  std::wstring program = widen(UNPACK_TOOL, CP_UTF8);
  for (auto& c : program)
    if (c == L'/') c = L'\\';
  // The program name is taken up to the closing quote, without backslash rules.
  std::wstring command = L"\"" + program + L"\"";
  for (const auto& a : args) command += L" " + quote_argument(widen(a, CP_UTF8));

  const fs::path out_path = io / "out", err_path = io / "err";
  ToolRun r;
  {
    Handle in(inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    Handle out(inheritable(out_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
    Handle err(inheritable(err_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
    if (!in.valid() || !out.valid() || !err.valid()) fail("cannot open the tool's standard files");

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
      fail("cannot start " + std::string(UNPACK_TOOL));
    Handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    r.status = GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
  }
  r.raw_out = read_file(out_path);
  r.raw_err = read_file(err_path);
  r.out = narrow(widen(r.raw_out, CP_ACP), CP_UTF8);
  r.err = narrow(widen(r.raw_err, CP_ACP), CP_UTF8);
  return r;
}

}  // namespace testutil
