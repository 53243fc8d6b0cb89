#include "platform/launcher.h"

#include <objbase.h>
#include <shellapi.h>

#include <mutex>

#include "platform/win_child_handles.h"
#include "platform/win_text.h"

namespace tarnwick {

namespace {

LaunchResult shell_open(const std::string& target) {
  LaunchResult result;
  // Shell extensions that the default action may load expect COM on the calling thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // No verb: the default action, which opens a folder in an Explorer window; returns at once.
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, win::widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) {
    DWORD err = GetLastError();
    result.error = win::error_code(err ? err : static_cast<DWORD>(rc));
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

// A job that ends the processes in it when its last handle closes, which at the latest happens
// when this process ends. Its handle is not inherited, so no child keeps the job alive.
win::Handle make_ending_job() {
  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info))
    job.reset();
  return job;
}

// Input and output on the null device, inheritable. False, with the reason in `result`, when
// the device cannot be opened.
bool open_null_device(win::Handle& in, win::Handle& out, LaunchResult& result) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  in = win::Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  out = win::Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (in && out) return true;
  result.error = win::last_error();
  return false;
}

// Places the suspended program in the job before it runs, so that whatever it starts is in the
// job too, and lets it run. False, with the program ended and the reason in `result`, when it
// cannot be placed there.
bool run_in_job(const win::Handle& job, HANDLE process, HANDLE thread, LaunchResult& result) {
  if (!AssignProcessToJobObject(job.h, process)) {
    result.error = win::last_error();
    TerminateProcess(process, 1);
    return false;
  }
  ResumeThread(thread);
  return true;
}

// Waits for the program to end: its exit status, or -1 when that cannot be had.
int wait_for_exit_status(HANDLE process) {
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
    return static_cast<int>(code);
  return -1;
}

}  // namespace

LaunchResult spawn_program(const LaunchRequest& request) {
  LaunchResult result;
  if (request.argv.empty()) {
    result.error = win::error_code(ERROR_INVALID_PARAMETER);
    return result;
  }
  if (request.shell_open) return shell_open(request.argv[0]);

  win::Handle null_in, null_out;
  if (!open_null_device(null_in, null_out, result)) return result;
  // Only the two null handles reach the program: the service's sockets and files must not
  // live on in a file manager that outlasts it.
  win::ChildHandles handles(null_in.h, null_out.h, null_out.h);

  win::Handle job;
  if (request.end_with_this_process) {
    job = make_ending_job();
    if (!job) {
      result.error = win::last_error();
      return result;
    }
  }

  std::wstring line = win::command_line(request.argv);
  PROCESS_INFORMATION pi{};
  // No application name: the first word of the command line is looked up in the usual folders
  // and in PATH, as a shell would.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                                    (job ? CREATE_SUSPENDED : 0) | handles.creation_flags(),
                                nullptr, nullptr, handles.startup_info(), &pi);
  if (!started) {
    result.error = win::last_error();
    return result;
  }
  win::Handle process(pi.hProcess);
  win::Handle thread(pi.hThread);
  if (job) {
    if (!run_in_job(job, process.h, thread.h, result)) return result;
    // Without a wait the job is kept open until this process ends.
    if (!request.wait) job.h = nullptr;
  }
  if (request.wait) result.exit_status = wait_for_exit_status(process.h);
  return result;
}

std::error_code open_folder(const std::string& folder) {
  LaunchRequest request;
  request.argv = {folder};
  request.shell_open = true;
  return launch(request).error;
}

std::error_code reveal_file(const std::string& file) {
  // Explorer opens the containing folder with the file selected; its exit status says nothing.
  return launch({{"explorer", "/select,", file}, true}).error;
}

}  // namespace tarnwick
