/*
 * Tests extensions and names against the image list, and stops the build when a list holds an
 * extension that the table lacks or gives another kind.
 */
#include "base/media_types.h"

#include "base/ascii.h"

namespace tarnwick {

namespace {

// True when every extension of `list` is in MEDIA_TYPES with a type that starts with `kind`.
template <std::size_t N>
constexpr bool all_of_kind(const std::array<std::string_view, N>& list, std::string_view kind) {
  // An unknown extension has an empty type, which fails the comparison too.
  for (std::string_view ext : list)
    if (media_type_of(ext).substr(0, kind.size()) != kind) return false;
  return true;
}

static_assert(all_of_kind(IMAGE_EXTENSIONS, "image/"));
static_assert(all_of_kind(FOLDER_NAME_PREVIEW_EXTENSIONS, "image/"));
static_assert(all_of_kind(EXTRACTED_PREVIEW_EXTENSIONS, "image/"));
static_assert(all_of_kind(VIDEO_EXTENSIONS, "video/"));

}  // namespace

bool is_image_extension(std::string_view ext) {
  // Equal sizes make the suffix test a whole match, so "a.png" is refused.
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
