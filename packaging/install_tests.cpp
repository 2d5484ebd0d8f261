// The plug-in as a user gets it, installed with `cmake --install` or unpacked
// from the release archive, and run as the host runs the Stop hook it declares.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check_helpers.hpp"
#include "cli_command.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "plugin_hook.hpp"
#include "release_headings.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace {

// Comes from the build, and is what the tests compare with the changelog's first heading, the
// output of zem --version, the sentinel and the notice, so a version bump that misses one of these
// shows up as a failure.
constexpr std::string_view kProjectVersion = VOR_PROJECT_VERSION;
// Older than any release the changelog can hold.
constexpr std::string_view kOlderThanEveryRelease = "0.0.0";
// The same version as kOlderThanEveryRelease, as numbers. The two must change together: the text
// goes into the sentinel that zem reads, while the numbers are the lower bound when the expected
// steps are counted.
constexpr std::array<unsigned long, 3> kOlderThanEveryReleaseParts{0, 0, 0};
// Goes both into the perch and into the hook input. The two must agree, since the perch is meant
// to match the session that the hook names.
constexpr std::string_view kSession = "install-test-session";
constexpr std::string_view kPerch = "listener";

const std::filesystem::path kSourceDir{VOR_SOURCE_DIR};
const std::filesystem::path kBuildDir{VOR_BUILD_DIR};

// Everything the plug-in directory holds.
const std::vector<std::string> kPluginLayout{".claude-plugin",
                                             ".claude-plugin/plugin.json",
                                             "CHANGELOG.md",
                                             "README.md",
                                             "bin",
                                             "bin/zem",
                                             "hooks",
                                             "hooks/hooks.json"};

// A run that outlasts this ends itself (zem/README.md); the host must not kill
// it sooner.
constexpr std::chrono::seconds kZemHardDeadline{2};

// Turns a list into one string, so that two lists compare in a single assertion and a failure can
// show both whole. {"a", "b"} gives "a, b"; an empty list gives "", which the changelog tests use
// to mean no problems.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + item;
  }
  return text;
}

std::string quoted(const std::filesystem::path& path) {
  return harness::debug_repr(path.string());
}

// Ample for an install or a pack; a hung child fails the test and is killed
// rather than outliving it.
constexpr std::chrono::minutes kCommandTimeLimit{5};

// Runs `command` and fails the test, with what it wrote, unless it exits 0.
suite::CliOutput run_successfully(suite::CliCommand command, const std::string& what) {
  // The command was taken by value, so the limit is set on a copy and the caller can run its own
  // command again, as the two Stop hook runs do.
  command.set_time_limit(kCommandTimeLimit);
  suite::CliOutput output = suite::run_or_fail(command, what);
  // The exit status is tested here rather than left to the caller, so that a failure carries the
  // status and both output streams.
  VOR_ASSERT_MSG(output.status.success(),
                 what + ": " + output.status.diagnostic() +
                     "\nstdout: " + suite::lossy_text(output.stdout_bytes) +
                     "\nstderr: " + suite::lossy_text(output.stderr_bytes));
  return output;
}

std::string read_or_fail(const std::filesystem::path& path) {
  std::optional<std::string> bytes = suite::read_whole_file(path);
  VOR_ASSERT_MSG(bytes, "cannot read " + quoted(path));
  return std::move(*bytes);
}

