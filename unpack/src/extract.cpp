#include "extract.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ascii_case.h"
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
  return iequals_ascii(u8string(p.extension()), ext);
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
  // A name that cannot even be looked up is not one that "already exists".
  if (ec && st.type() != fs::file_type::not_found)
    throw IoError("无法写入 " + u8string(target) + ": " + ec.message());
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
  BudgetHold(MemoryBudget* budget, uint64_t bytes)
      : budget_(budget), held_(budget ? budget->acquire(bytes) : 0) {}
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
void convert_one(Run& run, const std::string& tex_path, const fs::path& tex_target,
                 const InputFile& in, uint64_t offset, uint64_t length, MemoryBudget* budget,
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
    convert_texture(TexSource(in, offset, length), t,
                    [&f](std::string_view bytes) { f.write(bytes); });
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
void extract_entry(Run& run, size_t index, const InputFile& in, const PkgEntry& e,
                   const std::string& key, const fs::path& target, MemoryBudget& budget,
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

// A package opened for extraction.
struct OpenPackage {
  std::unique_ptr<InputFile> in;
  Package pkg;
};

std::optional<OpenPackage> open_package(Run& run, const fs::path& pkg_path) {
  OpenPackage open;
  try {
    open.in = std::make_unique<InputFile>(pkg_path);
    open.pkg = read_package(*open.in);
  } catch (const std::exception& e) {
    run.error("无法读取包 " + u8string(pkg_path) + ": " + e.what());
    run.count([](ExtractSummary& s) { s.package_error = true; });
    return std::nullopt;
  }
  return open;
}

// Where each entry of a package goes, decided before anything is written.
struct EntryPlan {
  std::vector<std::vector<std::string>> names;     // the entry path's checked names
  std::vector<std::string> keys;                   // the names joined again
  std::vector<std::string> refused;                // why an entry is not written, or empty
  std::unordered_map<std::string, size_t> chosen;  // file key -> the entry written there
  std::unordered_set<std::string> entry_paths;     // every file key of the package
  std::vector<fs::path> targets;
};

// All entry paths up front: a converted image never replaces a file of the
// package, and an entry listed twice is written once, in table order's sense
// (the last one when overwriting, else the first).
// Why the entry of these names cannot be written below `output`: too deep, or a path longer
// than the system takes.
std::optional<std::string> beyond_limits(const fs::path& output,
                                         const std::vector<std::string>& names) {
  if (names.size() > kMaxEntryDepth)
    return "路径有 " + std::to_string(names.size()) + " 层，超过 " +
           std::to_string(kMaxEntryDepth) + " 层的限制";
  return target_too_long(output / u8path(join_names(names)));
}

// The file keys of every folder the entries make.
std::unordered_set<std::string> folder_keys(const EntryPlan& plan) {
  std::unordered_set<std::string> folders;
  for (size_t i = 0; i < plan.names.size(); ++i) {
    if (!plan.refused[i].empty()) continue;
    std::string folder;
    for (size_t k = 0; k + 1 < plan.names[i].size(); ++k) {
      folder += (k ? "/" : "") + plan.names[i][k];
      folders.insert(same_file_key(folder));
    }
  }
  return folders;
}

EntryPlan plan_entries(const Run& run, const Package& pkg, const fs::path& output) {
  size_t n = pkg.entries.size();
  EntryPlan plan;
  plan.names.resize(n);
  plan.keys.resize(n);
  plan.refused.resize(n);
  plan.targets.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (auto why = split_entry_path(pkg.entries[i].path, plan.names[i])) {
      plan.refused[i] = *why;
      continue;
    }
    if (auto why = beyond_limits(output, plan.names[i])) {
      plan.refused[i] = *why;
      continue;
    }
    plan.keys[i] = join_names(plan.names[i]);
  }
  // A file where another entry needs a folder of the same name can be written by neither
  // in full: the file is refused, the folder's entries go on.
  const auto folders = folder_keys(plan);
  for (size_t i = 0; i < n; ++i) {
    if (!plan.refused[i].empty()) continue;
    if (folders.count(same_file_key(plan.keys[i]))) {
      plan.refused[i] = "与包内另一条目的文件夹同名";
      continue;
    }
    auto [it, fresh] = plan.chosen.emplace(same_file_key(plan.keys[i]), i);
    if (!fresh && run.opts.overwrite) it->second = i;
  }
  for (const auto& [k, i] : plan.chosen) plan.entry_paths.insert(k);
  return plan;
}

// Reports the refused entries and makes the folders of the others, in order, before
// the entries are written in parallel. An entry whose folder cannot be made is refused.
void make_folders(Run& run, const Package& pkg, const fs::path& output, EntryPlan& plan) {
  std::unordered_set<std::string> made;
  for (size_t i = 0; i < pkg.entries.size(); ++i) {
    const PkgEntry& e = pkg.entries[i];
    if (!plan.refused[i].empty()) {
      run.error("拒绝不安全的条目路径 '" + display_path(e.path) + "'（" + plan.refused[i] +
                "），未写入");
      run.count([](ExtractSummary& s) { ++s.entry_errors; });
      continue;
    }
    const std::string& key = plan.keys[i];
    size_t slash = key.rfind('/');
    std::string folder = slash == std::string::npos ? "" : key.substr(0, slash);
    try {
      if (made.count(folder))
        plan.targets[i] = output / u8path(key);
      else {
        plan.targets[i] = prepare_target(output, plan.names[i]);
        made.insert(folder);
      }
    } catch (const std::exception& ex) {
      run.error("条目 '" + display_path(key) + "' 无法写入: " + ex.what());
      run.count([](ExtractSummary& s) { ++s.entry_errors; });
      plan.refused[i] = "folder";
    }
  }
}

// Writes the planned entries, on the pool when there is one; their lines come out in
// table order.
void write_entries(Run& run, const OpenPackage& open, EntryPlan& plan, WorkQueue* pool,
                   MemoryBudget& budget) {
  size_t n = open.pkg.entries.size();
  run.start_entries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!plan.refused[i].empty()) {
      Run::EntryLines none(run, i);
      continue;
    }
    bool write = plan.chosen[same_file_key(plan.keys[i])] == i;
    if (!write) {
      Run::EntryLines lines(run, i);
      run.print("* Skipping, listed twice（包内重复条目，跳过）: " + display_path(plan.keys[i]));
      run.count([](ExtractSummary& s) { ++s.skipped; });
      continue;
    }
    auto job = [&run, &open, &plan, &budget, i] {
      extract_entry(run, i, *open.in, open.pkg.entries[i], plan.keys[i], plan.targets[i], budget,
                    plan.entry_paths);
    };
    if (pool)
      pool->submit(job);
    else
      job();
  }
  if (pool) pool->wait();
}

