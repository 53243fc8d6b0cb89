// Read access to the Windows registry. Elsewhere there is no registry and every read finds nothing.
#pragma once

#include <optional>
#include <string>

namespace tarnwick {

enum class RegistryHive { LocalMachine, CurrentUser };

// Opens `key` under `hive` for reading and reads its text value `value_name`. Any failure
// (missing key or value, refused access, a value that is not text) gives no value.
std::optional<std::string> read_registry_text(RegistryHive hive, const std::string& key,
                                              const std::string& value_name);

}  // namespace tarnwick
