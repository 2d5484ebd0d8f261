// `zem status`: what zem knows, for a person (or, as JSON, a script). It
// only reads: no lock is taken and nothing is written, so it can run beside
// Stop hooks at any moment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zem/diagnostics.hpp"
#include "zem/perch.hpp"

namespace zem {

struct StatusReport {
  // The home as configured, where it came from, and what it resolved to.
  std::string home_configured;
  std::string home_source;  // "VOR_HOME", "HOME" or "USERPROFILE"
  std::string home;
  bool home_readable = false;
  std::string home_problem;  // why not, when not
  std::string home_warning;  // why Stop hooks would refuse it, when they would

  std::string plugin_root;         // empty when it cannot be found
  std::string plugin_root_source;  // "CLAUDE_PLUGIN_ROOT" or "the zem executable"
  std::string changelog;           // <plugin root>/CHANGELOG.md
  bool changelog_found = false;
  std::size_t changelog_releases = 0;
  std::string changelog_newest;  // the first release heading's version
  std::vector<std::string> plugin_problems;

  std::string running;  // empty when the override is not a version
  bool running_overridden = false;
  std::string running_problem;
  std::string recorded;  // empty when the sentinel records none
  std::string sentinel;  // "valid", "missing", "malformed" or "unreadable"
  std::string sentinel_problem;
  std::string next_stop_hook;  // what the next Stop hook does, in words

  struct Delivery {
    std::string from, to, perch, generation;
    std::optional<std::string> session;
    std::optional<std::int64_t> staged_ns;  // when the record was staged
    std::string perch_state;                // "live", "ended" or "gone"
    std::string waits_for;                  // in words
  };
  std::optional<Delivery> delivery;
  std::string delivery_problem;  // a file at the staged name that is no record

  PerchesSurvey perches;

  struct SessionLookup {
    std::string session_id;
    std::optional<std::string> perch;  // what a Stop hook of the session uses
    std::vector<std::string> others;   // other perches whose info.json names it
    std::vector<std::string> notes;    // what the lookup reported
  };
  std::optional<SessionLookup> session;
};

// Gathers the report for the environment zem runs in; `session_id` adds the
// perch a Stop hook of that session would use, found by the Stop hook's own
// lookup. Throws Error only when the home is not configured at all.
StatusReport gather_status(const std::optional<std::string>& session_id);

std::string render_status_text(const StatusReport& report);
std::string render_status_json(const StatusReport& report);

// The command: the report on standard output; exit 0 when the home could be
// read, 1 (with the reason on standard error) otherwise.
int run_status(const std::optional<std::string>& session_id, bool json,
               Diagnostics& diagnostics) noexcept;

}  // namespace zem
