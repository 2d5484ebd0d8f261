/*
 * Lays out the files of a test's home directory and reads files back. The perch makers differ only
 * in the descriptor they hand to write_perch, which creates the directory and its two files;
 * sentinels and changelogs are plain text. Everything written passes through write_file, which
 * turns a stream error into a test failure. The readers report trouble as nullopt instead and
 * leave the verdict to the test.
 */
#include "fixture_files.hpp"

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "harness/assert.hpp"
#include "host_system.hpp"
#include "text.hpp"

namespace suite {

const std::string_view SIX_ENTRY_CHANGELOG =
    "# Changelog\n"
    "\n"
    "## [1.10.10] - 2026-05-16\n"
    "\n"
    "- Multi-step test entry for 1.10.10.\n"
    "\n"
    "## [1.10.9] - 2026-05-15\n"
    "\n"
    "- Entry for 1.10.9.\n"
    "\n"
    "## [1.10.8] - 2026-05-14\n"
    "\n"
    "- Entry for 1.10.8.\n"
    "\n"
    "## [1.10.7] - 2026-05-13\n"
    "\n"
    "- Entry for 1.10.7.\n"
    "\n"
    "## [1.10.6] - 2026-05-12\n"
    "\n"
    "- Entry for 1.10.6.\n"
    "\n"
    "## [1.10.5] - 2026-05-11\n"
    "\n"
    "- Entry for 1.10.5.\n";

const std::string_view ONE_ENTRY_CHANGELOG =
    "# Changelog\n"
    "\n"
    "## [1.10.9] - 2026-05-15\n"
    "\n"
    "- Entry for 1.10.9.\n";

namespace {

constexpr const char* BREVAN_DIRECTORY = "brevan";
constexpr const char* SENTINEL_FILE = "last-seen-version.json";
constexpr const char* CHANGELOG_FILE = "CHANGELOG.md";
constexpr const char* PERCH_STARTED = "2026-05-17 00:00:00 PDT";

std::string quoted(const std::filesystem::path& path) {
  return harness::debug_repr(utf8_of(path));
}

}  // namespace

// The system's reason for the last failed stream operation; the standard
// streams set errno as the C library beneath them does.
std::string stream_error_text(int error) {
  // Zero means that the stream failed without errno being set since write_file cleared it, so
  // there is no system text to show.
  return error != 0 ? os_error_text(error) : std::string("unknown error");
}

void write_file(const std::filesystem::path& path, std::string_view bytes,
                harness::SourceLocation where) {
  // Binary: the bytes land as given, with no CR added before a line feed.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    harness::fail("failed to create " + quoted(path) + ": " + stream_error_text(errno), where);
  }
  // Cleared again so that a value left over from opening the file cannot be reported as the reason
  // for a failed write.
  errno = 0;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A delayed write error can surface only when the buffer is flushed.
  out.close();
  // One check covers both steps: a failed write leaves its error state on the stream, and close
  // adds its own if the final flush fails.
  if (out.fail()) {
    harness::fail("failed to write " + quoted(path) + ": " + stream_error_text(errno), where);
  }
}

