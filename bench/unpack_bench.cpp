// Benchmark of tarnwick-unpack:
//  1. extraction of a generated ~500 MB package (many entries, some large textures)
//     against copying the same bytes with cp, with and without texture conversion,
//     and the peak memory of each run;
//  2. texture conversion throughput in megapixels per second (DXT5 and RGBA), on one
//     core and on every core, and one large texture on every core against that;
//  3. one 4096x4096 DXT5 and RGBA picture against ImageMagick's convert: a DDS made by
//     convert, wrapped into a texture and package by the project's writer, converted to
//     PNG by both; time, cores used, peak memory, PNG size, and whether the pixels agree.
//  4. the CPU of a GIF conversion against the same on one thread.
// Usage: unpack_bench [PACKAGE_MB]   (default 500). Works in a temp folder it deletes.
//        unpack_bench --big [photo|flat|plasma|gif]   only 3 and 4 (or one picture, or 4).
//        unpack_bench --generate PATH [PACKAGE_MB]   only writes the package.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "src/convert.h"
#include "src/png_codec.h"
#include "src/tex.h"
#include "src/writer.h"

using namespace unpack;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A picture like a real texture: smooth gradients with fine noise.
Image texture_picture(int w, int h, uint32_t seed) {
  Image img{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      uint8_t* p = &img.pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255 / w) ^ (s & 7));
      p[1] = static_cast<uint8_t>((y * 255 / h) + ((s >> 3) & 7));
      p[2] = static_cast<uint8_t>(((x + y) / 4 + seed * 40) & 255);
      p[3] = static_cast<uint8_t>(200 + ((s >> 6) & 31));
    }
  }
  return img;
}

template <class F>
void parallel_for(size_t n, F f) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> ts;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    ts.emplace_back([&] {
      for (size_t i; (i = next++) < n;) f(i);
    });
  for (auto& t : ts) t.join();
}

struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
};

// Runs a program with stdout and stderr discarded; reports its wall time and peak memory.
ChildRun run_child(const std::vector<std::string>& args) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  ChildRun r;
  r.seconds = seconds_since(t0);
  r.max_rss_kb = ru.ru_maxrss;
  r.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                  ru.ru_stime.tv_usec / 1e6;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ChildRun best_of(int n, const std::vector<std::string>& args, const fs::path& clean) {
  ChildRun best;
  best.seconds = 1e9;
  for (int i = 0; i < n; ++i) {
    fs::remove_all(clean);
    ChildRun r = run_child(args);
    if (r.status != 0)
      std::fprintf(stderr, "warning: %s exited with %d\n", args[0].c_str(), r.status);
    if (r.seconds < best.seconds) best = r;
  }
  fs::remove_all(clean);
  return best;
}

// Textures of photo-like pictures (fine noise: PNG keeps ~60% of the raw size) or of
// flat artwork (smooth gradients and a checker: PNG keeps a few percent).
std::vector<std::string> make_textures(int32_t format, int size, int count, bool smooth = false) {
  std::vector<std::string> out(count);
  parallel_for(count, [&](size_t i) {
    Image pic = smooth ? test_picture(size, size, static_cast<int>(i))
                       : texture_picture(size, size, static_cast<uint32_t>(i));
    out[i] = build_tex(still_texture(format, pic, 0, 0, format == kRGBA8888, true));
  });
  return out;
}

