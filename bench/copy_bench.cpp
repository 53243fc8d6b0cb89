// Folder copy benchmark: the program's copy_tree against `cp -a` of the same tree, many small
// files and a few large ones, alternating runs with a warm cache; prints the median of each.
//
//   copy_bench [small-files] [large-MiB] [runs] [folder]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend/folder_copy.h"
#include "base/paths.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

void write(const fs::path& p, std::size_t size, char fill) {
  std::string bytes(size, fill);
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A project-like tree: `small` files of 1 to 16 KiB in folders of 50, and four large files.
void build_tree(const fs::path& root, int small, int large_mib) {
  fs::create_directories(root);
  for (int i = 0; i < small; ++i) {
    fs::path dir = root / ("materials" + std::to_string(i / 50)) / ("set" + std::to_string(i % 5));
    fs::create_directories(dir);
    write(dir / ("tex" + std::to_string(i) + ".tex"), 1024u * (1 + i % 16),
          static_cast<char>('a' + i % 26));
  }
  for (int i = 0; i < 4; ++i)
    write(root / ("video" + std::to_string(i) + ".mp4"), std::size_t(large_mib) << 20, 'v');
}

double seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void sync_all() { ::sync(); }

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int large_mib = argc > 2 ? std::atoi(argv[2]) : 64;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path base =
      argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path() / "tarnwick-copy-bench";

  fs::remove_all(base);
  const fs::path src = base / "src";
  build_tree(src, small, large_mib);
  sync_all();

  std::vector<double> ours, cp;
  for (int r = 0; r < runs; ++r) {
    const std::string a = utf8_path(base / ("ours" + std::to_string(r)));
    const std::string b = utf8_path(base / ("cp" + std::to_string(r)));
    ours.push_back(seconds([&] {
      auto failures = copy_tree(utf8_path(src), a).failures;
      if (!failures.empty()) std::fprintf(stderr, "%s\n", describe_copy_failures(failures).c_str());
    }));
    cp.push_back(seconds([&] {
      std::string cmd = "cp -a '" + utf8_path(src) + "' '" + b + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
    }));
    // Each run writes a fresh copy; drop them so the disk does not fill and writeback is done.
    fs::remove_all(fs_path(a));
    fs::remove_all(fs_path(b));
    sync_all();
  }
  const double m_ours = median(ours), m_cp = median(cp);
  std::printf("tree: %d small files (1-16 KiB), 4 x %d MiB, %llu entries\n", small, large_mib,
              static_cast<unsigned long long>(count_entries(utf8_path(src))));
  std::printf("copy_tree  median %.3f s over %d runs\n", m_ours, runs);
  std::printf("cp -a      median %.3f s over %d runs\n", m_cp, runs);
  std::printf("ratio      %.2f (copy_tree / cp -a)\n", m_ours / m_cp);
  fs::remove_all(base);
  return 0;
}
