#!/usr/bin/env bash
# Runs every benchmark of zem and writes one report.
#
#   bench/run.sh            build build-bench/, run all, write the report
#   BENCH_ROUNDS=N          hyperfine runs of each group (default 5)
#   BENCH_RUNS=N            timing runs per command and round, start-up group (default 40)
#   BENCH_EMIT_RUNS=N       ... of the groups whose runs write to disk (default 20)
#   BENCH_SUITE_ROUNDS=N    runs of the whole suite per measurement (default 10)
#   BENCH_OUT=DIR           where the report and raw exports go (default build-bench/bench-results)
#
# Every target is a ratio of two commands measured side by side in one hyperfine
# run, so that load from other processes falls on both. Each group is run in
# several rounds and the report takes the median of the rounds' ratios, so
# that a burst of load during one command's runs skews one round only. Commands that need
# standard input or their own environment run through bench_launch; its own
# cost (one exec) is measured in the same run, on the empty program, and
# subtracted. The report is BENCH_OUT/report.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
out=${BENCH_OUT:-$build/bench-results}
rounds=${BENCH_ROUNDS:-5}
runs=${BENCH_RUNS:-40}
emit_runs=${BENCH_EMIT_RUNS:-20}
suite_rounds=${BENCH_SUITE_ROUNDS:-10}

cmake --preset dev -B "$build" >/dev/null
cmake --build "$build" -j2 --target zem version_changelog zem_microbench \
  bench_empty_program bench_launch bench_peak_rss bench_child_timer
bin=$build/bin

mkdir -p "$out"
rm -f "$out"/*.csv "$out"/*.json "$out"/*.md "$out"/*.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/vor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A developer's shell must not switch zem onto another path.
unset ZEM_ECHO_COMMUNE ZEM_SESSION_ID ZEM_HANDOFF_CHILD ZEM_SKIP_RESUME VOR_TEST_RUNNER

scenario() { bash "$root/bench/scenario.sh" "$@"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)

# ---- the homes ---------------------------------------------------------------
echo "bench: laying out the homes in $work" >&2
printf '{"session_id":"test-session"}' >"$work/in.json"
scenario make "$work/base" "$bin/zem"
scenario make "$work/perches" "$bin/zem" --perches 1000
scenario make "$work/changelog" "$bin/zem" --changelog-entries 10000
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
reset() { echo "bash $root/bench/scenario.sh reset $1"; }

hf() {  # name runs hyperfine-args...
  local name=$1 count=$2 round
  shift 2
  for ((round = 1; round <= rounds; round++)); do
    echo "bench: $name, round $round of $rounds" >&2
    hyperfine -N --style none --warmup 2 --runs "$count" \
      --export-csv "$out/$name.r$round.csv" --export-json "$out/$name.r$round.json" \
      --export-markdown "$out/$name.r$round.md" "$@"
  done
}

# ---- 1. emitting hook-idle against the sqlite3 shell's one INSERT -------------
hf emit_vs_sqlite3 "$emit_runs" \
  -n empty --prepare true "$empty" \
  -n launch-empty --prepare true "$launch_empty" \
  -n zem-emit --prepare "$(reset "$work/base")" "$(emit "$work/base")" \
  -n sqlite3-insert --prepare "$(reset "$work/base")" \
  "$bin/bench_launch $work/insert.sql HOME=$work/base sqlite3 $work/base/brevan/test-zem/spool.db"

# ---- 2. silent hook-idle and version-remind against the empty program --------
hf startup "$runs" \
  -n empty "$empty" \
  -n launch-empty "$launch_empty" \
  -n zem-silent "$bin/bench_launch $work/in.json $(zem_env "$work/silent") $bin/zem hook-idle" \
  -n zem-version-remind \
  "$bin/bench_launch /dev/null $(zem_env "$work/remind") $bin/zem version-remind 1.10.10"

# ---- 4. growth ---------------------------------------------------------------
hf growth "$emit_runs" \
  -n empty --prepare true "$empty" \
  -n launch-empty --prepare true "$launch_empty" \
  -n emit-base --prepare "$(reset "$work/base")" "$(emit "$work/base")" \
  -n emit-1000-perches --prepare "$(reset "$work/perches")" "$(emit "$work/perches")" \
  -n emit-10000-entry-changelog --prepare "$(reset "$work/changelog")" "$(emit "$work/changelog")" \
  -n emit-100000-row-spool --prepare "$(reset "$work/rows")" "$(emit "$work/rows")"

# ---- 3. the whole suite ------------------------------------------------------
export VOR_BIN_EXE_zem=$bin/zem
suite=$bin/version_changelog
(
  cd "$root"
  hf suite_threads 6 \
    -n suite-1-thread "$suite --test-threads 1 -q" \
    -n suite-8-threads "$suite --test-threads 8 -q"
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