bool extract_package(Run& run, const fs::path& pkg_path, const fs::path& output, WorkQueue* pool,
                     MemoryBudget& budget) {
  std::optional<OpenPackage> open = open_package(run, pkg_path);
  if (!open) return false;
  const Package& pkg = open->pkg;
  run.print("### Extracting package（正在解包）: " + u8string(pkg_path) + " (" + pkg.magic + ", " +
            std::to_string(pkg.entries.size()) + " 个条目)");
  EntryPlan plan = plan_entries(run, pkg, output);
  make_folders(run, pkg, output, plan);
  write_entries(run, *open, plan, pool, budget);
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
    for (size_t i = 0; i < s.failures.size() && i < 3; ++i)
      line += (i ? "; " : ": ") + s.failures[i];
    if (s.failures.size() > 3) line += "; ...";
  }
  if (ok)
    run.print("Extraction complete（解包完成）: " + line);
  else
    run.print("Extraction stopped with errors（解包出错）: " + line);
}

// What one run works on: the packages, or a single texture.
struct Inputs {
  std::vector<fs::path> packages;
  bool single_tex = false;
};

// The input's packages (every .pkg directly inside a folder, in name order), or a single
// .tex; nullopt (and the error printed) when there is nothing to work on.
std::optional<Inputs> find_inputs(Run& run, const fs::path& input, const fs::file_status& st) {
  Inputs found;
  if (fs::is_directory(st)) {
    std::error_code ec;
    for (const auto& de : fs::directory_iterator(input, ec))
      if (de.is_regular_file() && iequals_ext(de.path(), ".pkg"))
        found.packages.push_back(de.path());
    std::sort(found.packages.begin(), found.packages.end());
    if (found.packages.empty()) {
      run.error("文件夹中没有 .pkg 包: " + u8string(input));
      return std::nullopt;
    }
  } else if (iequals_ext(input, ".tex")) {
    found.single_tex = true;
  } else {
    found.packages.push_back(input);
  }
  return found;
}

