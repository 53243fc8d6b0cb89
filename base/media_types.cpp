#include "base/media_types.h"

#include "base/ascii.h"

namespace tarnwick {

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
