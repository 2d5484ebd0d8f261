#include "zem/platform/identity.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "system_error.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

using posix::throw_errno;

namespace {

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string at;  // the first entry of that user's on the way
};

// The one user other than root who owns an entry on the way to `home`, as
// written: each prefix is examined without following its own last link, so
// a link counts as its maker's, and what it leads to as its owner's. Stops
// at the first missing entry (the home itself when it is still to be made).
std::optional<Owner> owner_of_the_way(const std::string& home) {
  std::optional<Owner> owner;
  std::string prefix;
  std::size_t at = 0;
  while (at <= home.size()) {
    std::size_t end = home.find('/', at);
    if (end == std::string::npos) {
      end = home.size();
    }
    if (end == at && at != 0) {
      at = end + 1;  // an empty component: "//" or a trailing "/"
      continue;
    }
    prefix = end == 0 ? std::string("/") : home.substr(0, end);
    at = end + 1;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        break;
      }
      throw_errno("examining " + prefix + " on the way to the home", errno);
    }
    if (info.st_uid == 0) {
      continue;
    }
    if (owner && owner->uid != info.st_uid) {
      throw Error("the home " + home + " is reached through entries of two users (" +
                  std::to_string(owner->uid) + " owns " + owner->at + ", " +
                  std::to_string(info.st_uid) + " owns " + prefix +
                  "); a run as root acts for one user only; nothing done");
    }
    // The deepest entry of the owner's gives the group its files get.
    const std::string first = owner ? owner->at : prefix;
    owner = Owner{info.st_uid, info.st_gid, first};
  }
  return owner;
}

}  // namespace

void act_as_home_owner(const std::filesystem::path& configured_home) {
  if (::geteuid() != 0) {
    return;
  }
  const std::optional<Owner> owner = owner_of_the_way(configured_home.string());
  if (!owner) {
    return;  // root's own home
  }
  const std::string who = "user " + std::to_string(owner->uid) + " (who owns " + owner->at + ")";
  // Groups first, while the right to change them is still there; setgid and
  // setuid as root set the real, effective and saved ids alike, so there is
  // no way back.
  if (::setgroups(0, nullptr) != 0) {
    throw_errno("dropping root's groups to act as " + who, errno);
  }
  if (::setgid(owner->gid) != 0) {
    throw_errno("taking group " + std::to_string(owner->gid) + " to act as " + who, errno);
  }
  if (::setuid(owner->uid) != 0) {
    throw_errno("acting as " + who, errno);
  }
  if (::geteuid() != owner->uid || ::getuid() != owner->uid || ::getegid() != owner->gid) {
    throw Error("acting as " + who + ": the system kept another identity; nothing done");
  }
}

}  // namespace zem::platform
