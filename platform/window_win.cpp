// The window on Windows: Microsoft Edge in application mode (a window of its own without the
// browser's controls), with a profile folder of the program's own. The window shows the page's
// title, "Tarnwick". A WebView2 host can take this file's place behind the same two functions.
#include <shobjidl.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/launcher.h"
#include "platform/platform_error.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {

std::mutex edge_mutex;
std::string edge_path;                    // found by load_webview
std::atomic<bool> window_running{false};  // while the Edge window's process runs
std::mutex dialog_mutex;                  // one folder dialog at a time

std::string environment(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(name, buf.data(), n);
  buf.resize(n);
  return win::narrow(buf);
}

bool is_file(const std::string& path) {
  DWORD attrs = GetFileAttributesW(win::file_path(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Edge registers its program under "App Paths" (per user or for the machine); otherwise it lies
// in one of its usual install folders.
std::string find_edge() {
  const char* app_paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
    if (auto path = read_registry_text(hive, app_paths, "")) {
      std::string p = *path;
      if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
      if (is_file(p)) return p;
    }
  }
  for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::string folder = environment(base);
    if (folder.empty()) continue;
    std::string p = folder + "\\Microsoft\\Edge\\Application\\msedge.exe";
    if (is_file(p)) return p;
  }
  return {};
}

// The profile folder of the window, under the user's local application data. Each port gets a
// folder of its own: Edge hands a start on a profile that is in use to the running instance and
// returns at once, so two programs at the same time must not share one.
std::string profile_folder(const std::string& url) {
  std::string base = environment(L"LOCALAPPDATA");
  if (base.empty()) base = environment(L"TEMP");
  std::string port = url.substr(url.rfind(':') + 1);
  std::string folder = base + "\\Tarnwick\\EdgeProfile\\" + port;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(win::widen(folder)), ec);
  return folder;
}

// The image file name of a window's process, lower case ASCII.
std::wstring process_image_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  std::wstring image;
  if (QueryFullProcessImageNameW(process, 0, path, &size)) image.assign(path, size);
  CloseHandle(process);
  for (auto& c : image)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return image;
}

// The Edge window that shows our pages: a visible top-level window of msedge.exe whose title
// (the page's) begins with "Tarnwick".
BOOL CALLBACK find_page_window(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) && !IsIconic(window)) return TRUE;
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (wcsncmp(title, L"Tarnwick", 8) != 0) return TRUE;
  const std::wstring image = process_image_of(window);
  const std::wstring edge = L"\\msedge.exe";
  if (image.size() < edge.size() ||
      image.compare(image.size() - edge.size(), edge.size(), edge) != 0)
    return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

bool present_window() {
  HWND window = nullptr;
  EnumWindows(find_page_window, reinterpret_cast<LPARAM>(&window));
  if (window == nullptr) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // Allowed when the second start, which the user just started, passed its right on to us.
  return SetForegroundWindow(window) != FALSE;
}

bool show_message_dialog(const std::string& title, const std::string& text) {
  // Started from a console the line was printed there; a box would hold up the console.
  if (console_output_seen()) return false;
  MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return true;
}

bool browser_fallback_available() { return true; }

std::error_code load_webview() {
  std::string path = find_edge();
  if (path.empty()) return component_error("未找到 Microsoft Edge，桌面模式需要它来显示页面");
  std::lock_guard lock(edge_mutex);
  edge_path = path;
  return {};
}

std::error_code run_window(const WindowOptions& options) {
  std::string edge;
  {
    std::lock_guard lock(edge_mutex);
    edge = edge_path;
  }
  if (edge.empty()) return component_error("未找到 Microsoft Edge");
  // Minimum size, resizability, icon and developer tools are Edge's own in this form.
  LaunchRequest request;
  request.argv = {
      edge,
      "--app=" + options.url,
      "--user-data-dir=" + profile_folder(options.url),
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--no-first-run",
      "--no-default-browser-check"};
  request.wait = true;  // the window's process ends when the window is closed
  // ... and when this program ends first (Ctrl+C, the console closed, ended from outside), the
  // window goes with it rather than stay on a page whose service is gone.
  request.end_with_this_process = true;
  window_running = true;
  LaunchResult result = spawn_program(request);
  window_running = false;
  return result.error;
}

namespace {

template <typename T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The shell's folder picker (IFileOpenDialog with FOS_PICKFOLDERS). The window is Edge's, in a
// process of its own, so the dialog has a thread of its own in a single-threaded apartment, as
// the shell's dialogs need; it is owned by the window in front (the Edge window the user just
// clicked in), so it opens over it.
std::error_code run_folder_picker(const std::string& title, const std::string& start,
                                  FolderChoice& choice) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) return std::error_code(static_cast<int>(hr), std::system_category());
  IFileOpenDialog* dialog = nullptr;
  IShellItem* item = nullptr;
  hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                        reinterpret_cast<void**>(&dialog));
  if (SUCCEEDED(hr)) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(win::widen(title).c_str());
    if (!start.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(win::widen(start).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&item)))) {
      dialog->SetFolder(item);
      release(item);
    }
    hr = dialog->Show(GetForegroundWindow());
  }
  std::error_code failed;
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    choice.chosen = false;
  } else if (SUCCEEDED(hr) && SUCCEEDED(hr = dialog->GetResult(&item))) {
    PWSTR path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (SUCCEEDED(hr)) {
      choice.chosen = true;
      choice.path = win::narrow(path);
      CoTaskMemFree(path);
    }
  }
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_CANCELLED))
    failed = std::error_code(static_cast<int>(hr), std::system_category());
  release(item);
  release(dialog);
  CoUninitialize();
  return failed;
}

}  // namespace

bool window_folder_dialog_available() { return window_running; }

std::error_code choose_folder_in_window(const std::string& title, const std::string& start,
                                        FolderChoice& choice) {
  if (!window_running) return PlatformError::no_window;
  std::unique_lock lock(dialog_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return PlatformError::dialog_open;
  std::error_code failed;
  std::thread picker([&] { failed = run_folder_picker(title, start, choice); });
  picker.join();
  return failed;
}

}  // namespace tarnwick
