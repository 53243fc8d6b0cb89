// The image and video file types the program looks for or accepts, by extension (lower case,
// with the dot). Each search tries its extensions in the order given; the first file found wins.
#pragma once

#include <array>
#include <string_view>

namespace tarnwick {

// The images of the program: a background that may be uploaded and listed, and the preview
// named in project.json, whose extension is replaced by each of these in turn when the named
// file is missing.
inline constexpr std::array<std::string_view, 6> IMAGE_EXTENSIONS = {".png", ".jpg", ".jpeg",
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
