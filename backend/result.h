// How the features answer a failure, written once for all of them.
//
// A feature that can fail answers a Result: its value, or the Message that says why, with the
// system's own text as its detail where the log shows one. A Message is a stable key with its
// parameters beside the Chinese text, so that a page can draw the reason by its key; a text that
// no table knows is a plain_text. A handler answers a failed Result with fail(result.error()). A
// failure of the system below (an std::error_code of the platform) becomes
// failure(service_messages::system_failure(ec)): the keyed message of one of the program's own
// errors, else the system's text; the extraction task names the causes a user can act on in
// plain words (cause_of, which gives the Failure with its detail).
//
// Features answer no failure as an empty text, a bool beside a text, or an exception. They
// throw only where a caller breaks a precondition, such as settings handed in that are no JSON
// object: the service answers that with 500, as it does when a handler reads a member of a body
// that is no object.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "backend/json.h"

namespace tarnwick {

struct Message {
  std::string key;               // "scene.error"; stable, never changes with the wording
  Json params = Json::object();  // named values: texts, numbers, or messages as {"key", "params"}
  std::string text;              // the Chinese text, as the log and the report show it

  // {"key", "params"}: how a message stands inside another one's params.
  Json to_json() const;
};

// A plain text that no table knows (key "text"): a test's own line, a reason of the system.
Message plain_text(const std::string& text);

// The reason of a failed Result. Made by failure(...), so that a Result of a text or of a
// Message never takes its reason for its value.
struct Failure {
  Message message;
  std::string detail;  // the system's own text beside the message, for the log; often empty
};
inline Failure failure(Message message, std::string detail = "") {
  return {std::move(message), std::move(detail)};
}
inline Failure failure(const std::string& text) { return {plain_text(text), ""}; }

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failed) : failure_(std::move(failed)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  // The value; only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Why it failed, and the system's text beside it; only when not ok().
  const Message& error() const { return failure_->message; }
  const std::string& detail() const { return failure_->detail; }
  const Failure& why() const { return *failure_; }

 private:
  std::optional<T> value_;
  std::optional<Failure> failure_;
};

// A Result that holds no value: success, or why not.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failed) : failure_(std::move(failed)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const Message& error() const { return failure_->message; }
  const std::string& detail() const { return failure_->detail; }
  const Failure& why() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace tarnwick
