// The desktop window on Linux: a GTK 3 window holding one WebKitGTK 4.1 web view.
//
// This file is the window module (libtarnwick-window.so), not part of the program: the program
// loads it at run time through the C functions at the end (platform/window_module.h).
//
// The web view only shows the service's pages: no script bridge, no URI schemes of our own, no
// developer tools. The pages talk to the program through ordinary HTTP requests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window_module.h"

namespace tarnwick {

namespace {

struct WindowState {
  GtkWidget* window = nullptr;
  bool page_committed = false;  // the first page has begun to show
  bool failed = false;
  std::string error;
};

// The open window while its loop runs, for dialogs over it and for tarnwick_window_present;
// touched on the main thread only.
GtkWidget* shown_window = nullptr;

// Closing the window ends the loop at once. The window is only hidden: the process ends right
// after the loop returns, so tearing down the web view first would only delay that.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  shown_window = nullptr;
  gtk_widget_hide(widget);
  gtk_main_quit();
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowState*>(data)->page_committed = true;
}

std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "网页进程崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "网页进程超出内存限制";
    default:
      return "网页进程意外退出";
  }
}

// A web process that dies before the first page showed means the web view never started; the
// window would stay empty, so the loop ends with the reason instead.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->page_committed) return;
  state->failed = true;
  state->error = termination_text(reason);
  if (state->window) gtk_widget_hide(state->window);
  gtk_main_quit();
}

// The context menu keeps its ordinary entries but never offers the inspector.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* it = items; it != nullptr;) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    it = it->next;  // removing the item frees its list node
    if (webkit_context_menu_item_get_stock_action(item) ==
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
      webkit_context_menu_remove(menu, item);
  }
  return FALSE;
}

// Page storage (local storage, HTTP cache) of the program's own, under the user's data and
// cache folders, so that it is kept between runs and apart from other WebKit programs.
WebKitWebContext* make_context() {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "tarnwick", "webkit", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "tarnwick", "webkit", nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

bool open_display(std::string& error) {
  g_set_prgname("tarnwick");
  g_set_application_name("Tarnwick");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
      error = "GTK 无法打开图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）";
    else
      error = std::string("GTK 无法连接图形显示（") +
              (wayland != nullptr && *wayland != '\0' ? "WAYLAND_DISPLAY=" + std::string(wayland)
                                                      : "DISPLAY=" + std::string(x11)) +
              "）";
    return false;
  }
  return true;
}

bool run_window(const TarnwickWindowOptions& options, std::string& error) {
  WindowState state;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) {
    error = "无法创建窗口";
    return false;
  }
  state.window = window;
  shown_window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title);
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable != 0 ? TRUE : FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (options.icon_path != nullptr && *options.icon_path != '\0') {
    // An unreadable icon leaves the platform's default icon.
    gtk_window_set_icon_from_file(GTK_WINDOW(window), options.icon_path, nullptr);
  }

  WebKitWebContext* context = make_context();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, options.debug != 0 ? TRUE : FALSE);
  // The pages need no GPU; software drawing also works where GL drivers do not.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
  if (options.debug == 0)
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);

  gtk_main();
  shown_window = nullptr;

  // The window outlives this call until the process ends; it must not reach `state` any more.
  g_signal_handlers_disconnect_by_data(view, &state);
  if (state.failed) {
    error = state.error;
    return false;
  }
  return true;
}

// A request to raise the window, answered on the GTK thread.
struct PresentRequest {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int result = 0;
};

gboolean present_on_gtk_thread(gpointer data) {
  auto* request = static_cast<PresentRequest*>(data);
  int result = 0;
  GdkDisplay* display = gdk_display_get_default();
  // Wayland lets no program raise its own window without a token from the one the user used.
  const bool wayland =
      display != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
  if (shown_window != nullptr && !wayland) {
    gtk_window_deiconify(GTK_WINDOW(shown_window));
    gtk_window_present(GTK_WINDOW(shown_window));
    result = 1;
  }
  {
    std::lock_guard lock(request->mutex);
    request->result = result;
    request->done = true;
  }
  request->done_cv.notify_all();
  return G_SOURCE_REMOVE;
}

int present_window() {
  auto request = std::make_shared<PresentRequest>();
  // The idle source holds its own reference: a loop that answers late still finds it.
  auto* held = new std::shared_ptr<PresentRequest>(request);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        return present_on_gtk_thread(static_cast<std::shared_ptr<PresentRequest>*>(data)->get());
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<PresentRequest>*>(data); });
  std::unique_lock lock(request->mutex);
  // A loop that has ended does not answer: the window is gone.
  request->done_cv.wait_for(lock, std::chrono::seconds(2), [&] { return request->done; });
  return request->done ? request->result : 0;
}

