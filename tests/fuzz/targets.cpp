/*
 * Feeds arbitrary bytes to the service's readers and its upload handler, and aborts the process
 * when a result breaks a rule. request_body works in memory; the other three targets keep a
 * function-local static scratch folder, created on the first run and reused by later ones. Since
 * state outlives a run, they overwrite or empty what the run before left on disk, and project_json
 * also drops the scanner's cache. targets() pairs the functions with names so that callers can run
 * them from a table.
 */
#include "tests/fuzz/targets.h"

#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "backend/api/backgrounds.h"
#include "backend/backgrounds.h"
#include "backend/http/handler.h"
#include "backend/json.h"
#include "backend/app_dir.h"
#include "base/paths.h"
#include "backend/scanner.h"
#include "backend/steam.h"

namespace tarnwick::fuzz {

namespace fs = std::filesystem;

namespace {

// A broken invariant: stop here so that the fuzzer keeps the input and a replay fails.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// A scratch folder of this process, removed at exit.
class Scratch {
 public:
  explicit Scratch(const char* tag) {
    std::string pattern =
        (fs::temp_directory_path() / ("tarnwick-fuzz-" + std::string(tag) + "-XXXXXX")).string();
#ifdef _WIN32
    // _mktemp_s only fills in a free name, so the folder is made separately, whereas mkdtemp does
    // both. The size passed counts the terminating NUL.
    if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0 || !fs::create_directory(pattern))
      std::abort();
#else
    if (!mkdtemp(pattern.data())) std::abort();
#endif
    path = pattern;
  }
  // Takes an error_code because a throwing destructor would end the program. After a failed
  // FUZZ_CHECK the folder stays behind: abort runs no static destructors.
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The stream closes on return, so a reader called next sees the whole content.
void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check_record(const ProjectRecord& record) {
  // The flags add up as integers, so this demands exactly one project type: none gives 0, two give
  // 2.
  FUZZ_CHECK(record.is_scene + record.is_video + record.is_web + record.is_application == 1);
  FUZZ_CHECK(!record.dir_name.empty());
  const Json json = record.to_json();
  // Has to change together with the fields that to_json writes.
  FUZZ_CHECK(json.size() == 18);
  const std::string ascii = dump_ascii(json);
  FUZZ_CHECK(!parse_json(ascii).is_discarded());
  (void)dump_json(json);
}

}  // namespace

void request_body(std::string_view input) {
  const std::string body(input);
  (void)is_valid_utf8(body);
  auto parsed = read_json_body("application/json; charset=utf-8", body);
  if (!parsed) return;
  FUZZ_CHECK(json_depth_within(body, MAX_JSON_DEPTH));
  (void)is_falsy(*parsed);
  // Copies and comparisons recurse per level, like the handlers' field reads and merges.
  const Json copy = *parsed;
  FUZZ_CHECK(copy == *parsed);
  const std::string compact = dump_json(*parsed);
  const std::string ascii = dump_ascii(*parsed);
  // The ASCII form is plain ASCII without raw line breaks and reads back as the same value.
  for (unsigned char c : ascii) FUZZ_CHECK(c < 0x80 && c != '\n');
  const Json from_ascii = parse_json(ascii);
  FUZZ_CHECK(!from_ascii.is_discarded());
  // Compared with the reread compact text, not with *parsed: both forms replace stray bytes by
  // U+FFFD, so a string holding such a byte differs from the original. Only the byte-keeping form
  // below must equal *parsed itself.
  FUZZ_CHECK(from_ascii == parse_json(compact));
  // The HTTP form keeps every byte and is valid UTF-8.
  const std::string kept = dump_json_keeping_bytes(*parsed);
  FUZZ_CHECK(is_valid_utf8(kept));
  FUZZ_CHECK(parse_json_keeping_bytes(kept) == *parsed);

  // A handler's first field read: a member of an object, an error for anything else.
  httplib::Request http;
  http.method = "POST";
  Request request{http, *parsed, {}};
  bool threw = false;
  try {
    (void)request.get("path", "");
  } catch (const std::runtime_error&) {
    // Only this exception type counts as the expected refusal; another one leaves the target
    // uncaught.
    threw = true;
  }
  FUZZ_CHECK(threw == !parsed->is_object());
}

void project_json(std::string_view input) {
  static const Scratch scratch("project");
  // Depends on scratch, so it must stay declared after it. The extra "workshop" level gives the
  // second scan a parent whose only entry is this project.
  static const fs::path dir = [] {
    fs::path d = scratch.path / "workshop" / "1234567";
    fs::create_directories(d / "sub");
    for (const char* name : {"preview.jpg", "clip.mp4", "scene.pkg", "sub/a.txt", "PREVIEW.GIF",
                             "1234567.png", "video.webm"})
      write_bytes(d / name, name);
    return d;
  }();
  write_bytes(dir / "project.json", input);
  // Every run reuses the same path, so entries cached for the previous input must go before
  // anything is read.
  clear_scanner_cache();
  const std::string folder = dir.string();
  (void)parse_project_json_cached(folder);
  const auto found = FileScanner(folder, false).scan();
  FUZZ_CHECK(found.ok());
  for (const auto& record : found.value()) {
    FUZZ_CHECK(record.dir_path == folder);
    check_record(record);
  }
  // Cleared again so that the scan of the parent reads the folder afresh.
  clear_scanner_cache();
  const auto records = FileScanner(dir.parent_path().string(), true).scan().value();
  FUZZ_CHECK(records.size() <= 1);
  for (const auto& record : records) check_record(record);
  (void)FileScanner::summary(records);
}

void steam_files(std::string_view input) {
  static const Scratch scratch("steam");
  static const fs::path file = scratch.path / "libraryfolders.vdf";
  // Both file parsers below read this one file, whatever its name says.
  write_bytes(file, input);
  (void)steam::parse_libraryfolders_vdf(file.string());
  const steam::ManifestFields fields = steam::parse_acf_file(file.string());
  if (fields.appid) {
    for (char c : *fields.appid) FUZZ_CHECK(c >= '0' && c <= '9');
  }
  (void)steam::parse_vdf_value(std::string(input));
}

// Cuts the input into up to eight parts at each pair of NUL bytes. A part's first line is its
// field name, the second its file name, the third its content type; the rest is the content.
std::vector<httplib::MultipartFormData> split_parts(std::string_view input) {
  std::vector<httplib::MultipartFormData> parts;
  while (parts.size() < 8) {
    // The length is given explicitly, as a view built from the bare literal would stop at the
    // first NUL and be empty.
    const size_t end = input.find(std::string_view("\0\0", 2));
    // For "file\na.png\nimage/png\nDATA\0\0x" the first part is named "file" with content "DATA",
    // and the second is named "x" with its other fields empty. Empty input still gives one part,
    // with all fields empty; what follows an eighth part is dropped.
    std::string_view chunk = input.substr(0, end);
    httplib::MultipartFormData part;
    std::string* fields[] = {&part.name, &part.filename, &part.content_type};
    for (std::string* field : fields) {
      const size_t nl = chunk.find('\n');
      *field = std::string(chunk.substr(0, nl));
      // Without the npos case, nl + 1 would wrap to 0 and the next field would get the same text
      // again.
      chunk = nl == std::string_view::npos ? std::string_view() : chunk.substr(nl + 1);
    }
    part.content = std::string(chunk);
    parts.push_back(std::move(part));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 2);
  }
  return parts;
}

