#!/usr/bin/env bash
# Runs every benchmark of zem and writes one report.
#
#   bench/run.sh              build the `bench` preset (build-bench/), run all, write the report
#   BENCH_ROUNDS=N            rounds of the groups whose runs write to disk
#                             (default 8); the suite's thread comparison runs 3N
#   BENCH_EMIT_RUNS=N         timing runs per command and round in those (default 20)
#   BENCH_STARTUP_ROUNDS=N    rounds of the start-up group (default 20)
#   BENCH_STARTUP_RUNS=N      timing runs per command and round in it (default 20)
#   BENCH_SUITE_ROUNDS=N      runs of the whole suite for its overhead (default 10)
#   BENCH_OUT=DIR             where the report and raw exports go (default build-bench/bench-results)
#
# Every target is a ratio of two commands measured side by side in one hyperfine
# run, so that load from other processes falls on both. Each group is run in
# several rounds and the report takes the median of the rounds' ratios, so
# that a burst of load during one command's runs skews one round only; every
# other round lists the commands in reverse, so that load rising or falling
# during a round favours none of them. Commands that need standard input or
# their own environment run through bench_launch; its own cost (one exec) is
# measured in the same run, on the empty program, and subtracted. The report
# is BENCH_OUT/report.md; a closing line says which targets were missed, and
# the run exits 1 when one was.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cmake -D PRESET=bench -P "$root/cmake/preset_binary_dir.cmake")
out=${BENCH_OUT:-$build/bench-results}
rounds=${BENCH_ROUNDS:-8}
emit_runs=${BENCH_EMIT_RUNS:-20}
startup_rounds=${BENCH_STARTUP_ROUNDS:-20}
startup_runs=${BENCH_STARTUP_RUNS:-20}
suite_rounds=${BENCH_SUITE_ROUNDS:-10}

(cd "$root" && cmake --preset bench >/dev/null)
programs=(zem version_changelog zem_microbench
  bench_empty_program bench_launch bench_peak_rss bench_child_timer
  bench_floor_emit bench_floor_silent_hook_idle bench_floor_version_remind
  bench_floor_silent_hook_idle_sqlite bench_floor_version_remind_sound)
(cd "$root" && cmake --build --preset bench --target "${programs[@]}")

