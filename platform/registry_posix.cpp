#include "platform/registry.h"

namespace tarnwick {

// No registry on this platform: every key reads as missing.
std::optional<std::string> read_registry_text(RegistryHive, const std::string&,
                                              const std::string&) {
  return std::nullopt;
}

}  // namespace tarnwick
