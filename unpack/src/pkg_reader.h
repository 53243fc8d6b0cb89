// Reads the entry table of a PKG package. Only the table is read into memory;
// entry data stays in the file and is read or copied by offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "os_file.h"

namespace unpack {

struct PkgEntry {
  std::string path;     // as stored: UTF-8, forward slashes
  uint64_t offset = 0;  // absolute offset in the file
  uint64_t length = 0;
};

struct Package {
  std::string magic;  // e.g. "PKGV0018"
  uint64_t data_start = 0;
  std::vector<PkgEntry> entries;
};

// Reads and checks the header and table: a magic starting "PKGV", sane counts and
// path lengths, and every entry lying wholly inside the file. Throws FormatError.
Package read_package(const InputFile& file);

bool ends_with_tex(std::string_view path);

}  // namespace unpack
