#include "base/media_types.h"

#include "base/ascii.h"

namespace tarnwick {

namespace {

bool ends_with_ci(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::size_t offset = text.size() - lower_suffix.size();
  for (std::size_t i = 0; i < lower_suffix.size(); ++i)
    if (ascii_lower(text[offset + i]) != lower_suffix[i]) return false;
  return true;
}

}  // namespace

bool is_image_extension(std::string_view ext) {
  for (std::string_view known : IMAGE_EXTENSIONS)
    if (ext.size() == known.size() && ends_with_ci(ext, known)) return true;
  return false;
}

bool ends_with_image_extension(std::string_view name) {
  for (std::string_view known : IMAGE_EXTENSIONS)
    if (ends_with_ci(name, known)) return true;
  return false;
}

}  // namespace tarnwick
