#include "extract.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "convert.h"
#include "pkg_reader.h"
#include "png_codec.h"
#include "project_copy.h"
#include "safe_path.h"
#include "tex.h"
#include "work_queue.h"

namespace unpack {

namespace {

bool iequals_ext(const fs::path& p, std::string_view ext) {
  std::string e = u8string(p.extension());
  if (e.size() != ext.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(e[i])) != ext[i]) return false;
  return true;
}

// Everything one run prints and counts, shared by the converter threads.
class Run {
 public:
  Run(const ExtractOptions& opts, std::ostream& out, std::ostream& err)
      : opts(opts), out_(out), err_(err) {}

  // A progress line. Inside an entry's work it waits for that entry's turn, so
  // the output follows the table order although entries are written in parallel.
  void print(const std::string& line) {
    if (collecting_) {
      collecting_->push_back(line);
      return;
    }
    std::lock_guard lock(mu_);
    out_ << line << '\n';
  }
  void error(const std::string& line) {
    std::lock_guard lock(mu_);
    err_ << "错误: " << line << '\n';
  }
  void texture_failed(const std::string& path, const std::string& reason) {
    {
      std::lock_guard lock(mu_);
      ++sum.textures_failed;
      sum.failures.push_back(path + ": " + reason);
    }
    print("* Failed to convert texture（纹理无法转换，保留 .tex）: " + path + ": " + reason);
  }
  template <class F>
  void count(F f) {
    std::lock_guard lock(mu_);
    f(sum);
  }

  // Entry-ordered output for one package of n entries.
  void start_entries(size_t n) {
    std::lock_guard lock(mu_);
    pending_.assign(n, {});
    ready_.assign(n, false);
    next_ = 0;
  }
  // Collects the lines printed on this thread until the returned guard ends, then
  // hands them in as entry i's lines.
  class EntryLines {
   public:
    EntryLines(Run& run, size_t i) : run_(run), i_(i) { collecting_ = &lines_; }
    ~EntryLines() {
      collecting_ = nullptr;
      run_.entry_done(i_, std::move(lines_));
    }

   private:
    Run& run_;
    size_t i_;
    std::vector<std::string> lines_;
  };

  const ExtractOptions& opts;
  ExtractSummary sum;

 private:
  void entry_done(size_t i, std::vector<std::string> lines) {
    std::lock_guard lock(mu_);
    pending_[i] = std::move(lines);
    ready_[i] = true;
    for (; next_ < ready_.size() && ready_[next_]; ++next_) {
      for (const auto& l : pending_[next_]) out_ << l << '\n';
      pending_[next_] = {};
    }
  }

  static thread_local std::vector<std::string>* collecting_;
  std::mutex mu_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<std::vector<std::string>> pending_;
  std::vector<bool> ready_;
  size_t next_ = 0;
};

thread_local std::vector<std::string>* Run::collecting_ = nullptr;

// Whether a file may be written at target: false (and the skip printed) when
// something is there and overwriting is off.
bool may_write(Run& run, const fs::path& target, const std::string& shown) {
  std::error_code ec;
  auto st = fs::symlink_status(target, ec);
  if (st.type() != fs::file_type::not_found) {
    if (!run.opts.overwrite) {
      run.print("* Skipping, already exists（已存在，跳过）: " + shown);
      run.count([](ExtractSummary& s) { ++s.skipped; });
      return false;
    }
    if (st.type() == fs::file_type::directory)
      throw IoError("无法写入 " + u8string(target) + ": 已有同名文件夹");
  }
  return true;
}

// Memory held by one conversion, given back when it ends.
class BudgetHold {
 public:
  BudgetHold(MemoryBudget* budget, uint64_t bytes) : budget_(budget), held_(budget ? budget->acquire(bytes) : 0) {}
  ~BudgetHold() {
    if (budget_) budget_->release(held_);
  }
  BudgetHold(const BudgetHold&) = delete;

