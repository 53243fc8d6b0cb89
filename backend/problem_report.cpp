/*
 * Gathers the facts about a failed scene extraction by reading the package file itself, apart from
 * the tool that failed. scene_problem drives the work: it reads the package header, looks for an
 * entry named in the tool's error lines and, for a texture, reads the start of that entry. Numbers
 * in the file are little-endian, and each length is checked against a bound before memory is taken
 * for it. What cannot be read becomes null or is left out, so a damaged package still yields a
 * report.
 */
#include "backend/problem_report.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "platform/process.h"

namespace tarnwick {

namespace {

// Bounds no real package comes near; past them the file is taken for something else.
constexpr std::uint32_t MAX_MAGIC = 64;
constexpr std::uint32_t MAX_NAME = 4096;
constexpr std::uint32_t MAX_ENTRIES = 100'000;
// The bounds on count and name length alone would still admit 100,000 x 4096 bytes, about 410 MB;
// this one caps the sum at 8,388,608 bytes.
constexpr std::uint64_t MAX_TABLE_NAMES = 8u << 20;  // bytes of entry names read at most

// Puts the bytes together lowest first, whatever the machine's own order: 01 02 00 00 gives 513.
// The top byte is cast before the shift because as an int a value from 128 up would not fit. On a
// short read `out` is left alone.
bool read_u32(std::istream& in, std::uint32_t& out) {
  unsigned char b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
  out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

// The memory is taken before the read, so callers must bound `length` first. A length of zero
// succeeds without touching the stream.
bool read_text(std::istream& in, std::uint32_t length, std::string& out) {
  out.assign(length, '\0');
  return length == 0 || static_cast<bool>(in.read(out.data(), length));
}

// A texture magic: up to 16 characters ending in a NUL.
std::string read_magic(std::istream& in) {
  // A NUL is consumed but not stored, so "ABC" and its NUL move the stream by four bytes. After 16
  // characters the loop stops before reading another byte.
  std::string magic;
  char c;
  while (magic.size() < 16 && in.get(c) && c != '\0') magic += c;
  return magic;
}

// The reads must follow the stored order, as each one starts where the last ended. When the bytes
// run out, the fields read so far are returned and the later ones are missing.
Json texture_header(std::istream& in) {
  Json h = Json::object();
  h["magic"] = read_magic(in);
  h["info_magic"] = read_magic(in);
  // Format and flags are codes; the sizes are read as the signed numbers they are stored as.
  const char* codes[] = {"format", "flags"};
  const char* sizes[] = {"texture_width", "texture_height", "image_width", "image_height"};
  std::uint32_t v;
  for (const char* name : codes) {
    if (!read_u32(in, v)) return h;
    h[name] = v;
  }
  for (const char* name : sizes) {
    if (!read_u32(in, v)) return h;
    // The same 32 bits taken as signed: 0xFFFFFFFF comes out as -1, not 4294967295.
    h[name] = static_cast<std::int32_t>(v);
  }
  if (!read_u32(in, v)) return h;
  h["unknown"] = v;
  h["container_magic"] = read_magic(in);
  std::uint32_t count;
  if (read_u32(in, count)) h["image_count"] = static_cast<std::int32_t>(count);
  return h;
}

// The first entry that a line names, the longest name first (so "a.tex.json" wins over "a.tex").
const PackageEntry* named_entry(const PackageHeader& pkg, const std::vector<std::string>& lines) {
  // Pointers into `pkg.entries`, and so is the result: it holds only as long as the package header
  // lives unchanged. Empty names are left out because they would be found in any line.
  std::vector<const PackageEntry*> by_length;
  for (const auto& e : pkg.entries)
    if (!e.name.empty()) by_length.push_back(&e);
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](auto* a, auto* b) { return a->name.size() > b->name.size(); });
  // Lines form the outer loop, so an earlier line wins over a longer name in a later one.
  for (const auto& line : lines)
    for (const auto* e : by_length)
      if (line.find(e->name) != std::string::npos) return e;
  return nullptr;
}

}  // namespace

bool is_texture_entry(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".tex";
}

Json entry_texture_header(const std::string& path, const PackageHeader& pkg,
                          const PackageEntry& entry) {
  std::ifstream in(fs_path(path), std::ios::binary);
  return entry_texture_header(in, pkg, entry);
}

