// A stand-in for `zem` that does what the suite expects of it, except for the
// one fault named by FAKE_ZEM_FAULT (none when unset). Some names are not
// faults but freedoms zem has (whitespace on stdout, extra spool rows and
// columns, ...), which the suite must accept.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "binary_stdio.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A variable that is set but empty counts as set; the fallback is for a missing one.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : fallback;
}

// Every name FAKE_ZEM_FAULT may take: "none", the faults, then the freedoms.
constexpr auto KNOWN_VARIANTS = std::to_array<std::string_view>({
    "none",
    "stdout_on_mismatch",
    "hook_exit_1_on_mismatch",
    "spool_in_home",
    "two_rows",
    "step_count_zero_without_new_entry",
    "step_count_off_by_one",
    "sentinel_not_rewritten",
    "emit_on_equal",
    "rewrite_sentinel_on_equal",
    "first_install_no_sentinel",
    "first_install_emits",
    "first_install_stdout",
    "malformed_echoes_garbage",
    "non_json_sentinel_echoed",
    "malformed_keeps_garbage",
    "non_json_not_rewritten",
    "ignore_echo_commune",
    "echo_commune_after_sentinel_write",
    "ignore_stop_hook_active",
    "stop_hook_active_writes_sentinel",
    "no_perch_writes_sentinel",
    "no_perch_stdout",
    "no_perch_emits_to_orphan",
    "spawns_echo_commune",
    "marker_in_calling_perch",
    "expanded_plugin_root",
    "leftover_placeholder",
    "missing_closing_tag",
    "init_signoff_envelope",
    "deliver_to_last_perch",
    "non_semver_exits_2",
    "non_semver_aborts",
    "non_semver_silent_stderr",
    "sentinel_before_validation",
    "remind_space_after_colon",
    "remind_refuses_downgrade",
    "missing_arg_exits_0",
    "missing_arg_silent",
    "whitespace_stdout",
    "stderr_chatter",
    "extra_rows",
    "extra_columns",
    "sentinel_extra_members",
    "uppercase_semver",
    "no_perch_scratch_dirs",
    "more_done_beside_perches",
    "malformed_not_rewritten",
    "no_spool_row",
});

// Read once, before main starts, and constant afterwards, so one run shows one variant throughout.
const std::string FAULT = env_or("FAKE_ZEM_FAULT", "none");

// Usable both while compiling, where it checks the names written in this code, and at run time,
// where main checks the name from the environment.
constexpr bool is_known_variant(std::string_view name) {
  return std::find(KNOWN_VARIANTS.begin(), KNOWN_VARIANTS.end(), name) != KNOWN_VARIANTS.end();
}

// A variant name checked while compiling: a fault that is not in
// KNOWN_VARIANTS could never be selected, so naming one does not build.
class Variant {
 public:
  // Implicit, so that a fault is named as a plain string.
  consteval Variant(const char* name) : name_(name) {
    // A throw cannot be part of a constant expression, so reaching it stops the build at the place
    // that names the unknown variant.
    if (!is_known_variant(name_)) {
      throw "not in KNOWN_VARIANTS";
    }
  }
  std::string_view name() const noexcept { return name_; }

 private:
  // A view is enough: the constructor runs while compiling, so the text it points to is a constant
  // such as a string literal.
  std::string_view name_;
};

// The single switch the code below asks at each point where behaviour may differ. With "none"
// every such question is answered no.
bool fault(Variant variant) {
  return FAULT == variant.name();
}

// A file that cannot be opened gives no value, which callers keep apart from an empty file: for
// the sentinel, no value means a first install.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// MAJOR.MINOR.PATCH, each part decimal digits.
std::optional<std::array<long, 3>> parse_version(std::string_view text) {
  // Takes three runs of digits with a dot after the first two. "1.10.9" becomes {1, 10, 9}; arrays
  // compare part by part, so it is below {1, 10, 10}, although as text "1.10.9" would sort after
  // "1.10.10".
  std::array<long, 3> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ++at;
    }
    // An empty part is refused, and so is one of more than nine digits: 999999999 still fits a
    // 32-bit long, so the conversion below cannot overflow.
    if (at == start || at - start > 9) {
      return std::nullopt;
    }
    parts[i] = std::stol(std::string(text.substr(start, at - start)));
    if (i < 2) {
      if (at >= text.size() || text[at] != '.') {
        return std::nullopt;
      }
      ++at;
    }
  }
  // Text left after the third number, as in "1.10.9-rc1", makes the whole version invalid.
  if (at != text.size()) {
    return std::nullopt;
  }
  return parts;
}

