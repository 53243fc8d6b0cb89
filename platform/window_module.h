// The C interface between the program and its window module (libtarnwick-window.so).
//
// The module holds the GTK/WebKit window and is loaded at run time, so that the program itself
// needs no GTK or WebKit library and web mode runs where they are not installed. Only plain C
// types cross this line: UTF-8 strings, ints, and errors written into a buffer the caller owns.
// No C++ object and no exception passes between the two.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever a function or TarnwickWindowOptions changes; the module refuses any other.
#define TARNWICK_WINDOW_ABI 3

// File name of the module, looked for in the folder of the running executable only.
#define TARNWICK_WINDOW_MODULE "libtarnwick-window.so"

#define TARNWICK_WINDOW_LOAD_SYMBOL "tarnwick_window_load"
#define TARNWICK_WINDOW_RUN_SYMBOL "tarnwick_window_run"
#define TARNWICK_WINDOW_PRESENT_SYMBOL "tarnwick_window_present"
#define TARNWICK_WINDOW_MESSAGE_SYMBOL "tarnwick_window_message"
#define TARNWICK_WINDOW_CHOOSE_FOLDER_SYMBOL "tarnwick_window_choose_folder"

typedef struct TarnwickWindowOptions {
  const char* title;  // UTF-8
  const char* url;    // UTF-8
  int width;
  int height;
  int min_width;
  int min_height;
  int resizable;          // 0 or 1
  int debug;              // 0 or 1: developer tools offered or not
  const char* icon_path;  // UTF-8; empty: the platform's default icon
} TarnwickWindowOptions;

// Both return 1 on success. On failure they return 0 and write the reason, UTF-8 and
// NUL-terminated, into error[0 .. error_size - 1] (cut short if it does not fit).

// Checks the interface version and opens the display. Called once, before tarnwick_window_run.
typedef int (*TarnwickWindowLoad)(int abi, char* error, size_t error_size);

// Shows the window and runs its loop on the calling thread until the window is closed.
typedef int (*TarnwickWindowRun)(const TarnwickWindowOptions* options, char* error,
                                 size_t error_size);

// Brings the running window to the front; callable from any thread while
// tarnwick_window_run runs. 1 when the window was asked to the front, 0 when there is none or
// the system does not let a program raise its own window (Wayland).
typedef int (*TarnwickWindowPresent)(void);

// Shows a modal error dialog with an OK button and returns once it is closed. Needs
// tarnwick_window_load first. Both texts UTF-8.
typedef int (*TarnwickWindowMessage)(const char* title, const char* text, char* error,
                                     size_t error_size);

// Shows the system's folder dialog over the running window and waits until it is closed. May be
// called from any thread while tarnwick_window_run runs; the dialog itself runs on the window's
// main context. Returns 1 with the chosen folder (UTF-8, NUL-terminated) in path, or an empty
// path when the user cancelled; 0 with the reason when no dialog could be shown. `start` is
// the folder to open in (empty: the dialog's own choice).
typedef int (*TarnwickWindowChooseFolder)(const char* title, const char* start, char* path,
                                          size_t path_size, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif
