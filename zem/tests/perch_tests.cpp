/*
 * Checks how a session id is resolved to a perch directory under `<home>/brevan`, which perch
 * names are accepted, and what is reported on the way. The lookup tests build a tree in a Sandbox,
 * run find_perch_for_session on it, mostly through found_name, and compare both the perch found
 * and the messages collected. A collector passed to several lookups keeps adding up, so an
 * asserted message count is a total and changes when a lookup is added or removed. Tests that need
 * links return before any assertion where links cannot be made.
 */
#include <filesystem>
#include <string>
#include <string_view>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "test_link.hpp"
#include "zem/diagnostics.hpp"
#include "zem/perch.hpp"

namespace {

using suite::write_file;

// The suite's listener perch <home>/brevan/<name> for `session_id`, without
// its `ready` file when `ready` is false.
void make_session_perch(const std::filesystem::path& home, std::string_view name,
                        std::string_view session_id, bool ready = true) {
  // The whole perch is built first and `ready` taken away afterwards, so a perch that is not ready
  // differs from a ready one in that file alone.
  suite::make_listener_perch(home, name, session_id);
  if (!ready) {
    std::filesystem::remove(home / "brevan" / name / "ready");
  }
}

// Flattens the optional result into text, so that a hit and a miss go through the same equality
// assertion and a failure prints the name that was chosen. Messages are appended to the caller's
// collector, which is not cleared between calls.
std::string found_name(const std::filesystem::path& home, const std::string& session,
                       zem::Diagnostics& diagnostics) {
  const auto perch = zem::find_perch_for_session(home, session, diagnostics);
  return perch ? perch->name : "<none>";
}

VOR_TEST("perch::tests::name_validation_table") {
  struct Case {
    std::string name;
    bool valid;
  };
  // The pairs mark the edges of the rule: a dot is accepted inside a name but not in front, which
  // also rules out "." and "..", and 128 characters pass where 129 do not. The name with \xc3\xa9
  // holds one accented letter as two UTF-8 bytes, both outside ASCII.
  const Case cases[] = {
      {"test-zem", true},
      {"test-live-psyche", true},
      {"a.b_c-9", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string(128, 'p'), true},
      {std::string(129, 'p'), false},
  };
  for (const Case& c : cases) {
    VOR_ASSERT_EQ(zem::is_valid_perch_name(c.name), c.valid, c.name);
  }
}

VOR_TEST("perch::tests::matches_session_exactly_among_distractors") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  const suite::Sandbox home;
  const auto& h = home.path();
  // A home others can write, where a link is never a perch.
  std::filesystem::permissions(h, std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  // The ids overlap on purpose: "test-session-l" is a prefix of the wanted "test-session-live",
  // and "test-session" is a prefix of all three, so a comparison by prefix in either direction
  // would show up below.
  make_session_perch(h, "test-live", "test-session-live");
  make_session_perch(h, "test-live-psyche", "test-session-psyche");
  make_session_perch(h, "prefix", "test-session-l");
  // Not perches: a link to a matching perch, a file, a dot-directory, a
  // directory with a descriptor that is not an object or lacks the member.
  const zem_test::TestLink link(h / "brevan" / "test-live", h / "brevan" / "aa-link");
  write_file(h / "brevan" / "aa-file", "{\"session_id\":\"test-session-live\"}");
  // Built under an ordinary name and then renamed, so the directory is a complete, matching perch
  // and its leading dot is the one thing that disqualifies it.
  make_session_perch(h, "test-live-copy", "test-session-live");
  std::filesystem::rename(h / "brevan" / "test-live-copy", h / "brevan" / ".aa-hidden");
  std::filesystem::create_directories(h / "brevan" / "aa-broken");
  write_file(h / "brevan" / "aa-broken" / "info.json", "{\"session_id\":");
  std::filesystem::create_directories(h / "brevan" / "aa-typed");
  write_file(h / "brevan" / "aa-typed" / "info.json", "{\"session_id\":7}");
  std::filesystem::create_directories(h / "brevan" / "aa-starting");  // no info.json yet

  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(h, "test-session-live", diagnostics), std::string("test-live"));
  // Looks up the same session again because found_name drops the directory. This call counts
  // towards the message total as well.
  const auto perch = zem::find_perch_for_session(h, "test-session-live", diagnostics);
  VOR_ASSERT(perch.has_value() && perch->directory == h / "brevan" / "test-live");
  VOR_ASSERT_EQ(found_name(h, "test-session", diagnostics), std::string("<none>"),
                "no prefix matching");
  VOR_ASSERT_EQ(found_name(h, "test-session-live ", diagnostics), std::string("<none>"));

  // The link and the two malformed descriptors are reported once per lookup,
  // nothing else.
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{12});
  for (const std::string& message : diagnostics.messages) {
    VOR_ASSERT_MSG(message.find("aa-broken") != std::string::npos ||
                       message.find("aa-typed") != std::string::npos ||
                       message.find("aa-link is a symbolic link") != std::string::npos,
                   "unexpected diagnostic: " + message);
  }
}