 private:
  MemoryBudget* budget_;
  uint64_t held_;
};

// Converts the texture lying at offset in the input and streams the result into a
// file beside its .tex. Only the header is read before the memory the conversion
// needs is granted; then only the mipmaps it uses are read.
void convert_one(Run& run, const std::string& tex_path, const fs::path& tex_target, const InputFile& in,
                 uint64_t offset, uint64_t length, MemoryBudget* budget,
                 const std::unordered_set<std::string>* entry_paths) {
  try {
    Texture t = parse_tex(in, offset, length);
    ConversionPlan plan = plan_conversion(t);
    if (!plan.ok) throw FormatError(plan.reason);
    std::string stem = tex_path.substr(0, tex_path.size() - 4);
    std::string key = stem + "." + plan.extension;
    std::string shown = display_path(key);
    if (entry_paths && entry_paths->count(same_file_key(key))) {
      run.texture_failed(display_path(tex_path), "包内已有同名文件 " + shown + "，不覆盖");
      return;
    }
    std::string file_name = u8string(tex_target.filename());
    file_name = file_name.substr(0, file_name.size() - 4) + "." + plan.extension;
    fs::path target = sibling(tex_target, file_name);
    if (!may_write(run, target, shown)) return;
    BudgetHold hold(budget, conversion_memory(t));
    OutputFile f(target);
    convert_texture(TexSource(in, offset, length), t, [&f](std::string_view bytes) { f.write(bytes); });
    f.commit();
    run.print("* Writing: " + shown);
    run.count([](ExtractSummary& s) { ++s.textures_converted; });
  } catch (const FormatError& e) {
    run.texture_failed(display_path(tex_path), e.what());
  } catch (const IoError& e) {
    run.error(e.what());
    run.count([](ExtractSummary& s) { ++s.entry_errors; });
  } catch (const std::bad_alloc&) {
    run.texture_failed(display_path(tex_path), "内存不足");
  } catch (const std::exception& e) {
    run.texture_failed(display_path(tex_path), e.what());
  }
}

// Writes one entry (already checked and with its folder made), then converts it
// when it is a texture and -t is on. Runs on the worker threads.
void extract_entry(Run& run, size_t index, const InputFile& in, const PkgEntry& e, const std::string& key,
                   const fs::path& target, MemoryBudget& budget,
                   const std::unordered_set<std::string>& entry_paths) {
  Run::EntryLines lines(run, index);
  std::string shown = display_path(key);
  try {
    if (may_write(run, target, shown)) {
      OutputFile f(target);
      f.copy_from(in, e.offset, e.length);
      f.commit();
      run.print("* Extracting: " + shown);
      run.count([](ExtractSummary& s) { ++s.entries; });
    }
  } catch (const std::exception& ex) {
    run.error("条目 '" + shown + "' 无法写入: " + ex.what());
    run.count([](ExtractSummary& s) { ++s.entry_errors; });
    return;
  }
  if (!run.opts.convert_tex || !ends_with_tex(key)) return;
  convert_one(run, key, target, in, e.offset, e.length, &budget, &entry_paths);
}

bool extract_package(Run& run, const fs::path& pkg_path, const fs::path& output, WorkQueue* pool,
                     MemoryBudget& budget) {
  std::unique_ptr<InputFile> in;
  Package pkg;
  try {
    in = std::make_unique<InputFile>(pkg_path);
    pkg = read_package(*in);
  } catch (const std::exception& e) {
    run.error("无法读取包 " + u8string(pkg_path) + ": " + e.what());
    run.count([](ExtractSummary& s) { s.package_error = true; });
    return false;
  }
  run.print("### Extracting package（正在解包）: " + u8string(pkg_path) + " (" + pkg.magic + ", " +
            std::to_string(pkg.entries.size()) + " 个条目)");

  // All entry paths up front: a converted image never replaces a file of the
  // package, and an entry listed twice is written once, in table order's sense
  // (the last one when overwriting, else the first).
  size_t n = pkg.entries.size();
  std::vector<std::vector<std::string>> names(n);
  std::vector<std::string> keys(n), refused(n);
  std::unordered_map<std::string, size_t> chosen;
  for (size_t i = 0; i < n; ++i) {
    if (auto why = split_entry_path(pkg.entries[i].path, names[i])) {
      refused[i] = *why;
      continue;
    }
    keys[i] = join_names(names[i]);
    auto [it, fresh] = chosen.emplace(same_file_key(keys[i]), i);
    if (!fresh && run.opts.overwrite) it->second = i;
  }
  std::unordered_set<std::string> entry_paths;
  for (const auto& [k, i] : chosen) entry_paths.insert(k);

  // Folders are made here, in order, before the entries are written in parallel.
  std::vector<fs::path> targets(n);
  std::unordered_set<std::string> made;
  for (size_t i = 0; i < n; ++i) {
    const PkgEntry& e = pkg.entries[i];
    if (!refused[i].empty()) {
      run.error("拒绝不安全的条目路径 '" + display_path(e.path) + "'（" + refused[i] + "），未写入");
      run.count([](ExtractSummary& s) { ++s.entry_errors; });
      continue;
    }
    size_t slash = keys[i].rfind('/');
    std::string folder = slash == std::string::npos ? "" : keys[i].substr(0, slash);
    try {
      if (made.count(folder)) targets[i] = output / u8path(keys[i]);
      else {
        targets[i] = prepare_target(output, names[i]);
        made.insert(folder);
      }
    } catch (const std::exception& ex) {
      run.error("条目 '" + display_path(keys[i]) + "' 无法写入: " + ex.what());
      run.count([](ExtractSummary& s) { ++s.entry_errors; });
      refused[i] = "folder";
    }
  }

  run.start_entries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!refused[i].empty()) {
      Run::EntryLines none(run, i);
      continue;
    }
    bool write = chosen[same_file_key(keys[i])] == i;
    if (!write) {
      Run::EntryLines lines(run, i);
      run.print("* Skipping, listed twice（包内重复条目，跳过）: " + display_path(keys[i]));
      run.count([](ExtractSummary& s) { ++s.skipped; });
      continue;
    }
    auto job = [&run, &in, &pkg, &keys, &targets, &budget, &entry_paths, i] {
      extract_entry(run, i, *in, pkg.entries[i], keys[i], targets[i], budget, entry_paths);
    };
    if (pool) pool->submit(job);
    else job();
  }
  if (pool) pool->wait();
  return true;
}

