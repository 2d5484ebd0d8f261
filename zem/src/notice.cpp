/*
 * Fills the upgrade notice with the versions, dates and step count of one VersionChange.
 * render_notice goes through the template once, copying plain text and replacing each name in
 * braces that it knows.
 */
#include "zem/notice.hpp"

#include <optional>

namespace zem {

// Each placeholder must be spelled as in value_of below, or it shows up in the notice as written.
// $CLAUDE_PLUGIN_ROOT has no braces and is copied as it stands.
const std::string_view kNoticeTemplate =
    R"(<vor-version-changelog>
<old>{old}</old>
<old_date>{old_date}</old_date>
<new>{new}</new>
<new_date>{new_date}</new_date>
<step_count>{step_count}</step_count>
<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>
zem was upgraded from {old} to {new}, spanning {step_count} changelog release(s).
Before going on, ask the user once whether they want to hear what changed, offering exactly these three answers:
- "Yes, full changelog": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and walk through every entry above {old} up to {new}, each ### BTS section included.
- "Yes, highlights only": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and sum up the user-facing changes of those entries in a few bullets, leaving out the ### BTS sections (behind-the-scenes work).
- "Skip": say nothing more about this upgrade.
</vor-version-changelog>)";

std::string render_notice(const VersionChange& change) {
  const auto value_of = [&change](std::string_view name) -> std::optional<std::string> {
    if (name == "old")
      return change.from.to_string();
    if (name == "new")
      return change.to.to_string();
    if (name == "step_count")
      return std::to_string(change.span.step_count);
    if (name == "old_date")
      return change.span.old_date.value_or(std::string(kUnknownDate));
    if (name == "new_date")
      return change.span.new_date.value_or(std::string(kUnknownDate));
    // Tells the loop to keep the braces and the name as they are.
    return std::nullopt;
  };

  std::string out;
  out.reserve(kNoticeTemplate.size() + 64);
  std::string_view rest = kNoticeTemplate;
  while (!rest.empty()) {
    const std::size_t open = rest.find('{');
    const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open);
    // With no brace left, or one that is never closed, the remaining text is copied whole.
    if (close == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, open);
    // For "a {old} b", open is 2 and close is 6, so the name is the 3 characters from 3 on, and "
    // b" is left for the next turn.
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    if (auto value = value_of(name)) {
      out += *value;
    } else {
      out += rest.substr(open, close - open + 1);
    }
    // Only the template is scanned, not the inserted values, so a brace inside a value would not
    // be expanded.
    rest.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace zem
