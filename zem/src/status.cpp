/*
 * Reports what zem finds on this machine: the home, the plug-in root and its changelog, the
 * running and recorded versions, a staged delivery and the perches. Gathering fills one
 * StatusReport step by step, and each step turns its expected errors into text in that report, so
 * one failure does not hide the rest. The recorded version feeds both the forecast of the next
 * Stop hook and the reading of the delivery, so it is read before them. The two renderers only
 * format the finished report, as text or as JSON, and both stop early when the home is not
 * readable.
 */
#include "zem/status.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "zem/changelog.hpp"
#include "zem/delivery_record.hpp"
#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/ownership.hpp"
#include "zem/platform/process.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"
#include "zem/step_span.hpp"

namespace zem {

namespace {

// "2027-01-01 20:00:00.123 UTC" for nanoseconds since the Unix epoch: to the
// millisecond, since two perches of one session may register within a second.
std::string utc_time(std::int64_t since_epoch_ns) {
  using namespace std::chrono;
  // Floor rounds towards the past on both sides of the epoch: 1,999,999 ns gives 1 ms, and -1 ns
  // gives -1 ms, shown as 1969-12-31 23:59:59.999. The later split into day and clock thus never
  // sees a negative time of day.
  const sys_time<milliseconds> when{floor<milliseconds>(nanoseconds{since_epoch_ns})};
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss clock{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

// Counts a changelog's releases and keeps the first (newest) one.
class ReleaseTally final : public ReleaseSink {
 public:
  void release(const ReleaseHeading& heading) override {
    // Later headings only raise the count. The parts of the first are copied into a string of the
    // tally's own: 1, 2, 3 with prerelease "rc.1" and build "7" become "1.2.3-rc.1+7", and an
    // empty part takes its sign with it.
    if (count == 0) {
      const SemVerView& v = heading.version;
      newest = std::string(v.major) + "." + std::string(v.minor) + "." + std::string(v.patch) +
               (v.prerelease.empty() ? "" : "-" + std::string(v.prerelease)) +
               (v.build.empty() ? "" : "+" + std::string(v.build));
    }
    ++count;
  }
  std::size_t count = 0;
  std::string newest;
};

// Fields are filled as soon as they are known, so an error while the changelog is read still
// leaves the root and its source in the report.
void read_plugin_root(StatusReport& report) {
  CollectedDiagnostics problems;
  try {
    const std::filesystem::path root = plugin_root(&problems);
    report.plugin_root = platform::path_for_message(root);
    const auto variable = environment_value("CLAUDE_PLUGIN_ROOT");
    // The variable is named as the source only if it holds an absolute path; one that is set but
    // relative is reported as the executable's root.
    report.plugin_root_source = variable && absolute_path_text(*variable, platform::kSystemKind)
                                    ? "CLAUDE_PLUGIN_ROOT"
                                    : "the zem executable";
    const std::filesystem::path changelog = root / kChangelogFileName;
    report.changelog = platform::path_for_message(changelog);
    const platform::OpenedFile opened =
        platform::open_regular_file(changelog, platform::LinkPolicy::Follow);
    if (opened.status == platform::Found::Opened) {
      report.changelog_found = true;
      ReleaseTally tally;
      scan_changelog_file(opened.file, report.changelog, tally);
      report.changelog_releases = tally.count;
      report.changelog_newest = tally.newest;
    } else if (opened.status != platform::Found::Missing) {
      // A missing changelog is not listed as a problem: changelog_found stays unset and the
      // renderers show that instead.
      problems.report(report.changelog + " is not a regular file");
    }
  } catch (const Error& error) {
    problems.report(error.what());
  }
  // Taken after the catch, so that notes collected before an error are kept together with the
  // error itself.
  report.plugin_problems = std::move(problems.messages);
}

// The override is noted before the version is parsed, so the report still shows where a bad
// version came from. On failure the reason goes to running_problem and the caller gets no version.
std::optional<SemVer> read_running_version(StatusReport& report) {
  report.running_overridden = environment_value("VOR_OVERRIDE_PKG_VERSION").has_value();
  try {
    SemVer running = current_version();
    report.running = running.to_string();
    return running;
  } catch (const Error& error) {
    report.running_problem = error.what();
    return std::nullopt;
  }
}

// Returns a version only for a valid sentinel. Missing, malformed and unreadable all give nullopt,
// so a caller that must tell them apart has to look at report.sentinel.
std::optional<SemVer> read_recorded_version(StatusReport& report,
                                            const std::filesystem::path& home) {
  std::optional<SemVer> recorded;
  try {
    const SentinelReading sentinel = read_sentinel(home);
    switch (sentinel.kind) {
      case SentinelReading::Kind::Missing:
        report.sentinel = "missing";
        break;
      case SentinelReading::Kind::Malformed:
        report.sentinel = "malformed";
        report.sentinel_problem = sentinel.problem;
        break;
      case SentinelReading::Kind::Valid:
        report.sentinel = "valid";
        recorded = sentinel.version;
        report.recorded = recorded->to_string();
        break;
    }
  } catch (const Error& error) {
    report.sentinel = "unreadable";
    report.sentinel_problem = error.what();
  }
  return recorded;
}

// Forecasts in words what a Stop hook would do; nothing is changed here. It relies on
// report.sentinel, so read_recorded_version must have run on the same report. The order of the
// tests matters, as each one assumes that those above it did not apply.
std::string next_stop_hook(const StatusReport& report, const std::optional<SemVer>& running,
                           const std::optional<SemVer>& recorded) {
  if (!running) {
    return "nothing: the running version is not a version";
  }
  // Must come before the test for no recorded version: an unreadable sentinel gives none either,
  // and would otherwise be announced as a first install.
  if (report.sentinel == "unreadable") {
    return "nothing: the sentinel cannot be read";
  }
  // Both a missing and a malformed sentinel end up here.
  if (!recorded) {
    return "records " + running->to_string() + " as a first install, without a notice";
  }
  // Negative means the recorded version is the earlier one: recorded 1.2.0 and running 1.3.0 fall
  // through both tests below to the notice "1.2.0 -> 1.3.0".
  const auto order = compare_precedence(*recorded, *running);
  if (order == 0) {
    return "nothing: the recorded version is the running one";
  }
  if (order > 0) {
    return "nothing: the recorded version is later (a downgrade keeps it)";
  }
  return "delivers the notice of " + recorded->to_string() + " -> " + running->to_string() +
         " to the live perch of its session";
}

// Whether perch `name` still has a spool.db, looked at without opening it.
bool has_spool(const std::filesystem::path& home, const std::string& name) {
  CollectedDiagnostics ignored;
  const PerchPlace place = locate_perch(home, name, ignored);
  if (place.kind != PerchPlace::Kind::Found) {
    return place.kind == PerchPlace::Kind::Refused;  // cannot tell: not gone
  }
  try {
    const auto perch = platform::Directory::open(place.directory).directory;
    // Doubt counts as having a spool, here and in the catch below. False needs a directory that
    // opened and lacks the entry, because read_delivery takes false to mean that the notice counts
    // as delivered.
    return !perch || perch->entry_status(kSpoolFileName).has_value();
  } catch (const Error&) {
    return true;
  }
}

// Describes the staged delivery and what it waits for. Without a record report.delivery stays
// unset, which the renderers show as none staged or null.
void read_delivery(StatusReport& report, const std::filesystem::path& home,
                   const std::optional<SemVer>& recorded) {
  StagedDeliveryReading staged;
  try {
    staged = read_staged_delivery(home);
  } catch (const Error& error) {
    report.delivery_problem = error.what();
    return;
  }
  // Copied before the early return, so a problem is reported even when it left no record to
  // describe.
  report.delivery_problem = staged.problem;
  if (!staged.record) {
    return;
  }
  const DeliveryRecord& record = *staged.record;
  StatusReport::Delivery delivery;
  delivery.from = record.from.to_string();
  delivery.to = record.to.to_string();
  delivery.perch = record.perch;
  delivery.generation = record.generation;
  delivery.session = record.session;
  try {
    if (const auto home_directory = platform::Directory::open(home).directory) {
      if (const auto file = home_directory->entry_status(kStagedDeliveryFileName)) {
        // The record's staging time is taken from the file's modification time. It stays unset if
        // the home or the entry cannot be looked at.
        delivery.staged_ns = file->modified_ns;
      }
    }
  } catch (const Error&) {
    // The time is a detail; the record was read.
  }
  // Diagnostics from judging the perch are dropped; only the resulting state goes into the report.
  CollectedDiagnostics ignored;
  switch (perch_state(home, record.perch, record.session, ignored)) {
    case PerchState::Live:
      delivery.perch_state = "live";
      break;
    case PerchState::Ended:
      delivery.perch_state = "ended";
      break;
    case PerchState::Gone:
      delivery.perch_state = "gone";
      break;
  }
  // The record must start at the recorded version and lead to a later one. With 1.2.0 recorded,
  // 1.2.0 -> 1.3.0 passes, while 1.1.0 -> 1.2.0 fails on its start and 1.2.0 -> 1.2.0 on its end.
  // No recorded version at all fails too.
  if (!recorded || compare_precedence(record.from, *recorded) != 0 ||
      compare_precedence(record.to, *recorded) <= 0) {
    delivery.waits_for =
        "nothing: it is of no delivery from the recorded version, and the next Stop hook "
        "replaces it";
  } else if (!has_spool(home, record.perch)) {
    // Tested ahead of the perch's state, so a live perch whose spool file has vanished is
    // described here and not as one that will find the notice.
    delivery.waits_for = "the next Stop hook of any session: perch " + record.perch +
                         " or its spool is gone, so the notice counts as delivered and the "
                         "record is put in force";
  } else if (delivery.perch_state == "live") {
    delivery.waits_for = "the next Stop hook of any session, which finds the notice in perch " +
                         record.perch + "'s spool or finishes it there";
  } else {
    delivery.waits_for = "the next Stop hook of a session with a live perch: perch " +
                         record.perch +
                         " has ended, so a notice its spool holds (or may hold) is put in "
                         "force, and one never written there moves to that session's perch";
  }
  report.delivery = std::move(delivery);
}

// Needs report.perches, so the survey must have been stored first. The perch itself comes from
// find_perch_for_session, and the survey only supplies the others that name the same session.
void look_up_session(StatusReport& report, const std::filesystem::path& home,
                     const std::string& session_id) {
  StatusReport::SessionLookup lookup;
  lookup.session_id = session_id;
  CollectedDiagnostics notes;
  if (const auto perch = find_perch_for_session(home, session_id, notes)) {
    lookup.perch = perch->name;
  }
  lookup.notes = std::move(notes.messages);
  for (const PerchSurvey& perch : report.perches.perches) {
    // An unset lookup.perch differs from every name. If perches a and b name the session and b was
    // chosen, others holds a; if none was chosen, it holds both.
    if (perch.session_id == session_id && perch.name != lookup.perch) {
      lookup.others.push_back(perch.name);
    }
  }
  report.session = std::move(lookup);
}

std::string registered_text(const PerchSurvey& perch) {
  return perch.registered_ns ? utc_time(*perch.registered_ns) : std::string("-");
}

}  // namespace

// Errors about the home are kept as home_problem and do not end the gathering: the plug-in root
// and the running version are read regardless. Exceptions that are not caught here or in the
// helpers reach run_status.
StatusReport gather_status(const std::optional<std::string>& session_id) {
  StatusReport report;
  const HomeChoice choice = configured_home();
  report.home_configured = choice.path;
  report.home_source = choice.source;
  // As a Stop hook would: root looks at the home as its owner.
  act_as_home_owner(choice);
  std::filesystem::path home;
  try {
    home = resolve_home(platform::path_from_utf8(choice.path), choice.source);
    report.home = platform::path_for_message(home);
    const platform::OpenedDirectory opened = platform::Directory::open(home);
    switch (opened.status) {
      case platform::Found::Opened:
        report.home_readable = true;
        // Windows reads no access lists for this, and its Stop hooks refuse nothing on it.
        if (platform::kSystemKind == platform::SystemKind::Posix &&
            !platform::only_this_user_can_write(home)) {
          // Only a warning: the home stays readable for this report, and the steps that read it
          // still run.
          report.home_warning =
              "Stop hooks refuse this home: it is not its user's alone to write (chmod go-w)";
        }
        break;
      case platform::Found::Missing:
        report.home_problem = "does not exist: no Stop hook has recorded a version there yet";
        break;
      case platform::Found::Link:
      case platform::Found::Other:
        report.home_problem = "is not a directory";
        break;
    }
  } catch (const Error& error) {
    report.home_problem = error.what();
  }
  read_plugin_root(report);
  const std::optional<SemVer> running = read_running_version(report);
  // What follows reads the home itself. The fields skipped by this return keep their defaults,
  // which is why both renderers test home_readable before they use them.
  if (!report.home_readable) {
    return report;
  }
  const std::optional<SemVer> recorded = read_recorded_version(report, home);
  report.next_stop_hook = next_stop_hook(report, running, recorded);
  read_delivery(report, home, recorded);
  report.perches = survey_perches(home);
  if (session_id) {
    look_up_session(report, home, *session_id);
  }
  return report;
}

// Lays the report out for a person, with one label per line and problems indented below what they
// concern. The configured path is added only when it differs from the resolved one, as it may
// after a link or a relative path was resolved.
std::string render_status_text(const StatusReport& r) {
  std::string out;
  const auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("home:         " + r.home + " (" + r.home_source +
       (r.home_configured != r.home ? ": " + r.home_configured : std::string()) + ")");
  if (!r.home_readable) {
    line("              " + r.home_problem);
  }
  if (!r.home_warning.empty()) {
    line("              " + r.home_warning);
  }
  if (r.plugin_root.empty()) {
    line("plug-in root: not found");
  } else {
    line("plug-in root: " + r.plugin_root + " (" + r.plugin_root_source + ")");
    line("changelog:    " + r.changelog + ": " +
         (r.changelog_found
              ? std::to_string(r.changelog_releases) + " release(s)" +
                    (r.changelog_newest.empty() ? std::string() : ", newest " + r.changelog_newest)
              : std::string("missing (a notice counts one release)")));
  }
  for (const std::string& problem : r.plugin_problems) {
    line("              " + problem);
  }
  // An empty running version means that it could not be read, so the reason takes its place on the
  // line.
  line("running:      " + (r.running.empty() ? r.running_problem : r.running) +
       (r.running_overridden ? " (VOR_OVERRIDE_PKG_VERSION)" : ""));
  if (!r.home_readable) {
    return out;
  }
  // Malformed and unreadable share the last branch, which prints the state followed by its
  // problem.
  line("recorded:     " + (r.sentinel == "valid"     ? r.recorded
                           : r.sentinel == "missing" ? std::string("none (no sentinel)")
                                                     : r.sentinel + ": " + r.sentinel_problem));
  line("next Stop hook: " + r.next_stop_hook);
  if (r.delivery) {
    const auto& d = *r.delivery;
    line("pending delivery: " + d.from + " -> " + d.to + " to perch " + d.perch + " (" +
         d.perch_state + ")" + (d.session ? ", session " + *d.session : std::string()) +
         (d.staged_ns ? ", staged " + utc_time(*d.staged_ns) : std::string()));
    line("  waits for " + d.waits_for);
  } else {
    line("pending delivery: none staged");
  }
  if (!r.delivery_problem.empty()) {
    line("  " + r.delivery_problem);
  }
  std::size_t live = 0;
  for (const PerchSurvey& perch : r.perches.perches) {
    live += perch.live ? 1 : 0;
  }
  line("perches:      " + std::to_string(r.perches.perches.size()) + ", " + std::to_string(live) +
       " live (registered last first)");
  for (const std::string& problem : r.perches.problems) {
    line("  " + problem);
  }
  // The name column is as wide as the longest name, but at most 32, so one very long name does not
  // push the others apart.
  std::size_t width = 0;
  for (const PerchSurvey& perch : r.perches.perches) {
    width = std::max(width, std::min<std::size_t>(perch.name.size(), 32));
  }
  for (const PerchSurvey& perch : r.perches.perches) {
    // The inner min keeps the unsigned subtraction from wrapping. With names of 5 and 40
    // characters the width is 32: the first gets 27 spaces, and the second gets none and sticks
    // out.
    const std::string padding(width - std::min(width, perch.name.size()), ' ');
    line("  " + perch.name + padding + "  " + (perch.live ? "live " : "ended") + "  " +
         registered_text(perch) +
         (perch.session_id ? "  session " + *perch.session_id : std::string()));
    for (const std::string& problem : perch.problems) {
      line("    " + problem);
    }
  }
  if (r.session) {
    const auto& s = *r.session;
    if (s.perch) {
      std::string text = "session " + s.session_id + ": a Stop hook uses perch " + *s.perch;
      if (!s.others.empty()) {
        // The used perch is not in others, hence the added one: two others are announced as 3
        // perches.
        text = "session " + s.session_id + ": " + std::to_string(s.others.size() + 1) +
               " perches name it; a Stop hook uses " + *s.perch + ", registered last";
      }
      line(text);
    } else {
      line("session " + s.session_id +
           ": no live perch of this user's names it; a Stop hook leaves the notice waiting");
    }
    // Printed in both cases; when no perch was chosen, these are the perches that name the session
    // but cannot be used for it.
    for (const std::string& other : s.others) {
      line("  also named by perch " + other);
    }
    for (const std::string& note : s.notes) {
      line("  " + note);
    }
  }
  return out;
}

// Home, plugin_root and version are present in each result. The remaining keys appear only for a
// readable home, and "session" only if one was asked for. The ordered type keeps keys as inserted,
// so moving an assignment changes the output.
std::string render_status_json(const StatusReport& r) {
  using Json = nlohmann::ordered_json;
  // Empty text means "not known" or "no problem" in the report, and becomes null so that a reader
  // need not test for empty strings.
  const auto text_or_null = [](const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
  };
  Json out;
  out["home"] = {{"path", r.home},
                 {"configured", r.home_configured},
                 {"source", r.home_source},
                 {"readable", r.home_readable},
                 {"problem", text_or_null(r.home_problem)},
                 {"refused_by_stop_hooks", text_or_null(r.home_warning)}};
  out["plugin_root"] = {{"path", text_or_null(r.plugin_root)},
                        {"source", text_or_null(r.plugin_root_source)},
                        {"changelog", text_or_null(r.changelog)},
                        {"changelog_found", r.changelog_found},
                        {"releases", r.changelog_releases},
                        {"newest_release", text_or_null(r.changelog_newest)},
                        {"problems", r.plugin_problems}};
  out["version"] = {{"running", text_or_null(r.running)},
                    {"running_overridden", r.running_overridden},
                    {"running_problem", text_or_null(r.running_problem)},
                    {"recorded", text_or_null(r.recorded)},
                    {"sentinel", r.sentinel},
                    {"sentinel_problem", text_or_null(r.sentinel_problem)}};
  // Texts from the disk (names, session ids) need not be UTF-8: shown with
  // the replacement character, never refused.
  const auto dumped = [&out] {
    // An indent of -1 puts the whole document on one line, which the newline ends.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  };
  if (!r.home_readable) {
    return dumped();
  }
  out["next_stop_hook"] = r.next_stop_hook;
  if (r.delivery) {
    const auto& d = *r.delivery;
    out["delivery"] = {{"from", d.from},
                       {"to", d.to},
                       {"perch", d.perch},
                       {"session", d.session ? Json(*d.session) : Json(nullptr)},
                       {"generation", d.generation},
                       {"staged", d.staged_ns ? Json(utc_time(*d.staged_ns)) : Json(nullptr)},
                       {"perch_state", d.perch_state},
                       {"waits_for", d.waits_for}};
  } else {
    // Set explicitly, so the key is there with null when nothing is staged, unlike "session",
    // which is left out.
    out["delivery"] = nullptr;
  }
  out["delivery_problem"] = text_or_null(r.delivery_problem);
  // Made an array from the start, so a home without perches gives [] and not null.
  Json perches = Json::array();
  for (const PerchSurvey& perch : r.perches.perches) {
    perches.push_back(
        {{"name", perch.name},
         {"live", perch.live},
         {"registered", perch.registered_ns ? Json(utc_time(*perch.registered_ns)) : Json(nullptr)},
         {"session_id", perch.session_id ? Json(*perch.session_id) : Json(nullptr)},
         {"problems", perch.problems}});
  }
  out["perches"] = std::move(perches);
  out["perches_problems"] = r.perches.problems;
  if (r.session) {
    const auto& s = *r.session;
    out["session"] = {{"id", s.session_id},
                      {"perch", s.perch ? Json(*s.perch) : Json(nullptr)},
                      {"others", s.others},
                      {"notes", s.notes}};
  }
  return dumped();
}

// Returns the exit status: 0 if the home could be read, otherwise 1. As it is noexcept, the catch
// must cover gathering, rendering and writing alike.
int run_status(const std::optional<std::string>& session_id, bool json,
               Diagnostics& diagnostics) noexcept {
  try {
    const StatusReport report = gather_status(session_id);
    platform::write_standard_output(json ? render_status_json(report) : render_status_text(report));
    // Checked after the output is written: for an unreadable home the partial report still goes to
    // standard output, and the diagnostic and status 1 come on top of it.
    if (!report.home_readable) {
      diagnostics.report("status: the home " + report.home + " " + report.home_problem);
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    diagnostics.report(std::string("status: ") + error.what());
    return 1;
  }
}

}  // namespace zem
