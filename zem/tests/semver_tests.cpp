/*
 * Pins down which texts parse_semver accepts, how a parsed version is split into fields, and how
 * compare_precedence orders versions. Parsing yields an optional, which the tests check before
 * using the version. Numeric fields may be longer than a built-in integer can hold, so parsing and
 * comparison are both tried beyond 64 bits. Equality and precedence are separate questions: two
 * versions can rank the same and still be unequal.
 */
#include <string>
#include <vector>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/semver.hpp"

namespace {

using zem::parse_semver;

VOR_TEST("semver::tests::parse_table") {
  struct Case {
    const char* text;
    bool valid;
  };
  // Leading zeros depend on the place: "1.2.3-01" fails because a numeric prerelease identifier
  // may not have them, while "1.0.0-alpha+001" passes because build metadata may. A lone 0 is
  // fine, as in "1.0.0-0.3.7". Hyphens are ordinary identifier characters, so "x-y-z.--" is two
  // identifiers. The rows with a space or newline at an end require the whole text to match, with
  // no trimming.
  const Case cases[] = {
      {"1.10.10", true},
      {"0.0.0", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0-alpha+001", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+21AF26D3----117B344092BD", true},
      {"18446744073709551615.0.0", true},
      // Numeric identifiers have no size limit.
      {"18446744073709551616.0.0", true},
      {"1.2.340282366920938463463374607431768211457-rc.18446744073709551617", true},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3+", false},
      {"1.2.3+a..b", false},
      {"1.2.3-al_pha", false},
      {"1.2.-3", false},
      {"1.2.3-rc.0123456789012345678901", false},
      {"not-a-version", false},
      {"$(echo pwned)", false},
      {"1.2.3\n", false},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_semver(c.text);
    VOR_ASSERT_EQ(parsed.has_value(), c.valid, std::string("parse of ") + c.text);
    // Accepted text must come back byte for byte, including the zeros in "+001" and numbers such
    // as 18446744073709551616, which is 2^64 and would be altered by a pass through a 64-bit
    // integer.
    if (parsed) {
      VOR_ASSERT_EQ(parsed->to_string(), std::string(c.text), "canonical text round trip");
    }
  }
}

VOR_TEST("semver::tests::parse_splits_identifiers") {
  // The dots after the patch belong to the identifiers: "rc.1" and "build.7" each stay one field,
  // and neither separator, '-' or '+', is kept.
  const auto version = parse_semver("2.10.3-rc.1+build.7");
  VOR_ASSERT(version.has_value());
  const zem::SemVerView parts = version->view();
  VOR_ASSERT_EQ(parts.major, "2");
  VOR_ASSERT_EQ(parts.minor, "10");
  VOR_ASSERT_EQ(parts.patch, "3");
  VOR_ASSERT_EQ(parts.prerelease, "rc.1");
  VOR_ASSERT_EQ(parts.build, "build.7");
  // The view borrows the version's text: keep the version alive beside it.
  const auto plain_version = parse_semver("0.0.0+b");
  VOR_ASSERT(plain_version.has_value());
  const zem::SemVerView plain = plain_version->view();
  // With no prerelease, the '+' directly after the patch has to end it, giving "0" and not "0+b".
  VOR_ASSERT_EQ(plain.patch, "0");
  VOR_ASSERT_EQ(plain.prerelease, "");
  VOR_ASSERT_EQ(plain.build, "b");
}

VOR_TEST("semver::tests::precedence_table") {
  // Strictly ascending: SemVer 2.0.0's own precedence example, plus numeric
  // fields that only compare correctly as numbers.
  const std::vector<std::string> ascending = {"1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.9.0",
                                              "1.10.0",
                                              "1.10.5",
                                              "1.10.9",
                                              "1.10.10",
                                              "1.18446744073709551615.0",
                                              "1.18446744073709551616.0",
                                              "1.99999999999999999999999.0",
                                              "2.0.0-0",
                                              "2.0.0-1",
                                              "2.0.0-99999999999999999999999",
                                              "2.0.0-a",
                                              "2.0.0-a.1",
                                              "2.0.0-a.1.0",
                                              "2.0.0",
                                              "10.0.0",
                                              "100000000000000000000000000000.0.0"};
  // Compares all 25 * 25 pairs, so both directions and each version against itself are covered.
  // The position in the list is the expected rank: "1.0.0-beta.2" at 4 and "1.0.0-beta.11" at 5
  // must give less, though as text "11" sorts before "2". A new entry has to be inserted at its
  // exact rank and must not tie with a neighbour.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto left = parse_semver(ascending[i]);
      const auto right = parse_semver(ascending[j]);
      VOR_ASSERT_MSG(left && right, "fixture versions parse");
      const auto expected = i <=> j;
      VOR_ASSERT_MSG(zem::compare_precedence(*left, *right) == expected,
                     ascending[i] + " vs " + ascending[j]);
    }
  }
}

VOR_TEST("semver::tests::build_metadata_does_not_change_precedence") {
  const auto plain = parse_semver("1.10.10");
  const auto built = parse_semver("1.10.10+build.5");
  const auto pre_built = parse_semver("1.10.10-rc.1+x");
  VOR_ASSERT(plain && built && pre_built);
  // A result of 0 means equal rank, not the same version: the == below still tells these two apart
  // by their build metadata. Code that asks whether a version changed at all cannot rely on
  // precedence alone.
  VOR_ASSERT(zem::compare_precedence(*plain, *built) == 0);
  VOR_ASSERT(zem::compare_precedence(*pre_built, *built) < 0);
  VOR_ASSERT(!(*plain == *built));
}

}  // namespace
