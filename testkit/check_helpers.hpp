// Small pieces the test groups share: the Stop-hook inputs, the blank-output
// check, substring queries, a field of a notice, and reading back a sentinel
// that must be there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli_command.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/source_location.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace suite {

// Stop-hook inputs, exactly as the host sends them (no trailing line feed).
inline constexpr std::string_view SESSION_INPUT = R"({"session_id":"test-session"})";
inline constexpr std::string_view LIVE_SESSION_INPUT = R"({"session_id":"test-session-live"})";
inline constexpr std::string_view ACTIVE_STOP_HOOK_INPUT =
    R"({"session_id":"test-session","stop_hook_active":true})";
inline constexpr std::string_view EMPTY_INPUT = "{}";

// Output that is empty once Unicode white space is trimmed from both ends.
inline bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

// Owned text with a substring query, so that a plain check reads as the
// condition it tests: VOR_ASSERT(sentinel.contains("1.10.10")).
class Text {
 public:
  explicit Text(std::string value) : value_(std::move(value)) {}
  bool contains(std::string_view needle) const { return suite::contains(value_, needle); }
  const std::string& str() const noexcept { return value_; }

 private:
  std::string value_;
};

// The text between <name> and </name> in a notice's body.
inline std::optional<std::string> notice_field(std::string_view body, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::size_t start = body.find(open);
  const std::size_t end = body.find("</" + std::string(name) + ">");
  if (start == std::string_view::npos || end == std::string_view::npos ||
      end < start + open.size()) {
    return std::nullopt;
  }
  return std::string(body.substr(start + open.size(), end - start - open.size()));
}

// The sentinel's text where a test cannot go on without it; a missing one
// fails the test at the caller's line.
inline std::string require_sentinel(
    const std::filesystem::path& home,
    harness::SourceLocation where = harness::SourceLocation::current()) {
  std::optional<std::string> sentinel = read_sentinel(home);
  if (!sentinel) {
    harness::fail("no readable sentinel at " + (home / "last-seen-version.json").string(), where);
  }
  return std::move(*sentinel);
}

// Runs `zem hook-idle` for `home` with `input` on standard input.
inline CliOutput run_hook_idle_command(
    const std::filesystem::path& home, std::string_view input,
    harness::SourceLocation where = harness::SourceLocation::current()) {
  CliCommand command = hook_idle_command(home, where);
  command.set_stdin(std::string(input));
  return run_or_fail(command, "zem hook-idle subprocess", where);
}

}  // namespace suite