bool make_output_folder(Run& run, const fs::path& output) {
  std::error_code ec;
  fs::create_directories(output, ec);
  if (!fs::is_directory(output, ec)) {
    run.error("无法创建输出文件夹 " + u8string(output) + (ec ? ": " + ec.message() : ""));
    return false;
  }
  return true;
}

void convert_single_tex(Run& run, const fs::path& input, const fs::path& output) {
  try {
    InputFile in(input);
    std::string name = u8string(input.filename());
    run.print("* Reading（读取纹理）: " + u8string(input));
    convert_one(run, name, output / input.filename(), in, 0, in.size(), nullptr, nullptr);
  } catch (const std::exception& e) {
    run.error(std::string("无法读取 ") + u8string(input) + ": " + e.what());
    run.count([](ExtractSummary& s) { s.package_error = true; });
  }
}

void copy_project(Run& run, const fs::path& input, const fs::file_status& st,
                  const fs::path& output) {
  CopyResult c = copy_project_files(input_folder_of(input, st), output, run.opts.overwrite,
                                    [&](const std::string& l) { run.print(l); });
  for (const auto& e : c.errors) run.error(e);
  run.count([&](ExtractSummary& s) {
    s.skipped += c.skipped;
    s.entry_errors += c.errors.size();
  });
}

void extract_packages(Run& run, const std::vector<fs::path>& packages, const fs::path& output,
                      unsigned threads) {
  MemoryBudget budget(run.opts.memory_budget);
  // Threads only for conversions: plain entries are copied at the speed of the disk by one
  // thread, and a caller that runs many unpackers at once gets no threads it did not ask for.
  std::unique_ptr<WorkQueue> pool;
  if (threads > 1 && run.opts.convert_tex) pool = std::make_unique<WorkQueue>(threads);
  for (const auto& p : packages) extract_package(run, p, output, pool.get(), budget);
}

// The result line, and on errors the count of files not written. Returns whether the
// run succeeded.
bool report_result(Run& run) {
  bool ok = !run.sum.package_error && run.sum.entry_errors == 0;
  print_summary(run, ok);
  if (!ok) {
    if (run.sum.entry_errors)
      run.error(std::to_string(run.sum.entry_errors) + " 个文件无法写入，解包不完整");
  }
  return ok;
}

}  // namespace

int run_extract(const fs::path& input, const fs::path& output, const ExtractOptions& opts,
                std::ostream& out, std::ostream& err, ExtractSummary* summary) {
  Run run(opts, out, err);
  auto finish = [&](bool ok) {
    if (summary) *summary = run.sum;
    return ok ? 0 : 1;
  };
  std::error_code ec;
  auto st = fs::status(input, ec);
  if (st.type() == fs::file_type::not_found || ec) {
    run.error("找不到输入: " + u8string(input));
    return finish(false);
  }
  std::optional<Inputs> inputs = find_inputs(run, input, st);
  if (!inputs || !make_output_folder(run, output)) return finish(false);
  const fs::path root = guard_writes_below(output);
  // What an earlier run cut short left under temporary names goes first.
  remove_partial_files(root);

  // As many threads compress PNG bands as convert textures.
  unsigned threads =
      opts.threads ? opts.threads : std::max(1u, std::thread::hardware_concurrency());
  set_png_helpers(threads - 1);
  if (inputs->single_tex) {
    convert_single_tex(run, input, root);
  } else {
    extract_packages(run, inputs->packages, root, threads);
    if (opts.copy_project) copy_project(run, input, st, root);
  }
  return finish(report_result(run));
}

}  // namespace unpack
