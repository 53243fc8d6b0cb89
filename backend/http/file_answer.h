// Files as answers: the content type by extension and a file streamed with its ranges.
#pragma once

#include <array>
#include <string>

#include "backend/http/handler.h"
#include "base/media_types.h"

namespace tarnwick {

// The types of the pages' own files and the others a project may hold, beside the images and
// videos of MEDIA_TYPES.
inline constexpr std::array<MediaType, 12> FILE_TYPES = {{
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".css", "text/css"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".wasm", "application/wasm"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
}};

// The content type of a file by its extension, compared without letter case: the type of
// MEDIA_TYPES or FILE_TYPES, application/octet-stream for any other.
std::string content_type_for(const std::string& path);

// True for the types that a browser only ever shows as a picture or plays as a video.
bool is_raster_image_or_video(const std::string& content_type);

// The file at the path, streamed, or 404 with an empty body when it is not a regular file
// (links followed). A request with ranges gets 206 with those ranges, or 416 when none of them
// lies in the file.
Answer file_answer(const httplib::Request& req, const std::string& path);

}  // namespace tarnwick
