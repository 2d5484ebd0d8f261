#include "zem/perch.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/ownership.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

// A descriptor is a few hundred bytes.
constexpr std::size_t kInfoReadLimit = 64 * 1024;

struct Candidate {
  std::string name;
  bool ready = false;
  std::filesystem::path directory;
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

// The directory the link at `path` leads to, opened as a real directory.
std::optional<platform::Directory> open_link_target(const std::filesystem::path& path) {
  const auto real = platform::real_path(path);
  if (!real) {
    return std::nullopt;
  }
  return std::move(platform::Directory::open(*real).directory);
}

// Checks a JSON text event by event and keeps the last string value of the
// top-level member "session_id", as a parsed document would hold it.
struct SessionIdReader : nlohmann::json_sax<nlohmann::json> {
  bool top_is_object = false;
  std::optional<std::string> session_id;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_is_object = true;
    }
    value(nullptr);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    at_session_id_ = depth_ == 1 && name == "session_id";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  bool value(const string_t* text) {
    if (depth_ == 1 && at_session_id_) {
      session_id = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
      at_session_id_ = false;
    }
    return true;
  }

  int depth_ = 0;
  bool at_session_id_ = false;
};

// Whether info.json, read as `content`, names `session_id`; reports why not
// when it is malformed.
bool info_names_session(const SmallFile& content, const std::string& what,
                        std::string_view session_id, Diagnostics& diagnostics) {
  if (content.truncated) {
    diagnostics.report(what + " is larger than " + std::to_string(kInfoReadLimit) +
                       " bytes; skipped");
    return false;
  }
  // Only the top-level "session_id" matters: read it while checking the
  // syntax, without building the document.
  SessionIdReader reader;
  const bool parsed = nlohmann::json::sax_parse(content.bytes, &reader);
  if (!parsed || !reader.top_is_object) {
    diagnostics.report(what + " is not a JSON object; skipped");
    return false;
  }
  if (!reader.session_id) {
    diagnostics.report(what + " has no session_id text; skipped");
    return false;
  }
  return *reader.session_id == session_id;
}

std::string info_what(const std::string& name) {
  return "info.json of perch " + name;
}

// Opens the directory of perch `name`: only a real directory opens, never a
// link to one. Reports failures other than "not a directory (any more)".
std::optional<platform::Directory> open_perch_directory(const platform::Directory& perches,
                                                        const std::string& name,
                                                        const LinkTrust& trust,
                                                        Diagnostics& diagnostics) {
  try {
    platform::OpenedDirectory opened = perches.open_subdirectory(name);
    if (opened.status == platform::DirectoryStatus::Link) {
      if (trust.at_perch) {
        return open_link_target(perches.path() / platform::path_from_utf8(name));
      }
      diagnostics.report("perch " + name + kLinkRefused + "; skipped");
    }
    return std::move(opened.directory);
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return std::nullopt;
  }
}

// Whether the open info.json of perch `name` names `session_id`; reports why
// not when it is unusable.
bool opened_info_names_session(const platform::OpenedFile& info, const std::string& name,
                               std::string_view session_id, Diagnostics& diagnostics) {
  const std::string what = info_what(name);
  SmallFile content;
  try {
    content = read_small_file(info, kInfoReadLimit, what);
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return false;
  }
  switch (content.kind) {
    case SmallFile::Kind::Missing:
      return false;  // not a perch (yet)
    case SmallFile::Kind::Link:
      diagnostics.report(what +
                         " is a symbolic link; zem does not follow links inside the home; skipped");
      return false;
    case SmallFile::Kind::NotRegular:
      diagnostics.report(what + " is not a regular file; skipped");
      return false;
    case SmallFile::Kind::Content:
      break;
  }
  return info_names_session(content, what, session_id, diagnostics);
}

