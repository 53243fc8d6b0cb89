// Windows only: the standard handles of a child process, with an attribute list so that the
// child inherits exactly these handles, even while other threads start children with
// inheritable pipes of their own (a write end held by a stranger keeps a stream open).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace tarnwick::win {

class ChildHandles {
 public:
  ChildHandles(HANDLE in, HANDLE out, HANDLE err) : handles_{in, out, err} {
    // The list names each handle once.
    const SIZE_T count = err == out ? 2 : 3;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = attributes();
    initialized_ = InitializeProcThreadAttributeList(list, 1, 0, &size);
    have_list_ = initialized_ &&
                 UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                           count * sizeof(HANDLE), nullptr, nullptr);
    info_.StartupInfo.cb = sizeof info_;
    info_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info_.StartupInfo.hStdInput = in;
    info_.StartupInfo.hStdOutput = out;
    info_.StartupInfo.hStdError = err;
    if (have_list_) info_.lpAttributeList = list;
  }
  ~ChildHandles() {
    if (initialized_) DeleteProcThreadAttributeList(attributes());
  }
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;

  STARTUPINFOW* startup_info() { return &info_.StartupInfo; }
  // To be or-ed into the creation flags of CreateProcessW.
  DWORD creation_flags() const { return have_list_ ? EXTENDED_STARTUPINFO_PRESENT : 0; }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

  HANDLE handles_[3];
  std::vector<char> storage_;
  bool initialized_ = false;
  bool have_list_ = false;
  STARTUPINFOEXW info_{};
};

}  // namespace tarnwick::win