void show_message(const char* title, const char* text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

// One folder dialog asked for by a request thread, answered on the main thread.
struct FolderRequest {
  std::string title;
  std::string start;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::string path;  // empty: cancelled
  std::string error;
};

void finish_request(FolderRequest* request) {
  std::lock_guard lock(request->mutex);
  request->done = true;
  request->done_cv.notify_all();
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<FolderRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) request->path = name;
    g_free(name);
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  finish_request(request);
}

// Runs on the window's main context: a native dialog (the desktop portal's where there is one,
// else GTK's own), modal over the window; its answer comes through on_folder_response.
gboolean show_folder_dialog(gpointer data) {
  auto* request = static_cast<FolderRequest*>(data);
  if (shown_window == nullptr || !gtk_widget_get_visible(shown_window)) {
    request->error = "窗口未打开，无法显示文件夹对话框";
    finish_request(request);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request->title.c_str(), GTK_WINDOW(shown_window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (!request->start.empty() && g_file_test(request->start.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->start.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

bool choose_folder(const char* title, const char* start, std::string& path, std::string& error) {
  FolderRequest request;
  request.title = title != nullptr && *title != '\0' ? title : "选择文件夹";
  request.start = start != nullptr ? start : "";
  g_main_context_invoke(nullptr, show_folder_dialog, &request);
  std::unique_lock lock(request.mutex);
  request.done_cv.wait(lock, [&] { return request.done; });
  if (!request.error.empty()) {
    error = request.error;
    return false;
  }
  path = request.path;
  return true;
}

void put_error(const std::string& text, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  size_t n = text.size() < error_size - 1 ? text.size() : error_size - 1;
  // Never cut a UTF-8 sequence in two.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

}  // namespace

}  // namespace tarnwick

// The module's only exported symbols; everything else is hidden (-fvisibility=hidden).
extern "C" {

__attribute__((visibility("default"))) int tarnwick_window_load(int abi, char* error,
                                                                size_t error_size) {
  using namespace tarnwick;
  if (abi != TARNWICK_WINDOW_ABI) {
    put_error("窗口模块版本不符（程序 " + std::to_string(abi) + "，模块 " +
                  std::to_string(TARNWICK_WINDOW_ABI) + "）",
              error, error_size);
    return 0;
  }
  try {
    std::string text;
    if (open_display(text)) return 1;
    put_error(text, error, error_size);
  } catch (const std::exception& e) {
    put_error(e.what(), error, error_size);
  }
  return 0;
}

__attribute__((visibility("default"))) int tarnwick_window_run(const TarnwickWindowOptions* options,
                                                               char* error, size_t error_size) {
  using namespace tarnwick;
  if (options == nullptr || options->title == nullptr || options->url == nullptr) {
    put_error("窗口参数无效", error, error_size);
    return 0;
  }
  try {
    std::string text;
    if (run_window(*options, text)) return 1;
    put_error(text, error, error_size);
  } catch (const std::exception& e) {
    put_error(e.what(), error, error_size);
  }
  return 0;
}

__attribute__((visibility("default"))) int tarnwick_window_present(void) {
  try {
    return tarnwick::present_window();
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) int tarnwick_window_message(const char* title,
                                                                   const char* text, char* error,
                                                                   size_t error_size) {
  using namespace tarnwick;
  if (title == nullptr || text == nullptr) {
    put_error("窗口参数无效", error, error_size);
    return 0;
  }
  try {
    show_message(title, text);
    return 1;
  } catch (const std::exception& e) {
    put_error(e.what(), error, error_size);
  }
  return 0;
}

__attribute__((visibility("default"))) int tarnwick_window_choose_folder(
    const char* title, const char* start, char* path, size_t path_size, char* error,
    size_t error_size) {
  using namespace tarnwick;
  if (path == nullptr || path_size == 0) {
    put_error("文件夹对话框参数无效", error, error_size);
    return 0;
  }
  path[0] = '\0';
  try {
    std::string chosen;
    std::string text;
    if (!choose_folder(title, start, chosen, text)) {
      put_error(text, error, error_size);
      return 0;
    }
    if (chosen.size() >= path_size) {
      put_error("所选文件夹的路径过长", error, error_size);
      return 0;
    }
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return 1;
  } catch (const std::exception& e) {
    put_error(e.what(), error, error_size);
  }
  return 0;
}

}  // extern "C"
