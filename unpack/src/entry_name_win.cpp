// The file names Windows cannot hold or gives another meaning: a name with a drive colon in it
// would even lead out of the output folder, and a device name would write into the device.
#include "safe_path.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>

namespace unpack {

namespace {

bool is_device_name(std::wstring base) {
  // The part before the first dot, trailing blanks ignored, names the device as well.
  base = base.substr(0, base.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (auto& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  static const std::array<const wchar_t*, 6> plain = {L"CON", L"PRN",    L"AUX",
                                                      L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* d : plain)
    if (base == d) return true;
  if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT"))) {
    const wchar_t n = base[3];
    return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
  }
  return false;
}

}  // namespace

std::optional<std::string> unusable_name(std::string_view name) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return "名称不是有效的 UTF-8 文本，Windows 无法用作文件名";
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                      wide.data(), n);
  if (wide.size() > kMaxNameUnits)
    return "名称长 " + std::to_string(wide.size()) + " 个字符，超过 Windows 允许的 " +
           std::to_string(kMaxNameUnits) + " 个";
  for (wchar_t c : wide) {
    if (c < 0x20) return "名称含有控制字符，Windows 不允许";
    if (std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos)
      return std::string("名称含有 Windows 不允许的字符 '") + static_cast<char>(c) + "'";
  }
  if (wide.back() == L'.' || wide.back() == L' ') return "名称以点或空格结尾，Windows 会去掉它";
  if (is_device_name(wide)) return "名称是 Windows 的设备名";
  return std::nullopt;
}

std::optional<std::string> target_too_long(const fs::path& target) {
  // The wide functions take up to 32767 characters with the "\\?\" prefix.
  const size_t length = target.native().size();
  if (length >= kMaxTargetPath)
    return "输出路径长 " + std::to_string(length) + " 个字符，超过 Windows 允许的 " +
           std::to_string(kMaxTargetPath - 1) + " 个";
  return std::nullopt;
}

std::string same_file_key(const std::string& joined) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, joined.data(), static_cast<int>(joined.size()), nullptr, 0);
  if (n <= 0) return joined;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, joined.data(), static_cast<int>(joined.size()), wide.data(), n);
  // The file system compares names by their invariant upper case.
  std::wstring upper(wide.size(), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), n, upper.data(), n,
                    nullptr, nullptr, 0) != n)
    return joined;
  const int m = WideCharToMultiByte(CP_UTF8, 0, upper.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m > 0 ? m : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, upper.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

}  // namespace unpack
