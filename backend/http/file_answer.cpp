#include "backend/http/file_answer.h"

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/ascii.h"
#include "base/media_types.h"
#include "base/paths.h"

namespace tarnwick {

namespace {

// Settles the asked ranges against the file's size, for the library to cut the file by:
// each becomes an explicit first-last pair inside the file, ranges that start beyond its end
// are dropped. False when none is left (answer 416).
bool settle_ranges(httplib::Ranges& ranges, uint64_t size) {
  httplib::Ranges kept;
  const auto end = static_cast<ssize_t>(size);
  for (auto [first, last] : ranges) {
    if (first < 0) {  // the last `last` bytes
      if (last <= 0) continue;
      first = std::max<ssize_t>(0, end - last);
      last = end - 1;
    } else if (last < 0 || last >= end) {
      last = end - 1;
    }
    if (first < end && first <= last) kept.emplace_back(first, last);
  }
  ranges = std::move(kept);
  return !ranges.empty();
}

// Sends `length` bytes of the file from `offset` on, 64 KiB at a time.
bool send_file_part(std::ifstream& file, size_t offset, size_t length, httplib::DataSink& sink) {
  // An exception here would end the process: report every failure as a closed stream.
  try {
    char buf[64 * 1024];
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    size_t left = length;
    while (left > 0) {
      size_t want = std::min(left, sizeof buf);
      file.read(buf, static_cast<std::streamsize>(want));
      std::streamsize got = file.gcount();
      if (got <= 0) return false;
      if (!sink.write(buf, static_cast<size_t>(got))) return false;
      left -= static_cast<size_t>(got);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string content_type_for(const std::string& path) {
  std::string name = last_component(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  const std::string ext = ascii_lower(name.substr(dot));
  if (const std::string_view media = media_type_of(ext); !media.empty()) return std::string(media);
  for (const MediaType& type : FILE_TYPES)
    if (type.extension == ext) return std::string(type.mime);
  return "application/octet-stream";
}

bool is_raster_image_or_video(const std::string& content_type) {
  const std::string type = ascii_lower(content_type);
  if (type.rfind("video/", 0) == 0) return true;
  // An SVG opened on its own is a document that runs scripts.
  return type.rfind("image/", 0) == 0 && type.rfind("image/svg", 0) != 0;
}

Answer file_answer(const httplib::Request& req, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p = fs_path(path);
  if (path.find('\0') != std::string::npos || !fs::is_regular_file(p, ec)) return not_found();
  auto size = fs::file_size(p, ec);
  auto file = std::make_shared<std::ifstream>(p, std::ios::binary);
  if (ec || !*file) return not_found();

  Answer answer;
  // Browsers take the type as sent, so that no file is guessed into a page or a script.
  answer.headers.emplace("X-Content-Type-Options", "nosniff");
  answer.type = content_type_for(path);
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (size == 0) {
    // A provider is never asked for zero bytes, and the library would wait for it forever;
    // an empty file has no ranges to cut, so it is sent whole.
    ranges.clear();
    return answer;
  }
  // More than one range would need a multipart answer, and the HTTP library gives every part
  // of one a total size of 0 ("bytes 0-2/0"): the file is sent whole instead, which a client
  // must accept for any Range.
  if (ranges.size() > 1) ranges.clear();
  if (!ranges.empty() && !settle_ranges(ranges, size)) {
    answer.status = 416;
    answer.type.clear();
    answer.headers.emplace("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  answer.status = ranges.empty() ? 200 : 206;
  answer.length = static_cast<size_t>(size);
  answer.provider = [file](size_t offset, size_t length, httplib::DataSink& sink) {
    return send_file_part(*file, offset, length, sink);
  };
  return answer;
}

}  // namespace tarnwick