mkdir -p "$out"
rm -f "$out"/*.csv "$out"/*.json "$out"/*.md "$out"/*.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/vor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every timed program runs as an installed copy, as a plug-in's files are, not
# as the linker left it. How a binary's pages came into the page cache changes
# its start-up: a file just written or read front to back sits in large folios
# and maps in few faults; one paged back in by its own exec faults, once the
# page cache has let it go, maps in many small ones. That costs zem, the larger
# program, more than the empty one (RESULTS.md has the figures). Copies put
# every program in the same, reproducible state.
# shellcheck source-path=SCRIPTDIR source=programs.sh
source "$root/bench/programs.sh"
bin=$work/bin
install_programs "$bin" "${programs[@]}"
# shellcheck source-path=SCRIPTDIR source=host_session.sh
source "$root/bench/host_session.sh"
unset VOR_TEST_RUNNER

scenario() { bash "$root/bench/scenario.sh" "$@"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)

# ---- the homes ---------------------------------------------------------------
echo "bench: laying out the homes in $work" >&2
printf '{"session_id":"test-session"}' >"$work/in.json"
scenario make "$work/base" "$bin/zem"
scenario make "$work/perches" "$bin/zem" --perches 1000
scenario make "$work/changelog" "$bin/zem" --changelog-entries 10000
# The oldest of those 10,000 releases: the upgrade spans the other 9,999.
span_from=0.99.99
scenario make "$work/span" "$bin/zem" --changelog-entries 10000 --previous "$span_from"
scenario make "$work/rows" "$bin/zem" --spool-rows 100000
scenario make "$work/silent" "$bin/zem"
printf '{"version":"1.10.10"}' >"$work/silent/last-seen-version.json"
mkdir -p "$work/remind"
# The sqlite3 shell inserts the very body zem renders, as one statement.
printf '{"session_id":"test-session"}' |
  VOR_HOME="$work/base" CLAUDE_PLUGIN_ROOT="$work/base" HOME="$work/base" \
    VOR_OVERRIDE_PKG_VERSION=1.10.10 "$bin/zem" hook-idle
{
  printf "INSERT INTO messages (from_id, body) VALUES ('version-change', '"
  sqlite3 "$work/base/brevan/test-zem/spool.db" \
    "SELECT replace(body, '''', '''''') FROM messages WHERE from_id = 'version-change'"
  printf "');\n"
} >"$work/insert.sql"
scenario reset "$work/base"

zem_env() {  # home
  echo "VOR_HOME=$1 CLAUDE_PLUGIN_ROOT=$1 HOME=$1 VOR_OVERRIDE_PKG_VERSION=1.10.10"
}
empty=$bin/bench_empty_program
launch_empty="$bin/bench_launch $work/in.json $empty"
emit() { echo "$bin/bench_launch $work/in.json $(zem_env "$1") $bin/zem hook-idle"; }
reset() { echo "bash $root/bench/scenario.sh reset $*"; }

# One hyperfine group in rounds. The commands come as triples: name,
# preparation ("" for none; within a group either all have one or none),
# command. Even rounds list them in reverse.
hf() {  # group rounds runs warmup (name prepare command)...
  local group=$1 group_rounds=$2 count=$3 warmup=$4 round i
  shift 4
  local names=() prepares=() commands=()
  while (($# >= 3)); do
    names+=("$1") prepares+=("$2") commands+=("$3")
    shift 3
  done
  for ((round = 1; round <= group_rounds; round++)); do
    echo "bench: $group, round $round of $group_rounds" >&2
    local order=() args=()
    for ((i = 0; i < ${#names[@]}; i++)); do
      if ((round % 2 == 1)); then order+=("$i"); else order=("$i" "${order[@]}"); fi
    done
    for i in "${order[@]}"; do
      args+=(-n "${names[i]}")
      if [[ -n ${prepares[i]} ]]; then args+=(--prepare "${prepares[i]}"); fi
      args+=("${commands[i]}")
    done
    hyperfine -N --style none --warmup "$warmup" --runs "$count" \
      --export-csv "$out/$group.r$round.csv" --export-json "$out/$group.r$round.json" \
      --export-markdown "$out/$group.r$round.md" "${args[@]}"
  done
}

# ---- 1. emitting hook-idle against the sqlite3 shell's one INSERT -------------
hf emit_vs_sqlite3 "$rounds" "$emit_runs" 2 \
  empty true "$empty" \
  launch-empty true "$launch_empty" \
  zem-emit "$(reset "$work/base")" "$(emit "$work/base")" \
  sqlite3-insert "$(reset "$work/base")" \
  "$bin/bench_launch $work/insert.sql HOME=$work/base sqlite3 $work/base/brevan/test-zem/spool.db"

# ---- 1b. delivery: each writing run against the least C program doing its disk work
# floor_emit: stdin and sentinel read, one BEGIN IMMEDIATE insert with SQLite's
# defaults, a durable replace of the sentinel; floor_version_remind: temporary
# file, fdatasync, rename; floor_version_remind_sound: the same after resolving
# and locking the home and dropping a staged record, linked with SQLite as zem
# is. All start through bench_launch, as zem does.
mkdir -p "$work/remind-floor" "$work/remind-floor-sound"
hf delivery "$rounds" "$emit_runs" 2 \
  empty true "$empty" \
  launch-empty true "$launch_empty" \
  zem-emit "$(reset "$work/base")" "$(emit "$work/base")" \
  floor-emit "$(reset "$work/base")" "$bin/bench_launch $work/in.json $bin/bench_floor_emit $work/base" \
  zem-version-remind true \
  "$bin/bench_launch /dev/null $(zem_env "$work/remind") $bin/zem version-remind 1.10.10" \
  floor-version-remind true \
  "$bin/bench_launch /dev/null $bin/bench_floor_version_remind $work/remind-floor" \
  floor-version-remind-sound true \
  "$bin/bench_launch /dev/null $bin/bench_floor_version_remind_sound $work/remind-floor-sound"

# ---- 2. silent hook-idle and version-remind against the empty program --------
# A start costs about a millisecond, and the machine's speed drifts on that
# scale from one second to the next: many short rounds, each well warmed up.
hf startup "$startup_rounds" "$startup_runs" 8 \
  empty "" "$empty" \
  launch-empty "" "$launch_empty" \
  zem-silent "" "$bin/bench_launch $work/in.json $(zem_env "$work/silent") $bin/zem hook-idle" \
  floor-silent "" \
  "$bin/bench_launch $work/in.json $(zem_env "$work/silent") $bin/bench_floor_silent_hook_idle" \
  floor-silent-sqlite "" \
  "$bin/bench_launch $work/in.json $(zem_env "$work/silent") $bin/bench_floor_silent_hook_idle_sqlite" \
  zem-version-remind "" \
  "$bin/bench_launch /dev/null $(zem_env "$work/remind") $bin/zem version-remind 1.10.10"

# ---- 4. growth ---------------------------------------------------------------
hf growth "$rounds" "$emit_runs" 2 \
  empty true "$empty" \
  launch-empty true "$launch_empty" \
  emit-base "$(reset "$work/base")" "$(emit "$work/base")" \
  emit-1000-perches "$(reset "$work/perches")" "$(emit "$work/perches")" \
  emit-10000-entry-changelog "$(reset "$work/changelog")" "$(emit "$work/changelog")" \
  emit-9999-step-span "$(reset "$work/span" "$span_from")" "$(emit "$work/span")" \
  emit-100000-row-spool "$(reset "$work/rows")" "$(emit "$work/rows")"

# ---- 3. the whole suite ------------------------------------------------------
export VOR_BIN_EXE_zem=$bin/zem
suite=$bin/version_changelog
# Every test holds ENV_LOCK for its whole body, so the two thread counts are
# meant to come out level; three times the rounds, to tell level from slower.
(
  cd "$root"
  hf suite_threads "$((3 * rounds))" 6 2 \
    suite-1-thread "" "$suite --test-threads 1 -q" \
    suite-8-threads "" "$suite --test-threads 8 -q"
)
# Each round runs the suite twice, back to back: once as it is, timed as a
# whole, and once with every zem run timed through the runner hook. The hook's
# own exec thus never counts as harness or frame time.
echo "bench: suite_overhead" >&2
: >"$out/suite_overhead.txt"
for ((round = 1; round <= suite_rounds; round++)); do
  rm -f "$work/zem-runs.log" "$work/suite-run.log"
  (cd "$root" && "$bin/bench_child_timer" "$work/suite-run.log" "$suite" --test-threads 1 -q \
    >/dev/null)
  (cd "$root" && VOR_TEST_RUNNER="$bin/bench_child_timer $work/zem-runs.log" \
    "$suite" --test-threads 1 -q >/dev/null)
  awk -v suite="$(cat "$work/suite-run.log")" '{ sum += $1; n++ }
    END { printf "%d %d %d\n", suite, sum, n }' "$work/zem-runs.log" >>"$out/suite_overhead.txt"
done
unset VOR_BIN_EXE_zem

# ---- 5. peak memory ----------------------------------------------------------
echo "bench: peak_rss" >&2
: >"$out/peak_rss.txt"
for ((round = 1; round <= 20; round++)); do
  scenario reset "$work/base"
  # shellcheck disable=SC2046
  zem_kib=$("$bin/bench_peak_rss" $(emit "$work/base"))
  scenario reset "$work/base"
  sqlite_kib=$("$bin/bench_peak_rss" "$bin/bench_launch" "$work/insert.sql" \
    "HOME=$work/base" sqlite3 "$work/base/brevan/test-zem/spool.db")
  echo "$zem_kib $sqlite_kib" >>"$out/peak_rss.txt"
done

# ---- microbenchmarks ---------------------------------------------------------
echo "bench: microbenchmarks" >&2
"$bin/zem_microbench" --benchmark_min_time=0.2 --benchmark_out="$out/micro.json" \
  --benchmark_out_format=json | tee "$out/micro.txt"

load_after=$(load)
bash "$root/bench/report.sh" "$out" "$build" "$work" "$load_before" "$load_after" >"$out/report.md"
cat "$out/report.md"
echo "bench: report in $out/report.md" >&2
total=$(wc -l <"$out/verdicts.txt")
missed=$(sed -n 's/^missed //p' "$out/verdicts.txt")
if [[ -n $missed ]]; then
  echo "bench: $(grep -c '^met ' "$out/verdicts.txt") of $total targets met; not met: $(paste -sd';' <<<"$missed" | sed 's/;/; /g')" >&2
  exit 1
fi
echo "bench: all $total targets met" >&2
