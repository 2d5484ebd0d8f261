// Self-registering tests, for unit-test binaries whose registry is simply
// "every test defined in this binary":
//
//   VOR_TEST("semver::tests::parses_prerelease") { VOR_ASSERT(...); }
//   VOR_IGNORED_TEST("module::tests::slow_case", "takes minutes") { ... }
//   VOR_IGNORED_TEST("module::tests::flaky_case", "") { ... }   // no reason given
//   VOR_SHOULD_FAIL_TEST("module::tests::rejects", "bad input") { ... }
//
//   int main(int argc, char** argv) { return harness::registered_main(argc, argv); }
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "harness/source_location.hpp"

namespace harness {

namespace detail {
struct Registrar {
  Registrar(std::string_view name, TestFn fn, std::string_view file, std::uint32_t line,
            std::optional<std::string_view> ignore_message, TestKind kind,
            SourceLocation where = SourceLocation::current());
  // A test expected to fail; an empty `expected_message` accepts any failure.
  Registrar(std::string_view name, TestFn fn, std::string_view file, std::uint32_t line,
            ShouldFail should_fail, std::string_view expected_message, TestKind kind,
            SourceLocation where = SourceLocation::current());
};
}  // namespace detail

// Every test registered in this binary, sorted by name.
std::vector<TestEntry> registered_tests();

// test_main over registered_tests().
int registered_main(int argc, char** argv, const HarnessOptions& options = {});

}  // namespace harness

#define VOR_DETAIL_CONCAT2(a, b) a##b
#define VOR_DETAIL_CONCAT(a, b) VOR_DETAIL_CONCAT2(a, b)

#define VOR_DETAIL_TEST(name, ignore_message, id)                                 \
  static void VOR_DETAIL_CONCAT(vor_test_fn_, id)();                              \
  static const ::harness::detail::Registrar VOR_DETAIL_CONCAT(vor_test_reg_, id){ \
      name,           &VOR_DETAIL_CONCAT(vor_test_fn_, id),                       \
      __FILE__,       __LINE__,                                                   \
      ignore_message, ::harness::TestKind::Unit};                                 \
  static void VOR_DETAIL_CONCAT(vor_test_fn_, id)()

#define VOR_TEST(name) VOR_DETAIL_TEST(name, std::nullopt, __COUNTER__)

// A test that passes only when it fails, and, when `expected` is not empty,
// only when its failure message contains `expected`.
#define VOR_SHOULD_FAIL_TEST(name, expected) \
  VOR_DETAIL_SHOULD_FAIL_TEST(name, expected, __COUNTER__)
#define VOR_DETAIL_SHOULD_FAIL_TEST(name, expected, id)                           \
  static void VOR_DETAIL_CONCAT(vor_test_fn_, id)();                              \
  static const ::harness::detail::Registrar VOR_DETAIL_CONCAT(vor_test_reg_, id){ \
      name,                                                                       \
      &VOR_DETAIL_CONCAT(vor_test_fn_, id),                                       \
      __FILE__,                                                                   \
      __LINE__,                                                                   \
      std::string_view(expected).empty() ? ::harness::ShouldFail::Yes             \
                                         : ::harness::ShouldFail::YesWithMessage, \
      expected,                                                                   \
      ::harness::TestKind::Unit};                                                 \
  static void VOR_DETAIL_CONCAT(vor_test_fn_, id)()
#define VOR_IGNORED_TEST(name, message) \
  VOR_DETAIL_TEST(name, std::optional<std::string_view>(message), __COUNTER__)