namespace {

// What differs between the kinds of perch. These are views, so the strings behind them must
// outlive the write_perch call, as the literals and caller arguments used here do.
struct PerchDescriptor {
  std::string_view mode;
  std::string_view session_id;
  std::string_view state;
};

// brevan/<id> with an empty `ready` and the descriptor in `info.json`.
void write_perch(const std::filesystem::path& home, std::string_view id,
                 const PerchDescriptor& descriptor, harness::SourceLocation where) {
  const std::filesystem::path dir = home / BREVAN_DIRECTORY / id;
  std::error_code error;
  // An existing directory is no error, so writing the same perch twice replaces both files and the
  // later descriptor wins.
  std::filesystem::create_directories(dir, error);
  if (error) {
    harness::fail(
        "failed to create the perch directory " + quoted(dir) + ": " + os_error_text(error), where);
  }
  write_file(dir / "ready", "", where);

  // Insertion-ordered, so the members keep the order in which they are added.
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["zem_id"] = std::string(id);
  info["started"] = PERCH_STARTED;
  // The test's own process stands in as the perch's owner, so the recorded id belongs to a process
  // that is running while the test does.
  info["pid"] = own_process_id();
  info["parent_pid"] = own_process_id();
  info["mode"] = std::string(descriptor.mode);
  info["session_id"] = std::string(descriptor.session_id);
  info["state"] = std::string(descriptor.state);
  info["project_history"] = nlohmann::ordered_json::array();
  std::string serialised;
  try {
    // dump throws when a string is not valid UTF-8, which the id or session id passed in could
    // cause; the exception becomes an ordinary test failure at the caller's line.
    serialised = info.dump();
  } catch (const nlohmann::json::exception& e) {
    harness::fail(
        "failed to serialise the descriptor of perch " + harness::debug_repr(id) + ": " + e.what(),
        where);
  }
  write_file(dir / "info.json", serialised, where);
}

}  // namespace

void make_perch(const std::filesystem::path& home, std::string_view id,
                harness::SourceLocation where) {
  // The location is passed on explicitly; left to its default argument, a failure would be
  // reported at this line rather than at the test's.
  make_listener_perch(home, id, "test-session", where);
}

void make_listener_perch(const std::filesystem::path& home, std::string_view id,
                         std::string_view session_id, harness::SourceLocation where) {
  write_perch(home, id, {"listen", session_id, "listener"}, where);
}

void make_live_perch(const std::filesystem::path& home, std::string_view name,
                     harness::SourceLocation where) {
  write_perch(home, name, {"live", "test-session-live", "live"}, where);
}

void make_psyche_sibling(const std::filesystem::path& home, std::string_view live_name,
                         harness::SourceLocation where) {
  // For the live name "a" the perch id is "a-psyche", a directory next to "a". The temporary
  // string lives until the call returns, so the view taken of it stays valid.
  write_perch(home, std::string(live_name) + "-psyche", {"psyche", "test-session-psyche", "psyche"},
              where);
}

std::string sentinel_text(std::string_view version) {
  // The version goes in verbatim: the tests only write plain dotted numbers.
  std::string text = "{\"version\":\"";
  text += version;
  text += "\"}";
  return text;
}

void write_sentinel(const std::filesystem::path& home, std::string_view version,
                    harness::SourceLocation where) {
  write_file(home / SENTINEL_FILE, sentinel_text(version), where);
}

void write_raw_sentinel(const std::filesystem::path& home, std::string_view text,
                        harness::SourceLocation where) {
  write_file(home / SENTINEL_FILE, text, where);
}

std::optional<std::string> read_sentinel(const std::filesystem::path& home) {
  return read_text_file(home / SENTINEL_FILE);
}

void write_changelog(const std::filesystem::path& plugin_root, harness::SourceLocation where) {
  write_changelog_text(plugin_root, SIX_ENTRY_CHANGELOG, where);
}

void write_changelog_text(const std::filesystem::path& plugin_root, std::string_view text,
                          harness::SourceLocation where) {
  write_file(plugin_root / CHANGELOG_FILE, text, where);
}

void lay_out_pending_upgrade(const std::filesystem::path& home, harness::SourceLocation where) {
  make_perch(home, "test-zem", where);
  // The home doubles as the plugin root here, so the changelog lands beside the sentinel. Its top
  // entry, 1.10.10, is one version above the 1.10.9 the sentinel records.
  write_changelog(home, where);
  write_sentinel(home, "1.10.9", where);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // Binary keeps line endings as they are on disk, so text written by write_file reads back byte
  // for byte.
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return std::nullopt;
  }
  std::string text;
  char chunk[16 * 1024];
  // The last, short chunk makes read fail yet still delivers bytes, hence the gcount test. A file
  // of 20000 bytes gives 16384, then 3616 with the stream failed, then 0, which ends the loop. An
  // empty file yields an empty string, not nullopt.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // The end of the file sets eof and fail; a read error (a directory, say) sets bad.
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::optional<std::string> text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace suite
