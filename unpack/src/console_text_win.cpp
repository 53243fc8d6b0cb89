#include "src/console_text.h"

#include "src/console_english.h"

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace unpack {
namespace {

// Tarnwick's service sets TARNWICK_OUTPUT=utf-8 for the programs it runs. It then reads output
// that starts with a UTF-8 byte order mark as UTF-8, so names outside the ANSI code page reach
// it whole; anything else it reads in the ANSI code page, as RePKG's callers do.
bool service_reads_utf8() {
  wchar_t value[16];
  const DWORD n = GetEnvironmentVariableW(L"TARNWICK_OUTPUT", value, 16);
  return n > 0 && n < 16 && _wcsicmp(value, L"utf-8") == 0;
}

// Collects UTF-8 bytes and writes them out converted: whole characters only, so a character
// split across two flushes is converted once it is complete.
class ConvertingBuffer : public std::streambuf {
 public:
  ConvertingBuffer(DWORD which, bool utf8) : handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
    utf8_ = utf8 && !console_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    pending_.push_back(static_cast<char>(ch));
    if (pending_.size() >= 4096) flush_complete(false);
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (pending_.size() >= 4096) flush_complete(false);
    return n;
  }
  int sync() override {
    flush_complete(false);
    return 0;
  }

 public:
  // Everything held, a last line without its line break too (at the program's end).
  void flush_all() { flush_complete(true); }

 private:
  // The length of the longest prefix that does not end inside a UTF-8 sequence.
  size_t complete_length() const {
    size_t n = pending_.size();
    size_t back = 0;
    while (back < 3 && back < n &&
           (static_cast<unsigned char>(pending_[n - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < n) {
      const unsigned char lead = static_cast<unsigned char>(pending_[n - 1 - back]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > back + 1) return n - back - 1;
    }
    return n;
  }

  // Whether the ANSI code page holds every character of the text.
  static bool code_page_holds(const std::wstring& wide) {
    if (GetACP() == CP_UTF8) return true;
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        nullptr, 0, nullptr, &lost);
    return !lost;
  }

  static std::wstring wide_text(const std::string& utf8) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
  }

  // The messages for the ANSI code page, line by line: as they are where the code page holds
  // them (English with the Chinese in brackets), in English alone where it does not.
  static std::wstring for_code_page(const std::string& utf8) {
    std::wstring out;
    for (size_t at = 0; at < utf8.size();) {
      size_t end = utf8.find('\n', at);
      end = end == std::string::npos ? utf8.size() : end + 1;
      const std::string line = utf8.substr(at, end - at);
      std::wstring wide = wide_text(line);
      if (!code_page_holds(wide)) wide = wide_text(english_only(line));
      out += wide;
      at = end;
    }
    return out;
  }

  // `all`: also a last line without its line break, else only whole lines go out to the ANSI
  // code page, so that each is written in one language.
  void flush_complete(bool all) {
    size_t n = complete_length();
    if (!all && !console_ && !utf8_ && n > 0 && n < 4096) {
      const size_t line_end = pending_.rfind('\n', n - 1);
      n = line_end == std::string::npos ? 0 : line_end + 1;
    }
    if (n == 0 || handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) {
      if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) pending_.clear();
      return;
    }
    // Bytes that are not UTF-8 become U+FFFD; characters the code page lacks become '?'.
    const std::string utf8 = pending_.substr(0, n);
    pending_.erase(0, n);
    const std::wstring wide = console_ || utf8_ ? wide_text(utf8) : for_code_page(utf8);
    DWORD done = 0;
    if (console_) {
      WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
      return;
    }
    // UTF-8 back from the wide text, so that what the service reads is always valid.
    const UINT cp = utf8_ ? CP_UTF8 : CP_ACP;
    const int len = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string text(static_cast<size_t>(len > 0 ? len : 0), '\0');
    WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), text.data(), len,
                        nullptr, nullptr);
    if (utf8_ && !marked_) {
      text.insert(0, "\xEF\xBB\xBF");  // once, before the stream's first text
      marked_ = true;
    }
    for (size_t at = 0; at < text.size();) {
      if (!WriteFile(handle_, text.data() + at, static_cast<DWORD>(text.size() - at), &done,
                     nullptr) ||
          done == 0)
        break;
      at += done;
    }
  }

  HANDLE handle_;
  bool console_ = false;
  bool utf8_ = false;    // a pipe or file read by Tarnwick's service: UTF-8 after a mark
  bool marked_ = false;  // the byte order mark is written
  std::string pending_;
};

}  // namespace

void use_console_text() {
  // Never destroyed: std::cout is flushed once more when the program exits.
  const bool utf8 = service_reads_utf8();
  static auto* out = new ConvertingBuffer(STD_OUTPUT_HANDLE, utf8);
  static auto* err = new ConvertingBuffer(STD_ERROR_HANDLE, utf8);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  std::atexit([] {
    out->flush_all();
    err->flush_all();
  });
}

}  // namespace unpack
