#include "platform/error_text.h"

#include <filesystem>

#include "platform/win_text.h"

namespace tarnwick {

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category())
    return win::error_text(static_cast<DWORD>(ec.value()));
  return ec.message();
}

std::string error_text(const std::exception& e) {
  std::string what = e.what();
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  if (!system || system->code().category() != std::system_category()) return what;
  // The text is "<what>: <message>" plus the paths of a file-system error, which are UTF-8
  // already; only the message part is swapped for the wide system text.
  const std::string acp = system->code().message();
  const size_t at = acp.empty() ? std::string::npos : what.find(": " + acp);
  if (at == std::string::npos) return what;
  return what.replace(at + 2, acp.size(), error_text(system->code()));
}

}  // namespace tarnwick
