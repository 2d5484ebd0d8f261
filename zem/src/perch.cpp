#include "zem/perch.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zem/error.hpp"
#include "zem/perch_descriptor.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/file_status.hpp"
#include "zem/platform/ownership.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

// How far one lookup goes, so that it costs a few milliseconds however many
// perches a home has collected: the entries of brevan it examines (one look
// at `ready` each), and the descriptors it reads, newest first, by count and
// by the bytes read of them (a descriptor is read up to its session_id,
// which a large one may put last).
constexpr std::size_t kPerchesExamined = 4096;
constexpr std::size_t kDescriptorsRead = 256;
constexpr std::size_t kDescriptorBytesRead = 2 * 1024 * 1024;

// A perch whose `ready` the running user made: a live perch, registered when
// `ready` was last written.
struct Candidate {
  std::string name;
  std::int64_t registered_ns = 0;
};

// Where links inside the home are followed, as the host follows them: only
// where nobody but the running user could have made them. Elsewhere a link
// could lead a run (root's, say) into a place the link's maker chose.
struct LinkTrust {
  bool at_perches = false;  // a link at <home>/brevan
  bool at_perch = false;    // a link at <home>/brevan/<name>
};

LinkTrust home_link_trust(const std::filesystem::path& home) {
  LinkTrust trust;
  trust.at_perches = platform::only_this_user_can_write(home);
  return trust;
}

void trust_perches_directory(LinkTrust& trust, const platform::Directory& perches) {
  trust.at_perch = trust.at_perches && platform::only_this_user_can_write(perches.path());
}

constexpr const char* kLinkRefused =
    " is a symbolic link; zem follows links inside the home only where nobody but its user "
    "can write";

// One step of the walk to a perch, the one rule for links on the way: what
// `opened` found at `path`, a link there followed to the real directory it
// leads to when `trusted`. Link stays the status only of a link refused.
platform::OpenedDirectory follow_if_trusted(platform::OpenedDirectory opened,
                                            const std::filesystem::path& path, bool trusted) {
  if (opened.status != platform::Found::Link || !trusted) {
    return opened;
  }
  const auto real = platform::real_path(path);
  if (!real) {
    return {};
  }
  platform::OpenedDirectory target = platform::Directory::open(*real);
  if (!target.directory) {
    return {};  // what the link named is gone, or is no directory
  }
  return target;
}

// <home>/brevan, with `trust` (home_link_trust) completed for the perches in it.
platform::OpenedDirectory walk_to_perches(const std::filesystem::path& home, LinkTrust& trust) {
  const std::filesystem::path path = home / kPerchesDirectoryName;
  platform::OpenedDirectory perches =
      follow_if_trusted(platform::Directory::open(path), path, trust.at_perches);
  if (perches.directory) {
    trust_perches_directory(trust, *perches.directory);
  }
  return perches;
}

// The directory of perch `name` in `perches`.
platform::OpenedDirectory walk_to_perch(const platform::Directory& perches, const std::string& name,
                                        const LinkTrust& trust) {
  return follow_if_trusted(perches.open_subdirectory(name),
                           perches.path() / platform::path_from_utf8(name), trust.at_perch);
}

// Opens the directory of perch `name`: only a real directory opens, never a
// link to one but where `trust` allows it. Reports failures other than "not a
// directory (any more)".
std::optional<platform::Directory> open_perch_directory(const platform::Directory& perches,
                                                        const std::string& name,
                                                        const LinkTrust& trust,
                                                        Diagnostics& diagnostics) {
  try {
    platform::OpenedDirectory perch = walk_to_perch(perches, name, trust);
    if (perch.status == platform::Found::Link) {
      diagnostics.report("perch " + name + kLinkRefused + "; skipped");
    }
    return std::move(perch.directory);
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return std::nullopt;
  }
}

constexpr const char* kOtherUsers = " belongs to another user; skipped";

