// The sixteen tests of version_changelog: the one list the registry is built
// from (ctest learns the names from the built binary's --list), and the macro
// that declares a test together with the place of its name in the source.
#pragma once

#include <cstdint>
#include <string_view>

namespace suite {

// Where a test's name stands in its source file (1-based).
struct DeclarationSite {
  std::string_view file;
  std::uint32_t line = 0;
};

// Every declaration line starts with "SUITE_TEST(", so the name begins at column 12.
inline constexpr std::uint32_t DECLARED_NAME_COLUMN = 12;

}  // namespace suite

// One name per line.
// clang-format off
#define VERSION_CHANGELOG_TESTS(X)                        \
  X(first_install_silent_writes_sentinel)                 \
  X(single_step_mismatch_emits_block)                     \
  X(multi_step_mismatch_emits_block_with_step_count)      \
  X(sentinel_equal_no_emit)                               \
  X(zem_echo_commune_guard_skips_emission)                \
  X(no_perch_skips_emission)                              \
  X(stop_hook_active_skips_emission)                      \
  X(version_remind_rollback_round_trip)                   \
  X(version_remind_missing_arg_exits_nonzero)             \
  X(version_remind_non_semver_exits_1)                    \
  X(malformed_sentinel_treated_as_first_install)          \
  X(block_reason_matches_reference_invariants)            \
  X(echo_commune_does_not_spawn_when_version_block_fires) \
  X(stop_hook_produces_no_stdout_on_mismatch)             \
  X(zem_message_lands_on_self_perch_spool)                \
  X(step_count_floors_to_one_when_changelog_missing_new_entry)
// clang-format on

#define VERSION_CHANGELOG_DECLARE_TEST(name) \
  void name();                               \
  extern const ::suite::DeclarationSite name##_site;

namespace version_changelog {
VERSION_CHANGELOG_TESTS(VERSION_CHANGELOG_DECLARE_TEST)
}  // namespace version_changelog

// Defines test `name` (inside namespace version_changelog) and records the line
// it is declared on. Write it at the start of a line.
#define SUITE_TEST(name)                                          \
  const ::suite::DeclarationSite name##_site{__FILE__, __LINE__}; \
  void name()
