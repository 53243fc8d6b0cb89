#include "backend/scanner.h"

namespace tarnwick {
// Filled in next: the reader, the caches and the walk.
}  // namespace tarnwick
