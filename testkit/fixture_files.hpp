// The files a test lays out for `zem` inside its sandbox, and the sentinel read back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"

namespace suite {

extern const std::string_view SIX_ENTRY_CHANGELOG;  // 312 bytes, 1.10.10 down to 1.10.5
extern const std::string_view ONE_ENTRY_CHANGELOG;  // 59 bytes, only 1.10.9

// Every writer below fails the calling test, at the caller's line, when it
// cannot write.

// brevan/<id>/ready and brevan/<id>/info.json of a listener perch.
void make_perch(const std::filesystem::path& home, std::string_view id,
                harness::SourceLocation where = harness::SourceLocation::current());
// The same listener perch, registered for `session_id` instead of "test-session".
void make_listener_perch(const std::filesystem::path& home, std::string_view id,
                         std::string_view session_id,
                         harness::SourceLocation where = harness::SourceLocation::current());
// A live perch ("live" mode, session "test-session-live").
void make_live_perch(const std::filesystem::path& home, std::string_view name,
                     harness::SourceLocation where = harness::SourceLocation::current());
// The psyche sibling "<live name>-psyche" of a live perch.
void make_psyche_sibling(const std::filesystem::path& home, std::string_view live_name,
                         harness::SourceLocation where = harness::SourceLocation::current());

// {"version":"<version>"} with the version inserted verbatim.
std::string sentinel_text(std::string_view version);
// sentinel_text(version) as the whole sentinel file.
void write_sentinel(const std::filesystem::path& home, std::string_view version,
                    harness::SourceLocation where = harness::SourceLocation::current());
// `text` byte for byte as the whole sentinel file.
void write_raw_sentinel(const std::filesystem::path& home, std::string_view text,
                        harness::SourceLocation where = harness::SourceLocation::current());
// The sentinel's whole text; nullopt when missing, unreadable or not UTF-8.
std::optional<std::string> read_sentinel(const std::filesystem::path& home);

// SIX_ENTRY_CHANGELOG as <plugin root>/CHANGELOG.md.
void write_changelog(const std::filesystem::path& plugin_root,
                     harness::SourceLocation where = harness::SourceLocation::current());
// Any text as <plugin root>/CHANGELOG.md.
void write_changelog_text(const std::filesystem::path& plugin_root, std::string_view text,
                          harness::SourceLocation where = harness::SourceLocation::current());

// A home laid out for an upgrade from 1.10.9 to the suite's 1.10.10: the
// listener perch "test-zem" of "test-session", SIX_ENTRY_CHANGELOG and the
// sentinel of 1.10.9.
void lay_out_pending_upgrade(const std::filesystem::path& home,
                             harness::SourceLocation where = harness::SourceLocation::current());

// Creates or truncates `path` and writes all of `bytes` to it. Fails the
// calling test on any error, naming the file.
void write_file(const std::filesystem::path& path, std::string_view bytes,
                harness::SourceLocation where = harness::SourceLocation::current());

// Reads a whole file as bytes; nullopt on any failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// Reads a whole file as UTF-8 text; nullopt on any failure.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace suite
