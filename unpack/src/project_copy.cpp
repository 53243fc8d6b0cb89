/*
 * Copies a project's project.json and its preview image from the input folder to the output
 * folder. The JSON is located first because its "preview" value decides which image to look for;
 * without a usable value the search is for preview.jpg. Both finds go into one source list, and
 * each source is then checked for links, checked against what already exists at the target, and
 * copied. A failure while copying one file is recorded in the result and the next file still gets
 * its turn.
 */
#include "project_copy.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "ascii_case.h"
#include "safe_path.h"

namespace unpack {

namespace {

// The file in folder whose name equals name without regard to ASCII case, under its own
// name as the folder lists it (which a case-insensitive lookup would not give); an exact
// match wins. Last, whatever file the system itself finds under that name.
std::optional<fs::path> find_file(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  std::string want = ascii_lower(name);
  std::optional<fs::path> found;
  // If the folder cannot be listed, the error code leaves the iterator at its end, so control
  // falls through to the direct lookup below.
  for (const auto& de : fs::directory_iterator(folder, ec)) {
    std::string have = u8string(de.path().filename());
    if (ascii_lower(have) != want || !de.is_regular_file(ec)) continue;
    if (have == name) return de.path();
    if (!found) found = de.path();
  }
  if (found) return found;
  fs::path exact = folder / u8path(name);
  if (fs::is_regular_file(exact, ec)) return exact;
  return std::nullopt;
}

// Returning nullopt makes the caller keep preview.jpg. warning is set only for a name that is not
// plain or for an exception; a missing, non-string or empty value and an oversized file pass
// silently.
std::optional<std::string> preview_name(const fs::path& project_json, std::string& warning) {
  try {
    InputFile in(project_json);
    // 64u << 20 is 67108864 bytes; a file of exactly that size is still parsed.
    if (in.size() > (64u << 20)) return std::nullopt;
    auto j = nlohmann::json::parse(in.read_string(0, static_cast<size_t>(in.size())));
    if (!j.is_object() || !j.contains("preview")) return std::nullopt;
    if (!j["preview"].is_string()) return std::nullopt;
    std::string name = j["preview"].get<std::string>();
    std::vector<std::string> names;
    if (name.empty()) return std::nullopt;
    // The last comparison catches parts the split drops: "./a.jpg" yields the single name "a.jpg",
    // which differs from the input.
    if (split_entry_path(name, names) || names.size() != 1 || names[0] != name) {
      warning = "project.json 中的预览图名称不是单纯的文件名，已忽略: " + name;
      return std::nullopt;
    }
    return name;
  } catch (const std::exception& e) {
    warning = std::string("project.json 无法解析，预览图按 preview.jpg 查找: ") + e.what();
    return std::nullopt;
  }
}

// The file `src` with its links resolved, when that lies inside the project folder.
std::optional<fs::path> inside_project(const fs::path& src, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(src, ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path rel = real.lexically_relative(root);
  // With root /p, /p/a.jpg gives "a.jpg" and passes, while /q/a.jpg gives "../q/a.jpg" and is
  // refused; "." is the folder itself.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || *rel.begin() == ".")
    return std::nullopt;
  return real;
}

}  // namespace

fs::path input_folder_of(const fs::path& input, const fs::file_status& st) {
  if (fs::is_directory(st)) return input;
  fs::path parent = input.parent_path();
  // A bare "scene.pkg" has an empty parent, which stands for the current directory.
  return parent.empty() ? fs::path(".") : parent;
}

CopyResult copy_project_files(const fs::path& folder, const fs::path& output, bool overwrite,
                              const std::function<void(const std::string&)>& print) {
  CopyResult result;
  std::vector<fs::path> sources;
  auto project = find_file(folder, "project.json");
  std::string preview = "preview.jpg";
  if (project) {
    sources.push_back(*project);
    std::string warning;
    if (auto p = preview_name(*project, warning)) preview = *p;
    if (!warning.empty()) print("* " + warning);
  } else {
    print("* 未找到 project.json: " + u8string(folder));
  }
  if (auto p = find_file(folder, preview)) {
    // A preview value may name project.json itself; comparing the files rather than their spelling
    // keeps it from being listed twice.
    if (!project || !fs::equivalent(*p, *project)) sources.push_back(*p);
  } else {
    print("* 未找到预览图 " + preview);
  }
  for (const auto& src : sources) {
    fs::path target = output / src.filename();
    std::string shown = u8string(src.filename());
    try {
      // A file that is a link out of the project is someone else's: not copied.
      const auto real = inside_project(src, folder);
      if (!real) {
        print("* Skipping, links outside the project（链接指向项目之外，未复制）: " + shown);
        ++result.skipped;
        continue;
      }
      std::error_code ec;
      // The link itself is examined, not what it points to, so even a dangling link at the target
      // counts as existing.
      auto st = fs::symlink_status(target, ec);
      if (ec && st.type() != fs::file_type::not_found)
        throw IoError("无法写入 " + u8string(target) + ": " + ec.message());
      if (st.type() != fs::file_type::not_found) {
        if (!overwrite) {
          print("* Skipping, already exists（已存在，跳过）: " + shown);
          ++result.skipped;
          continue;
        }
        if (st.type() == fs::file_type::directory) throw IoError("已有同名文件夹");
      }
      InputFile in(*real);
      // The copy is never readable by more people than the original.
      const auto perms = fs::status(*real, ec).permissions();
      // If the permissions could not be read, the owner-only mode 0600 is used.
      OutputFile out(target, ec ? 0600 : static_cast<unsigned>(perms & fs::perms::all));
      out.copy_from(in, 0, in.size());
      out.commit();
      print("* Writing: " + shown + "（复制自 " + u8string(src) + "）");
      ++result.copied;
    } catch (const std::exception& e) {
      result.errors.push_back("无法复制 " + u8string(src) + ": " + e.what());
    }
  }
  return result;
}

}  // namespace unpack
