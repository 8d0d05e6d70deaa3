/*
 * Carries either a value or a Failure holding a message for the user, so callers test ok() or the
 * bool conversion before reading value() or error(). Result<void>, named Status, holds only a
 * failure flag and a message.
 */
#pragma once
// Failures are values: an operation returns its result or a sentence for the user.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velko {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
  // Lets a Result<T> be returned from anything T can be built from, such as a string literal for
  // Result<std::string>; the constraints keep it from replacing the T, Failure, copy and move
  // constructors.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the side that is not held throws std::bad_variant_access, as does error() on a
  // success.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Failure failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : failed_(true), f_(std::move(f)) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return f_.message; }
  Failure failure() const { return f_; }

 private:
  bool failed_ = false;
  Failure f_;
};

using Status = Result<void>;

}  // namespace velko