// Builds the package: small json-like files, medium binaries and large textures.
uint64_t make_package(const fs::path& path, uint64_t target_bytes) {
  std::vector<PkgItem> items;
  std::mt19937 rng(42);
  uint64_t total = 0;
  auto add = [&](std::string p, std::string d) {
    total += d.size();
    items.push_back({std::move(p), std::move(d)});
  };
  uint64_t texture_share = target_bytes * 6 / 10;
  std::vector<std::string> big_dxt = make_textures(
      kDXT5, 4096, static_cast<int>(std::max<uint64_t>(1, texture_share / 2 / (16u << 20))));
  std::vector<std::string> big_rgba = make_textures(
      kRGBA8888, 2048, static_cast<int>(std::max<uint64_t>(1, texture_share / 2 / (12u << 20))));
  std::vector<std::string> small = make_textures(kDXT1, 512, 200);
  for (size_t i = 0; i < big_dxt.size(); ++i)
    add("materials/big/dxt5_" + std::to_string(i) + ".tex", std::move(big_dxt[i]));
  for (size_t i = 0; i < big_rgba.size(); ++i)
    add("materials/big/rgba_" + std::to_string(i) + ".tex", std::move(big_rgba[i]));
  for (size_t i = 0; i < small.size(); ++i)
    add("materials/small/dxt1_" + std::to_string(i) + ".tex", std::move(small[i]));
  for (int i = 0; total < target_bytes * 9 / 10; ++i) {
    std::string d(1 << 20, '\0');
    for (auto& c : d) c = static_cast<char>(rng() & 0x3f);
    add("sounds/clip_" + std::to_string(i) + ".ogg", std::move(d));
  }
  for (int i = 0; total < target_bytes; ++i) {
    std::string d = "{\n\t\"name\" : \"object " + std::to_string(i) + "\",\n\t\"values\" : [";
    size_t len = 1024 + rng() % (60 << 10);
    while (d.size() < len) d += std::to_string(rng() % 100000) + ", ";
    add("models/m" + std::to_string(i / 100) + "/object_" + std::to_string(i) + ".json",
        d + "0 ]\n}");
  }
  std::vector<std::pair<std::string, uint64_t>> table;
  for (const auto& it : items) table.emplace_back(it.path, it.data.size());
  PkgStreamWriter w(path, table);
  for (const auto& it : items) w.append(it.data);
  w.finish();
  return items.size();
}

// How much parallel compute the machine gives: a fixed loop on one thread and on
// every thread (virtual machines often give less than their core count).
void machine_scaling() {
  auto work = [] {
    volatile double x = 1;
    for (long i = 0; i < 100000000L; ++i) x = x * 1.0000001 + 1e-9;
  };
  auto t0 = Clock::now();
  work();
  double one = seconds_since(t0);
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  t0 = Clock::now();
  std::vector<std::thread> ts;
  for (unsigned i = 0; i < n; ++i) ts.emplace_back(work);
  for (auto& t : ts) t.join();
  double all = seconds_since(t0);
  std::printf("machine: %u threads of a fixed loop run %.1f times as fast as one\n", n,
              n * one / all);
}

