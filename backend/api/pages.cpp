/*
 * Answers the two HTML pages and the static files through the HTTP layer's helpers, filling the
 * program's version into the settings page on each request.
 */
#include "backend/api/pages.h"

#include "backend/http/static_files.h"
#include "tarnwick_version.h"

namespace tarnwick::api {

Answer index_page(const Request&) { return page_answer("index.html"); }

Answer settings_page(const Request&) {
  Answer answer = page_answer("settings.html");
  const std::string mark = "{{TARNWICK_VERSION}}";
  // Replaces the first mark only; a body without one goes out unchanged.
  if (size_t at = answer.body.find(mark); at != std::string::npos)
    answer.body.replace(at, mark.size(), TARNWICK_VERSION);
  return answer;
}

Answer serve_static(const Request& req) { return static_file_answer(req.http, req.filename); }

}  // namespace tarnwick::api
