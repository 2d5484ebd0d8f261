// The access list zem gives a home it creates on Windows. Pure and portable,
// so that every system tests the choice: where nobody but the user, the
// system and the administrators could change what the parent passes on to a
// new directory (the profile), the home inherits the parent's list whole,
// every account it grants included (backup and indexing agents, management,
// a file server's own view of who the user is); elsewhere (a drive's root,
// a shared folder) it gets a protected list of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zem::platform {

// One entry of a Windows access list (an ACE), as far as the choice needs it.
struct WindowsAccessEntry {
  enum class Kind { Allow, Deny, Other };
  Kind kind = Kind::Allow;
  bool inherited = false;  // passed on to a new directory or its files (OI or CI)
  std::uint32_t mask = 0;  // the rights, as the system encodes them
  std::string sid;         // "S-1-5-18"
};

// Whether a directory created in a parent whose access list is `entries`
// would let an account other than `user_sid`, the system, the administrators,
// the creator or owner, and the installer service write to it or to what is
// created in it. An unknown kind of entry passed on counts as such, and so
// does no list at all (nothing: everyone may do everything).
bool lets_others_write(std::optional<std::span<const WindowsAccessEntry>> entries,
                       std::string_view user_sid);

// The protected list (SDDL) of a home whose parent lets others write: full
// control to the user, to the object's owner (on a share, the server's own
// name for the user, which a local account's SID may not be), the system and
// the administrators, passed on to everything inside.
std::string protected_home_rules(std::string_view user_sid);

}  // namespace zem::platform
