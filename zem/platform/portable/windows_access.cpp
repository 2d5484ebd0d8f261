#include "zem/platform/windows_access.hpp"

#include <array>

namespace zem::platform {

namespace {

// The rights that change a directory or what is in it (winnt.h): write or
// add a file, append or add a subdirectory, write extended attributes,
// delete a child, write attributes, delete, change the list, take
// ownership, and the generic write and all.
constexpr std::uint32_t kWriteRights =
    0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;

// Accounts whose write access a home may keep: the system, the
// administrators, CREATOR OWNER and OWNER RIGHTS (both the home's owner),
// and TrustedInstaller.
constexpr std::array<std::string_view, 5> kTrusted = {
    "S-1-5-18", "S-1-5-32-544", "S-1-3-0", "S-1-3-4",
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};

bool trusted(std::string_view sid, std::string_view user_sid) {
  if (sid == user_sid) {
    return true;
  }
  for (const std::string_view known : kTrusted) {
    if (sid == known) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool lets_others_write(std::optional<std::span<const WindowsAccessEntry>> entries,
                       std::string_view user_sid) {
  if (!entries) {
    return true;
  }
  for (const WindowsAccessEntry& entry : *entries) {
    if (!entry.inherited || entry.kind == WindowsAccessEntry::Kind::Deny) {
      continue;  // a new directory takes only what is passed on
    }
    if (entry.kind == WindowsAccessEntry::Kind::Other) {
      return true;
    }
    if ((entry.mask & kWriteRights) != 0 && !trusted(entry.sid, user_sid)) {
      return true;
    }
  }
  return false;
}

std::string protected_home_rules(std::string_view user_sid) {
  std::string rules = "D:P";
  for (const std::string_view who :
       {user_sid, std::string_view("OW"), std::string_view("SY"), std::string_view("BA")}) {
    rules += "(A;OICI;FA;;;";
    rules += who;
    rules += ')';
  }
  return rules;
}

}  // namespace zem::platform
