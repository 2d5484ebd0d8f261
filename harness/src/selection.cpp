/*
 * Puts tests in name order and narrows them to the ones a command line asks for. Both steps return
 * new vectors of copied entries. Selection walks its input once and keeps that order, so sorting
 * has to come first.
 */
#include "selection.hpp"

#include <algorithm>
#include <string_view>

namespace harness {

std::vector<TestEntry> sorted_by_name(std::span<const TestEntry> entries) {
  // Works on a copy; entries with equal names keep their incoming order.
  std::vector<TestEntry> sorted(entries.begin(), entries.end());
  // std::string_view compares bytes as unsigned char: plain byte order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TestEntry& a, const TestEntry& b) {
    return a.desc.name < b.desc.name;
  });
  return sorted;
}

namespace detail {

std::vector<TestEntry> select_tests(std::span<const TestEntry> tests, const CliOptions& options) {
  // Without exact, a filter matches anywhere in the name: "io" selects "radio_on", and an empty
  // filter matches every name.
  const auto matches = [&](std::string_view name, std::string_view filter) {
    return options.exact ? name == filter : name.find(filter) != std::string_view::npos;
  };
  const auto matches_any = [&](std::string_view name, const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& filter) { return matches(name, filter); });
  };

  std::vector<TestEntry> selected;
  for (const TestEntry& test : tests) {
    const std::string_view name = test.desc.name;
    if (!options.filters.empty() && !matches_any(name, options.filters))
      continue;
    // A skip match wins over a filter match.
    if (matches_any(name, options.skip))
      continue;
    if (options.run_ignored == RunIgnored::Only && !test.desc.ignore)
      continue;
    TestEntry entry = test;
    if (options.run_ignored != RunIgnored::No)
      entry.desc.ignore = false;
    selected.push_back(entry);
  }
  return selected;
}

}  // namespace detail
}  // namespace harness
