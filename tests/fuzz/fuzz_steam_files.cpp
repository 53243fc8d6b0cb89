// Fuzzes the readers of Steam's libraryfolders.vdf and application manifests.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/steam.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  static const fs::path file =
      fs::temp_directory_path() / ("tarnwick-fuzz-steam-" + std::to_string(getpid()) + ".vdf");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)steam::_parse_libraryfolders_vdf(file.string());
  (void)steam::_parse_acf_file(file.string());
  (void)steam::_parse_vdf_value(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
