// What the service refuses before a handler runs, and the POST body read within its limit.
//
// Before routing: 403 to a client that runs as another account (the program at the other end
// of the connection, asked once per connection), 400 to a repeated Host, Content-Length, Origin
// or Sec-Fetch-Site, an empty Origin or an unknown Sec-Fetch-Site, 403 to a foreign Host or Origin
// and to an API request that a browser marks as sent by another site, 405 to a known path asked
// with a method that its row does not list, and 413 to a body over its route's limit. A POST
// without a length has an empty body. Refusals are plain text (413 a failure envelope), and close
// the connection when the body was left unread.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "backend/http/connection.h"
#include "backend/http/handler.h"

namespace tarnwick {

// Checks a request against the route table before routing, for a service at `port`, on the
// connection `conn`; Handled when it is refused here. A refusal, and a request whose body is
// left unread, end the connection after the answer.
httplib::Server::HandlerResponse guard_request(const std::vector<Route>& routes, int port,
                                               ConnectionState& conn, httplib::Request& req,
                                               httplib::Response& res);

// Reads the body of a POST within its route's limit: a multipart form into req.files as the
// library would have put it there, a JSON body into `request`. False when refused here, with
// the answer (413 or 400) in `res`.
bool read_request_body(const Route& route, const httplib::Request& req,
                       const httplib::ContentReader& reader, Request& request,
                       httplib::Response& res);

// A plain-text answer of the service itself.
void send_plain(httplib::Response& res, int status, const std::string& text);

}  // namespace tarnwick
