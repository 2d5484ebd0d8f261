#include "zem/perch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Whether the perch in `perch_fd` names `session_id`; reports why not when its
// descriptor is unusable.
bool descriptor_names_session(int perch_fd, const std::string& name, std::string_view session_id,
                              Diagnostics& diagnostics) {
  const std::string what = "info.json of perch " + name;
  try {
    const UniqueFd info = open_regular_file_at(perch_fd, "info.json", what);
    if (!info) {
      return false;  // not a perch (yet)
    }
    const BoundedRead content = read_up_to(info.get(), kInfoReadLimit, what);
    if (content.truncated) {
      diagnostics.report(what + " is larger than " + std::to_string(kInfoReadLimit) +
                         " bytes; skipped");
      return false;
    }
    const nlohmann::json document = nlohmann::json::parse(content.bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
      diagnostics.report(what + " is not a JSON object; skipped");
      return false;
    }
    const auto session = document.find("session_id");
    if (session == document.end() || !session->is_string()) {
      diagnostics.report(what + " has no session_id text; skipped");
      return false;
    }
    return session->get_ref<const std::string&>() == session_id;
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; skipped");
    return false;
  }
}

}  // namespace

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
  const int perches_fd = ::open(perches.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (perches_fd < 0) {
    diagnostics.report("cannot list perches in " + perches.string() + ": " + errno_text(errno));
    return std::nullopt;
  }
  // closedir closes perches_fd too.
  const DirHandle listing(::fdopendir(perches_fd));
  if (!listing) {
    const int error_number = errno;
    ::close(perches_fd);
    diagnostics.report("cannot list perches in " + perches.string() + ": " +
                       errno_text(error_number));
    return std::nullopt;
  }

  std::vector<Candidate> matches;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) {
        diagnostics.report("listing " + perches.string() + " stopped early: " + errno_text(errno));
      }
      break;
    }
    const std::string name = entry->d_name;
    if (!is_valid_perch_name(name)) {
      continue;
    }
    // O_NOFOLLOW | O_DIRECTORY: only a real directory opens, never a link to one.
    const UniqueFd perch_fd(
        ::openat(perches_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!perch_fd) {
      if (errno != ENOTDIR && errno != ELOOP && errno != ENOENT) {
        diagnostics.report("cannot open perch " + name + ": " + errno_text(errno));
      }
      continue;
    }
    if (descriptor_names_session(perch_fd.get(), name, session_id, diagnostics)) {
      const bool ready = ::faccessat(perch_fd.get(), "ready", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
      matches.push_back({name, ready});
    }
  }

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