// The plain form has no spaces. The version is inserted without escaping, so it should hold
// nothing that needs escaping in JSON; the extra member is a freedom a reader of the file must
// tolerate.
std::string sentinel_text(std::string_view version) {
  if (fault("sentinel_extra_members")) {
    return R"({"version":")" + std::string(version) + R"(","written_by":"fake-zem"})";
  }
  return R"({"version":")" + std::string(version) + R"("})";
}

fs::path sentinel_path(const fs::path& home) {
  return home / "last-seen-version.json";
}

void write_sentinel(const fs::path& home, std::string_view version) {
  write_file(sentinel_path(home), sentinel_text(version));
}

// Entries of the changelog with old < version <= current (old <= version with
// the off-by-one fault), at least 1 unless the floor is the fault.
long step_count(const fs::path& plugin_root, const std::array<long, 3>& old_version,
                const std::array<long, 3>& current) {
  // With old 1.10.9, current 1.10.10 and headings for 1.10.10, 1.10.9 and 1.10.8, only the first
  // is counted and the result is 1. The off-by-one fault also counts 1.10.9 and gives 2.
  long count = 0;
  std::istringstream lines(read_file(plugin_root / "CHANGELOG.md").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    // Only lines that open a bracketed second-level heading can be entries, so versions mentioned
    // in running text do not count.
    if (line.rfind("## [", 0) != 0) {
      continue;
    }
    const std::size_t close = line.find(']');
    const auto version = parse_version(std::string_view(line).substr(4, close - 4));
    // Headings whose bracket holds no version, such as "## [Unreleased]", are skipped.
    if (!version) {
      continue;
    }
    const bool above_old =
        fault("step_count_off_by_one") ? *version >= old_version : *version > old_version;
    if (above_old && *version <= current) {
      ++count;
    }
  }
  if (fault("step_count_zero_without_new_entry")) {
    return count;
  }
  // The floor matters when the changelog is missing, has no entry for the new version, or the
  // version went down: the range is then empty, yet the notice still speaks of one step.
  return std::max(count, 1L);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Fills the template's placeholders and then applies the faults that concern the text. The order
// matters: additions made after the replacements keep their placeholders.
std::string render_notice(std::string_view old_version, std::string_view new_version, long steps,
                          const fs::path& plugin_root) {
  std::string notice =
      "<vor-version-changelog>\n"
      "<old>{old}</old>\n"
      "<new>{new}</new>\n"
      "<step_count>{step_count}</step_count>\n"
      "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>\n"
      "zem was upgraded. Ask: \"Yes, full changelog\" / \"Yes, highlights only\" / \"Skip\".\n"
      "For the full text, read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md.\n"
      "### BTS\n"
      "Keep the behind-the-scenes notes short.\n"
      "</vor-version-changelog>\n";
  // By default the variable's name stays in the notice literally, for the reader to resolve; this
  // fault puts the real directory in its place.
  if (fault("expanded_plugin_root")) {
    notice = replace_all(notice, "$CLAUDE_PLUGIN_ROOT", plugin_root.string());
  }
  notice = replace_all(notice, "{old}", old_version);
  notice = replace_all(notice, "{new}", new_version);
  notice = replace_all(notice, "{step_count}", std::to_string(steps));
  // Added after the step count was filled in, so this placeholder survives into the message.
  if (fault("leftover_placeholder")) {
    notice += "Spans {step_count} releases.\n";
  }
  if (fault("missing_closing_tag")) {
    notice = replace_all(notice, "</vor-version-changelog>\n", "");
  }
  // The tag is in upper case on purpose: a check that looks for the lower-case form without
  // folding case would miss it.
  if (fault("init_signoff_envelope")) {
    notice = "<EVENT TYPE=\"init_signoff\">\n" + notice + "</EVENT>\n";
  }
  return notice;
}

// SQLite allocates the error text, so it is copied into the exception's message before being
// freed.
void exec_sql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void insert_row(sqlite3* db, std::string_view from_id, std::string_view body) {
  sqlite3_stmt* statement = nullptr;
  // The extra column stands between the sender and the body in the table, so a reader that relies
  // on column positions instead of names gets the wrong field.
  const char* sql = fault("extra_columns")
                        ? "INSERT INTO messages (from_id, body, priority) VALUES (?1, ?2, 3)"
                        : "INSERT INTO messages (from_id, body) VALUES (?1, ?2)";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  // The views need not end in a NUL, so their lengths are passed; SQLITE_TRANSIENT makes SQLite
  // take its own copy of the bytes.
  sqlite3_bind_text(statement, 1, from_id.data(), static_cast<int>(from_id.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  // An insert returns no rows, so a finished step is the one good result. The statement is
  // finalized before the check, so it is released on the failing path too.
  const int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// Opens (creating) a spool; with `body`, enqueues it as the version-change row.
void write_spool(const fs::path& spool, std::optional<std::string_view> body) {
  sqlite3* db = nullptr;
  // SQLite takes UTF-8 file names on every system.
  const std::u8string name = spool.u8string();
  // SQLite may hand back a handle even when opening fails, so it is closed on this path as well.
  if (sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + spool.string());
  }
  // The helpers throw on SQL errors; catching everything here closes the database before the
  // exception travels on to main.
  try {
    exec_sql(db, fault("extra_columns")
                     ? "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, from_id TEXT, "
                       "priority INTEGER, body TEXT, read INTEGER DEFAULT 0)"
                     : "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT, from_id TEXT, body TEXT)");
    // Without a body the spool gets its table and no rows. The extra rows lie on both sides of the
    // real one, so a reader that takes simply the first or the last row picks a wrong message.
    if (body) {
      if (fault("extra_rows")) {
        insert_row(db, "init_signoff", "<event type=\"init_signoff\">earlier</event>");
      }
      insert_row(db, "version-change", *body);
      if (fault("two_rows")) {
        insert_row(db, "version-change", *body);
      }
      if (fault("extra_rows")) {
        insert_row(db, "peer-7", "a later message of another kind");
      }
    }
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

// The perch directory whose info.json names `session_id`.
std::optional<fs::path> find_perch(const fs::path& home, const std::string& session_id) {
  std::error_code error;
  std::vector<fs::path> perches;
  for (fs::directory_iterator it(home / "brevan", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory()) {
      perches.push_back(it->path());
    }
  }
  // Directory order is not specified; sorting makes the choice repeatable when several perches
  // match and gives the last-perch fault a fixed target.
  std::sort(perches.begin(), perches.end());
  if (fault("deliver_to_last_perch") && !perches.empty()) {
    return perches.back();
  }
  for (const fs::path& perch : perches) {
    // Parsing without exceptions turns missing or broken text into a value that is not an object,
    // so such a perch is passed over and the search goes on.
    const json info = json::parse(read_file(perch / "info.json").value_or(""), nullptr, false);
    if (info.is_object() && info.value("session_id", "") == session_id) {
      return perch;
    }
  }
  return std::nullopt;
}

// Runs through the checks in a fixed order: echo-commune variable, active Stop hook, sentinel,
// perch. Each may return early, and a message is enqueued after all have passed. Several faults
// act inside an early return, where they do something the guard should have prevented.
int hook_idle() {
  const fs::path home = env_or("VOR_HOME", ".");
  const fs::path plugin_root = env_or("CLAUDE_PLUGIN_ROOT", home.string());
  const std::string current_text = env_or("VOR_OVERRIDE_PKG_VERSION", "1.10.10");
  // A current version that does not parse makes value() throw, and main turns that into exit code
  // 3.
  const auto current = parse_version(current_text).value();
  std::ostringstream input;
  input << std::cin.rdbuf();
  // Input that is not a JSON object is treated as an empty object, so the lookups below fall back
  // to their defaults instead of throwing.
  json hook = json::parse(input.str(), nullptr, false);
  if (!hook.is_object()) {
    hook = json::object();
  }
  // Mixes ASCII whitespace with a no-break space and an ideographic space, so a blank check that
  // knows only ASCII would reject this allowed output.
  if (fault("whitespace_stdout")) {
    std::cout << " \t\r\n\u00a0\u3000\n";
  }
  if (fault("stderr_chatter")) {
    std::cerr << "fake-zem: hook-idle for " << home << "\n";
  }

  // Comes before the sentinel is read, so the correct behaviour leaves that file alone. Only the
  // exact value "1" triggers the guard.
  if (env_or("ZEM_ECHO_COMMUNE", "") == "1" && !fault("ignore_echo_commune")) {
    if (fault("echo_commune_after_sentinel_write")) {
      write_sentinel(home, current_text);
    }
    return 0;
  }
  if (hook.value("stop_hook_active", false) && !fault("ignore_stop_hook_active")) {
    if (fault("stop_hook_active_writes_sentinel")) {
      write_sentinel(home, current_text);
    }
    return 0;
  }

  // No file means a first install: the current version is recorded and nothing is announced.
  const std::optional<std::string> raw = read_file(sentinel_path(home));
  std::string old_text = "0.0.0";
  if (!raw) {
    if (fault("first_install_stdout")) {
      std::cout << "welcome to zem " << current_text << "\n";
    }
    // With this fault the run carries on with 0.0.0 as the old version, so each changelog entry up
    // to the current version counts as a step.
    if (!fault("first_install_emits")) {
      if (!fault("first_install_no_sentinel")) {
        write_sentinel(home, current_text);
      }
      return 0;
    }
  } else {
    // Three cases end up with a version that does not parse: text that is no JSON object, an
    // object without a string version, and a version of the wrong form. They are handled together,
    // and the flag keeps the first apart for the faults that need it.
    const json sentinel = json::parse(*raw, nullptr, false);
    const bool is_json = sentinel.is_object();
    const std::string version =
        is_json && sentinel.contains("version") && sentinel["version"].is_string()
            ? sentinel["version"].get<std::string>()
            : "";
    if (!parse_version(version)) {
      if ((fault("malformed_echoes_garbage") && is_json) ||
          (fault("non_json_sentinel_echoed") && !is_json)) {
        std::cout << *raw << "\n";
      }
      // The old content goes in through the JSON serializer, which escapes it, so the file remains
      // valid JSON while still carrying the garbage next to the right version.
      if (fault("malformed_keeps_garbage")) {
        write_file(sentinel_path(home), R"({"version":")" + current_text + R"(","previous":)" +
                                            json(is_json ? version : *raw).dump() + "}");
      } else if (!fault("malformed_not_rewritten") &&
                 !(fault("non_json_not_rewritten") && !is_json)) {
        // The normal repair: the sentinel is replaced and no notice is sent, since there is no
        // usable old version to report.
        write_sentinel(home, current_text);
      }
      return 0;
    }
    // Compared as text, and a difference in either direction goes on to the notice: a downgrade is
    // announced like an upgrade.
    if (version == current_text && !fault("emit_on_equal")) {
      // The same version with a space after the colon, so the file's bytes change although its
      // meaning does not; a check that compares versions alone would miss the rewrite.
      if (fault("rewrite_sentinel_on_equal")) {
        write_file(sentinel_path(home), R"({"version": ")" + current_text + R"("})");
      }
      return 0;
    }
    old_text = version;
  }

  // A session id that is not a string makes the lookup throw, which main reports with exit code 3.
  // An empty id is not searched for and goes straight to the branch without a perch.
  const std::string session_id = hook.value("session_id", "");
  const std::optional<fs::path> perch =
      session_id.empty() ? std::nullopt : find_perch(home, session_id);
  // The sentinel stays as it was, so the change is still pending for a later run whose session has
  // a perch.
  if (!perch) {
    if (fault("no_perch_writes_sentinel")) {
      write_sentinel(home, current_text);
    }
    if (fault("no_perch_stdout")) {
      std::cout << "no perch for this session\n";
    }
    // Puts a version-change row into a directory that belongs to no session; finding it takes a
    // scan of everything under brevan.
    if (fault("no_perch_emits_to_orphan")) {
      fs::create_directories(home / "brevan" / "orphan");
      write_spool(home / "brevan" / "orphan" / "spool.db", "<vor-version-changelog>");
    }
    if (fault("no_perch_scratch_dirs")) {
      // Allowed: directories under brevan, as long as no spool holds a version-change row.
      fs::create_directories(home / "brevan" / "scratch");
      write_spool(home / "brevan" / "scratch" / "spool.db", std::nullopt);
      fs::create_directories(home / "brevan" / "empty");
      write_file(home / "brevan" / "notes.txt", "not a perch");
    }
    return 0;
  }

  // The text was parsed before or is still the initial 0.0.0, so value() does not throw here.
  const auto old_version = parse_version(old_text).value();
  const std::string notice = render_notice(
      old_text, current_text, step_count(plugin_root, old_version, current), plugin_root);
  // The spool is written before the sentinel. If the write throws, the sentinel keeps the old
  // version and the next run tries again.
  if (fault("spool_in_home")) {
    write_spool(home / "spool.db", notice);
  } else if (!fault("no_spool_row")) {
    write_spool(*perch / "spool.db", notice);
  }
  if (fault("stdout_on_mismatch")) {
    std::cout << notice;
  }
  if (!fault("sentinel_not_rewritten")) {
    write_sentinel(home, current_text);
  }
  // Imitates the trace of a commune, an empty marker in the sibling directory: for a perch named
  // test-live that is test-live-psyche. Without such a sibling this fault changes nothing.
  if (fault("spawns_echo_commune")) {
    const fs::path psyche = perch->string() + "-psyche";
    if (fs::is_directory(psyche)) {
      write_file(psyche / ".more-done", "");
    }
  }
  // The marker goes into the perch that received the message, which a check of the sibling alone
  // would not see.
  if (fault("marker_in_calling_perch")) {
    write_file(*perch / ".more-done", "");
  }
  if (fault("more_done_beside_perches")) {
    // Allowed: a plain file directly under brevan is not a perch's marker.
    write_file(home / "brevan" / ".more-done", "");
  }
  // Comes last, so the spool and the sentinel are already right and the exit code is the only
  // thing wrong.
  if (fault("hook_exit_1_on_mismatch")) {
    return 1;
  }
  return 0;
}

// Records the version given as its first argument and ignores further ones. Validation comes
// before the write, so a refused version leaves the sentinel unchanged.
int version_remind(const std::vector<std::string>& args) {
  const fs::path home = env_or("VOR_HOME", ".");
  if (args.empty()) {
    if (fault("missing_arg_exits_0")) {
      return 0;
    }
    if (!fault("missing_arg_silent")) {
      std::cerr << "version is required\nRun with --help for more information.\n";
    }
    return 106;
  }
  const std::string& version = args.front();
  // The write happens even for a version that is refused below; exit code and message are then
  // correct and only the file gives the fault away.
  if (fault("sentinel_before_validation")) {
    write_sentinel(home, version);
  }
  if (!parse_version(version)) {
    // Ends the process without passing through main's handler, so the suite sees an abort and not
    // an ordinary failing exit code.
    if (fault("non_semver_aborts")) {
      std::abort();
    }
    // Something is still written to stderr here, but without the word "semver", so a check that
    // stderr is merely non-empty would pass.
    if (fault("non_semver_silent_stderr")) {
      std::cerr << "error: bad version '" << version << "'\n";
    } else if (fault("uppercase_semver")) {
      // Differs from the normal message in letter case, which a check on the wording has to
      // accept.
      std::cerr << "error: '" << version << "' is not SEMVER\n";
    } else {
      std::cerr << "error: '" << version << "' is not a valid semver version\n";
    }
    return fault("non_semver_exits_2") ? 2 : 1;
  }
  if (fault("remind_refuses_downgrade")) {
    // A missing or unreadable sentinel gives no recorded version, and the request then goes
    // through. With 1.10.10 recorded, 1.10.9 is refused and 1.10.10 itself is accepted.
    const json recorded = json::parse(read_file(sentinel_path(home)).value_or(""), nullptr, false);
    const auto recorded_version =
        parse_version(recorded.is_object() ? recorded.value("version", "") : "");
    if (recorded_version && *recorded_version > *parse_version(version)) {
      std::cerr << "error: refusing to move the sentinel backwards\n";
      return 1;
    }
  }
  // Same content, different bytes: noticed only by a check that compares the sentinel's exact
  // text.
  if (fault("remind_space_after_colon")) {
    write_file(sentinel_path(home), R"({"version": ")" + version + R"("})");
  } else {
    write_sentinel(home, version);
  }
  return 0;
}

}  // namespace

// Checks the variant's name, then hands over to the subcommand named by the first argument. Exit
// code 3 marks trouble in this program itself, 2 a wrong command line.
int main(int argc, char** argv) {
  // Comes before any input is read or output written, so all of it passes through in the same
  // mode.
  tools::use_binary_stdio();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A misspelt name in the table must not quietly run the correct behaviour.
  if (!is_known_variant(FAULT)) {
    std::cerr << "fake_zem: unknown FAKE_ZEM_FAULT " << FAULT << "\n";
    return 3;
  }
  try {
    if (!args.empty() && args[0] == "hook-idle") {
      return hook_idle();
    }
    if (!args.empty() && args[0] == "version-remind") {
      return version_remind(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "variants") {
      // For the table's check that it covers every variant.
      for (const std::string_view variant : KNOWN_VARIANTS) {
        // One name per line, in the order of the table and with "none" first.
        std::cout << variant << "\n";
      }
      return 0;
    }
    // Goes through the same rendering as a real run, so the faults that alter the notice show up
    // here too.
    if (!args.empty() && args[0] == "print-notice") {
      // The notice of a one-step upgrade, for the reference-copy checks.
      std::cout << render_notice("1.10.9", "1.10.10", 1, "");
      return 0;
    }
    std::cerr << "usage: fake_zem hook-idle | version-remind VERSION | print-notice | variants\n";
    return 2;
  } catch (const std::exception& error) {
    // Exceptions from file, JSON and SQLite work end here as one line on stderr and an exit code.
    std::cerr << "fake_zem: " << error.what() << "\n";
    return 3;
  }
}
