// Fuzzes the JSON body reader and the two JSON text forms of the service.
#include <cstddef>
#include <cstdint>
#include <string>

#include "backend/http.h"
#include "backend/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  const std::string body(reinterpret_cast<const char*>(data), size);
  (void)is_valid_utf8(body);
  auto parsed = read_json_body("application/json; charset=utf-8", body);
  if (!parsed) return 0;
  (void)is_empty(*parsed);
  const std::string compact = dump_json(*parsed);
  const std::string ascii = dump_ascii(*parsed);
  // The ASCII form must read back as the same value.
  if (Json::parse(ascii) != Json::parse(compact)) __builtin_trap();
  for (unsigned char c : ascii) {
    if (c >= 0x80 || c == '\n') __builtin_trap();
  }
  return 0;
}