// The session the open perch `name` serves when it is a live perch of the
// running user's: the directory, its `ready` and its info.json are that
// user's, and info.json names a session (read only when `read_descriptor`;
// empty otherwise; what was read of it is added to `bytes_read`). A perch
// that ended (no `ready`, no info.json) gives nothing quietly; anything odd
// is reported.
std::optional<std::string> served_session(const platform::Directory& perch, const std::string& name,
                                          bool read_descriptor, Diagnostics& diagnostics,
                                          std::size_t* bytes_read = nullptr) {
  const std::string what = "info.json of perch " + name;
  try {
    if (!perch.status().owned_by_this_user) {
      diagnostics.report("perch " + name + kOtherUsers);
      return std::nullopt;
    }
    const auto ready = perch.entry_status("ready");
    if (!ready) {
      return std::nullopt;
    }
    if (!ready->owned_by_this_user) {
      diagnostics.report("ready of perch " + name + kOtherUsers);
      return std::nullopt;
    }
    const platform::OpenedFile info = perch.open_file("info.json");
    switch (info.status) {
      case platform::Found::Missing:
        return std::nullopt;  // not a perch (yet)
      case platform::Found::Link:
        diagnostics.report(
            what + " is a symbolic link; zem does not follow links inside the home; skipped");
        return std::nullopt;
      case platform::Found::Other:
        diagnostics.report(what + " is not a regular file; skipped");
        return std::nullopt;
      case platform::Found::Opened:
        break;
    }
    const platform::FileStatus status = platform::status_of(info.file, what);
    if (!status.owned_by_this_user) {
      diagnostics.report(what + kOtherUsers);
      return std::nullopt;
    }
    if (status.link_count != 1) {
      // Another name for the same file may lie anywhere, in anyone's perch.
      diagnostics.report(what + " has other hard links; skipped");
      return std::nullopt;
    }
    if (!read_descriptor) {
      return std::string();
    }
    DescriptorSession descriptor = read_descriptor_session(info.file, what);
    if (bytes_read != nullptr) {
      *bytes_read += descriptor.bytes_read;
    }
    if (descriptor.kind != DescriptorSession::Kind::Named) {
      diagnostics.report(what + " " + descriptor_problem(descriptor.kind) + "; skipped");
      return std::nullopt;
    }
    return std::move(descriptor.session_id);
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return std::nullopt;
  }
}

// Whether the open perch `name` is a live perch of the running user's whose
// info.json names `session_id`. Without a session (a record staged with
// none, or with an id too long to record), an info.json that opens as the
// user's counts.
bool serves_session(const platform::Directory& perch, const std::string& name,
                    const std::optional<std::string_view>& session_id, Diagnostics& diagnostics,
                    std::size_t* bytes_read = nullptr) {
  const auto served = served_session(perch, name, session_id.has_value(), diagnostics, bytes_read);
  return served && (!session_id || *served == *session_id);
}

// Passes on the first few reports about single perches and counts the rest,
// so that a home full of broken perches costs a few lines, not one each.
class PerchReports final : public Diagnostics {
 public:
  explicit PerchReports(Diagnostics& out) : out_(out) {}
  void report(std::string_view message) override {
    if (shown_ < kShown) {
      ++shown_;
      out_.report(message);
    } else {
      ++hidden_;
    }
  }
  void summarise() {
    if (hidden_ > 0) {
      out_.report(std::to_string(hidden_) + " more perch problems like those above not shown");
    }
  }

 private:
  static constexpr std::size_t kShown = 3;
  Diagnostics& out_;
  std::size_t shown_ = 0;
  std::size_t hidden_ = 0;
};

// Opens <home>/brevan as a real directory; a link there that `trust` does
// not allow is refused by name, as every other link inside the home is.
std::optional<platform::Directory> open_perches_directory(const std::filesystem::path& home,
                                                          LinkTrust& trust,
                                                          Diagnostics& diagnostics) {
  const std::string what = platform::path_for_message(home / kPerchesDirectoryName);
  try {
    platform::OpenedDirectory perches = walk_to_perches(home, trust);
    switch (perches.status) {
      case platform::Found::Opened:
        break;
      case platform::Found::Link:
        diagnostics.report(what + kLinkRefused);
        break;
      case platform::Found::Missing:
        diagnostics.report("cannot list perches in " + what + ": No such file or directory");
        break;
      case platform::Found::Other:
        diagnostics.report("cannot list perches in " + what + ": Not a directory");
        break;
    }
    return std::move(perches.directory);
  } catch (const Error& error) {
    diagnostics.report("cannot list perches: " + std::string(error.what()));
    return std::nullopt;
  }
}

// The walk to perch `name`, its directory kept open. Anything that cannot be
// examined is Refused, never Missing: a perch taken for gone would lose its
// delivery's key.
struct LocatedPerch {
  PerchPlace::Kind kind = PerchPlace::Kind::Missing;
  std::optional<platform::Directory> directory;  // set when Found
};

LocatedPerch walk_to_named_perch(const std::filesystem::path& home, const std::string& name,
                                 Diagnostics& diagnostics) {
  if (!is_valid_perch_name(name)) {
    return {};
  }
  try {
    LinkTrust trust = home_link_trust(home);
    platform::OpenedDirectory perches = walk_to_perches(home, trust);
    if (perches.status == platform::Found::Link) {
      return {PerchPlace::Kind::Refused, {}};
    }
    if (!perches.directory) {
      return {};
    }
    platform::OpenedDirectory perch = walk_to_perch(*perches.directory, name, trust);
    if (perch.status == platform::Found::Link) {
      return {PerchPlace::Kind::Refused, {}};
    }
    if (!perch.directory) {
      return {};
    }
    return {PerchPlace::Kind::Found, std::move(perch.directory)};
  } catch (const Error& error) {
    diagnostics.report(error.what());
    return {PerchPlace::Kind::Refused, {}};
  }
}

}  // namespace

PerchPlace locate_perch(const std::filesystem::path& home, const std::string& name,
                        Diagnostics& diagnostics) {
  LocatedPerch located = walk_to_named_perch(home, name, diagnostics);
  if (located.kind != PerchPlace::Kind::Found) {
    return {located.kind, {}};
  }
  return {PerchPlace::Kind::Found, located.directory->path()};
}

