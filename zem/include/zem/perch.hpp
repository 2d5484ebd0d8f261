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

// The live perch of the running user's that a Stop hook of `session_id`
// delivers to: a directory under <home>/brevan with a valid name whose
// `ready` and info.json belong to that user and whose info.json names the
// session (its first top-level "session_id"; the id is only ever compared,
// never used in a path). Perches without `ready` are passed over unread; the
// live ones are read registered last first (their `ready`'s modification
// time, then name), and the first that names the session is the answer, so
// of two perches of one session the one registered last wins. Bounded: at
// most 4,096 entries are looked at and 256 descriptors (2 MiB) read, each only up to
// its "session_id"; a bound that stopped a lookup finding nothing is said in
// one line. Unreadable, malformed or other users' perches are reported and
// passed over (the first few by name, the rest in one summary line). A link
// at brevan is followed when the home belongs to the running user and nobody
// else may write it, a link at a perch when brevan (as reached) is such a
// directory too, as the host follows them; elsewhere it is refused and named.
// The perch's directory is returned with its links resolved, so the spool is
// opened through no link.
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
  Ended,  // there, but no `ready`, its info.json no longer names the session, or
          // it, its `ready` or its info.json is another user's
  Live,
};

// Whether perch `name` still serves `session`, as find_perch_for_session
// would take it: the running user's, holding `ready`, its info.json naming
// `session`. Without a session (a record staged with none, or with an id too
// long to record), any info.json of the user's beside `ready` counts.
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
