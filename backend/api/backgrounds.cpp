#include "backend/api/backgrounds.h"

#include "backend/backgrounds.h"
#include "backend/http/file_answer.h"
#include "backend/service_messages.h"
#include "base/media_types.h"

namespace tarnwick::api {

namespace msg = service_messages;

namespace {

const std::string IMAGE_URL_PREFIX = "/api/background/image/";

Json image_entry(const BackgroundImage& image) {
  return {{"filename", image.filename},
          {"size", image.size},
          {"url", IMAGE_URL_PREFIX + image.filename}};
}

}  // namespace

Answer list_backgrounds(const Request&) {
  const auto images = list_background_images();
  if (!images) return fail(images.error());
  Json list = Json::array();
  for (const auto& image : images.value()) list.push_back(image_entry(image));
  return ok_data(std::move(list));
}

Answer upload_background(const Request& req) {
  // The first part named "file"; one without a file name and without a content type is a plain
  // text field, not a file.
  const auto part = req.http.files.lower_bound("file");
  if (part == req.http.files.end() || part->first != "file" ||
      (part->second.filename.empty() && part->second.content_type.empty()))
    return fail(msg::no_file_chosen());
  if (part->second.filename.empty()) return fail(msg::file_unnamed());
  const auto stored = store_background_image(part->second.filename, part->second.content);
  if (!stored) return fail(stored.error());
  return ok_data({{"filename", stored->filename},
                  {"url", IMAGE_URL_PREFIX + stored->filename},
                  {"size", stored->size}});
}

Answer delete_background(const Request& req) {
  const std::string filename = text_or(req.get("filename", ""));
  if (filename.empty()) return fail(msg::file_name_required());
  const Result<> deleted = delete_background_image(filename);
  return deleted ? ok() : fail(deleted.error());
}

Answer serve_background_image(const Request& req) {
  const std::string path = background_image_path(req.filename);
  if (path.empty()) return not_found();
  Answer answer = file_answer(req.http, path);
  // Files put into the folder by hand are served too: only pictures outside a sandbox.
  if (!is_raster_image_or_video(content_type_for(path)))
    answer.headers.emplace("Content-Security-Policy", "sandbox");
  return answer;
}

}  // namespace tarnwick::api
