// Decoding captured bytes, trimming white space and lower-casing.
#include <string>
#include <string_view>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "text.hpp"

namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

std::string replaced(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += FFFD;
  }
  return text;
}

struct LossyCase {
  std::string_view bytes;
  std::string expected;
};

VOR_TEST("lossy_text_replaces_each_maximal_invalid_subpart") {
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii\n", "plain ascii\n"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + replaced(1) + "b"},
      // Overlong, surrogate and beyond-U+10FFFF forms: every byte on its own.
      {"\xC0\xAF", replaced(2)},
      {"\xE0\x80\x80", replaced(3)},
      {"\xED\xA0\x80", replaced(3)},
      {"\xF4\x90\x80\x80", replaced(4)},
      // A truncated sequence is one maximal subpart.
      {"\xE2\x82", replaced(1)},
      {"\xF0\x9F\x98x", replaced(1) + "x"},
      // The example of the Unicode standard's table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
  };
  for (const LossyCase& c : cases) {
    VOR_ASSERT_EQ(suite::lossy_text(c.bytes), c.expected, harness::debug_repr(c.bytes));
    const bool valid = c.expected == c.bytes;
    VOR_ASSERT_EQ(suite::is_valid_utf8(c.bytes), valid, harness::debug_repr(c.bytes));
  }
}

VOR_TEST("trim_white_space_removes_only_unicode_white_space_at_both_ends") {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"\n", ""},
      {" \t\v\f\r\n", ""},
      {" a b ", "a b"},
      {"\xC2\x85"
       "a\xE2\x80\xA9",
       "a"},                           // U+0085, U+2029
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // U+00A0, U+3000
      {"\xE1\x9A\x80\xE2\x80\x8Ay\xE2\x80\xAF\xE2\x81\x9F",
       "y"},  // U+1680, U+200A / U+202F, U+205F
      {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},  // U+200B is not white space
      {"\x1C"
       "z",
       "\x1C"
       "z"},
  };
  for (const auto& [text, expected] : cases) {
    VOR_ASSERT_EQ(suite::trim_white_space(text), expected, harness::debug_repr(text));
  }
}

VOR_TEST("to_lower_ascii_lowers_a_to_z_only") {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Invalid SemVer: NOT-A-VERSION", "invalid semver: not-a-version"},
      {"@AZ[`az{", "@az[`az{"},  // the neighbours of both ranges stay
      // Non-ASCII letters and stray bytes stay, even where Unicode lowers
      // them to ASCII (U+0130, the Kelvin sign).
      {"\xC3\x80\xCE\xA3\xC4\xB0\xE2\x84\xAA\xFF"
       "A",
       "\xC3\x80\xCE\xA3\xC4\xB0\xE2\x84\xAA\xFF"
       "a"},
  };
  for (const auto& [text, expected] : cases) {
    VOR_ASSERT_EQ(suite::to_lower_ascii(text), expected, harness::debug_repr(text));
  }
}

}  // namespace
