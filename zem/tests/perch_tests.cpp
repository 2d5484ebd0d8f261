#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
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

// Sets when perch `name` registered: its `ready` written `seconds` after a
// fixed moment, so that the order of registrations does not rest on the clock's
// granularity.
void set_registered(const std::filesystem::path& home, std::string_view name, int seconds) {
  static const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(home / "brevan" / name / "ready",
                                   base + std::chrono::seconds(seconds));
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
  make_session_perch(h, "test-live", "test-session-live");
  make_session_perch(h, "test-live-psyche", "test-session-psyche");
  make_session_perch(h, "prefix", "test-session-l");
  // Not perches: a link to a matching perch, a file, a dot-directory, a
  // directory with a descriptor that is not an object or lacks the member.
  const zem_test::TestLink link(h / "brevan" / "test-live", h / "brevan" / "aa-link");
  write_file(h / "brevan" / "aa-file", "{\"session_id\":\"test-session-live\"}");
  make_session_perch(h, "test-live-copy", "test-session-live");
  std::filesystem::rename(h / "brevan" / "test-live-copy", h / "brevan" / ".aa-hidden");
  make_session_perch(h, "aa-broken", "");
  write_file(h / "brevan" / "aa-broken" / "info.json", "{\"session_id\":");
  make_session_perch(h, "aa-typed", "");
  write_file(h / "brevan" / "aa-typed" / "info.json", "{\"session_id\":7}");
  make_session_perch(h, "aa-starting", "");
  std::filesystem::remove(h / "brevan" / "aa-starting" / "info.json");  // not written yet
  make_session_perch(h, "aa-ended", "test-session-live", false);
  // All registered at once: the names decide the order, and every distractor
  // is looked at before the match.
  for (const char* name : {"test-live", "test-live-psyche", "prefix", "aa-link", "aa-broken",
                           "aa-typed", "aa-starting"}) {
    set_registered(h, name, 0);
  }

  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(h, "test-session-live", diagnostics), std::string("test-live"));
  const auto perch = zem::find_perch_for_session(h, "test-session-live", diagnostics);
  VOR_ASSERT(perch.has_value() && perch->directory == h / "brevan" / "test-live");
  VOR_ASSERT_EQ(found_name(h, "test-session", diagnostics), std::string("<none>"),
                "no prefix matching");
  VOR_ASSERT_EQ(found_name(h, "test-session-live ", diagnostics), std::string("<none>"));

  // The link and the two malformed descriptors are reported once per lookup,
  // nothing else.
  std::string all;
  for (const std::string& message : diagnostics.messages) {
    all += message + "\n";
  }
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{12}, all);
  for (const std::string& message : diagnostics.messages) {
    VOR_ASSERT_MSG(message.find("aa-broken") != std::string::npos ||
                       message.find("aa-typed") != std::string::npos ||
                       message.find("aa-link is a symbolic link") != std::string::npos,
                   "unexpected diagnostic: " + message);
  }
}

VOR_TEST("perch::tests::a_session_gets_its_live_perch_registered_last") {
  // Two perches of one session (a resumed session registers a new one while
  // the crashed one keeps its `ready`): the one registered last takes the
  // notice; an ended perch never does.
  struct Case {
    const char* name;
    int a_registered, b_registered;  // seconds; -1: no `ready`
    const char* b_session;
    const char* chosen;
  };
  const Case cases[] = {
      {"the larger name registered last", 0, 5, "dup", "perch-b"},
      {"the smaller name registered last", 5, 0, "dup", "perch-a"},
      {"registered at once: the smaller name", 3, 3, "dup", "perch-a"},
      {"the later one ended", 0, -1, "dup", "perch-a"},
      {"the earlier one ended", -1, 0, "dup", "perch-b"},
      {"both ended", -1, -1, "dup", "<none>"},
      {"the later one serves another session", 0, 5, "other", "perch-a"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    make_session_perch(home.path(), "perch-a", "dup", c.a_registered >= 0);
    make_session_perch(home.path(), "perch-b", c.b_session, c.b_registered >= 0);
    for (const auto& [perch, registered] :
         {std::pair{"perch-a", c.a_registered}, std::pair{"perch-b", c.b_registered}}) {
      if (registered >= 0) {
        set_registered(home.path(), perch, registered);
      }
    }
    zem::CollectedDiagnostics diagnostics;
    VOR_ASSERT_EQ(found_name(home.path(), "dup", diagnostics), std::string(c.chosen), c.name);
    VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{0}, c.name);
  }
}

