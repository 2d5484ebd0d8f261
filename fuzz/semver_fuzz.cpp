// SemVer parsing against the grammar's reference regular expression, the
// canonical text round trip, and the laws of precedence.
#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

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

// Precedence by the grammar's own words, for numeric identifiers of any length:
// compare by value, i.e. by length, then digit by digit.
int compare_numbers(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) {
    return left.size() < right.size() ? -1 : 1;
  }
  return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
}

// Parses `text` and checks it against the grammar and the round trip.
std::optional<zem::SemVer> checked_parse(const std::string& text) {
  std::optional<zem::SemVer> version = zem::parse_semver(text);
  std::smatch match;
  // libstdc++'s matcher recurses per character; long inputs only get the round trip.
  if (text.size() <= 256 && text.find('\0') == std::string::npos) {
    const bool grammatical = std::regex_match(text, match, semver_grammar());
    FUZZ_CHECK(version.has_value() == grammatical);
    if (version) {
      const zem::SemVerView parts = version->view();
      FUZZ_CHECK(parts.major == match.str(1) && parts.minor == match.str(2) &&
                 parts.patch == match.str(3) && parts.prerelease == match.str(4) &&
                 parts.build == match.str(5));
    }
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
    const std::string& text = left->to_string();
    const auto stripped = zem::parse_semver(std::string_view(text).substr(0, text.find('+')));
    FUZZ_CHECK(stripped && zem::compare_precedence(*left, *stripped) == 0);
  }
  if (left && right) {
    const auto forward = zem::compare_precedence(*left, *right);
    const auto backward = zem::compare_precedence(*right, *left);
    FUZZ_CHECK((forward < 0) == (backward > 0));
    FUZZ_CHECK((forward == 0) == (backward == 0));
    const zem::SemVerView l = left->view();
    const zem::SemVerView r = right->view();
    // The core numbers decide first, by value.
    const int core = compare_numbers(l.major, r.major) != 0   ? compare_numbers(l.major, r.major)
                     : compare_numbers(l.minor, r.minor) != 0 ? compare_numbers(l.minor, r.minor)
                                                              : compare_numbers(l.patch, r.patch);
    if (core != 0) {
      FUZZ_CHECK((forward < 0) == (core < 0) && forward != 0);
    }
    if (forward == 0) {
      FUZZ_CHECK(core == 0 && l.prerelease == r.prerelease);
    }
  }
  return 0;
}
