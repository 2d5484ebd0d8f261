#!/usr/bin/env bash
# Builds the libFuzzer targets with the `fuzz` preset (clang, ASan and UBSan,
# build-fuzz/) and runs each for a while, starting from the committed seeds.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   SECONDS per target (default 20); all targets by default
#   fuzz/run.sh TARGET...               each TARGET for 20 s
#
# New inputs go to <build>/corpus/<target>/, a crashing input to
# <build>/artifacts/, each target's output to <build>/logs/<target>.log.
# Exits non-zero on the first target that finds a crash, a broken property, a
# sanitizer report, a leak or a timeout.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# SECONDS is optional: `fuzz/run.sh semver` runs that target for the default
# time (libFuzzer would take a time it cannot read as no limit at all).
seconds=20
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
if ((seconds == 0)); then
  echo "fuzz: SECONDS must be at least 1" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
build=$(cmake -D PRESET=fuzz -P cmake/preset_binary_dir.cmake)
mapfile -t known <"$build/fuzz_targets.txt"
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=("${known[@]}")
fi
for target in "${targets[@]}"; do
  if [[ " ${known[*]} " != *" $target "* ]]; then
    echo "fuzz: no target '$target'; the targets are: ${known[*]}" >&2
    exit 2
  fi
done
cmake --build --preset fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets that lay out files do it for every input: memory is faster than disk.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi
mkdir -p "$build/artifacts" "$build/logs"
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus"
  case $target in
    hook_idle | info_json | sentinel | stop_hook_input) dict=(-dict="$root/fuzz/dict/json.dict") ;;
    changelog | semver) dict=(-dict="$root/fuzz/dict/$target.dict") ;;
    *) dict=() ;;
  esac
  echo "fuzz: $target for ${seconds}s" >&2
  status=0
  "$build/bin/${target}_fuzz" "$corpus" "$root/fuzz/corpus/$target" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)' \
    "$log" | sed "s/^/  /" >&2 || true
  if ((status != 0)); then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed (exit $status); log $log, input in $build/artifacts/" >&2
    exit "$status"
  fi
done
echo "fuzz: every target ran clean" >&2