VOR_TEST("perch::tests::a_perch_state_says_whether_it_still_serves_its_session") {
  struct Case {
    const char* name;
    bool ready;
    const char* session;               // in its info.json; nullptr: no perch at all
    std::optional<std::string> asked;  // the record's session
    zem::PerchState state;
  };
  const Case cases[] = {
      {"live", true, "s", "s", zem::PerchState::Live},
      {"no ready", false, "s", "s", zem::PerchState::Ended},
      {"another session", true, "t", "s", zem::PerchState::Ended},
      {"a record without a session", true, "t", std::nullopt, zem::PerchState::Live},
      {"gone", true, nullptr, "s", zem::PerchState::Gone},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    std::filesystem::create_directories(home.path() / "brevan");
    if (c.session != nullptr) {
      make_session_perch(home.path(), "p", c.session, c.ready);
    }
    zem::CollectedDiagnostics diagnostics;
    VOR_ASSERT_MSG(zem::perch_state(home.path(), "p", c.asked, diagnostics) == c.state, c.name);
    VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{0}, c.name);
  }
}

VOR_TEST("perch::tests::a_descriptor_with_other_names_is_passed_over") {
  // A hard link makes info.json the file of another perch too, which may be
  // anyone's: not this user's descriptor alone.
  const suite::Sandbox home;
  make_session_perch(home.path(), "linked", "test-session");
  const auto info = home.path() / "brevan" / "linked" / "info.json";
  std::filesystem::create_hard_link(info, home.path() / "elsewhere.json");
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("<none>"));
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1});
  VOR_ASSERT_MSG(diagnostics.messages[0].find("hard links") != std::string::npos,
                 diagnostics.messages[0]);
  VOR_ASSERT(zem::perch_state(home.path(), "linked", "test-session", diagnostics) ==
             zem::PerchState::Ended);
}

VOR_TEST("perch::tests::a_lookup_reads_a_bounded_number_of_perches_newest_first") {
  // Live perches of other sessions and the caller's: found when it is among
  // those registered last that the lookup reads, not read (and said so) when
  // it is older. At most 256 descriptors are read, and at most 2 MiB of them:
  // 32 of 64 KiB, each naming its session last.
  struct Case {
    const char* name;
    int others;
    std::size_t descriptor_size;  // 0: the suite's small descriptor
    const char* said;
  };
  const Case cases[] = {
      {"258 small descriptors", 258, 0, "259 live perches; only the 256 registered last were read"},
      {"39 descriptors of 64 KiB", 39, 64 * 1024,
       "40 live perches; only the 32 registered last were read"},
  };
  for (const Case& c : cases) {
    for (const bool caller_newest : {true, false}) {
      const suite::Sandbox home;
      for (int i = 0; i < c.others; ++i) {
        const std::string name = "other-" + std::to_string(i);
        const std::string session = "session-" + std::to_string(i);
        make_session_perch(home.path(), name, session);
        if (c.descriptor_size != 0) {
          const std::string head = "{\"history\":\"";
          const std::string tail = "\",\"session_id\":\"" + session + "\"}";
          write_file(home.path() / "brevan" / name / "info.json",
                     head + std::string(c.descriptor_size - head.size() - tail.size(), 'h') + tail);
        }
        set_registered(home.path(), name, 10 + i);
      }
      make_session_perch(home.path(), "caller", "test-session");
      set_registered(home.path(), "caller", caller_newest ? 1000 : 0);
      zem::CollectedDiagnostics diagnostics;
      const std::string label = std::string(c.name) + (caller_newest ? ", caller newest" : "");
      VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics),
                    std::string(caller_newest ? "caller" : "<none>"), label);
      if (caller_newest) {
        VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{0}, label);
      } else {
        VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1}, label);
        VOR_ASSERT_EQ(diagnostics.messages[0], std::string(c.said), label);
      }
    }
  }
}

VOR_TEST("perch::tests::a_lookup_examines_a_bounded_number_of_entries") {
  // Directories without `ready` cost one look each, and only so many are
  // looked at.
#if defined(_WIN32)
  // Wine takes about 4 ms to make each directory; the code is the same.
  harness::write_out("4,097 directories take too long to make under Wine; nothing checked\n");
  return;
#endif
  const suite::Sandbox home;
  for (int i = 0; i < 4096; ++i) {
    std::filesystem::create_directories(home.path() / "brevan" / ("ended-" + std::to_string(i)));
  }
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("<none>"));
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{0}, "4096 entries are all looked at");
  make_session_perch(home.path(), "one-more", "another-session");
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("<none>"));
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1});
  VOR_ASSERT_MSG(diagnostics.messages[0].find("holds more than 4096 entries; only 4096 were "
                                              "looked at") != std::string::npos,
                 diagnostics.messages[0]);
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
  for (int i = 0; i < 50; ++i) {
    const std::string name = "broken-" + std::to_string(i);
    make_session_perch(home.path(), name, "");
    write_file(home.path() / "brevan" / name / "info.json", "{\"session_id\":");
    set_registered(home.path(), name, 10);
  }
  make_session_perch(home.path(), "wanted", "test-session");
  set_registered(home.path(), "wanted", 0);  // read after every broken one
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT_EQ(found_name(home.path(), "test-session", diagnostics), std::string("wanted"));
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{4});
  VOR_ASSERT_MSG(diagnostics.messages.back().find("47 more") != std::string::npos,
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
