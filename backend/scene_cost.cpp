/*
 * Estimates what one scene's unpacking holds in memory, and the budget such estimates are weighed
 * against. Only the entry table and, when converting, the texture headers are read; no picture is
 * decoded. Whatever cannot be read adds nothing, so an estimate always comes back.
 */
#include "backend/scene_cost.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include "backend/problem_report.h"
#include "base/paths.h"
#include "platform/process_info.h"

namespace tarnwick {

namespace {

// Textures the unpacker converts side by side at most, as far as the cost is concerned.
constexpr std::size_t TEXTURES_AT_ONCE = 4;

// One unusable side makes the product 0. A 4096 by 2048 header gives 33554432 bytes; the 65536 cap
// keeps the product far inside 64 bits.
std::uint64_t decoded_bytes(const Json& header) {
  const auto side = [&](const char* key) -> std::uint64_t {
    const Json value = header.is_object() ? header.value(key, Json(0)) : Json(0);
    if (!value.is_number_integer()) return 0;
    const long long v = value.get<long long>();
    // A side beyond any real texture (corrupt header) counts as none: the tool refuses it.
    return v > 0 && v <= 65536 ? static_cast<std::uint64_t>(v) : 0;
  };
  return side("texture_width") * side("texture_height") * 4;
}

}  // namespace

std::uint64_t scene_memory_cost(const ProjectRecord& record, bool convert) {
  // The scanner leaves path at the folder itself when a scene has no .pkg file.
  if (record.path == record.dir_path) return UNPACKER_BASE_BYTES;
  const auto pkg = read_package_header(record.path);
  if (!pkg) return UNPACKER_BASE_BYTES;
  std::uint64_t largest_entry = 0;
  std::vector<std::uint64_t> textures;
  std::ifstream in(fs_path(record.path), std::ios::binary);
  for (const auto& entry : pkg->entries) {
    largest_entry = std::max<std::uint64_t>(largest_entry, entry.length);
    if (convert && is_texture_entry(entry.name))
      textures.push_back(decoded_bytes(entry_texture_header(in, *pkg, entry)));
  }
  const std::size_t kept = std::min(textures.size(), TEXTURES_AT_ONCE);
  // Only the kept largest need to be in front; the rest stay unordered.
  std::partial_sort(textures.begin(), textures.begin() + static_cast<long>(kept), textures.end(),
                    std::greater<>());
  std::uint64_t pictures = 0;
  for (std::size_t i = 0; i < kept; ++i) pictures += 2 * textures[i];
  return UNPACKER_BASE_BYTES + largest_entry + pictures;
}

std::uint64_t scene_memory_budget() {
  constexpr std::uint64_t FLOOR = 4 * UNPACKER_BASE_BYTES;
  // Without a reading, 2 GiB is assumed; the floor is 128 MiB.
  const auto available = available_memory();
  return std::max(FLOOR, available ? *available / 2 : std::uint64_t{2} << 30);
}

}  // namespace tarnwick
