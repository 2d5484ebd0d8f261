// Failures and assertions. A failing check throws `harness::Failure`, which the
// runner catches and reports with its message and source position.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "harness/source_location.hpp"

namespace harness {

// Where a failing check stands in the source.
struct SourcePos {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePos from(const SourceLocation& loc);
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
[[noreturn]] void fail(std::string message, SourceLocation where = SourceLocation::current());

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
                                  const SourceLocation& where);
[[noreturn]] inline void fail_comparison(std::string_view op, const std::string& left,
                                         const std::string& right,
                                         const std::optional<std::string>& message,
                                         const SourceLocation& where) {
  fail_comparison(op, left, right, message ? &*message : nullptr, where);
}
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
  VOR_DETAIL_COMPARE(__COUNTER__, ==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define VOR_ASSERT_NE(left, right, ...) \
  VOR_DETAIL_COMPARE(__COUNTER__, !=, left, right __VA_OPT__(, ) __VA_ARGS__)

// Unconditional failure.
#define VOR_FAIL(message) ::harness::fail(std::string(message))

// Both operands are compared and rendered inside one full expression, so a
// reference into a temporary (`parse(text).field`) is still alive when it is
// read. The local gets a unique suffix so that checks nested in a checked
// expression (a lambda, say) do not shadow each other.
#define VOR_DETAIL_ASSERT_CAT2(a, b) a##b
#define VOR_DETAIL_ASSERT_CAT(a, b) VOR_DETAIL_ASSERT_CAT2(a, b)
#define VOR_DETAIL_COMPARE(id, op, left, right, ...) \
  VOR_DETAIL_COMPARE_AS(VOR_DETAIL_ASSERT_CAT(vor_failed_, id), op, left, right, __VA_ARGS__)
#define VOR_DETAIL_COMPARE_AS(failed, op, left, right, ...)                                \
  do {                                                                                     \
    if (const auto failed = ::harness::detail::failed_comparison(                          \
            (left), (right), [](const auto& a, const auto& b) { return a op b; })) {       \
      ::harness::detail::fail_comparison(#op, failed->first, failed->second,               \
                                         ::harness::detail::optional_message(__VA_ARGS__), \
                                         ::harness::SourceLocation::current());            \
    }                                                                                      \
  } while (false)

namespace harness::detail {
inline std::optional<std::string> optional_message() {
  return std::nullopt;
}
inline std::optional<std::string> optional_message(std::string message) {
  return message;
}

// The debug forms of both operands when `holds(left, right)` is false.
template <typename L, typename R, typename Holds>
std::optional<std::pair<std::string, std::string>> failed_comparison(const L& left, const R& right,
                                                                     Holds holds) {
  if (holds(left, right))
    return std::nullopt;
  return std::pair<std::string, std::string>(debug_repr(left), debug_repr(right));
}
}  // namespace harness::detail