// The load of the machine (other programs compete for the cores the figures count on).
void print_load(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void conversion_throughput(const char* label, int32_t format, int size, int count, bool smooth) {
  std::vector<std::string> texs = make_textures(format, size, count, smooth);
  std::vector<Texture> parsed;
  for (const auto& t : texs)
    parsed.push_back(parse_tex({reinterpret_cast<const uint8_t*>(t.data()), t.size()}));
  double mp = static_cast<double>(size) * size * count / 1e6;
  auto convert = [&](size_t i) {
    convert_texture({reinterpret_cast<const uint8_t*>(texs[i].data()), texs[i].size()}, parsed[i]);
  };
  auto t0 = Clock::now();
  for (int i = 0; i < std::min(count, 4); ++i) convert(i);
  double one = std::min(count, 4) * static_cast<double>(size) * size / 1e6 / seconds_since(t0);
  struct rusage r0 {
  }, r1{};
  getrusage(RUSAGE_SELF, &r0);
  t0 = Clock::now();
  parallel_for(texs.size(), convert);
  double wall = seconds_since(t0);
  getrusage(RUSAGE_SELF, &r1);
  double cpu = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) +
               (r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) / 1e6 +
               (r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
               (r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6;
  std::printf(
      "  %-6s %-5s %4dx%-4d x%-3d  1 core: %7.1f MP/s   all %2u cores: %7.1f MP/s  (%.1f cores "
      "busy on average)\n",
      label, smooth ? "flat" : "photo", size, size, count, one, std::thread::hardware_concurrency(),
      mp / wall, cpu / wall);
  // One large texture alone: its PNG bands spread over every core.
  std::string big = make_textures(format, 4096, 1, smooth)[0];
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  Texture t = parse_tex(bytes);
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto t1 = Clock::now();
    convert_texture(bytes, t);
    best = std::min(best, seconds_since(t1));
  }
  double rate = 4096.0 * 4096 / 1e6 / best;
  std::printf("  %-6s %-5s 4096x4096 x1    alone: %7.1f MP/s  = %.2f x the many-texture rate\n",
              label, smooth ? "flat" : "photo", rate, rate / (mp / wall));
}

// ---- Against ImageMagick.

const char* imagemagick() {
  return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

std::string slurp(const fs::path& p) {
  InputFile f(p);
  return f.read_string(0, static_cast<size_t>(f.size()));
}

// The first level of a DDS file as texture bytes: DXT5 blocks as they are, 32-bit
// pixels through their channel masks into RGBA order.
std::string dds_pixels(const std::string& dds, int32_t format, int w, int h) {
  if (dds.size() < 128 || dds.compare(0, 4, "DDS ") != 0)
    throw std::runtime_error("not a DDS file");
  std::string body = dds.substr(128);
  if (format == kDXT5) return body.substr(0, static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * 16);
  uint32_t masks[4] = {le32(dds, 92), le32(dds, 96), le32(dds, 100), le32(dds, 104)};
  if (le32(dds, 88) != 32) throw std::runtime_error("DDS is not 32-bit");
  std::string out(static_cast<size_t>(w) * h * 4, '\0');
  for (size_t i = 0; i < out.size() / 4; ++i) {
    uint32_t v = le32(body, i * 4);
    for (int c = 0; c < 4; ++c) {
      uint32_t m = masks[c];
      out[i * 4 + c] = static_cast<char>(m ? (v & m) >> std::countr_zero(m) : 255);
    }
  }
  return out;
}

// The pictures compared with ImageMagick: this benchmark's photo-like and flat ones, and
// ImageMagick's own plasma fractal (a smooth, noisy picture like many wallpapers).
enum class Picture { photo, flat, plasma };

const char* picture_name(Picture p) {
  return p == Picture::photo ? "photo" : p == Picture::flat ? "flat" : "plasma";
}

// Writes the picture's RGBA pixels to path.
void write_picture(Picture kind, int n, const fs::path& path) {
  if (kind == Picture::plasma) {
    std::string size = std::to_string(n) + "x" + std::to_string(n);
    ChildRun r = run_child({imagemagick(), "-seed", "1", "-size", size, "plasma:fractal", "-depth",
                            "8", "rgba:" + path.string()});
    if (r.status != 0) throw std::runtime_error("convert could not make the plasma picture");
    return;
  }
  Image pic = kind == Picture::flat ? test_picture(n, n, 1) : texture_picture(n, n, 1);
  OutputFile raw(path);
  raw.write(pic.pixels.data(), pic.pixels.size());
  raw.commit();
}

void against_imagemagick(const fs::path& dir, const char* label, int32_t format, Picture kind) {
  const int n = 4096;
  const char* name = picture_name(kind);
  fs::path work = dir / (std::string("im-") + label + "-" + name);
  fs::create_directories(work);
  // Made in a scope of their own: a child's peak memory includes what this process
  // holds when it forks, so nothing large may be held while the converters run.
  {
    write_picture(kind, n, work / "pic.rgba");
    std::string size = std::to_string(n) + "x" + std::to_string(n);
    ChildRun mk = run_child({imagemagick(), "-size", size, "-depth", "8",
                             "rgba:" + (work / "pic.rgba").string(), "-define",
                             std::string("dds:compression=") + (format == kDXT5 ? "dxt5" : "none"),
                             "-define", "dds:mipmaps=0", (work / "pic.dds").string()});
    if (mk.status != 0) throw std::runtime_error("convert could not write the DDS file");
    TexRecipe r;
    r.format = format;
    r.texture_width = r.image_width = r.texture_height = r.image_height = n;
    r.images = {{MipRecipe{n, n, dds_pixels(slurp(work / "pic.dds"), format, n, n), false}}};
    {
      OutputFile pkg(work / "scene.pkg");
      pkg.write(build_pkg({{"materials/pic.tex", build_tex(r)}}));
      pkg.commit();
    }
  }
  fs::path ours = work / "out/materials/pic.png", theirs = work / "im.png";
  ChildRun tw = best_of(3,
                        {UNPACK_TOOL, "extract", "-t", "--overwrite", "-o", (work / "out").string(),
                         (work / "scene.pkg").string()},
                        work / "none");
  ChildRun im =
      best_of(1, {imagemagick(), (work / "pic.dds").string(), theirs.string()}, work / "none");
  std::string a = slurp(ours), b = slurp(theirs);
  Image pa = decode_png({reinterpret_cast<const uint8_t*>(a.data()), a.size()});
  Image pb = decode_png({reinterpret_cast<const uint8_t*>(b.data()), b.size()});
  double picture_mb = n * double(n) * 4 / (1 << 20);
  std::printf(
      "  %-4s %-6s tarnwick %6.3f s %5.2f CPU s %5.0f MB (%.2f x picture) PNG %6.2f MB | convert "
      "%6.2f s %5.2f CPU s %5.0f MB PNG %6.2f MB\n",
      label, name, tw.seconds, tw.cpu_seconds, tw.max_rss_kb / 1024.0,
      tw.max_rss_kb / 1024.0 / picture_mb, a.size() / 1048576.0, im.seconds, im.cpu_seconds,
      im.max_rss_kb / 1024.0, b.size() / 1048576.0);
  std::printf(
      "  %-4s %-6s ratio tarnwick/convert: time %.3f (%.1f x faster), CPU %.3f, peak memory "
      "%.2f, PNG size %.3f; pixels %s\n",
      label, name, tw.seconds / im.seconds, im.seconds / tw.seconds,
      tw.cpu_seconds / im.cpu_seconds, double(tw.max_rss_kb) / im.max_rss_kb,
      double(a.size()) / b.size(), pa.pixels == pb.pixels ? "identical" : "DIFFER");
  fs::remove_all(work);
}

void pictures_against_imagemagick(const fs::path& dir, const char* only = nullptr) {
  std::printf("one %s picture against ImageMagick (%s), best of 3 against one run:\n", "4096x4096",
              imagemagick());
  std::printf(
      "  goals: at least 15 x faster on 15 cores, at most 0.6 x the CPU, PNG size <= 1.0\n");
  for (Picture kind : {Picture::plasma, Picture::photo, Picture::flat}) {
    if (only && std::strcmp(only, picture_name(kind)) != 0) continue;
    against_imagemagick(dir, "DXT5", kDXT5, kind);
    against_imagemagick(dir, "RGBA", kRGBA8888, kind);
  }
}

// An animation of 62 frames of 480x270 in one DXT1 atlas of 2048x2048, like the sprite
// sheets of real scenes: the CPU of converting it as the unpacker runs by default, against
// the same on a single thread (-j 1 and one OpenMP thread).
void gif_cpu(const fs::path& dir) {
  const int fw = 480, fh = 270, cols = 4, rows = 7, page = 2048;
  fs::path work = dir / "gif";
  fs::create_directories(work);
  Image atlas = test_picture(page, page, 3);
  TexRecipe r = still_texture(kDXT1, atlas, 0, 0, true, true);
  r.flags = kIsGif;
  r.gif_width = fw;
  r.gif_height = fh;
  for (int i = 0; i < 62; ++i) {
    TexFrame f;
    f.image = 0;
    f.frametime = 0.05f;
    f.x = static_cast<float>((i % (cols * rows)) % cols * fw);
    f.y = static_cast<float>((i % (cols * rows)) / cols * fh);
    f.xx = static_cast<float>(fw);
    f.yy = static_cast<float>(fh);
    r.frames.push_back(f);
  }
  {
    OutputFile tex(work / "anim.tex");
    tex.write(build_tex(r));
    tex.commit();
  }
  std::vector<std::string> args = {UNPACK_TOOL,
                                   "extract",
                                   "-t",
                                   "--overwrite",
                                   "-o",
                                   (work / "out").string(),
                                   (work / "anim.tex").string()};
  ChildRun all = best_of(3, args, work / "out");
  std::vector<std::string> one = {"env", "OMP_NUM_THREADS=1"};
  one.insert(one.end(), args.begin(), args.end());
  one.insert(one.begin() + 5, {"-j", "1"});
  ChildRun single = best_of(3, one, work / "out");
  std::printf(
      "GIF of 62 frames %dx%d from a DXT1 atlas: %.3f s %.3f CPU s; on one thread %.3f s %.3f CPU "
      "s; CPU ratio %.2f (goal <= 1.5)\n",
      fw, fh, all.seconds, all.cpu_seconds, single.seconds, single.cpu_seconds,
      all.cpu_seconds / single.cpu_seconds);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);  // as tarnwick-unpack does
  if (argc > 2 && std::strcmp(argv[1], "--generate") == 0) {
    uint64_t mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 500;
    make_package(argv[2], mb << 20);
    return 0;
  }
  bool big_only = argc > 1 && std::strcmp(argv[1], "--big") == 0;
  uint64_t mb = argc > 1 && !big_only ? std::strtoull(argv[1], nullptr, 10) : 500;
  fs::path dir = fs::temp_directory_path() / ("tw-unpack-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  int rc = 0;
  try {
    std::printf("tarnwick-unpack benchmark (%u cores)\n", std::thread::hardware_concurrency());
    machine_scaling();
    print_load("at the start");
    if (big_only) {
      pictures_against_imagemagick(dir, argc > 2 ? argv[2] : nullptr);
      if (argc <= 2 || std::strcmp(argv[2], "gif") == 0) gif_cpu(dir);
      print_load("at the end");
      std::error_code ec;
      fs::remove_all(dir, ec);
      return 0;
    }
    auto t0 = Clock::now();
    fs::path pkg = dir / "scene.pkg";
    // Generated by a child process, so the peak memory of the later child runs is
    // not inflated by this process's own memory.
    ChildRun gen = run_child({"/proc/self/exe", "--generate", pkg.string(), std::to_string(mb)});
    if (gen.status != 0) throw std::runtime_error("generating the package failed");
    double size_mb = static_cast<double>(fs::file_size(pkg)) / (1 << 20);
    std::printf("package: %.0f MB (generated in %.1f s)\n", size_mb, seconds_since(t0));

    std::string out = (dir / "out").string();
    ChildRun cp = best_of(3, {"cp", pkg.string(), (dir / "copy.bin").string()}, dir / "copy.bin");
    ChildRun raw = best_of(3, {UNPACK_TOOL, "extract", "-o", out, pkg.string()}, dir / "out");
    ChildRun tex = best_of(1, {UNPACK_TOOL, "extract", "-t", "-o", out, pkg.string()}, dir / "out");
    std::printf("extraction (best of 3, page cache warm):\n");
    std::printf("  cp of the package       %6.2f s  %7.0f MB/s  peak %6.0f MB\n", cp.seconds,
                size_mb / cp.seconds, cp.max_rss_kb / 1024.0);
    std::printf("  extract                 %6.2f s  %7.0f MB/s  peak %6.0f MB   = %.2f x cp\n",
                raw.seconds, size_mb / raw.seconds, raw.max_rss_kb / 1024.0,
                raw.seconds / cp.seconds);
    std::printf("  extract -t (convert)    %6.2f s  %7.0f MB/s  peak %6.0f MB\n", tex.seconds,
                size_mb / tex.seconds, tex.max_rss_kb / 1024.0);

    pictures_against_imagemagick(dir);
    gif_cpu(dir);
    std::printf("texture conversion to PNG:\n");
    for (bool smooth : {false, true}) {
      conversion_throughput("DXT5", kDXT5, 2048, 30, smooth);
      conversion_throughput("RGBA", kRGBA8888, 2048, 30, smooth);
    }
    print_load("at the end");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
