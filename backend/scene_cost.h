// What running the unpacker over one scene is likely to take in memory, from its package alone,
// so that a task runs no more scenes at once than the memory holds.
#pragma once

#include <cstdint>

#include "backend/scanner.h"

namespace tarnwick {

// A running unpacker without any entry of note: the program, its buffers.
constexpr std::uint64_t UNPACKER_BASE_BYTES = 32u << 20;

// The bytes one run of the unpacker over `record` is likely to hold at its peak: its base, its
// largest entry (read whole) and, with conversion, twice the decoded size (4 bytes a pixel) of
// the largest textures it may convert at once (pixels and the picture made of them). A package
// that cannot be read costs the base.
std::uint64_t scene_memory_cost(const ProjectRecord& record, bool convert);

// How much memory a task's scenes may take at once: half of what is available now, and at
// least enough for a few plain scenes.
std::uint64_t scene_memory_budget();

}  // namespace tarnwick