Json entry_texture_header(std::istream& in, const PackageHeader& pkg, const PackageEntry& entry) {
  // Only the entry's own bytes: a header cut short stops at the entry's end.
  in.clear();
  // Needs a header read with its entries; without them data_start is still 0 and the offset would
  // count from the start of the file.
  in.seekg(static_cast<std::streamoff>(pkg.data_start + entry.offset));
  // 128 bytes are enough: three magics of at most 16 bytes and eight numbers of 4 make 80.
  std::string head(std::min<std::uint32_t>(entry.length, 128), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts off the zero padding of a short read, which would otherwise be parsed as header fields.
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return nullptr;
  std::istringstream bytes(head);
  return texture_header(bytes);
}

std::optional<PackageHeader> read_package_header(const std::string& path, bool with_entries) {
  // Only a regular file: opening a named pipe would wait for a writer that never comes.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fs_path(path), ec)) return std::nullopt;
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  PackageHeader pkg;
  std::uint32_t length;
  if (!read_u32(in, length) || length > MAX_MAGIC || !read_text(in, length, pkg.magic))
    return std::nullopt;
  if (!read_u32(in, pkg.entry_count) || pkg.entry_count > MAX_ENTRIES) return std::nullopt;
  if (!with_entries) return pkg;
  std::uint64_t names = 0;
  for (std::uint32_t i = 0; i < pkg.entry_count; ++i) {
    PackageEntry e;
    // The running total is tested before the name is read, so a name that would pass the limit
    // takes no memory.
    if (!read_u32(in, length) || length > MAX_NAME || (names += length) > MAX_TABLE_NAMES ||
        !read_text(in, length, e.name) || !read_u32(in, e.offset) || !read_u32(in, e.length))
      return std::nullopt;
    pkg.entries.push_back(std::move(e));
  }
  // Entry offsets count from here, the position just after the last table row.
  pkg.data_start = static_cast<std::uint64_t>(in.tellg());
  return pkg;
}

Json scene_problem(const ProjectRecord& record, const std::string& tool_path,
                   const std::string& tool_version, const std::vector<std::string>& error_lines) {
  Json p = Json::object();
  p["workshop_id"] = optional_text(record.workshop_id).value_or("");
  p["title"] = optional_text(record.title).value_or(record.dir_name);
  p["package"] = nullptr;
  p["entry"] = nullptr;
  // A record whose path is the project folder itself has no package file.
  const bool has_package = record.path != record.dir_path;
  if (auto pkg = has_package ? read_package_header(record.path) : std::nullopt) {
    p["package"] = Json{{"path", record.path},
                        {"magic", pkg->magic},
                        {"entries", pkg->entry_count},
                        {"size", record.size}};
    if (const PackageEntry* e = named_entry(*pkg, error_lines)) {
      Json entry = {{"name", e->name}, {"offset", e->offset}, {"length", e->length}};
      entry["header"] = nullptr;
      if (is_texture_entry(e->name)) entry["header"] = entry_texture_header(record.path, *pkg, *e);
      p["entry"] = std::move(entry);
    }
  } else if (has_package) {
    // The package exists but its header could not be read: path and size are still reported, with
    // null for the rest.
    p["package"] = Json{
        {"path", record.path}, {"magic", nullptr}, {"entries", nullptr}, {"size", record.size}};
  }
  p["tool"] = Json{{"path", tool_path}, {"version", tool_version}};
  return p;
}

// A tool that does not exit with code 0 in time gives an empty text. Standard output is searched
// before standard error, blank lines are skipped, and the line is cut at 200 bytes.
std::string tool_version(const std::string& tool_path) {
  RunLimits limits;
  limits.timeout = std::chrono::seconds(5);
  limits.max_capture = 64 << 10;
  limits.grace = std::chrono::milliseconds(200);
  const RunResult run = run_process({tool_path, "--version"}, limits);
  if (run.status != RunStatus::Exited || run.exit_code != 0) return "";
  for (const std::string* stream : {&run.out, &run.err}) {
    auto text = decode_child_output(*stream);
    if (!text) continue;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (!line.empty()) return line.substr(0, 200);
      start = end + 1;
    }
  }
  return "";
}

}  // namespace tarnwick
