// A version the tests write as a literal, parsed or the test fails.
#pragma once

#include <string>
#include <string_view>

#include "harness/assert.hpp"
#include "zem/semver.hpp"

namespace zem_test {

inline zem::SemVer version(std::string_view text) {
  auto parsed = zem::parse_semver(text);
  VOR_ASSERT_MSG(parsed.has_value(), "fixture version parses: " + std::string(text));
  return *parsed;
}

}  // namespace zem_test
