#pragma once

// Errors are values: every operation that can fail returns a Result (or a Status) that holds
// either its value or an Error with the exact text the user will eventually see.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace base {

// What kind of failure an Error is, for callers that must tell failures apart without
// parsing texts (the reader maps the ends of the byte stream to different log lines, a
// control frame treats a busy write lock as temporary).
enum class ErrorKind {
  Other,
  Timeout,        // a deadline passed
  Eof,            // the byte stream ended cleanly: TLS close alert, or EOF between records
  UnexpectedEof,  // the transport ended inside a TLS record
  CloseSent,      // a close frame has already gone out on the connection
  WriteBusy,      // the write lock stayed taken until the deadline: nothing was written
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  Error(ErrorKind k, std::string t) : kind(k), text(std::move(t)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& takeError() {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that has no value: success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace base