VOR_TEST("perch::tests::duplicate_sessions_choose_ready_then_smallest_name") {
  struct Case {
    const char* name;
    bool a_ready;
    bool b_ready;
    const char* chosen;
  };
  const Case cases[] = {
      {"both ready", true, true, "perch-a"},
      {"only the larger name ready", false, true, "perch-b"},
      {"none ready", false, false, "perch-a"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    // The larger name is created first, so "perch-a" cannot be chosen merely for having been made
    // earlier.
    make_session_perch(home.path(), "perch-b", "dup", c.b_ready);
    make_session_perch(home.path(), "perch-a", "dup", c.a_ready);
    zem::CollectedDiagnostics diagnostics;
    VOR_ASSERT_EQ(found_name(home.path(), "dup", diagnostics), std::string(c.chosen), c.name);
    VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1}, "the ambiguity is reported");
  }
}

VOR_TEST("perch::tests::missing_or_unlistable_brevan_finds_nothing_and_says_why") {
  const suite::Sandbox home;
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("<none>"));
  // Puts a regular file where the directory belongs, so the second lookup meets a name that exists
  // but cannot be listed. The count of two below covers both lookups.
  write_file(home.path() / "brevan", "not a directory");
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("<none>"));
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{2});
}

VOR_TEST("perch::tests::many_broken_perches_give_a_summary_not_a_line_each") {
  const suite::Sandbox home;
  for (int i = 0; i < 1000; ++i) {
    const auto dir = home.path() / "brevan" / ("broken-" + std::to_string(i));
    std::filesystem::create_directories(dir);
    write_file(dir / "info.json", "{\"session_id\":");
  }
  make_session_perch(home.path(), "wanted", "test-session");
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("wanted"));
  // Three broken perches are reported one by one and the fourth message stands for the rest: 1000
  // - 3 = 997. The summary has to come last, since the next assertion looks for it in back(). The
  // valid perch must be found despite the cap on messages.
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{4});
  VOR_ASSERT_MSG(diagnostics.messages.back().find("997 more") != std::string::npos,
                 diagnostics.messages.back());
}

VOR_TEST("perch::tests::links_inside_the_home_are_refused_by_name") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  struct Case {
    const char* name;
    const char* link;  // relative to the home; points to a real perches tree
  };
  const Case cases[] = {
      {"brevan is a link", "brevan"},
      {"a perch is a link", "brevan/linked"},
  };
  namespace fs = std::filesystem;
#if defined(_WIN32)
  constexpr bool kLinksFollowed = false;  // Windows' access lists are not read
#else
  constexpr bool kLinksFollowed = true;
#endif
  // Refused where others can write the home (and so could have made the
  // link); followed, as the host follows it, where only its user can.
  for (const bool owner_only : {false, true}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + (owner_only ? ", owner-only home" : "");
      const suite::Sandbox home;
      const suite::Sandbox elsewhere;
      make_session_perch(elsewhere.path(), "linked", "test-session");
      // After these two calls `brevan` is absent, leaving its name free for the link. The other
      // case needs it as a real directory to hold the link, so it is made again below.
      fs::create_directories(home.path() / "brevan");
      fs::remove(home.path() / "brevan");
      // Compared as a std::string because `link` is a `const char*`, where == would compare
      // addresses instead of text.
      const bool brevan = std::string(c.link) == "brevan";
      if (!brevan) {
        fs::create_directories(home.path() / "brevan");
      }
      const zem_test::TestLink link(
          brevan ? elsewhere.path() / "brevan" : elsewhere.path() / "brevan" / "linked",
          home.path() / c.link);
      fs::permissions(home.path(), fs::perms::group_write | fs::perms::others_write,
                      owner_only ? fs::perm_options::remove : fs::perm_options::add);
      // Keeps a real `brevan` closed to other users, so that the home's own permissions are what
      // varies between the two rounds. When `brevan` is the link this is skipped, as
      // fs::permissions follows links and would change the target in `elsewhere`.
      if (!brevan) {
        fs::permissions(home.path() / "brevan", fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
      }
      zem::CollectedDiagnostics diagnostics;
      if (owner_only && kLinksFollowed) {
        const auto perch = zem::find_perch_for_session(home.path(), "test-session", diagnostics);
        VOR_ASSERT_MSG(perch.has_value(), label);
        // As text: a path of Windows' (wide) has no printed form in the harness.
        VOR_ASSERT_EQ(suite::utf8_of(perch->directory),
                      suite::utf8_of(fs::canonical(elsewhere.path() / "brevan" / "linked")), label);
        VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{0}, label);
        VOR_ASSERT(zem::perch_state(home.path(), "linked", "test-session", diagnostics) ==
                   zem::PerchState::Live);
        continue;
      }
      if (owner_only) {
        continue;  // links stay refused on this system
      }
      VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("<none>"),
                    c.name);
      // Counted before perch_state runs, because that call is given the same collector.
      VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1}, c.name);
      VOR_ASSERT_MSG(diagnostics.messages[0].find("symbolic link") != std::string::npos,
                     diagnostics.messages[0]);
      // No session id is passed, so Gone here cannot come from a session that fails to match; it
      // has to come from the refused link.
      VOR_ASSERT(zem::perch_state(home.path(), "linked", std::nullopt, diagnostics) ==
                 zem::PerchState::Gone);
    }
  }
}

}  // namespace
