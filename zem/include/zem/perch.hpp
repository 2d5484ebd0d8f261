// Finding the perch a Stop hook acts for: the directory under <home>/brevan
// whose info.json names the hook's session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/diagnostics.hpp"

namespace zem {

inline constexpr const char* kPerchesDirectoryName = "brevan";

struct Perch {
  std::string name;                 // the directory name, a valid perch name
  std::filesystem::path directory;  // <home>/brevan/<name>
};

// A perch name is 1 to 128 bytes of [A-Za-z0-9._-] that does not start with
// a dot, so it is always a single, harmless path component.
bool is_valid_perch_name(std::string_view name);

// Scans <home>/brevan for directories with a valid name whose info.json is a
// JSON object with "session_id" equal to `session_id`; the session id is only
// ever compared, never used in a path. Among several matches one that holds a
// `ready` file wins, then the smallest name in byte order. Unreadable or
// malformed perches are reported and passed over (the first few by name, the
// rest in one summary line). A link at brevan is followed when the home
// belongs to the running user and nobody else may write it, a link at a perch
// when brevan (as reached) is such a directory too, as the host follows them;
// elsewhere it is refused and named. The perch's directory is returned with
// its links resolved, so the spool is opened through no link.
std::optional<Perch> find_perch_for_session(const std::filesystem::path& home,
                                            std::string_view session_id, Diagnostics& diagnostics);

// Where perch `name` is, as zem may use it: its directory with every link
// resolved (links inside the home are followed only where nobody but the
// running user can write; see find_perch_for_session), or why not.
struct PerchPlace {
  enum class Kind {
    Missing,  // no such directory
    Refused,  // reached only through a link zem does not follow here
    Found,
  };
  Kind kind = Kind::Missing;
  std::filesystem::path directory;  // set when Found
};
PerchPlace locate_perch(const std::filesystem::path& home, const std::string& name,
                        Diagnostics& diagnostics);

enum class PerchState {
  Gone,   // no real directory <home>/brevan/<name> any more
  Ended,  // there, but no `ready`, or its info.json no longer names the session
  Live,
};

// Whether perch `name` still serves `session`: it holds `ready` and its
// info.json names `session`. Without a session (a record of an older zem),
// any readable info.json beside `ready` counts.
PerchState perch_state(const std::filesystem::path& home, const std::string& name,
                       const std::optional<std::string>& session, Diagnostics& diagnostics);

// One perch as a person asks about it (zem status): what a Stop hook would
// make of it, without the lookup's bounds.
struct PerchSurvey {
  std::string name;
  bool live = false;                          // `ready` and a usable info.json, the user's
  std::optional<std::int64_t> registered_ns;  // its `ready`'s time, when there is one
  std::optional<std::string> session_id;      // what a live perch's info.json names
  std::vector<std::string> problems;          // why a Stop hook passes it over
};

struct PerchesSurvey {
  std::vector<PerchSurvey> perches;   // registered last first, as the lookup orders them
  std::vector<std::string> problems;  // about brevan itself
};

// Every directory with a valid name under <home>/brevan, each looked at as
// find_perch_for_session looks at the perches it reads. Only reads.
PerchesSurvey survey_perches(const std::filesystem::path& home);

}  // namespace zem
