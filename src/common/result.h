// What an operation came to: done (with its value, if it has one), or failed with a reason that
// can be shown or logged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantrel {

// The failure of an operation, with its reason; converts to a failed Result of any type.
struct Failed {
  std::string reason;
};

template <typename T = void>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}           // NOLINT: a value is a success
  Result(Failed failure) : state_(std::move(failure)) {}  // NOLINT: as is a failure

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(state_); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  // Why it failed; only for a failed result.
  const std::string& reason() const { return std::get<Failed>(state_).reason; }

 private:
  std::variant<T, Failed> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;                                              // done
  Result(Failed failure) : failure_(std::move(failure.reason)) {}  // NOLINT: a failure

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return *failure_; }
  // The reason of a failure, none when done: the form of interfaces that answer "empty on
  // success".
  const std::optional<std::string>& error() const { return failure_; }

 private:
  std::optional<std::string> failure_;
};

}  // namespace vantrel
