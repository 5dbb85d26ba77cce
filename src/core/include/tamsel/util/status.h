// Errors as values: a status with a message, and a value-or-error result.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tamsel {

/// What kind of failure a status reports, for callers that treat some apart. Most are plain
/// failures (a damaged or unreadable file, a write refused); a source over the pixel limit, or an
/// operation cancelled or given up after its time limit, may succeed another time.
enum class FailureKind : unsigned char { Failed, TooLarge, Cancelled, TimedOut };

/// The outcome of an operation that produces nothing but success or a reason for failure.
class [[nodiscard]] Status {
  public:
    Status() = default;
    static Status Ok() { return Status(); }
    static Status Error(std::string message, FailureKind kind = FailureKind::Failed) {
        return Status(std::move(message), kind);
    }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    /// The reason for a failure; empty for success.
    const std::string& message() const {
        static const std::string empty;
        return error_ ? *error_ : empty;
    }
    /// The kind of a failure; Failed for success too.
    FailureKind kind() const { return kind_; }

  private:
    Status(std::string message, FailureKind kind) : error_(std::move(message)), kind_(kind) {}
    std::optional<std::string> error_;
    FailureKind kind_ = FailureKind::Failed;
};

/// A value, or the reason why there is none.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status error) : error_(std::move(error)) {}
    static Result Error(std::string message, FailureKind kind = FailureKind::Failed) {
        return Result(Status::Error(std::move(message), kind));
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    const std::string& message() const { return error_.message(); }
    FailureKind kind() const { return error_.kind(); }
    Status status() const { return ok() ? Status::Ok() : error_; }

  private:
    std::optional<T> value_;
    Status error_;
};

}  // namespace tamsel
