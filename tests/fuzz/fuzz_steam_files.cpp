// libFuzzer entry of the steam_files target (tests/fuzz/targets.cpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::fuzz::steam_files(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
