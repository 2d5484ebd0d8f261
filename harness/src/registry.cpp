// The registry of self-registered tests (VOR_TEST), filled during static
// initialisation.
#include "harness/registry.hpp"

namespace harness {
namespace {

// A function-local static: registrars in other translation units may run
// before any namespace-scope object of this one is constructed.
std::vector<TestEntry>& registry() {
  static std::vector<TestEntry> entries;
  return entries;
}

}  // namespace

namespace detail {

Registrar::Registrar(std::string_view name, TestFn fn, std::string_view file, std::uint32_t line,
                     std::optional<std::string_view> ignore_message, TestKind kind,
                     SourceLocation where) {
  TestDesc desc;
  desc.name = name;
  // VOR_IGNORED_TEST(name, "") ignores the test without giving a reason.
  desc.ignore = ignore_message.has_value();
  if (ignore_message && !ignore_message->empty())
    desc.ignore_message = ignore_message;
  desc.source_file = file;
  desc.start_line = line;
  // The column of the registering declaration; the span covers the name's length.
  desc.start_col = where.line() == line && where.column() > 0 ? where.column() : 1;
  desc.end_line = line;
  desc.end_col = desc.start_col + static_cast<std::uint32_t>(name.size());
  desc.kind = kind;
  registry().push_back(TestEntry{desc, fn});
}

Registrar::Registrar(std::string_view name, TestFn fn, std::string_view file, std::uint32_t line,
                     ShouldFail should_fail, std::string_view expected_message, TestKind kind,
                     SourceLocation where)
    : Registrar(name, fn, file, line, std::nullopt, kind, where) {
  TestDesc& desc = registry().back().desc;
  desc.should_fail = should_fail;
  desc.expected_message = expected_message;
}

}  // namespace detail

std::vector<TestEntry> registered_tests() {
  return sorted_by_name(registry());
}

int registered_main(int argc, char** argv, const HarnessOptions& options) {
  return test_main(registered_tests(), argc, argv, options);
}

}  // namespace harness
