// Errors as values: a status with a message, and a value-or-error result.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tamsel {

/// The outcome of an operation that produces nothing but success or a reason for failure.
class [[nodiscard]] Status {
  public:
    Status() = default;
    static Status Ok() { return Status(); }
    static Status Error(std::string message) { return Status(std::move(message)); }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    /// The reason for a failure; empty for success.
    const std::string& message() const {
        static const std::string empty;
        return error_ ? *error_ : empty;
    }

  private:
    explicit Status(std::string message) : error_(std::move(message)) {}
    std::optional<std::string> error_;
};

/// A value, or the reason why there is none.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status error) : error_(std::move(error)) {}
    static Result Error(std::string message) { return Result(Status::Error(std::move(message))); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    const std::string& message() const { return error_.message(); }
    Status status() const { return ok() ? Status::Ok() : error_; }

  private:
    std::optional<T> value_;
    Status error_;
};

}  // namespace tamsel
