#!/usr/bin/env bash
# The wall time of `zem hook-idle` under each obstacle that can hold a Stop
# hook up, against zem's budget, and the turn on which the notice arrived once
# the obstacle went.
#
#   bench/latency.sh          build the bench preset's programs, run, print the report
#   BENCH_BUILD_DIR=DIR       use the programs of an existing build (built if missing)
#   LATENCY_RUNS=N            timed runs per obstacle (default 40)
#   BENCH_OUT=DIR             where the report goes (default BUILD/latency-results)
#
# Every run is timed by bench_child_timer (fork to reaped exit). The obstacles
# stay up for all the runs of their row: each run is one more turn of a host
# while it lasts. Then the obstacle is lifted and Stop hooks run until the
# notice is in the spool; the row says on which of them it arrived.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$(cmake -D PRESET=bench -P "$root/cmake/preset_binary_dir.cmake")}
out=${BENCH_OUT:-$build/latency-results}
runs=${LATENCY_RUNS:-40}
budget_ms=300

programs=(zem zem_lock_holder bench_child_timer)
# shellcheck source-path=SCRIPTDIR source=programs.sh
source "$root/bench/programs.sh"
build_programs "${programs[@]}"

mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/vor-latency.XXXXXX")
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
bin=$work/bin
install_programs "$bin" "${programs[@]}"
# shellcheck source-path=SCRIPTDIR source=host_session.sh
source "$root/bench/host_session.sh"
unset VOR_TEST_RUNNER

home=$work/home
spool=$home/brevan/test-zem/spool.db
scenario() { bash "$root/bench/scenario.sh" "$@"; }
in_home() {
  VOR_HOME=$home CLAUDE_PLUGIN_ROOT=$home HOME=$home VOR_OVERRIDE_PKG_VERSION=1.10.10 "$@"
}
printf '{"session_id":"test-session"}' >"$work/in.json"
notices() { sqlite3 "$spool" "SELECT count(*) FROM messages WHERE from_id = 'version-change'"; }

# One timed Stop hook; its input comes from the caller's standard input.
timed() {  # log
  in_home "$bin/bench_child_timer" "$1" "$bin/zem" hook-idle 2>>"$work/stderr" >/dev/null
}

# "p50 p99 max" in ms of the nanosecond lines in `log`.
percentiles() {  # log
  sort -n "$1" | awk '{ v[NR] = $1 / 1e6 } END {
    p50 = v[int((NR - 1) * 0.50) + 1]; p99 = v[int((NR - 1) * 0.99) + 1]
    printf "%.1f %.1f %.1f\n", p50, p99, v[NR] }'
}

# Runs Stop hooks of test-session until the notice is in the spool, at most 5.
turn_of_notice() {
  local turn
  for turn in 1 2 3 4 5; do
    timed "$work/after.log" <"$work/in.json"
    if [[ $(notices) == 1 ]]; then
      echo "$turn"
      return
    fi
  done
  echo "none in 5"
}

row() {  # label log turn
  local p50 p99 max
  read -r p50 p99 max < <(percentiles "$2")
  local lines
  lines=$(wc -l <"$work/stderr")
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$(wc -l <"$2")" "$p50" "$p99" "$max" \
    "$(awk -v m="$max" -v b="$budget_ms" 'BEGIN { print (m <= b ? "within" : "**over**") }')" \
    "$3; $lines line(s)"
  : >"$work/stderr"
}

# A connection of the perch's owner that runs `sql` and then keeps what it
# holds until its input ends (lift). The shell reads its statements from a
# FIFO this script holds open; "ready" on its output says they have run.
hold_spool() {  # sql
  rm -f "$work/owner.in" "$work/owner.out"
  mkfifo "$work/owner.in"
  sqlite3 "$spool" <"$work/owner.in" >"$work/owner.out" &
  holders+=($!)
  exec 7>"$work/owner.in"
  printf '%s\n.print ready\n' "$1" >&7
  local tries
  for tries in $(seq 500); do
    if grep -q '^ready$' "$work/owner.out" 2>/dev/null; then
      return
    fi
    sleep 0.01
  done
  echo "latency.sh: the owner's connection did not start" >&2
  exit 1
}

# Ends what the owners hold: the spool's connection sees its input end, the
# stopped lock holder is killed.
lift() {
  { exec 7>&-; } 2>/dev/null || true
  local pid
  for pid in "${holders[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  holders=()
}

spool_obstacle() {  # label sql
  scenario reset "$home"
  : >"$work/stderr"
  hold_spool "$2"
  local log=$work/$RANDOM.log
  for ((i = 0; i < runs; i++)); do
    timed "$log" <"$work/in.json"
  done
  lift
  row "$1" "$log" "turn $(turn_of_notice)"
}

