// CHANGELOG.md with any content: the release headings the scanner finds (in
// any split of the text), the step count and dates of an upgrade over them,
// and the notice rendered from those.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "zem/changelog.hpp"
#include "zem/notice.hpp"
#include "zem/semver.hpp"
#include "zem/step_span.hpp"

namespace {

zem::SemVer version_or(const std::string& text, const char* fallback) {
  if (auto version = zem::parse_semver(text)) {
    return *version;
  }
  return *zem::parse_semver(fallback);
}

// An independent reading of "YYYY-MM-DD is a real day": the standard calendar.
bool real_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  int fields[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int field = 0; field < 3; ++field) {
    for (std::size_t index = 0; index < lengths[field]; ++index) {
      const char c = text[starts[field] + index];
      if (c < '0' || c > '9') {
        return false;
      }
      fields[field] = fields[field] * 10 + (c - '0');
    }
  }
  const std::chrono::year_month_day day{std::chrono::year(fields[0]),
                                        std::chrono::month(static_cast<unsigned>(fields[1])),
                                        std::chrono::day(static_cast<unsigned>(fields[2]))};
  return fields[0] != 0 && day.ok();  // year 0000 is no release date
}

// Every release heading the scanner finds, copied, and each one's date checked.
class Releases final : public zem::ReleaseSink {
 public:
  void release(const zem::ReleaseHeading& heading) override {
    FUZZ_CHECK(heading.date.empty() || real_day(heading.date));
    const zem::SemVerView& v = heading.version;
    // The parts are views into one label: the whole version is the text they span.
    const char* end = v.build.empty()
                          ? (v.prerelease.empty() ? v.patch.data() + v.patch.size()
                                                  : v.prerelease.data() + v.prerelease.size())
                          : v.build.data() + v.build.size();
    const auto version = zem::parse_semver(
        std::string_view(v.major.data(), static_cast<std::size_t>(end - v.major.data())));
    FUZZ_CHECK(version.has_value());
    versions.push_back(*version);
  }
  std::vector<zem::SemVer> versions;
};

// The distinct versions (by precedence) above `from` and up to `to`, counted
// the slow, obvious way.
std::size_t distinct_in_span(const std::vector<zem::SemVer>& versions, const zem::SemVer& from,
                             const zem::SemVer& to) {
  std::vector<const zem::SemVer*> seen;
  for (const zem::SemVer& v : versions) {
    if (zem::compare_precedence(v, from) <= 0 || zem::compare_precedence(v, to) > 0) {
      continue;
    }
    bool repeated = false;
    for (const zem::SemVer* earlier : seen) {
      repeated = repeated || zem::compare_precedence(*earlier, v) == 0;
    }
    if (!repeated) {
      seen.push_back(&v);
    }
  }
  return seen.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const zem::SemVer from = version_or(provider.ConsumeRandomLengthString(24), "1.10.9");
  const zem::SemVer to = version_or(provider.ConsumeRandomLengthString(24), "1.10.10");
  const std::string text = provider.ConsumeRemainingBytesAsString();

  FUZZ_CHECK(zem::is_calendar_date(text.substr(0, 10)) == real_day(text.substr(0, 10)));

  // The scanner zem runs, handed the text in two pieces split where the input says.
  Releases releases;
  zem::ChangelogScanner scanner(releases);
  const std::size_t split =
      text.empty() ? 0 : static_cast<unsigned char>(text.back()) % text.size();
  scanner.feed(std::string_view(text).substr(0, split));
  scanner.feed(std::string_view(text).substr(split));
  scanner.finish(true);

  const zem::StepSpan span = zem::count_step_span(text, from, to);
  FUZZ_CHECK(span.step_count >= 1);
  FUZZ_CHECK(span.step_count ==
             std::max<std::size_t>(1, distinct_in_span(releases.versions, from, to)));
  FUZZ_CHECK(!span.old_date || real_day(*span.old_date));
  FUZZ_CHECK(!span.new_date || real_day(*span.new_date));

  // Every placeholder of the notice is filled, with the values computed here.
  const std::string notice = zem::render_notice({from, to, span});
  for (const char* placeholder : {"{old}", "{new}", "{step_count}", "{old_date}", "{new_date}"}) {
    FUZZ_CHECK(notice.find(placeholder) == std::string::npos);
  }
  FUZZ_CHECK(notice.find("<step_count>" + std::to_string(span.step_count) + "</step_count>") !=
             std::string::npos);
  FUZZ_CHECK(notice.find("<old>" + from.to_string() + "</old>") != std::string::npos);
  FUZZ_CHECK(notice.find("<new_date>" + span.new_date.value_or("unknown") + "</new_date>") !=
             std::string::npos);
  return 0;
}
