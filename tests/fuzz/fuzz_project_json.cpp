// Fuzzes the project folder reader: the input is the bytes of project.json in a folder that
// also holds a preview, a video file, a package and a subfolder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/json.h"
#include "backend/scanner.h"

namespace fs = std::filesystem;

static fs::path folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tarnwick-fuzz-project-" + std::to_string(getpid()));
    fs::create_directories(d / "sub");
    for (const char* name : {"preview.jpg", "clip.mp4", "scene.pkg", "sub/a.txt", "PREVIEW.GIF"})
      std::ofstream(d / name) << name;
    return d;
  }();
  return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  const fs::path dir = folder();
  {
    std::ofstream out(dir / "project.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  clear_scanner_cache();
  for (const auto& record : FileScanner(dir.string(), false).scan()) {
    (void)dump_json(record.to_json());
    (void)dump_ascii(record.to_json());
  }
  return 0;
}
