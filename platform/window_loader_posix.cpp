// The desktop window on Linux, loaded at run time: the window lives in libtarnwick-window.so,
// which alone links GTK and WebKitGTK. The program links neither, so it starts (and web mode
// runs) on a machine without them; only desktop mode needs the module and its libraries.
//
// The module is loaded by absolute path from the folder of the running executable and from
// nowhere else: not the working folder, not an environment variable, not the loader's search
// path. Whoever can write that folder can replace the program itself anyway.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "base/paths.h"
#include "platform/platform_error.h"
#include "platform/process_info.h"
#include "platform/window.h"
#include "platform/window_module.h"

namespace tarnwick {

namespace {

// Set once load_webview has succeeded.
TarnwickWindowRun loaded_run = nullptr;
TarnwickWindowPresent loaded_present = nullptr;
TarnwickWindowMessage loaded_message = nullptr;
TarnwickWindowChooseFolder loaded_choose_folder = nullptr;
std::atomic<bool> window_running{false};  // between the start and the end of run_window
std::mutex dialog_mutex;                  // one folder dialog at a time

// Room for a chosen folder's path.
constexpr size_t PATH_SIZE = 32768;

// Room for the module's error texts; longer ones are cut short by the module.
constexpr size_t ERROR_SIZE = 1024;

// A load that failed is not tried again (a dialog after a failed start asks once more).
bool load_failed = false;
std::error_code load_failure;

std::error_code load_module() {
  const std::string exe = executable_path();
  if (exe.empty()) {
    return component_error("无法确定程序所在的文件夹，找不到窗口模块 " TARNWICK_WINDOW_MODULE);
  }
  const std::string path = join_path(parent_path(exe), TARNWICK_WINDOW_MODULE);
  // The handle is never closed: GTK cannot be unloaded once it has run.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    // The loader's text names the missing file: the module itself or one of its libraries.
    return component_error(std::string("无法加载窗口模块 " TARNWICK_WINDOW_MODULE ": ") +
                           (why != nullptr ? why : "未知原因"));
  }
  auto load = reinterpret_cast<TarnwickWindowLoad>(dlsym(module, TARNWICK_WINDOW_LOAD_SYMBOL));
  auto run = reinterpret_cast<TarnwickWindowRun>(dlsym(module, TARNWICK_WINDOW_RUN_SYMBOL));
  auto present =
      reinterpret_cast<TarnwickWindowPresent>(dlsym(module, TARNWICK_WINDOW_PRESENT_SYMBOL));
  auto message =
      reinterpret_cast<TarnwickWindowMessage>(dlsym(module, TARNWICK_WINDOW_MESSAGE_SYMBOL));
  auto choose = reinterpret_cast<TarnwickWindowChooseFolder>(
      dlsym(module, TARNWICK_WINDOW_CHOOSE_FOLDER_SYMBOL));
  const char* missing = load == nullptr      ? TARNWICK_WINDOW_LOAD_SYMBOL
                        : run == nullptr     ? TARNWICK_WINDOW_RUN_SYMBOL
                        : present == nullptr ? TARNWICK_WINDOW_PRESENT_SYMBOL
                        : message == nullptr ? TARNWICK_WINDOW_MESSAGE_SYMBOL
                        : choose == nullptr  ? TARNWICK_WINDOW_CHOOSE_FOLDER_SYMBOL
                                             : nullptr;
  if (missing != nullptr)
    return component_error("窗口模块 " + path + " 不完整（缺少 " + missing + "）");
  char text[ERROR_SIZE] = {};
  if (load(TARNWICK_WINDOW_ABI, text, sizeof text) == 0) return component_error(text);
  loaded_present = present;
  loaded_message = message;
  loaded_run = run;
  loaded_choose_folder = choose;
  return {};
}

}  // namespace

std::error_code load_webview() {
  if (loaded_run != nullptr) return {};
  if (load_failed) return load_failure;
  load_failure = load_module();
  load_failed = bool(load_failure);
  return load_failure;
}

bool present_window() { return loaded_present != nullptr && loaded_present() == 1; }

bool show_message_dialog(const std::string& title, const std::string& text) {
  if (loaded_message == nullptr && load_webview()) return false;
  char text_error[ERROR_SIZE] = {};
  return loaded_message(title.c_str(), text.c_str(), text_error, sizeof text_error) == 1;
}

bool browser_fallback_available() { return false; }

std::error_code run_window(const WindowOptions& options) {
  if (loaded_run == nullptr) {
    if (const std::error_code ec = load_webview()) return ec;
  }
  TarnwickWindowOptions c{};
  c.title = options.title.c_str();
  c.url = options.url.c_str();
  c.width = options.width;
  c.height = options.height;
  c.min_width = options.min_width;
  c.min_height = options.min_height;
  c.resizable = options.resizable ? 1 : 0;
  c.debug = options.debug ? 1 : 0;
  c.icon_path = options.icon_path.c_str();
  char text[ERROR_SIZE] = {};
  window_running = true;
  const int ran = loaded_run(&c, text, sizeof text);
  window_running = false;
  if (ran == 0) return component_error(text);
  return {};
}

bool window_folder_dialog_available() { return window_running; }

std::error_code choose_folder_in_window(const std::string& title, const std::string& start,
                                        FolderChoice& choice) {
  if (!window_running || loaded_choose_folder == nullptr) return PlatformError::no_window;
  std::unique_lock lock(dialog_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return PlatformError::dialog_open;
  std::string path(PATH_SIZE, '\0');
  char text[ERROR_SIZE] = {};
  if (loaded_choose_folder(title.c_str(), start.c_str(), path.data(), path.size(), text,
                           sizeof text) == 0)
    return component_error(text);
  path.resize(path.find('\0'));
  choice.chosen = !path.empty();
  choice.path = path;
  return {};
}

}  // namespace tarnwick
