/*
 * Looks up one registry text by asking for its size, then fetching it into a buffer, with a
 * bounded number of retries if it grows meanwhile.
 */
#include "platform/registry.h"

#include "platform/win_text.h"

namespace tarnwick {

std::optional<std::string> read_registry_text(RegistryHive hive, const std::string& key,
                                              const std::string& value_name) {
  HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, win::widen(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring name = win::widen(value_name);
  std::optional<std::string> result;
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size);
  // The value may change size between the two calls: ask again while it grows.
  for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 4; ++attempt) {
    // Expandable text is returned as stored, with its %NAME% parts not replaced.
    if (type != REG_SZ && type != REG_EXPAND_SZ) break;
    // Sizes are in bytes: 10 gives 5 units plus one spare, so 12 bytes are offered.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                          &got);
    if (rc == ERROR_MORE_DATA) {
      // The failed call left the size now needed in `got`; resetting rc keeps the loop going, and
      // after four such rounds the result stays empty.
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
    buf.resize(got / sizeof(wchar_t));
    // A stored text may or may not carry its terminating NUL.
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    result = win::narrow(buf);
    break;
  }
  RegCloseKey(handle);
  return result;
}

}  // namespace tarnwick
