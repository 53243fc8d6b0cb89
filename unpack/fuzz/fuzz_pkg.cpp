/*
 * Hands libFuzzer's inputs to the package reader, with state kept nowhere between runs.
 */
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unpack::fuzz_pkg_input(data, size);
  return 0;
}