void print_summary(Run& run, bool ok) {
  // Textures finish in any order; list their failures by path.
  std::sort(run.sum.failures.begin(), run.sum.failures.end());
  const ExtractSummary& s = run.sum;
  std::string line = std::to_string(s.entries) + " entries extracted（条目）, " +
                     std::to_string(s.skipped) + " skipped（跳过）";
  if (run.opts.convert_tex) {
    line += ", " + std::to_string(s.textures_converted) + " textures converted（纹理已转换）, " +
            std::to_string(s.textures_failed) + " textures failed（转换失败）";
    for (size_t i = 0; i < s.failures.size() && i < 3; ++i) line += (i ? "; " : ": ") + s.failures[i];
    if (s.failures.size() > 3) line += "; ...";
  }
  if (ok) run.print("Extraction complete（解包完成）: " + line);
  else run.print("Extraction stopped with errors（解包出错）: " + line);
}

}  // namespace

int run_extract(const fs::path& input, const fs::path& output, const ExtractOptions& opts,
                std::ostream& out, std::ostream& err, ExtractSummary* summary) {
  Run run(opts, out, err);
  std::error_code ec;
  auto finish = [&](bool ok) {
    if (summary) *summary = run.sum;
    return ok ? 0 : 1;
  };
  auto st = fs::status(input, ec);
  if (st.type() == fs::file_type::not_found || ec) {
    run.error("找不到输入: " + u8string(input));
    return finish(false);
  }
  std::vector<fs::path> packages;
  bool single_tex = false;
  if (fs::is_directory(st)) {
    for (const auto& de : fs::directory_iterator(input, ec))
      if (de.is_regular_file() && iequals_ext(de.path(), ".pkg")) packages.push_back(de.path());
    std::sort(packages.begin(), packages.end());
    if (packages.empty()) {
      run.error("文件夹中没有 .pkg 包: " + u8string(input));
      return finish(false);
    }
  } else if (iequals_ext(input, ".tex")) {
    single_tex = true;
  } else {
    packages.push_back(input);
  }

  fs::create_directories(output, ec);
  if (!fs::is_directory(output, ec)) {
    run.error("无法创建输出文件夹 " + u8string(output) + (ec ? ": " + ec.message() : ""));
    return finish(false);
  }

  // As many threads compress PNG bands as convert textures.
  unsigned threads = opts.threads ? opts.threads : std::max(1u, std::thread::hardware_concurrency());
  set_png_helpers(threads - 1);
  if (single_tex) {
    try {
      InputFile in(input);
      std::string name = u8string(input.filename());
      run.print("* Reading（读取纹理）: " + u8string(input));
      convert_one(run, name, output / input.filename(), in, 0, in.size(), nullptr, nullptr);
    } catch (const std::exception& e) {
      run.error(std::string("无法读取 ") + u8string(input) + ": " + e.what());
      run.count([](ExtractSummary& s) { s.package_error = true; });
    }
  } else {
    MemoryBudget budget(opts.memory_budget);
    std::unique_ptr<WorkQueue> pool;
    if (threads > 1) pool = std::make_unique<WorkQueue>(threads);
    for (const auto& p : packages) extract_package(run, p, output, pool.get(), budget);
    if (opts.copy_project) {
      CopyResult c = copy_project_files(input_folder_of(input, st), output, opts.overwrite,
                                        [&](const std::string& l) { run.print(l); });
      for (const auto& e : c.errors) run.error(e);
      run.count([&](ExtractSummary& s) {
        s.skipped += c.skipped;
        s.entry_errors += c.errors.size();
      });
    }
  }
  bool ok = !run.sum.package_error && run.sum.entry_errors == 0;
  print_summary(run, ok);
  if (!ok) {
    if (run.sum.entry_errors)
      run.error(std::to_string(run.sum.entry_errors) + " 个文件无法写入，解包不完整");
  }
  return finish(ok);
}

}  // namespace unpack
