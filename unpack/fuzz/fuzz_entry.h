// What the fuzz targets run on one input; the regression test runs the same.
// Inputs the format rejects end in a caught FormatError; anything else escaping is a bug.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unpack {

// Reads the input as a package, then every .tex entry in it as a texture.
void fuzz_pkg_input(const uint8_t* data, size_t size);
// Reads the input as a texture and converts it.
void fuzz_tex_input(const uint8_t* data, size_t size);

}  // namespace unpack