// Whether perch `name` names `session_id`, and if so whether it is ready.
std::optional<Candidate> match_perch(const platform::Directory& perches, const std::string& name,
                                     const LinkTrust& trust, std::string_view session_id,
                                     Diagnostics& diagnostics) {
  // One open of <name>/info.json settles the common cases: a perch whose
  // info.json opens, or no info.json at all. The rest is taken step by step,
  // which tells the cases apart for the reports.
  std::optional<platform::OpenedFile> info;
  try {
    info = perches.open_file(name + "/info.json");
  } catch (const Error&) {
    // Told apart, and reported, step by step below.
  }
  if (info && info->status == platform::OpenStatus::Missing) {
    return std::nullopt;
  }
  if (info && info->status == platform::OpenStatus::Opened) {
    if (!opened_info_names_session(*info, name, session_id, diagnostics)) {
      return std::nullopt;
    }
    if (const auto perch = open_perch_directory(perches, name, trust, diagnostics)) {
      return Candidate{name, perch->contains("ready"), perch->path()};
    }
    return std::nullopt;
  }
  const auto perch = open_perch_directory(perches, name, trust, diagnostics);
  if (!perch) {
    return std::nullopt;
  }
  platform::OpenedFile own_info;
  try {
    own_info = perch->open_file("info.json");
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return std::nullopt;
  }
  if (!opened_info_names_session(own_info, name, session_id, diagnostics)) {
    return std::nullopt;
  }
  return Candidate{name, perch->contains("ready"), perch->path()};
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

// Opens <home>/brevan as a real directory; a link there is refused by name,
// as every other link inside the home is.
std::optional<platform::Directory> open_perches_directory(const std::filesystem::path& perches,
                                                          LinkTrust& trust,
                                                          Diagnostics& diagnostics) {
  const std::string what = platform::path_for_message(perches);
  try {
    platform::OpenedDirectory opened = platform::Directory::open(perches);
    switch (opened.status) {
      case platform::DirectoryStatus::Opened:
        break;
      case platform::DirectoryStatus::Link:
        if (trust.at_perches) {
          if (auto target = open_link_target(perches)) {
            trust_perches_directory(trust, *target);
            return target;
          }
          diagnostics.report("cannot list perches in " + what + ": No such file or directory");
          return std::nullopt;
        }
        diagnostics.report(what + kLinkRefused);
        break;
      case platform::DirectoryStatus::Missing:
        diagnostics.report("cannot list perches in " + what + ": No such file or directory");
        break;
      case platform::DirectoryStatus::NotDirectory:
        diagnostics.report("cannot list perches in " + what + ": Not a directory");
        break;
    }
    if (opened.directory) {
      trust_perches_directory(trust, *opened.directory);
    }
    return std::move(opened.directory);
  } catch (const Error& error) {
    diagnostics.report("cannot list perches: " + std::string(error.what()));
    return std::nullopt;
  }
}

}  // namespace

PerchPlace locate_perch(const std::filesystem::path& home, const std::string& name,
                        Diagnostics& diagnostics) {
  if (!is_valid_perch_name(name)) {
    return {};
  }
  // Anything that cannot be examined is Refused, never Missing: a perch
  // taken for gone would lose its delivery's key.
  try {
    LinkTrust trust = home_link_trust(home);
    const std::filesystem::path perches_path = home / kPerchesDirectoryName;
    platform::OpenedDirectory perches = platform::Directory::open(perches_path);
    if (perches.status == platform::DirectoryStatus::Link) {
      if (!trust.at_perches) {
        return {PerchPlace::Kind::Refused, {}};
      }
      perches.directory = open_link_target(perches_path);
    }
    if (!perches.directory) {
      return {};
    }
    trust_perches_directory(trust, *perches.directory);
    platform::OpenedDirectory perch = perches.directory->open_subdirectory(name);
    const std::filesystem::path perch_path =
        perches.directory->path() / platform::path_from_utf8(name);
    if (perch.status == platform::DirectoryStatus::Link) {
      if (!trust.at_perch) {
        return {PerchPlace::Kind::Refused, {}};
      }
      perch.directory = open_link_target(perch_path);
    }
    if (!perch.directory) {
      return {};
    }
    return {PerchPlace::Kind::Found, perch.directory->path()};
  } catch (const Error& error) {
    diagnostics.report(error.what());
    return {PerchPlace::Kind::Refused, {}};
  }
}

PerchState perch_state(const std::filesystem::path& home, const std::string& name,
                       const std::optional<std::string>& session, Diagnostics& diagnostics) {
  const PerchPlace place = locate_perch(home, name, diagnostics);
  if (place.kind != PerchPlace::Kind::Found) {
    return PerchState::Gone;
  }
  std::optional<platform::Directory> perch;
  try {
    perch = std::move(platform::Directory::open(place.directory).directory);
  } catch (const Error&) {
    return PerchState::Gone;
  }
  if (!perch) {
    return PerchState::Gone;
  }
  if (!perch->contains("ready")) {
    return PerchState::Ended;
  }
  platform::OpenedFile info;
  try {
    info = perch->open_file("info.json");
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return PerchState::Ended;
  }
  if (!session) {
    return info.status == platform::OpenStatus::Opened ? PerchState::Live : PerchState::Ended;
  }
  return opened_info_names_session(info, name, *session, diagnostics) ? PerchState::Live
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
  const auto perches_directory = open_perches_directory(perches, trust, diagnostics);
  if (!perches_directory) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  try {
    names = perches_directory->entry_names();
  } catch (const Error& error) {
    diagnostics.report("cannot list perches: " + std::string(error.what()));
    return std::nullopt;
  }
  PerchReports reports(diagnostics);

  std::vector<Candidate> matches;
  for (const std::string& name : names) {
    if (!is_valid_perch_name(name)) {
      continue;
    }
    if (auto candidate = match_perch(*perches_directory, name, trust, session_id, reports)) {
      matches.push_back(std::move(*candidate));
    }
  }

  reports.summarise();
  if (matches.empty()) {
    return std::nullopt;
  }
  const auto chosen = std::min_element(matches.begin(), matches.end(),
                                       [](const Candidate& left, const Candidate& right) {
                                         if (left.ready != right.ready) {
                                           return left.ready;
                                         }
                                         return left.name < right.name;
                                       });
  if (matches.size() > 1) {
    diagnostics.report(std::to_string(matches.size()) +
                       " perches share the Stop hook's session id; using " + chosen->name);
  }
  return Perch{chosen->name, chosen->directory};
}

}  // namespace zem
