// The background image library of the pages' appearance: one folder of images under the
// application folder, listed, added to, deleted from and served by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/task_messages.h"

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

// The images of the folder (created when missing) in code-point order of their names, into
// `out`; the result is why they could not be listed, nothing on success.
std::optional<Message> list_background_images(std::vector<BackgroundImage>& out);

// Stores an upload under the client's name reduced to its last component, numbered
// "{base}_{n}{ext}" when the name is taken; the result is why it was not stored, nothing on
// success.
std::optional<Message> store_background_image(const std::string& client_name,
                                              std::string_view bytes, BackgroundImage& stored);

// Removes the image of that name (reduced to its last component); why it was not, nothing on
// success.
std::optional<Message> delete_background_image(const std::string& client_name);

// The file of a client's name in the background folder; empty when the name cannot denote one.
std::string background_image_path(const std::string& client_name);

}  // namespace tarnwick
