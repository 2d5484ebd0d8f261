# shellcheck shell=bash
# Sourced by the bench scripts: a developer's shell must not switch zem onto
# another path. The same list as suite::kHostSessionVariables
# (testkit/zem_command.hpp), which the tests' Stop-hook environment removes.
unset ZEM_ECHO_COMMUNE ZEM_SESSION_ID ZEM_HANDOFF_CHILD ZEM_SKIP_RESUME
