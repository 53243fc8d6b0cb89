// The background image library of the pages' appearance: one folder of images under the
// application folder, listed, added to, deleted from and served by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/result.h"

namespace tarnwick {

// The background folder: static/assets/images/background under data_dir() (the application
// folder unless it cannot be written).
std::string background_dir();

// The images that are listed and accepted are those of IMAGE_EXTENSIONS (base/media_types.h).

// A client's file name reduced to its last component: the text after the last "/" or "\",
// with a leading drive such as "C:" dropped.
std::string stored_name(const std::string& client_name);

struct BackgroundImage {
  std::string filename;  // the stored name, letter case as on disk
  std::uint64_t size = 0;
};

// The images of the folder (created when missing) in code-point order of their names.
Result<std::vector<BackgroundImage>> list_background_images();

// Stores an upload under the client's name reduced to its last component, numbered
// "{base}_{n}{ext}" when the name is taken; the image as stored.
Result<BackgroundImage> store_background_image(const std::string& client_name,
                                               std::string_view bytes);

// Removes the image of that name (reduced to its last component).
Result<> delete_background_image(const std::string& client_name);

// The file of a client's name in the background folder; empty when the name cannot denote one.
std::string background_image_path(const std::string& client_name);

}  // namespace tarnwick
