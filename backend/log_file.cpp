#include "backend/log_file.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/paths.h"

namespace tarnwick {

namespace {

constexpr size_t MAX_LINE = 16 * 1024;

std::mutex log_mutex;
std::string folder_storage;  // guarded by log_mutex

std::string now_text() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::filesystem::path numbered(const std::filesystem::path& file, int n) {
  auto p = file;
  p += "." + std::to_string(n);
  return p;
}

// tarnwick.log.(KEEP-1) -> .KEEP, ..., tarnwick.log -> .1; the oldest is dropped.
void rotate(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(numbered(file, LOG_FILE_KEEP), ec);
  for (int n = LOG_FILE_KEEP - 1; n >= 1; --n)
    std::filesystem::rename(numbered(file, n), numbered(file, n + 1), ec);
  std::filesystem::rename(file, numbered(file, 1), ec);
}

}  // namespace

void open_log_file(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(fs_path(folder), ec);
  std::lock_guard lock(log_mutex);
  folder_storage = folder;
}

std::string log_folder() {
  std::lock_guard lock(log_mutex);
  return folder_storage;
}

namespace {

// One line of the file: the local date and time, the source in brackets, the text on one line,
// cut to MAX_LINE.
std::string file_line(const std::string& source, const std::string& text) {
  std::string line = now_text() + " [" + source + "] " + text;
  // A tool's whole output in one line must not push everything else out of the file.
  if (line.size() > MAX_LINE) {
    size_t n = MAX_LINE;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;  // whole UTF-8
    line.resize(n);
    line += " …";
  }
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  return line;
}

// Appends `bytes` to the file, rotated first when they would take it past its limit.
void append_to_file(const std::string& bytes) {
  std::lock_guard lock(log_mutex);
  if (folder_storage.empty()) return;
  const auto file = fs_path(join_path(folder_storage, LOG_FILE_NAME));
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size + bytes.size() > LOG_FILE_LIMIT) rotate(file);
  // A link in its place is not followed into a file elsewhere.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) return;
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void write_log_line(const std::string& source, const std::string& text) {
  append_to_file(file_line(source, text));
}

void write_log_lines(const std::string& source, const std::vector<std::string>& texts) {
  std::string bytes;
  for (const auto& text : texts) bytes += file_line(source, text);
  if (!bytes.empty()) append_to_file(bytes);
}

}  // namespace tarnwick