void upload(std::string_view input) {
  static const Scratch scratch("upload");
  // Runs once, before background_dir() is first asked for, so that uploads land in the scratch
  // folder.
  static const bool app_dir_set = [] {
    set_app_dir(scratch.path.string());
    return true;
  }();
  (void)app_dir_set;
  const fs::path background = fs_path(background_dir());

  httplib::Request http;
  http.method = "POST";
  const httplib::MultipartFormData* first_file = nullptr;
  // The key is copied before the part is moved from, since a pair builds its first member first.
  for (auto& part : split_parts(input)) http.files.emplace(part.name, std::move(part));
  if (auto it = http.files.find("file"); it != http.files.end()) first_file = &it->second;

  const Answer res = api::upload_background(Request{http, Json::object(), {}});
  // A refused upload is also a 200; only "success" in the body tells the two apart.
  FUZZ_CHECK(res.status == 200);
  const Json answer = parse_json(res.body);
  FUZZ_CHECK(answer.is_object() && answer.contains("success") && answer["success"].is_boolean());
  if (answer["success"].get<bool>()) {
    FUZZ_CHECK(first_file != nullptr);
    const std::string stored = answer.at("data").at("filename").get<std::string>();
    // The name must be a single path component, because it is joined to the background folder
    // below.
    FUZZ_CHECK(!stored.empty() && stored.find('/') == std::string::npos &&
               stored.find('\\') == std::string::npos && stored != "." && stored != "..");
    FUZZ_CHECK(read_bytes(background / fs_path(stored)) == first_file->content);
  } else {
    FUZZ_CHECK(answer.contains("error") && answer["error"].is_string());
  }

  // Nothing may land outside the background folder; then the folder is emptied for the next run.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(scratch.path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    // is_directory follows links, so a link to a folder is tested for separately and checked like
    // a file.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    FUZZ_CHECK(p.parent_path() == background);
  }
  for (auto it = fs::directory_iterator(background, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    fs::remove_all(it->path(), ec);
}

// Built on the first call, so it does not depend on static initialization order. The replay test
// uses each name as its seeds folder, its saved-input prefix and its test name, so renaming a
// target means renaming those files too.
const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"request_body", request_body},
      {"project_json", project_json},
      {"steam_files", steam_files},
      {"upload", upload},
  };
  return all;
}

}  // namespace tarnwick::fuzz
