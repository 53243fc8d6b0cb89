// The parts of the file layer that do not talk to the operating system.
#include "os_file.h"

namespace unpack {

InputFile InputFile::from_memory(std::string bytes, std::string name) {
  InputFile f;
  f.in_memory_ = true;
  f.memory_ = std::move(bytes);
  f.size_ = f.memory_.size();
  f.name_ = std::move(name);
  return f;
}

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

}  // namespace unpack
