#!/usr/bin/env bash
# zem's everyday runs against their floors, run in pairs, with the figures
# that do not depend on load beside each: page faults, instructions and
# system calls per run.
#
#   bench/floors.sh           build the bench preset's programs, run, print the report
#   BENCH_BUILD_DIR=DIR       use the programs of an existing build (built if missing)
#   FLOORS_PAIRS=N            pairs per comparison (default 300)
#   BENCH_OUT=DIR             where the report goes (default BUILD/floors-results)
#
# The comparisons: silent hook-idle against the silent floor linked with
# SQLite, version-remind against the sound remind floor (also linked with
# SQLite), and the emitting run against floor_emit. bench_pairs runs the two
# sides of a comparison one right after the other, alternating which goes
# first, so that load from other processes falls on both runs of a pair; the
# figure is the median of the pairs' ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$(cmake -D PRESET=bench -P "$root/cmake/preset_binary_dir.cmake")}
out=${BENCH_OUT:-$build/floors-results}
pairs=${FLOORS_PAIRS:-300}

programs=(zem bench_pairs bench_floor_emit bench_floor_silent_hook_idle_sqlite
  bench_floor_version_remind_sound)
# shellcheck source-path=SCRIPTDIR source=programs.sh
source "$root/bench/programs.sh"
build_programs "${programs[@]}"

mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/vor-floors.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Installed copies, as in run.sh: how a binary's pages came into the page
# cache changes its start.
bin=$work/bin
install_programs "$bin" "${programs[@]}"
# shellcheck source-path=SCRIPTDIR source=host_session.sh
source "$root/bench/host_session.sh"
unset VOR_TEST_RUNNER

scenario() { bash "$root/bench/scenario.sh" "$@"; }
printf '{"session_id":"test-session"}' >"$work/in.json"
scenario make "$work/emit" "$bin/zem" >&2
scenario make "$work/silent" "$bin/zem" >&2
printf '{"version":"1.10.10"}' >"$work/silent/last-seen-version.json"
mkdir -p "$work/remind" "$work/remind-floor"

# Runs with the variables zem reads pointing at `home`.
in_home() {  # home command...
  local home=$1
  shift
  VOR_HOME=$home CLAUDE_PLUGIN_ROOT=$home HOME=$home VOR_OVERRIDE_PKG_VERSION=1.10.10 "$@"
}
reset_emit="bash $root/bench/scenario.sh reset $work/emit"

# A table row: the pairs' median ratio (quartiles), the limit, each side's
# median time and page faults.
compare() {  # label limit home input prepare -- a... -- b...
  local label=$1 limit=$2 home=$3 input=$4 prepare=$5
  shift 5
  echo "floors: $label, $pairs pairs" >&2
  local ratio q1 q3 time_a time_b faults_a faults_b
  read -r ratio q1 q3 time_a time_b faults_a faults_b < <(
    in_home "$home" "$bin/bench_pairs" "$pairs" "$input" "$prepare" "$@")
  printf '| %s | %s (%s-%s) | <= %s | %s | %s / %s | %s / %s |\n' "$label" "$ratio" "$q1" "$q3" \
    "$limit" "$(awk -v r="$ratio" -v l="$limit" 'BEGIN { print (r <= l ? "met" : "**not met**") }')" \
    "$time_a" "$time_b" "$faults_a" "$faults_b"
}

# The counted figures of one run of the program itself.
counted() {  # label home input reset-home|"" command...
  local label=$1 home=$2 input=$3 reset_home=$4
  shift 4
  local faults instructions calls
  [[ -n $reset_home ]] && scenario reset "$reset_home"
  faults=$(in_home "$home" perf stat -x, -e page-faults -- "$@" <"$input" 2>&1 >/dev/null |
    awk -F, '/page-faults/ { print $1 }') || true
  [[ -n $reset_home ]] && scenario reset "$reset_home"
  instructions=$(in_home "$home" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    <"$input" 2>&1 >/dev/null | awk '/Collected/ { print $NF }') || true
  [[ -n $reset_home ]] && scenario reset "$reset_home"
  calls=$(in_home "$home" strace -f -c -o /dev/stdout "$@" <"$input" 2>/dev/null |
    awk '$NF == "total" { print $4 }') || true
  printf '| %s | %s | %s | %s |\n' "$label" "${faults:-n/a}" "${instructions:-n/a}" "${calls:-n/a}"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "| Comparison | Median ratio (quartiles) | Limit | Verdict | Median ms | Median faults |"
  echo "|---|---|---|---|---|---|"
  compare "silent hook-idle / silent floor with SQLite" 1.05 "$work/silent" "$work/in.json" "" \
    -- "$bin/zem" hook-idle -- "$bin/bench_floor_silent_hook_idle_sqlite"
  compare "version-remind / sound remind floor with SQLite" 1.05 "$work/remind" /dev/null "" \
    -- "$bin/zem" version-remind 1.10.10 \
    -- "$bin/bench_floor_version_remind_sound" "$work/remind-floor"
  compare "emitting hook-idle / floor_emit" 1.2 "$work/emit" "$work/in.json" "$reset_emit" \
    -- "$bin/zem" hook-idle -- "$bin/bench_floor_emit" "$work/emit"
} >"$work/times.md"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "# zem against its floors"
  echo
  echo "- $(date -u '+%Y-%m-%d %H:%M UTC'); load (1, 5, 15 min) before $load_before, after $load_after"
  echo "- $pairs pairs per comparison (after 5 not counted), each pair's order alternating"
  echo
  cat "$work/times.md"
  echo
  echo "Per run (perf stat page faults; callgrind instructions; strace -c -f system calls, the exec included):"
  echo
  echo "| Program | Page faults | Instructions | System calls |"
  echo "|---|---|---|---|"
  counted "zem hook-idle, silent" "$work/silent" "$work/in.json" "" "$bin/zem" hook-idle
  counted "silent floor, with SQLite" "$work/silent" "$work/in.json" "" \
    "$bin/bench_floor_silent_hook_idle_sqlite"
  counted "zem version-remind" "$work/remind" /dev/null "" "$bin/zem" version-remind 1.10.10
  counted "sound remind floor, with SQLite" "$work/remind" /dev/null "" \
    "$bin/bench_floor_version_remind_sound" "$work/remind-floor"
  counted "zem hook-idle, emitting" "$work/emit" "$work/in.json" "$work/emit" "$bin/zem" hook-idle
  counted "floor_emit" "$work/emit" "$work/in.json" "$work/emit" "$bin/bench_floor_emit" "$work/emit"
} | tee "$out/floors.md"
echo "floors: report in $out/floors.md" >&2
