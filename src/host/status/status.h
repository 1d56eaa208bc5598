// The host's one way to say that something failed. A function that can fail returns a Status,
// or a Result when it also makes something; both are [[nodiscard]], so that no failure is
// dropped unseen. A failure carries one line for the user, without "quarn:" in front: the
// caller that shows it knows where it goes.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace host {

class [[nodiscard]] Status {
 public:
  Status() = default;  // done
  static Status Failed(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

// A T, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // From a failed Status (a Status that is ok makes no T).
  Result(Status failure) : failure_(std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  const std::string& message() const { return failure_.message(); }
  Status status() const { return ok() ? Status() : failure_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status failure_;
};

}  // namespace host
