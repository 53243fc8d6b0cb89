// The parts of the file layer that do not talk to the operating system.
#include "os_file.h"

namespace unpack {

// handle_ stays -1, so the destructor has nothing to close; read_at copies from memory_ instead.
InputFile InputFile::from_memory(std::string bytes, std::string name) {
  InputFile f;
  f.in_memory_ = true;
  f.memory_ = std::move(bytes);
  f.size_ = f.memory_.size();
  f.name_ = std::move(name);
  return f;
}

// The source gives up its handle, so only the new object closes it.
InputFile::InputFile(InputFile&& o) noexcept
    : handle_(o.handle_),
      size_(o.size_),
      name_(std::move(o.name_)),
      memory_(std::move(o.memory_)),
      in_memory_(o.in_memory_) {
  o.handle_ = -1;
}

std::string InputFile::read_string(uint64_t offset, size_t n) const {
  std::string s(n, '\0');
  read_at(offset, s.data(), n);
  return s;
}

void write_file(const fs::path& target, std::string_view bytes) {
  OutputFile f(target);
  f.write(bytes);
  f.commit();
}

// Accepts "a.png.twpart-812-3": the rest is "812-3", two digit groups around one dash.
// "a.twpart-812" lacks the second group, and ".twpart-1-2" has no target name before the mark.
bool is_partial_name(const std::string& name) {
  const size_t mark = name.rfind(".twpart-");
  if (mark == std::string::npos || mark == 0) return false;
  const std::string rest = name.substr(mark + 8);
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
  return rest.find_first_not_of("0123456789-") == std::string::npos &&
         rest.find('-', dash + 1) == std::string::npos;
}

// An error while walking ends the loop quietly and the count so far is returned. A file that
// cannot be removed is skipped.
size_t remove_partial_files(const fs::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_partial_name(u8string(it->path().filename()))) continue;
    std::error_code st_ec;
    if (it->symlink_status(st_ec).type() != fs::file_type::regular) continue;
    if (fs::remove(it->path(), st_ec)) ++removed;
  }
  return removed;
}

}  // namespace unpack
