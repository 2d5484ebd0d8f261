// Fixtures shared by zem's unit tests: scratch directories, files, perches,
// spool queries and runs of the built zem executable.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem_test {

// The changelog most tests use: 1.10.10 down to 1.10.5, newest first.
inline constexpr std::string_view kSixEntryChangelog =
    "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
    "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n## [1.10.8] - 2026-05-14\n\n"
    "- Entry for 1.10.8.\n\n## [1.10.7] - 2026-05-13\n\n- Entry for 1.10.7.\n\n"
    "## [1.10.6] - 2026-05-12\n\n- Entry for 1.10.6.\n\n## [1.10.5] - 2026-05-11\n\n"
    "- Entry for 1.10.5.\n";

inline constexpr std::string_view kSessionInput = R"({"session_id":"test-session"})";

// A fresh directory under the system's temporary directory, removed with
// everything in it when dropped.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::optional<std::string> read_file(const std::filesystem::path& path);

// <home>/brevan/<name> with info.json naming `session_id` and, if asked, `ready`.
std::filesystem::path make_perch(const std::filesystem::path& home, const std::string& name,
                                 const std::string& session_id = "test-session", bool ready = true);

// A home laid out for an upgrade 1.10.9 -> 1.10.10: perch test-zem, the
// six-entry changelog and the sentinel {"version":"1.10.9"}.
void lay_out_pending_upgrade(const std::filesystem::path& home);

std::string sentinel_of(std::string_view version);

// Version-change rows in <home>/brevan/<perch>/spool.db; 0 without a spool.
long long version_change_rows(const std::filesystem::path& home, const std::string& perch);

struct ZemRun {
  int exit_code = -1;  // the exit code, or 128 + signal number
  std::string out;
  std::string err;
};

// The environment the tests give zem: home and plugin root = `home`, version
// 1.10.10; `extra` adds or replaces variables (an empty value removes one).
std::map<std::string, std::string> zem_environment(
    const std::filesystem::path& home, const std::map<std::string, std::string>& extra = {});

// Runs the built zem (beside this test binary) with `args`, exactly the
// environment `env`, and `input` on standard input; waits for it to end.
ZemRun run_zem(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               std::string_view input = {});

// Starts several runs at once and waits for all, so they overlap.
std::vector<ZemRun> run_zem_concurrently(std::size_t count, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env,
                                         std::string_view input);

// Each line of `text` starts with "zem: ".
bool all_lines_are_diagnostics(std::string_view text);

}  // namespace zem_test
