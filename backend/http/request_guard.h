// What the service refuses before a handler runs, and the POST body read within its limit.
//
// Before routing: 403 to a foreign Host or Origin and to an API request that a browser marks as
// sent by another site, 405 to a known path asked with a method that its row does not list, and
// 413 to a body over its route's limit. A POST without a length has an empty body. Refusals are
// plain text (413 a failure envelope), and close the connection when the body was left unread.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "backend/http/handler.h"

namespace tarnwick {

// Checks a request against the route table before routing, for a service at `port`;
// Handled when it is refused here.
httplib::Server::HandlerResponse guard_request(const std::vector<Route>& routes, int port,
                                               httplib::Request& req, httplib::Response& res);

// Reads the body of a POST within its route's limit: a multipart form into req.files as the
// library would have put it there, a JSON body into `request`. False when refused here, with
// the answer (413 or 400) in `res`.
bool read_request_body(const Route& route, const httplib::Request& req,
                       const httplib::ContentReader& reader, Request& request,
                       httplib::Response& res);

// A plain-text answer of the service itself.
void send_plain(httplib::Response& res, int status, const std::string& text);

}  // namespace tarnwick