PerchState perch_state(const std::filesystem::path& home, const std::string& name,
                       const std::optional<std::string>& session, Diagnostics& diagnostics) {
  const LocatedPerch located = walk_to_named_perch(home, name, diagnostics);
  if (located.kind != PerchPlace::Kind::Found) {
    return PerchState::Gone;
  }
  const std::optional<std::string_view> wanted =
      session ? std::optional<std::string_view>(*session) : std::nullopt;
  return serves_session(*located.directory, name, wanted, diagnostics) ? PerchState::Live
                                                                       : PerchState::Ended;
}

bool is_valid_perch_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::optional<Perch> find_perch_for_session(const std::filesystem::path& home,
                                            std::string_view session_id, Diagnostics& diagnostics) {
  const std::filesystem::path perches = home / kPerchesDirectoryName;
  LinkTrust trust = home_link_trust(home);
  const auto perches_directory = open_perches_directory(home, trust, diagnostics);
  if (!perches_directory) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  try {
    names = perches_directory->entry_names(kPerchesExamined + 1);
  } catch (const Error& error) {
    diagnostics.report("cannot list perches: " + std::string(error.what()));
    return std::nullopt;
  }
  const bool more_entries = names.size() > kPerchesExamined;
  names.resize(std::min(names.size(), kPerchesExamined));
  PerchReports reports(diagnostics);

  // Only a live perch can take a notice, and `ready` tells it with one look,
  // without reading a descriptor.
  std::vector<Candidate> candidates;
  for (std::string& name : names) {
    if (!is_valid_perch_name(name)) {
      continue;
    }
    try {
      const auto ready = perches_directory->entry_status(name + "/ready");
      if (!ready) {
        continue;
      }
      if (!ready->owned_by_this_user) {
        reports.report("perch " + name + kOtherUsers);
        continue;
      }
      candidates.push_back({std::move(name), ready->modified_ns});
    } catch (const Error& error) {
      reports.report(std::string(error.what()) + "; skipped");
    }
  }
  // Registered last first: a resumed session registers a new perch while its
  // crashed one may keep its `ready`, and the new one is where it listens.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& left, const Candidate& right) {
              if (left.registered_ns != right.registered_ns) {
                return left.registered_ns > right.registered_ns;
              }
              return left.name < right.name;
            });

  std::size_t read = 0;
  std::size_t bytes_read = 0;
  for (; read < std::min(candidates.size(), kDescriptorsRead) && bytes_read < kDescriptorBytesRead;
       ++read) {
    const std::string& name = candidates[read].name;
    const auto perch = open_perch_directory(*perches_directory, name, trust, reports);
    if (perch && serves_session(*perch, name, session_id, reports, &bytes_read)) {
      reports.summarise();
      return Perch{name, perch->path()};
    }
  }
  reports.summarise();
  if (candidates.size() > read) {
    diagnostics.report(std::to_string(candidates.size()) + " live perches; only the " +
                       std::to_string(read) + " registered last were read");
  }
  if (more_entries) {
    diagnostics.report(platform::path_for_message(perches) + " holds more than " +
                       std::to_string(kPerchesExamined) + " entries; only " +
                       std::to_string(kPerchesExamined) + " were looked at");
  }
  return std::nullopt;
}

PerchesSurvey survey_perches(const std::filesystem::path& home) {
  PerchesSurvey survey;
  CollectedDiagnostics about_brevan;
  LinkTrust trust = home_link_trust(home);
  const auto perches = open_perches_directory(home, trust, about_brevan);
  std::vector<std::string> names;
  if (perches) {
    try {
      names = perches->entry_names();
    } catch (const Error& error) {
      about_brevan.report("cannot list perches: " + std::string(error.what()));
    }
  }
  survey.problems = std::move(about_brevan.messages);
  for (std::string& name : names) {
    if (!is_valid_perch_name(name)) {
      continue;
    }
    PerchSurvey perch;
    CollectedDiagnostics problems;
    if (const auto directory = open_perch_directory(*perches, name, trust, problems)) {
      try {
        if (const auto ready = directory->entry_status("ready")) {
          perch.registered_ns = ready->modified_ns;
        }
      } catch (const Error& error) {
        problems.report(error.what());
      }
      perch.session_id = served_session(*directory, name, true, problems);
      perch.live = perch.session_id.has_value();
    }
    perch.name = std::move(name);
    perch.problems = std::move(problems.messages);
    survey.perches.push_back(std::move(perch));
  }
  std::sort(survey.perches.begin(), survey.perches.end(),
            [](const PerchSurvey& left, const PerchSurvey& right) {
              const auto l = left.registered_ns.value_or(INT64_MIN);
              const auto r = right.registered_ns.value_or(INT64_MIN);
              return l != r ? l > r : left.name < right.name;
            });
  return survey;
}

}  // namespace zem
