#include "zem/perch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/unique_fd.hpp"

namespace zem {

namespace {

// A descriptor is a few hundred bytes.
constexpr std::size_t kInfoReadLimit = 64 * 1024;

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Candidate {
  std::string name;
  bool ready = false;
};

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

// Whether the open info.json `info` names `session_id`. Throws Error when it
// cannot be examined or read; reports why not when it is malformed.
bool info_names_session(const UniqueFd& info, const std::string& what, std::string_view session_id,
                        Diagnostics& diagnostics) {
  struct stat status {};
  if (::fstat(info.get(), &status) != 0) {
    throw_errno("examining " + what, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    throw Error(what + " is not a regular file");
  }
  const BoundedRead content = read_up_to(info.get(), kInfoReadLimit, what, Source::RegularFile);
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

// Whether the perch in `perch_fd` names `session_id`; reports why not when its
// descriptor is unusable.
bool descriptor_names_session(int perch_fd, const std::string& name, std::string_view session_id,
                              Diagnostics& diagnostics) {
  const std::string what = info_what(name);
  try {
    const UniqueFd info = open_regular_file_at(perch_fd, "info.json", what);
    if (!info) {
      return false;  // not a perch (yet)
    }
    return info_names_session(info, what, session_id, diagnostics);
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return false;
  }
}

// Whether `name` (under `dir_fd`) is a symbolic link: opening a link with
// O_NOFOLLOW | O_DIRECTORY fails with ENOTDIR as a plain file does.
bool is_link_at(int dir_fd, const char* name) {
  struct stat info {};
  return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens the directory of perch `name`: only a real directory opens, never a
// link to one. Reports failures other than "not a directory (any more)".
UniqueFd open_perch_directory(int perches_fd, const std::string& name, Diagnostics& diagnostics) {
  UniqueFd perch_fd(::openat(perches_fd, name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!perch_fd) {
    const int error_number = errno;
    if (error_number == ELOOP ||
        (error_number == ENOTDIR && is_link_at(perches_fd, name.c_str()))) {
      diagnostics.report("perch " + name +
                         " is a symbolic link; zem does not follow links inside the home; skipped");
    } else if (error_number != ENOTDIR && error_number != ENOENT) {
      diagnostics.report("cannot open perch " + name + ": " + errno_text(error_number));
    }
  }
  return perch_fd;
}

bool perch_is_ready(int perch_fd) {
  return ::faccessat(perch_fd, "ready", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

enum class InfoOpen { Opened, Absent, Undecided };

// Opens <name>/info.json in one call, refusing symbolic links on the whole way
// (so <name> is a real directory) and staying beneath `perches_fd`. Anything
// but success or a missing file is left to the step-by-step path, which tells
// the cases apart for its reports.
InfoOpen open_info_beneath(int perches_fd, const std::string& name, UniqueFd& info) {
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) {
    return InfoOpen::Undecided;
  }
  const std::string path = name + "/info.json";
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, perches_fd, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    info.reset(static_cast<int>(fd));
    return InfoOpen::Opened;
  }
  if (errno == ENOSYS || errno == EPERM) {
    unsupported.store(true, std::memory_order_relaxed);
    return InfoOpen::Undecided;
  }
  return errno == ENOENT ? InfoOpen::Absent : InfoOpen::Undecided;
}

// Whether perch `name` names `session_id`, and if so whether it is ready.
std::optional<bool> match_perch(int perches_fd, const std::string& name,
                                std::string_view session_id, Diagnostics& diagnostics) {
  UniqueFd info;
  switch (open_info_beneath(perches_fd, name, info)) {
    case InfoOpen::Absent:
      return std::nullopt;  // no such perch, or not a perch (yet)
    case InfoOpen::Opened: {
      bool named = false;
      const std::string what = info_what(name);
      try {
        named = info_names_session(info, what, session_id, diagnostics);
      } catch (const Error& error) {
        diagnostics.report(std::string(error.what()) + "; skipped");
      }
      if (!named) {
        return std::nullopt;
      }
      const UniqueFd perch_fd = open_perch_directory(perches_fd, name, diagnostics);
      return perch_fd && perch_is_ready(perch_fd.get());
    }
    case InfoOpen::Undecided:
      break;
  }
  const UniqueFd perch_fd = open_perch_directory(perches_fd, name, diagnostics);
  if (!perch_fd || !descriptor_names_session(perch_fd.get(), name, session_id, diagnostics)) {
    return std::nullopt;
  }
  return perch_is_ready(perch_fd.get());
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
UniqueFd open_perches_directory(const std::filesystem::path& perches, Diagnostics& diagnostics) {
  UniqueFd fd(
      ::open(perches.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error_number = errno;
    if (error_number == ELOOP ||
        (error_number == ENOTDIR && is_link_at(AT_FDCWD, perches.c_str()))) {
      diagnostics.report(perches.string() +
                         " is a symbolic link; zem does not follow links inside the home");
    } else {
      diagnostics.report("cannot list perches in " + perches.string() + ": " +
                         errno_text(error_number));
    }
  }
  return fd;
}

}  // namespace

std::optional<Perch> find_perch_named(const std::filesystem::path& home, const std::string& name,
                                      Diagnostics& diagnostics) {
  if (!is_valid_perch_name(name)) {
    return std::nullopt;
  }
  const std::filesystem::path perches = home / kPerchesDirectoryName;
  const UniqueFd perches_fd(
      ::open(perches.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!perches_fd) {
    return std::nullopt;
  }
  const UniqueFd perch_fd = open_perch_directory(perches_fd.get(), name, diagnostics);
  if (!perch_fd) {
    return std::nullopt;
  }
  return Perch{name, perches / name};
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
  UniqueFd perches_fd = open_perches_directory(perches, diagnostics);
  if (!perches_fd) {
    return std::nullopt;
  }
  // closedir closes the descriptor.
  const DirHandle listing(::fdopendir(perches_fd.get()));
  if (!listing) {
    const int error_number = errno;
    diagnostics.report("cannot list perches in " + perches.string() + ": " +
                       errno_text(error_number));
    return std::nullopt;
  }
  const int listing_fd = perches_fd.release();
  PerchReports reports(diagnostics);

  std::vector<Candidate> matches;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (const int error_number = errno; error_number != 0) {
        diagnostics.report("listing " + perches.string() +
                           " stopped early: " + errno_text(error_number));
      }
      break;
    }
    const std::string name = entry->d_name;
    if (!is_valid_perch_name(name)) {
      continue;
    }
    if (const auto ready = match_perch(listing_fd, name, session_id, reports)) {
      matches.push_back({name, *ready});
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
  return Perch{chosen->name, perches / chosen->name};
}

}  // namespace zem
