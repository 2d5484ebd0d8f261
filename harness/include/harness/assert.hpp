// Failures and assertions. A failing check throws `harness::Failure`, which the
// runner catches and reports with its message and source position.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace harness {

// Where a failing check stands in the source.
struct SourcePos {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePos from(const std::source_location& loc);
};

// A test failure: the message and where it was raised.
class Failure : public std::exception {
 public:
  Failure(std::string message, SourcePos where);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const SourcePos& where() const noexcept { return where_; }

 private:
  std::string message_;
  SourcePos where_;
};

// Ends the running test with `message`.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// Debug form of a value as failure reports show it: text in double quotes
// with `"` and `\` and control characters escaped, numbers in decimal.
std::string debug_repr(std::string_view text);
inline std::string debug_repr(const std::string& text) {
  return debug_repr(std::string_view(text));
}
inline std::string debug_repr(const char* text) {
  return debug_repr(std::string_view(text));
}
std::string debug_repr(bool value);
std::string debug_repr(char value);
std::string debug_repr(std::int64_t value);
std::string debug_repr(std::uint64_t value);
std::string debug_repr(double value);

template <std::signed_integral T>
requires(!std::same_as<T, char> && !std::same_as<T, std::int64_t>) std::string debug_repr(T value) {
  return debug_repr(static_cast<std::int64_t>(value));
}
template <std::unsigned_integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, std::uint64_t>) std::string
    debug_repr(T value) {
  return debug_repr(static_cast<std::uint64_t>(value));
}
template <typename T>
std::string debug_repr(const std::optional<T>& value) {
  return value ? "Some(" + debug_repr(*value) + ")" : std::string("None");
}

namespace detail {
// "assertion `left == right` failed[: message]\n  left: L\n right: R"
[[noreturn]] void fail_comparison(std::string_view op, const std::string& left,
                                  const std::string& right, const std::string* message,
                                  const std::source_location& where);
}  // namespace detail

}  // namespace harness

// Plain condition: fails with "assertion failed: " and the condition's text.
#define VOR_ASSERT(cond)                           \
  do {                                             \
    if (!(cond))                                   \
      ::harness::fail("assertion failed: " #cond); \
  } while (false)

// Condition with a message; the message expression is evaluated only on failure.
#define VOR_ASSERT_MSG(cond, message)        \
  do {                                       \
    if (!(cond))                             \
      ::harness::fail(std::string(message)); \
  } while (false)

// Equality with the three-line left/right report; an optional message follows.
#define VOR_ASSERT_EQ(left, right, ...) \
  VOR_DETAIL_COMPARE(==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define VOR_ASSERT_NE(left, right, ...) \
  VOR_DETAIL_COMPARE(!=, left, right __VA_OPT__(, ) __VA_ARGS__)

// Unconditional failure.
#define VOR_FAIL(message) ::harness::fail(std::string(message))

#define VOR_DETAIL_COMPARE(op, left, right, ...)                                     \
  do {                                                                               \
    const auto& vor_left_ = (left);                                                  \
    const auto& vor_right_ = (right);                                                \
    if (!(vor_left_ op vor_right_)) {                                                \
      const std::optional<std::string> vor_message_ =                                \
          ::harness::detail::optional_message(__VA_ARGS__);                          \
      ::harness::detail::fail_comparison(                                            \
          #op, ::harness::debug_repr(vor_left_), ::harness::debug_repr(vor_right_),  \
          vor_message_ ? &*vor_message_ : nullptr, std::source_location::current()); \
    }                                                                                \
  } while (false)

namespace harness::detail {
inline std::optional<std::string> optional_message() {
  return std::nullopt;
}
inline std::optional<std::string> optional_message(std::string message) {
  return message;
}
}  // namespace harness::detail
