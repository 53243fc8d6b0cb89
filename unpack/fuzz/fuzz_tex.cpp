/*
 * Hands libFuzzer's inputs to the texture converter; 0 marks a completed run.
 */
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unpack::fuzz_tex_input(data, size);
  return 0;
}
