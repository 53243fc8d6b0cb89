// The image and video file types the program knows, by extension (lower case, with the dot):
// one table of every extension and its MIME type, and the lists that each search tries. Each
// search tries its extensions in the order given; the first file found wins. Every extension of
// a list is one of the table (checked when this is compiled).
#pragma once

#include <array>
#include <string_view>

namespace tarnwick {

// An image or video extension and the MIME type that a file of it is answered with.
struct MediaType {
  std::string_view extension;
  std::string_view mime;
};

inline constexpr std::array<MediaType, 17> MEDIA_TYPES = {{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ico", "image/x-icon"},
    {".svg", "image/svg+xml"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
}};

// The MIME type of an extension of MEDIA_TYPES (lower case, with the dot); empty for any other.
constexpr std::string_view media_type_of(std::string_view ext) {
  for (const MediaType& type : MEDIA_TYPES)
    if (type.extension == ext) return type.mime;
  return {};
}

// The images of the program: a background that may be uploaded and listed, and the preview
// named in project.json, whose extension is replaced by each of these in turn when the named
// file is missing.
inline constexpr std::array<std::string_view, 6> IMAGE_EXTENSIONS = {".png", ".jpg",  ".jpeg",
                                                                     ".gif", ".webp", ".bmp"};

// A preview named after its project folder ("<folder>/<folder name>.png"). Kept apart on
// purpose: ".webp" comes before ".gif" and ".bmp" is not tried, so the preview found for a
// library does not change.
inline constexpr std::array<std::string_view, 5> FOLDER_NAME_PREVIEW_EXTENSIONS = {
    ".png", ".jpg", ".jpeg", ".webp", ".gif"};

// The preview an extraction copies beside the unpacked scene. Kept apart on purpose: it also
// takes ".tiff" and tries ".bmp" before ".webp".
inline constexpr std::array<std::string_view, 7> EXTRACTED_PREVIEW_EXTENSIONS = {
    ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tiff", ".webp"};

// The file of a video project, when project.json names none that exists.
inline constexpr std::array<std::string_view, 7> VIDEO_EXTENSIONS = {
    ".mp4", ".webm", ".mkv", ".avi", ".mov", ".wmv", ".flv"};

// True when `ext` (with its dot, any letter case) is one of IMAGE_EXTENSIONS.
bool is_image_extension(std::string_view ext);

// True when `name` ends in one of IMAGE_EXTENSIONS, in any letter case.
bool ends_with_image_extension(std::string_view name);

}  // namespace tarnwick
