// Byte counts as texts: divided by 1024 through B, KB, MB, GB, ending at TB.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// "{value} {unit}" with `decimals` decimals; the unit test comes before the rounding, so a value
// just below 1024 of a unit can show as "1024.00" of it.
std::string size_text(std::uint64_t bytes, int decimals);

}  // namespace tarnwick
