// SemVer parsing against the grammar's reference regular expression, the
// canonical text round trip, and the laws of precedence.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "fuzz_check.hpp"
#include "zem/semver.hpp"

namespace {

// The regular expression semver.org gives for SemVer 2.0.0, in ECMAScript form.
const std::regex& semver_grammar() {
  static const std::regex grammar(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return grammar;
}

bool fits_64_bits(const std::string& digits) {
  errno = 0;
  std::strtoull(digits.c_str(), nullptr, 10);
  return errno != ERANGE;
}

// Parses `text` and checks it against the grammar and the round trip.
std::optional<zem::SemVer> checked_parse(const std::string& text) {
  std::optional<zem::SemVer> version = zem::parse_semver(text);
  std::smatch match;
  // libstdc++'s matcher recurses per character; long inputs only get the round trip.
  if (text.size() <= 256 && text.find('\0') == std::string::npos) {
    const bool grammatical = std::regex_match(text, match, semver_grammar());
    const bool in_range =
        grammatical && fits_64_bits(match[1]) && fits_64_bits(match[2]) && fits_64_bits(match[3]);
    FUZZ_CHECK(version.has_value() == in_range);
  }
  if (version) {
    // SemVer text is canonical: printing gives back exactly the input.
    FUZZ_CHECK(version->to_string() == text);
    FUZZ_CHECK(zem::parse_semver(version->to_string()) == version);
  }
  return version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::optional<zem::SemVer> left = checked_parse(provider.ConsumeRandomLengthString(128));
  const std::optional<zem::SemVer> right = checked_parse(provider.ConsumeRemainingBytesAsString());
  if (left) {
    FUZZ_CHECK(zem::compare_precedence(*left, *left) == 0);
    // Build metadata never changes precedence.
    zem::SemVer stripped = *left;
    stripped.build.clear();
    FUZZ_CHECK(zem::compare_precedence(*left, stripped) == 0);
  }
  if (left && right) {
    const auto forward = zem::compare_precedence(*left, *right);
    const auto backward = zem::compare_precedence(*right, *left);
    FUZZ_CHECK((forward < 0) == (backward > 0));
    FUZZ_CHECK((forward == 0) == (backward == 0));
    if (forward == 0) {
      FUZZ_CHECK(left->prerelease == right->prerelease);
    }
  }
  return 0;
}
