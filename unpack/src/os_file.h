// The only place that talks to the operating system about files: positioned reads,
// kernel copies and the write-then-rename of output files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace unpack {

namespace fs = std::filesystem;

// A read or write that failed; the text names the file and the reason.
struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Paths are UTF-8 text everywhere in this program.
fs::path u8path(std::string_view utf8);
std::string u8string(const fs::path& p);

// A file opened read-only. Reads are positioned, so threads may share one.
class InputFile {
 public:
  explicit InputFile(const fs::path& path);
  // A file held in memory (tests, fuzzing).
  static InputFile from_memory(std::string bytes, std::string name = "<memory>");
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  // Reads exactly n bytes at offset; a short read (the file shrank) is an IoError.
  void read_at(uint64_t offset, void* dst, size_t n) const;
  std::string read_string(uint64_t offset, size_t n) const;

 private:
  InputFile() = default;
  friend class OutputFile;
  intptr_t handle_ = -1;  // file descriptor, or Windows HANDLE
  uint64_t size_ = 0;
  std::string name_;
  std::string memory_;
  bool in_memory_ = false;
};

// An output file. A new target is created exclusively and written in place; when
// something already stands at the target, the file is written under a temporary name
// beside it and renamed over it by commit(). Either way a failed write leaves nothing
// half-written behind, and a symbolic link at the target is replaced, never followed.
class OutputFile {
 public:
  // `mode`: the permission bits of a new file on POSIX (narrowed further by the umask).
  explicit OutputFile(const fs::path& target, unsigned mode = 0644);
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();  // removes what it created unless committed

  void write(const void* data, size_t n);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // Appends n bytes of src starting at offset (an in-kernel copy where possible).
  void copy_from(const InputFile& src, uint64_t offset, uint64_t n);
  void commit();

 private:
  void close_fd();
  fs::path target_;
  fs::path temp_;
  intptr_t handle_ = -1;
  intptr_t folder_ = -1;  // POSIX: the open folder that the file is written in
  bool committed_ = false;
};

// Makes the files of this run that lie below `root` reach their folder from `root` without
// following any link (POSIX), so that a folder swapped for a link while the run writes gives an
// error instead of a file where the link leads. Returns `root` resolved once (links the user set
// up above it followed), to build the run's targets from; call before the writes begin. On
// Windows the root is returned as it is and files are written by their paths.
fs::path guard_writes_below(const fs::path& root);

// Whether `name` is one an OutputFile writes under before its commit ("{target}.twpart-{pid}-{n}"),
// which a run cut short leaves behind.
bool is_partial_name(const std::string& name);

// Removes the partial files (is_partial_name) below `folder`, links not followed; returns how many.
size_t remove_partial_files(const fs::path& folder);

// Whether the entry itself is a link (on Windows also a junction or another reparse point,
// which the library's status calls a plain folder); the link is not followed.
bool is_link(const fs::path& p);

// Writes a whole file through OutputFile.
void write_file(const fs::path& target, std::string_view bytes);

}  // namespace unpack
