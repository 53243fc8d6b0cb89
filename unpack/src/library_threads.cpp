#include "library_threads.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace unpack {

void library_work_on_this_thread() {
#ifndef _WIN32
  // The thread count is a per-thread setting in libgomp. It is looked up at run time, so it
  // reaches the OpenMP runtime those libraries loaded, whatever compiler built this program.
  thread_local bool done = false;
  if (done) return;
  done = true;
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
#endif
}

}  // namespace unpack
