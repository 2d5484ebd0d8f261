// The Stop hook the Windows build declares, run by cmd.exe from a release
// directory whose path has a space: a host without a POSIX shell runs it so.
// The line goes through a batch file, which cmd.exe reads as it reads the
// command after /c; the kit quotes arguments for the C runtime's parser,
// which is not cmd.exe's.
#include <filesystem>
#include <string>
#include <variant>

#include "check_helpers.hpp"
#include "cli_command.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "pending_upgrade.hpp"
#include "plugin_hook.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kShippedPluginFiles{VOR_PLUGIN_FILES_DIR};

}  // namespace

VOR_TEST("windows::the_declared_stop_hook_runs_from_cmd_exe") {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const fs::path plugin = sandbox.path() / "plugin cache" / "zem" / "1.10.10";
  fs::create_directories(plugin / "bin");
  fs::copy_file(suite::built_zem(), plugin / "bin" / "zem.exe");
  suite::write_changelog(plugin);
  const fs::path home = sandbox.path() / "home";
  fs::create_directory(home);
  suite::lay_out_pending_upgrade(home);

  const suite::DeclaredStopHook hook = suite::read_declared_stop_hook(kShippedPluginFiles);
  const fs::path batch = sandbox.path() / "stop-hook.cmd";
  suite::write_file(batch, "@" + suite::substitute_plugin_root(hook.command, plugin) + "\r\n");
  suite::CliCommand cmd("cmd.exe");
  cmd.add_arg("/d").add_arg("/c").add_arg(suite::utf8_of(batch));
  suite::set_stop_hook_environment(cmd, home);
  cmd.set_env("CLAUDE_PLUGIN_ROOT", suite::utf8_of(plugin))
      .set_stdin(std::string(suite::SESSION_INPUT));
  const suite::CliOutput output = suite::run_or_fail(cmd, "cmd.exe running the Stop hook");

  const std::string stderr_text = suite::lossy_text(output.stderr_bytes);
  VOR_ASSERT_MSG(output.status.success(), output.status.diagnostic() + "; stderr: " + stderr_text);
  VOR_ASSERT_EQ(suite::lossy_text(output.stdout_bytes), std::string());
  VOR_ASSERT_EQ(stderr_text, std::string(), "the declared command " + hook.command);
  VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), std::int64_t{1});
  VOR_ASSERT_EQ(stress::sentinel_version(home), std::optional<std::string>(stress::kNewVersion));
}
