// The version_changelog suite: hands the harness the registry of its sixteen
// integration tests, sorted by name. Everything else is the harness's.

#include <array>
#include <cstdint>
#include <string_view>

#include "harness/harness.hpp"
#include "test_groups.hpp"

namespace {

harness::TestEntry integration_test(std::string_view name, harness::TestFn fn,
                                    const suite::DeclarationSite& site) {
  harness::TestEntry entry;
  entry.desc.name = name;
  entry.desc.source_file = site.file;
  entry.desc.start_line = site.line;
  entry.desc.start_col = suite::DECLARED_NAME_COLUMN;
  entry.desc.end_line = site.line;
  entry.desc.end_col = suite::DECLARED_NAME_COLUMN + static_cast<std::uint32_t>(name.size());
  entry.desc.kind = harness::TestKind::Integration;
  entry.fn = fn;
  return entry;
}

#define VERSION_CHANGELOG_ENTRY(name) \
  integration_test(#name, &version_changelog::name, version_changelog::name##_site),

}  // namespace

int main(int argc, char** argv) {
  const std::array tests{VERSION_CHANGELOG_TESTS(VERSION_CHANGELOG_ENTRY)};
  return harness::test_main(harness::sorted_by_name(tests), argc, argv);
}