// Every entry below `root`, directories included, relative and sorted.
std::vector<std::string> entries_below(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  std::error_code error;
  // The error_code forms of the constructor and of increment report a failure instead of throwing.
  // The loop stops at the first error, and the assertion after it turns a partial listing into a
  // failure that names the directory.
  for (std::filesystem::recursive_directory_iterator entry(root, error), end;
       !error && entry != end; entry.increment(error)) {
    // Relative paths with forward slashes make the result independent of where the sandbox lies:
    // below /t/plugin, the file /t/plugin/bin/zem becomes "bin/zem".
    entries.push_back(entry->path().lexically_relative(root).generic_string());
  }
  VOR_ASSERT_MSG(!error, "listing " + quoted(root) + ": " + error.message());
  // Directory iteration has no specified order. Sorting by character value puts capitals before
  // small letters, so CHANGELOG.md and README.md come before bin.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The plug-in directory holds the built zem and the project's documents, and
// nothing else.
void check_plugin_directory(const std::filesystem::path& plugin) {
  // Compares the full listing, so an extra file fails as well as a missing one. kPluginLayout must
  // therefore stay in the sorted order that entries_below returns, and must list directories as
  // entries of their own.
  VOR_ASSERT_EQ(joined(entries_below(plugin)), joined(kPluginLayout),
                "the plug-in directory " + quoted(plugin));
  std::error_code error;
  // When status() fails, the permissions it returns are perms::unknown, whose bits include
  // owner_exec. The test of the error below is what keeps a missing zem from passing as
  // executable.
  const auto permissions = std::filesystem::status(plugin / "bin" / "zem", error).permissions();
  VOR_ASSERT_MSG(
      !error && (permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none,
      "bin/zem must be executable");
  // check_one_notice_per_upgrade later takes its expected values from the installed changelog, so
  // this comparison is what ties them to the project's own file.
  VOR_ASSERT_MSG(read_or_fail(plugin / "CHANGELOG.md") == read_or_fail(kSourceDir / "CHANGELOG.md"),
                 "the installed CHANGELOG.md must be the project's");
  VOR_ASSERT_MSG(read_or_fail(plugin / "README.md") ==
                     read_or_fail(kSourceDir / "packaging" / "plugin" / "README.md"),
                 "the installed README.md must be the plug-in's user README");
}

void check_reports_project_version(const suite::CliCommand& zem) {
  // Works on a copy, so --version is not left among the arguments of the caller's command.
  suite::CliCommand version = zem;
  version.add_arg("--version");
  const suite::CliOutput output = run_successfully(version, "zem --version");
  // Trimming drops the line end that follows the version; the rest must match exactly.
  VOR_ASSERT_EQ(std::string(suite::trim_white_space(suite::lossy_text(output.stdout_bytes))),
                "zem " + std::string(kProjectVersion));
}

// What the notice of an upgrade from kOlderThanEveryRelease to the project
// version must say, read from the changelog apart from zem.
struct ExpectedNotice {
  // Releases newer than 0.0.0 and no newer than the project version, that version included.
  std::size_t step_count = 0;
  // Date in the project version's own heading, as YYYY-MM-DD.
  std::string new_date;
};

// Works out the notice's values from the headings. With releases 1.2.0, 1.1.0 and 1.0.0 and a
// project version of 1.1.0, the step count is 2 and the date is that of 1.1.0. Problems in the
// headings are not looked at here; the changelog test asserts that there are none.
ExpectedNotice expected_notice(std::string_view changelog) {
  const packaging::ReleaseHeadings headings = packaging::read_release_headings(changelog);
  // Looked up by text, so the heading must spell the version just as the build does. The assertion
  // below must come before current is dereferenced.
  const auto current = std::find_if(
      headings.releases.begin(), headings.releases.end(),
      [](const packaging::Release& release) { return release.version_text == kProjectVersion; });
  VOR_ASSERT_MSG(current != headings.releases.end(),
                 "CHANGELOG.md has no entry for " + std::string(kProjectVersion));
  ExpectedNotice expected;
  expected.new_date = current->date;
  for (const packaging::Release& release : headings.releases) {
    // Arrays compare element by element from the major number, so 1.10.0 counts as newer than
    // 1.9.0. The upper bound leaves out any entry newer than the version under test.
    if (release.version > kOlderThanEveryReleaseParts && release.version <= current->version) {
      ++expected.step_count;
    }
  }
  return expected;
}

enum class PluginRoot { NamedByHost, FoundFromExecutable, DeclaredHook };

// The Stop hook of the plug-in in `plugin` as the host starts it, with the
// session's hook input: `<plugin>/bin/zem hook-idle` itself, or the command
// that hooks/hooks.json declares, run through the shell. The build's test
// settings are left out.
suite::CliCommand host_stop_hook(const std::filesystem::path& plugin,
                                 const std::filesystem::path& home, PluginRoot root) {
  suite::CliCommand command =
      root == PluginRoot::DeclaredHook
          ? suite::host_hook_command(suite::read_declared_stop_hook(plugin).command, plugin)
          : suite::CliCommand(plugin / "bin" / "zem");
  if (root != PluginRoot::DeclaredHook) {
    command.add_arg("hook-idle");
  }
  nlohmann::json input = {{"session_id", kSession},
                          {"transcript_path", (home / "transcript.jsonl").string()},
                          {"cwd", home.string()},
                          {"hook_event_name", "Stop"},
                          {"stop_hook_active", false}};
  command.set_env("VOR_HOME", home.string())
      .set_env("HOME", home.string())
      .remove_env("VOR_OVERRIDE_PKG_VERSION")
      .set_stdin(input.dump());
  for (const std::string_view name : suite::kHostSessionVariables) {
    command.remove_env(std::string(name));
  }
  if (root == PluginRoot::NamedByHost) {
    command.set_env("CLAUDE_PLUGIN_ROOT", plugin.string());
  } else if (root == PluginRoot::FoundFromExecutable) {
    command.remove_env("CLAUDE_PLUGIN_ROOT");
  }
  return command;
}

// The host's two files in `plugin`: a manifest naming the version zem reports,
// and one Stop hook whose command, once the host substituted the plug-in root,
// the shell reads as the installed zem and `hook-idle` (a root with a space
// in it stays one word), with a time-out the host lets zem finish within.
void check_host_files(const std::filesystem::path& plugin) {
  const std::filesystem::path manifest_path = plugin / ".claude-plugin" / "plugin.json";
  const nlohmann::json manifest =
      nlohmann::json::parse(read_or_fail(manifest_path), nullptr, false);
  VOR_ASSERT_MSG(manifest.is_object() && manifest.value("name", "") != "" &&
                     manifest.value("description", "") != "",
                 quoted(manifest_path) + " must name the plug-in and describe it");
  VOR_ASSERT_EQ(manifest.value("version", ""), std::string(kProjectVersion),
                "the manifest's version must be the one zem reports");

  const suite::DeclaredStopHook hook = suite::read_declared_stop_hook(plugin);
  VOR_ASSERT_MSG(hook.timeout > kZemHardDeadline, "the Stop hook's time-out (" +
                                                      std::to_string(hook.timeout.count()) +
                                                      " s) must let zem reach its own deadline");
  // The shell's own reading of the command's words.
  suite::CliCommand words("sh");
  words.add_arg("-c").add_arg("set -- " + suite::substitute_plugin_root(hook.command, plugin) +
                              "\nprintf '%s\\n' \"$@\"");
  const suite::CliOutput output = run_successfully(words, "reading the declared command's words");
  VOR_ASSERT_EQ(suite::lossy_text(output.stdout_bytes),
                (plugin / "bin" / "zem").string() + "\nhook-idle\n",
                "the declared command " + harness::debug_repr(hook.command) +
                    " must run the installed zem's Stop hook");
}

// A home whose one perch matches the session and whose sentinel names a
// version older than every release: the first Stop hook delivers one notice
// spanning every release up to the project version, the second nothing.
void check_one_notice_per_upgrade(const std::filesystem::path& plugin, PluginRoot root,
                                  const std::string& context) {
  const suite::Sandbox home;
  suite::make_listener_perch(home.path(), kPerch, kSession);
  suite::write_sentinel(home.path(), kOlderThanEveryRelease);
  const ExpectedNotice expected = expected_notice(read_or_fail(plugin / "CHANGELOG.md"));
  const suite::CliCommand stop_hook = host_stop_hook(plugin, home.path(), root);

  for (const std::string_view run : {"first Stop hook", "second Stop hook"}) {
    const std::string where = context + ", " + std::string(run);
    const suite::CliOutput output = run_successfully(stop_hook, where);
    VOR_ASSERT_EQ(suite::lossy_text(output.stdout_bytes), std::string(),
                  where + ": a Stop hook writes nothing to standard output");
    VOR_ASSERT_EQ(suite::lossy_text(output.stderr_bytes), std::string(),
                  where + ": an installed plug-in has nothing to report");
    VOR_ASSERT_EQ(suite::spool_count(home.path(), kPerch), std::int64_t{1},
                  where + ": one notice for one upgrade");
    // A delivery leaves its record after the version: {"version":"V","from":...}.
    const std::string sentinel = suite::read_sentinel(home.path()).value_or("");
    std::string version_member = suite::sentinel_text(kProjectVersion);
    version_member.pop_back();
    VOR_ASSERT_MSG(sentinel.rfind(version_member, 0) == 0 &&
                       sentinel.find_first_of(",}", version_member.size()) == version_member.size(),
                   where + ": the sentinel names the installed version; got: " + sentinel);
  }

  const std::optional<std::string> body = suite::latest_spool_body(home.path(), kPerch);
  VOR_ASSERT_MSG(body, context + ": the notice must be readable");
  const auto field = [&](const std::string& name) { return suite::notice_field(*body, name); };
  VOR_ASSERT_EQ(field("old"), std::optional<std::string>(kOlderThanEveryRelease), context);
  VOR_ASSERT_EQ(field("new"), std::optional<std::string>(kProjectVersion), context);
  // A date only the installed changelog holds: zem read that file.
  VOR_ASSERT_EQ(field("new_date"), std::optional<std::string>(expected.new_date), context);
  VOR_ASSERT_EQ(field("step_count"),
                std::optional<std::string>(std::to_string(expected.step_count)),
                context + ": one step per release in the installed CHANGELOG.md");
}

}  // namespace

VOR_TEST("install::changelog_opens_with_the_version_zem_reports") {
  // Held until the test ends, so that other holders of ENV_LOCK do not run while it starts its
  // children.
  const auto lock = harness::ENV_LOCK.lock();
  const packaging::ReleaseHeadings headings =
      packaging::read_release_headings(read_or_fail(kSourceDir / "CHANGELOG.md"));
  VOR_ASSERT_MSG(headings.problems.empty(),
                 "CHANGELOG.md, which zem counts releases in: " + joined(headings.problems));
  // Must come before front(), which is undefined on an empty vector.
  VOR_ASSERT_MSG(!headings.releases.empty(), "CHANGELOG.md lists no release");
  VOR_ASSERT_EQ(headings.releases.front().version_text, std::string(kProjectVersion),
                "CHANGELOG.md must open with the project version, which zem reports as its own; "
                "a release without its entry would announce itself as one step whatever the span");
  // Closes the chain: the changelog's first entry equals the build's version, and the built zem
  // reports that same version.
  check_reports_project_version(suite::zem_command());
}

VOR_TEST("install::installed_plugin_delivers_one_notice_per_upgrade") {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  // A directory per release, as the host keeps them, below a name with a space.
  const std::filesystem::path plugin =
      sandbox.path() / "plugin cache" / "zem" / std::string(kProjectVersion);
  suite::CliCommand install(VOR_CMAKE_COMMAND);
  install.add_arg("--install")
      .add_arg(kBuildDir.string())
      .add_arg("--strip")
      .add_arg("--prefix")
      .add_arg(plugin.string());
  run_successfully(install, "cmake --install");

  check_plugin_directory(plugin);
  check_host_files(plugin);
  check_reports_project_version(suite::CliCommand(plugin / "bin" / "zem"));
  check_one_notice_per_upgrade(plugin, PluginRoot::DeclaredHook,
                               "installed, the declared Stop hook run through the shell");
  check_one_notice_per_upgrade(plugin, PluginRoot::NamedByHost,
                               "installed, CLAUDE_PLUGIN_ROOT set");
  check_one_notice_per_upgrade(plugin, PluginRoot::FoundFromExecutable,
                               "installed, CLAUDE_PLUGIN_ROOT unset");
}

VOR_TEST("install::release_archive_unpacks_into_a_working_plugin") {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const std::filesystem::path packages = sandbox.path() / "packages";
  suite::CliCommand cpack(VOR_CPACK_COMMAND);
  cpack.add_arg("--config")
      .add_arg((kBuildDir / "CPackConfig.cmake").string())
      .add_arg("-B")
      .add_arg(packages.string());
  run_successfully(cpack, "cpack");
  const std::filesystem::path archive = packages / VOR_RELEASE_ARCHIVE;
  std::error_code error;
  VOR_ASSERT_MSG(
      std::filesystem::is_regular_file(archive, error),
      "cpack must make " + quoted(archive) + "; it made " + joined(entries_below(packages)));

  // Unpacked where it is meant to be: straight into the plug-in directory.
  const std::filesystem::path plugin = sandbox.path() / "plugin";
  std::filesystem::create_directory(plugin, error);
  VOR_ASSERT_MSG(!error, "creating " + quoted(plugin) + ": " + error.message());
  suite::CliCommand unpack(VOR_CMAKE_COMMAND);
  unpack.add_arg("-E").add_arg("chdir").add_arg(plugin.string()).add_arg(VOR_CMAKE_COMMAND);
  unpack.add_arg("-E").add_arg("tar").add_arg("xf").add_arg(archive.string());
  run_successfully(unpack, "unpacking " + quoted(archive));

  check_plugin_directory(plugin);
  check_host_files(plugin);
  check_reports_project_version(suite::CliCommand(plugin / "bin" / "zem"));
  check_one_notice_per_upgrade(plugin, PluginRoot::NamedByHost, "unpacked release archive");
  check_one_notice_per_upgrade(plugin, PluginRoot::DeclaredHook,
                               "unpacked release archive, the declared Stop hook");
}

VOR_TEST("release_headings::reads_only_the_project_form_newest_first") {
  struct Case {
    std::string_view changelog;
    std::string_view releases;  // version texts, newest first
    std::string_view problem;   // part of the only problem, or empty for none
  };
  // In the first case 1.10.10 stands above 1.9.0, which is right by number but wrong by text
  // order. The carriage return case is refused because lines are split at the newline alone. A bad
  // date or a wrong order still leaves the release in the list, while a malformed heading or an
  // oversized number leaves it out.
  const Case cases[] = {
      {"# Changelog\n\n## [Unreleased]\n\n## [1.10.10] - 2026-12-16\n\n### BTS\n\n"
       "## [1.9.0] - 2026-01-31\n",
       "1.10.10, 1.9.0", ""},
      {"## 1.2.0 - 2026-01-02\n", "", "is not a release heading"},
      {"## [1.2.0] - 2026-01-02\r\n", "", "is not a release heading"},
      {"  ## [v1.2.0] - 2026-01-02\n", "", "is not a release heading"},
      {"## [1.2.0]\n", "", "is not a release heading"},
      {"## [1.2.0] - 2026-13-02\n", "1.2.0", "has no such date"},
      {"## [99999999999999999999999.0.0] - 2026-01-02\n", "", "out of range"},
      {"## [1.2.0] - 2026-01-02\n## [1.10.0] - 2026-01-03\n", "1.2.0, 1.10.0",
       "is not older than 1.2.0"},
      {"## [1.2.0] - 2026-01-02\n## [1.2.0] - 2026-01-01\n", "1.2.0, 1.2.0",
       "is not older than 1.2.0"},
      {"## [1.2.0] - 2026-01-02\n## [1.1.0] - 2026-01-03\n", "1.2.0, 1.1.0",
       "is dated after 1.2.0"},
  };
  for (const Case& scenario : cases) {
    const packaging::ReleaseHeadings headings =
        packaging::read_release_headings(scenario.changelog);
    std::vector<std::string> versions;
    for (const packaging::Release& release : headings.releases) {
      versions.push_back(release.version_text);
    }
    const std::string context = harness::debug_repr(scenario.changelog);
    VOR_ASSERT_EQ(joined(versions), std::string(scenario.releases), context);
    if (scenario.problem.empty()) {
      VOR_ASSERT_EQ(joined(headings.problems), std::string(), context);
    } else {
      // Exactly one problem is expected: 1.10.0 below 1.2.0 is both newer and dated later, yet
      // must be reported once. The count also has to be checked before front() is called.
      VOR_ASSERT_EQ(headings.problems.size(), std::size_t{1}, context);
      VOR_ASSERT_MSG(headings.problems.front().find(scenario.problem) != std::string::npos,
                     context + ": " + headings.problems.front());
    }
  }
}
