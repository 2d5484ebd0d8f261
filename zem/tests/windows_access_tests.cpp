// The access list a home gets on Windows, on every system: whether its parent
// lets others write decides between inheriting the parent's list and a
// protected one of its own.
#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#endif

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/platform/windows_access.hpp"

namespace {

using zem::platform::WindowsAccessEntry;
using Kind = WindowsAccessEntry::Kind;

// Differs from kOther only in the last number, 1001 against 1002, so the two are told apart only
// when the whole SID is compared.
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kOther = "S-1-5-21-1004336348-1177238915-682003330-1002";

// Rights as the system encodes them: full control, modify, read and
// execute, add a subdirectory, generic write and read.
constexpr std::uint32_t kFull = 0x1f01ff;
// Full control without 0xc0040: the rights to delete children, change the list and take ownership.
// The bits that write data, 0x2 and 0x4, remain, so this mask still counts as writing.
constexpr std::uint32_t kModify = 0x1301bf;
// Has neither 0x2 nor 0x4, so it grants no writing even when it is passed on.
constexpr std::uint32_t kReadExecute = 0x1200a9;
constexpr std::uint32_t kAddSubdirectory = 0x4;

// Here inherited means that what is created beneath the parent receives the entry. It defaults to
// true; cases pass false for an entry that applies to the parent alone.
WindowsAccessEntry allow(std::string sid, std::uint32_t mask, bool inherited = true) {
  return {Kind::Allow, inherited, mask, std::move(sid)};
}

// The cases expect true for an entry that is passed on, allows writing and names someone other
// than the user, the system, the administrators, the owner or the installer service. An entry of
// unknown kind counts once it is passed on, even with an empty mask.
VOR_TEST("windows_access::tests::whether_a_parent_lets_others_write_table") {
  struct Case {
    const char* name;
    // nullopt is a missing list, which grants everything; it is not the same as a list with no
    // entries, which grants nothing.
    std::optional<std::vector<WindowsAccessEntry>> entries;
    bool others;
  };
  const Case cases[] = {
      {"a profile: the system, the administrators, the user",
       std::vector{allow("S-1-5-18", kFull), allow("S-1-5-32-544", kFull), allow(kUser, kFull)},
       false},
      {"a drive's root: authenticated users may modify what is created",
       std::vector{allow("S-1-5-18", kFull), allow("S-1-5-32-544", kFull),
                   allow("S-1-5-32-545", kReadExecute), allow("S-1-5-11", kModify),
                   allow("S-1-5-11", kAddSubdirectory, false)},
       true},
      {"users may read, and add folders to the parent alone",
       std::vector{allow("S-1-5-32-545", kReadExecute), allow("S-1-5-11", kAddSubdirectory, false),
                   allow(kUser, kFull)},
       false},
      {"everyone's full control, not passed on", std::vector{allow("S-1-1-0", kFull, false)},
       false},
      {"another user's generic write, passed on", std::vector{allow(kOther, 0x40000000)}, true},
      {"another user's generic read, passed on", std::vector{allow(kOther, 0x80000000)}, false},
      {"a denial is no grant", std::vector{WindowsAccessEntry{Kind::Deny, true, kFull, "S-1-1-0"}},
       false},
      {"creator owner and the installer service",
       std::vector{allow("S-1-3-0", kFull), allow("S-1-3-4", kModify),
                   allow("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", kFull)},
       false},
      {"an entry of an unknown kind, passed on",
       std::vector{WindowsAccessEntry{Kind::Other, true, 0, ""}}, true},
      {"an entry of an unknown kind, kept by the parent",
       std::vector{WindowsAccessEntry{Kind::Other, false, 0, ""}}, false},
      {"no list at all: everyone may do everything", std::nullopt, true},
  };
  for (const Case& c : cases) {
    std::optional<std::span<const WindowsAccessEntry>> entries;
    // A missing list has to stay nullopt here, since an empty span would turn it into a list that
    // grants nobody access. The span only borrows from cases, which outlives the loop.
    if (c.entries) {
      entries = std::span<const WindowsAccessEntry>(*c.entries);
    }
    VOR_ASSERT_EQ(zem::platform::lets_others_write(entries, kUser), c.others, c.name);
  }
}

VOR_TEST("windows_access::tests::a_protected_home_keeps_the_user_owner_system_and_admins") {
  const std::string rules = zem::platform::protected_home_rules(kUser);
  // D:P cuts off the parent's entries. Each remaining entry allows full access (FA) and passes to
  // files and directories beneath (OICI). The comparison is exact, so the order of entries matters
  // too.
  VOR_ASSERT_EQ(rules, std::string("D:P(A;OICI;FA;;;") + kUser +
                           ")(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
#if defined(_WIN32)
  // The system reads it as written.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // This only parses the text and applies it to nothing. The system allocates the descriptor, and
  // the caller releases it with LocalFree.
  VOR_ASSERT(::ConvertStringSecurityDescriptorToSecurityDescriptorA(rules.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr) != 0);
  ::LocalFree(descriptor);
#endif
}

}  // namespace
