// One error type for the whole program. An error carries the text that reaches the user
// unchanged and, for a wrapped error, the error it wraps (its cause).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane {

// What kind of fault an error reports, for the callers that decide whether trying again later can
// help. Set where the error is made; a wrapped error reports its cause's unless it says its own.
enum class faultKind : unsigned char {
  none,     // nothing said: a rule, bad input or data, or an outcome that waiting will not change
  network,  // no reply came: no connection, a time-out, a name not resolved, a TLS failure
  busy,     // the gateway answered HTTP 5xx or 429
  refused,  // the gateway refused the credentials: HTTP 401 or 403
  local,    // an operation of this machine failed: a file, a pipe, a process that was not created
};

class Error {
 public:
  explicit Error(std::string text, faultKind kind = faultKind::none)
      : text_(std::move(text)), fault_(kind) {}

  // "prefix" followed by the cause's text; the cause stays attached.
  static Error wrap(std::string_view prefix, Error cause, faultKind kind = faultKind::none) {
    Error e(std::string(prefix) + cause.text_, kind);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // Its own kind, or else the nearest cause's.
  faultKind kind() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->fault_ != faultKind::none) return e->fault_;
    }
    return faultKind::none;
  }
  // The same error, of the kind given.
  Error as(faultKind kind) && {
    fault_ = kind;
    return std::move(*this);
  }
  Error as(faultKind kind) const& { return Error(*this).as(kind); }
  // A fault that may pass by itself: the network's, a busy gateway's or a local one.
  bool mayPass() const {
    faultKind f = kind();
    return f == faultKind::network || f == faultKind::busy || f == faultKind::local;
  }

 private:
  std::string text_;
  faultKind fault_;
  std::shared_ptr<const Error> cause_;
};

// Success, or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }
  // The error's text, or empty on success.
  std::string text() const { return error_ ? error_->text() : std::string(); }

 private:
  std::optional<Error> error_;
};

// A value, or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace orvane
