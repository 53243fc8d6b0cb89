// The application folder, the one thing that tells the shipped build from the development build.
//
// This file is alone so that a second executable can be the other build without a second copy
// of the library: the library holds this file compiled for the configured build, and an
// executable that compiles it itself with TARNWICK_SHIPPED=1 (tarnwick-shipped) gets its own
// get_app_dir. The linker then never takes this object from the library, as it defines nothing
// else. Keep it that way: nothing but get_app_dir belongs here.
#include "backend/app_dir.h"
#include "base/paths.h"
#include "platform/process_info.h"

namespace tarnwick {

std::string get_app_dir() {
#ifdef TARNWICK_SHIPPED
  return parent_path(executable_path());
#else
  // The source tree root: the parent of the folder that holds backend/paths.
  return TARNWICK_SOURCE_DIR;
#endif
}

}  // namespace tarnwick
