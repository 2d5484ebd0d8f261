/*
 * Finds the Stop hook in a plug-in's hooks.json and builds the shell command that runs it. The
 * parsed JSON is walked through member() and elements(), which turn missing or mistyped parts into
 * null or an empty array, so a wrong shape is reported by one check at the end of
 * read_declared_stop_hook(). The declared command keeps its placeholder until host_hook_command()
 * has it substituted.
 */
#include "plugin_hook.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "host_system.hpp"

namespace suite {

namespace {

constexpr std::string_view kPluginRootReference = "${CLAUDE_PLUGIN_ROOT}";

// The member `key` of `value` when `value` is an object that has it.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The elements of the array member `key` of `value`; none when it is missing
// or not an array.
const nlohmann::json& elements(const nlohmann::json* value, const char* key) {
  // Static because a reference to it is returned and must outlive the call.
  static const nlohmann::json none = nlohmann::json::array();
  const nlohmann::json* array = value == nullptr ? nullptr : member(*value, key);
  return array != nullptr && array->is_array() ? *array : none;
}

}  // namespace

DeclaredStopHook read_declared_stop_hook(const std::filesystem::path& plugin_root,
                                         harness::SourceLocation where) {
  const std::filesystem::path file = plugin_root / "hooks" / "hooks.json";
  const std::string context = harness::debug_repr(utf8_of(file));
  const std::optional<std::string> text = read_whole_file(file);
  if (!text) {
    harness::fail("cannot read " + context, where);
  }
  // The false argument turns off parse exceptions; bad input gives a discarded value instead.
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded()) {
    harness::fail(context + " is not JSON", where);
  }
  // {"hooks": {"Stop": [{"hooks": [{"type": "command", "command": ..., "timeout": ...}]}]}}
  std::optional<DeclaredStopHook> found;
  int declared = 0;
  const nlohmann::json* events = member(document, "hooks");
  for (const nlohmann::json& group : elements(events, "Stop")) {
    for (const nlohmann::json& hook : elements(&group, "hooks")) {
      const nlohmann::json* type = member(hook, "type");
      if (type == nullptr || *type != "command") {
        continue;
      }
      // Counted before its fields are checked, so a malformed second hook still makes the total 2
      // and fails, and a malformed single hook fails because `found` stays empty.
      ++declared;
      const nlohmann::json* command = member(hook, "command");
      const nlohmann::json* timeout = member(hook, "timeout");
      // A time-out of 30 passes; 0, -5, 30.0 and "30" do not.
      if (command != nullptr && command->is_string() && timeout != nullptr &&
          timeout->is_number_unsigned() && timeout->get<std::uint64_t>() > 0) {
        found = DeclaredStopHook{command->get<std::string>(),
                                 std::chrono::seconds(timeout->get<std::uint64_t>())};
      }
    }
  }
  if (declared != 1 || !found) {
    harness::fail(context + " must declare one Stop command hook with a command and a time-out " +
                      "in whole seconds; it declares " + std::to_string(declared) + ": " + *text,
                  where);
  }
  return *found;
}

std::string substitute_plugin_root(std::string_view command,
                                   const std::filesystem::path& plugin_root) {
  const std::string root = utf8_of(plugin_root);
  std::string substituted;
  // The view is advanced past each replaced reference, so inserted text is not scanned again and a
  // root containing the reference cannot cause an endless loop. With root /p,
  // "${CLAUDE_PLUGIN_ROOT}/a" becomes "/p/a".
  for (std::size_t at = command.find(kPluginRootReference); at != std::string_view::npos;
       at = command.find(kPluginRootReference)) {
    substituted.append(command.substr(0, at)).append(root);
    command.remove_prefix(at + kPluginRootReference.size());
  }
  return substituted.append(command);
}

CliCommand host_hook_command(std::string_view command, const std::filesystem::path& plugin_root) {
  CliCommand shell("sh");
  // The whole command is one argument, leaving word splitting and quoting to sh.
  shell.add_arg("-c")
      .add_arg(substitute_plugin_root(command, plugin_root))
      .set_env("CLAUDE_PLUGIN_ROOT", utf8_of(plugin_root));
  return shell;
}

}  // namespace suite
