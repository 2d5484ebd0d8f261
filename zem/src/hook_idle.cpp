#include "zem/hook_idle.hpp"

#include <exception>
#include <string>

#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"
#include "zem/run_budget.hpp"
#include "zem/step_span.hpp"
#include "zem/stop_hook_input.hpp"
#include "zem/version_check.hpp"

namespace zem {

namespace {

// The silent answer does not need the input; it only reads what the host
// writes while it keeps coming (a pause of 20 ms ends it), so the host's
// write never meets a closed pipe, and never waits for input that does not
// come.
constexpr InputWaits kSilentInputWaits{std::chrono::milliseconds(20), kInputShare};

// A delivery needs the session_id: the input is waited for while it keeps
// coming, each piece within the input's pause, all waits within its share.
constexpr InputWaits kDeliveryInputWaits{kInputPause, kInputShare};

// Set in the environment of the echo commune's own Stop hooks, which must not
// act on the version again.
bool echo_commune_guard_set() {
  const auto value = environment_value("ZEM_ECHO_COMMUNE");
  return value && *value == "1";
}

std::optional<std::filesystem::path> changelog_path(Diagnostics& diagnostics) {
  try {
    return plugin_root(&diagnostics) / kChangelogFileName;
  } catch (const Error& error) {
    diagnostics.report(error.what());
    return std::nullopt;
  }
}

// Whatever ends the run, what the host has written since is read first,
// without waiting.
class InputDrain {
 public:
  explicit InputDrain(StopHookReader& reader) : reader_(reader) {}
  InputDrain(const InputDrain&) = delete;
  InputDrain& operator=(const InputDrain&) = delete;
  ~InputDrain() { reader_.take_what_is_there(); }

 private:
  StopHookReader& reader_;
};

void run_stop_hook(Diagnostics& diagnostics) {
  if (echo_commune_guard_set()) {
    return;
  }
  StopHookReader reader = standard_input_reader();
  const InputDrain drain(reader);

  const HomeChoice home = configured_home();
  // Before the sentinel is even read: root acts as the home's owner.
  act_as_home_owner(home);
  const std::filesystem::path home_path = platform::path_from_utf8(home.path);
  const SemVer current = current_version();
  // The everyday answer, an unchanged version, rests on the sentinel alone:
  // the input is only drained, the home is resolved and the plug-in root
  // found only when a write may follow.
  if (settled_without_lock(home_path, current)) {
    try {
      reader.read(kSilentInputWaits);
    } catch (const Error&) {
      // The answer does not depend on the input.
    }
    return;
  }

  RunBudget budget(kHookIdleBudget);
  budget.start();
  reader.read(kDeliveryInputWaits);
  const StopHookInput input = reader.input();
  if (input.stop_hook_active) {
    return;
  }

  VersionCheck check;
  check.home = resolve_home(home_path, home.source);
  check.changelog = changelog_path(diagnostics);
  check.current = current;
  check.session_id = input.session_id;
  check.budget = &budget;
  const VersionCheckOutcome outcome = check_version_change_under_lock(check, diagnostics);
  if (outcome == VersionCheckOutcome::NoticeEmitted ||
      outcome == VersionCheckOutcome::NoticeAlreadyDelivered) {
    // A Stop hook that delivered the notice ends here, before later steps.
    return;
  }
  // Later Stop-hook steps belong here; the next would be spawning the echo
  // commune for a live perch, which this build of zem does not include.
}

}  // namespace

int run_hook_idle(Diagnostics& diagnostics) noexcept {
  try {
    run_stop_hook(diagnostics);
  } catch (const std::exception& error) {
    diagnostics.report(std::string("hook-idle: ") + error.what());
  } catch (...) {
    diagnostics.report("hook-idle: unexpected failure");
  }
  return 0;
}

}  // namespace zem