scenario make "$home" "$bin/zem" --perches 12 >&2
: >"$work/stderr"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "| Obstacle | Runs | p50 ms | p99 ms | max ms | vs ${budget_ms} ms | Notice after it went; stderr lines while it stayed |"
  echo "|---|---|---|---|---|---|---|"

  # The everyday answers, for scale.
  scenario reset "$home" 1.10.10
  log=$work/silent.log
  for ((i = 0; i < runs; i++)); do timed "$log" <"$work/in.json"; done
  row "none: the silent answer" "$log" "n/a"
  log=$work/emit.log
  for ((i = 0; i < runs; i++)); do
    scenario reset "$home"
    timed "$log" <"$work/in.json"
  done
  row "none: the emitting run" "$log" "n/a"

  # The home lock held by a stopped process.
  scenario reset "$home"
  rm -f "$work/ready"
  "$bin/zem_lock_holder" "$home" "$work/ready" &
  holder=$!
  holders+=("$holder")
  while [[ ! -e $work/ready ]]; do sleep 0.01; done
  kill -STOP "$holder"
  log=$work/lock.log
  for ((i = 0; i < runs; i++)); do timed "$log" <"$work/in.json"; done
  lift
  row "home lock held by a stopped process" "$log" "turn $(turn_of_notice)"

  spool_obstacle "spool held in BEGIN EXCLUSIVE" "BEGIN EXCLUSIVE;"
  spool_obstacle "spool held with locking_mode=EXCLUSIVE" \
    "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE IF NOT EXISTS owners_own (x); INSERT INTO owners_own VALUES (1);"
  spool_obstacle "long read transaction, rollback journal" \
    "BEGIN; SELECT count(*) FROM messages;"

  # Twelve sessions stopping at once at an upgrade, in rounds.
  log=$work/twelve.log
  for ((round = 0; round < runs / 4; round++)); do
    scenario reset "$home"
    # scenario.sh resets the calling perch only; the others may hold the
    # last round's notice.
    for perch in "$home"/brevan/peer-*/spool.db; do
      [[ -e $perch ]] && sqlite3 "$perch" "DELETE FROM messages WHERE from_id = 'version-change'; DELETE FROM zem_deliveries;"
    done
    for index in $(seq 1 11) 0; do
      if ((index == 0)); then session=test-session; else session=peer-session-$index; fi
      printf '{"session_id":"%s"}' "$session" >"$work/in-$index.json"
    done
    pids=()
    for index in $(seq 0 11); do
      timed "$log" <"$work/in-$index.json" &
      pids+=($!)
    done
    wait "${pids[@]}"
    delivered=0
    for perch in "$home"/brevan/*/spool.db; do
      delivered=$((delivered + $(sqlite3 "$perch" "SELECT count(*) FROM messages WHERE from_id = 'version-change'")))
    done
    if ((delivered != 1)); then
      echo "latency.sh: $delivered notices from twelve sessions at once" >&2
      exit 1
    fi
  done
  row "12 sessions stopping at once at an upgrade" "$log" "one notice every round"

  # Input never closed: the host keeps the pipe open and writes nothing.
  scenario reset "$home"
  log=$work/never.log
  for ((i = 0; i < runs / 4; i++)); do timed "$log" < <(sleep 2); done
  row "input never closed, upgrade pending" "$log" "turn $(turn_of_notice)"
  scenario reset "$home" 1.10.10
  log=$work/never-silent.log
  for ((i = 0; i < runs / 4; i++)); do timed "$log" < <(sleep 2); done
  row "input never closed, silent answer" "$log" "n/a"

  # Large inputs through a pipe: the session's last reply, escaped non-ASCII.
  for size in 2 16; do
    awk -v mb="$size" 'BEGIN {
      printf "{\"session_id\":\"test-session\",\"hook_event_name\":\"Stop\",\"last_assistant_message\":\""
      chunk = "r\\u00e9ponse \\ud83d caf\303\251 \\\"q\\\" "
      for (n = 0; n < mb * 1048576; n += length(chunk)) printf "%s", chunk
      printf "\",\"stop_hook_active\":false}\n" }' >"$work/in-$size.json"
    log=$work/big-$size.log
    for ((i = 0; i < runs / 4; i++)); do
      scenario reset "$home"
      # shellcheck disable=SC2002 # a pipe, as a host gives it, not a file
      cat "$work/in-$size.json" | timed "$log"
      if [[ $(notices) != 1 ]]; then
        echo "latency.sh: the $size MB input delivered no notice" >&2
        exit 1
      fi
    done
    row "$size MB input through a pipe, upgrade pending" "$log" "delivered on every run"
  done
} >"$work/latency.md"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "# zem hook-idle under obstacles"
  echo
  echo "- $(date -u '+%Y-%m-%d %H:%M UTC'); load (1, 5, 15 min) before $load_before, after $load_after"
  echo "- $runs runs per obstacle (a quarter of that for the slow inputs and the 12-session rounds, 12 runs a round)"
  echo
  cat "$work/latency.md"
} | tee "$out/latency.md"
