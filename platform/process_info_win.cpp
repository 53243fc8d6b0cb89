#include "platform/process_info.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win_text.h"

#include <shellapi.h>

namespace tarnwick {

std::string executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A "\\?\" prefix would make every path joined to it skip the system's clean-up.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
    buf = L"\\\\" + buf.substr(8);
  else if (buf.rfind(L"\\\\?\\", 0) == 0)
    buf = buf.substr(4);
  return win::narrow(buf);
}

namespace {

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      std::fflush(stdout);
      std::_Exit(0);
    default:
      return FALSE;
  }
}

// Whether the program's lines reach anyone: a console, or a file or pipe it was given.
bool output_seen = true;

bool has_output_handle() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void prepare_console() {
  // The program is windowed: started from Explorer it has no console and no output. Started
  // from a console (cmd, PowerShell), it writes its lines to that console; given a file or a
  // pipe, it writes to those.
  if (!has_output_handle()) {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      std::freopen("CONOUT$", "w", stdout);
      std::freopen("CONOUT$", "w", stderr);
    } else {
      output_seen = false;
    }
  }
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void keep_large_blocks_apart() {}

bool console_output_seen() { return output_seen; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args = win::utf8_arguments(count, wide);
  LocalFree(wide);
  return args;
}

bool system_language_chinese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

bool running_as_superuser() { return false; }

unsigned long current_process_id() { return GetCurrentProcessId(); }

void allow_foreground_for(unsigned long pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

}  // namespace tarnwick
