// Scan benchmark: builds a synthetic workshop tree of N projects (default 10,000) and prints
// the cold and warm scan times beside a bare walk that only lists folders, and peak memory.
//
//   scan_bench [N] [folder]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/paths.h"
#include "backend/scanner.h"
#include "platform/dir_listing.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void build_tree(const fs::path& root, int n) {
  const char* types[] = {"scene", "video", "web", "application"};
  for (int i = 0; i < n; ++i) {
    fs::path dir = root / std::to_string(1000000000 + i);
    fs::create_directories(dir);
    const char* type = types[i % 4];
    std::string meta = std::string("{\"title\": \"项目 ") + std::to_string(i) +
                       "\", \"type\": \"" + type + "\", \"preview\": \"preview.jpg\", " +
                       "\"workshopid\": \"" + std::to_string(1000000000 + i) +
                       "\", \"tags\": [\"Anime\"], \"general\": {\"properties\": " +
                       "{\"schemecolor\": {\"value\": \"0.1 0.2 0.3\"}}}}";
    write(dir / "project.json", meta);
    write(dir / "preview.jpg", std::string(2048, 'j'));
    if (i % 4 == 0) write(dir / "scene.pkg", std::string(4096, 'p'));
    if (i % 4 == 1) write(dir / "clip.mp4", std::string(4096, 'v'));
    if (i % 4 == 2) {
      fs::create_directories(dir / "js");
      write(dir / "index.html", "<html></html>");
      write(dir / "js" / "main.js", "1;");
    }
  }
}

// Lists every folder of the tree with the scanner's own listing call, and nothing else.
size_t bare_walk(const std::string& root) {
  size_t folders = 0;
  std::vector<std::string> pending{root};
  std::vector<DirEntry> listing;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    ++folders;
    listing.clear();
    list_dir(dir, listing);
    for (const auto& e : listing)
      if (e.is_dir && !e.is_link) pending.push_back(join_path(dir, e.name));
  }
  return folders;
}

template <typename F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tarnwick-scan-bench";
  fs::remove_all(root);
  fs::create_directories(root);
  std::printf("building %d projects under %s\n", n, root.c_str());
  build_tree(root, n);

  size_t folders = 0, found = 0;
  double walk = seconds([&] { folders = bare_walk(utf8_path(root)); });
  double walk2 = seconds([&] { folders = bare_walk(utf8_path(root)); });
  double cold = seconds([&] { found = FileScanner(utf8_path(root)).scan().size(); });
  double warm = seconds([&] { found = FileScanner(utf8_path(root)).scan().size(); });
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("projects found:     %zu (%zu folders)\n", found, folders);
  std::printf("bare walk:          %.3f s (second run %.3f s)\n", walk, walk2);
  std::printf("cold scan:          %.3f s\n", cold);
  std::printf("warm scan:          %.3f s  (%.2f x the bare walk)\n", warm, warm / walk2);
  std::printf("peak memory (RSS):  %.1f MB\n", usage.ru_maxrss / 1024.0);
  fs::remove_all(root);
}
