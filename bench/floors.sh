#!/usr/bin/env bash
# zem's everyday runs against their floors, in many short paired rounds, with
# the figures that do not depend on load beside each: page faults,
# instructions and system calls per run.
#
#   bench/floors.sh           build build-bench/ (the dev preset), run, print the report
#   BENCH_BUILD_DIR=DIR       time the programs of an existing build instead (not rebuilt
#                             beyond the programs below)
#   FLOORS_ROUNDS=N           rounds per pair (default 120); each round gives one ratio
#   FLOORS_RUNS=N             runs per command and round (default 5, after 3 warm-up runs)
#   BENCH_OUT=DIR             where the report and raw exports go (default BUILD/floors-results)
#
# The pairs: silent hook-idle against the silent floor linked with SQLite,
# version-remind against the sound remind floor (also linked with SQLite), and
# the emitting run against floor_emit. A round is one hyperfine run of the two
# commands and of the empty program with and without bench_launch (whose exec
# is subtracted, as in run.sh); every other round lists them in reverse. The
# figure is the median over the rounds of the ratio of the two medians.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
out=${BENCH_OUT:-$build/floors-results}
rounds=${FLOORS_ROUNDS:-120}
runs=${FLOORS_RUNS:-5}

programs=(zem bench_empty_program bench_launch bench_floor_emit
  bench_floor_silent_hook_idle_sqlite bench_floor_version_remind_sound)
if [[ -z ${BENCH_BUILD_DIR:-} ]]; then
  cmake --preset dev -B "$build" >/dev/null
fi
cmake --build "$build" -j2 --target "${programs[@]}"

mkdir -p "$out"
rm -f "$out"/*.csv "$out"/floors.md
work=$(mktemp -d "${TMPDIR:-/tmp}/vor-floors.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Installed copies, as in run.sh: how a binary's pages came into the page
# cache changes its start.
bin=$work/bin
mkdir -p "$bin"
for program in "${programs[@]}"; do
  install -m 755 "$build/bin/$program" "$bin/"
done
unset ZEM_ECHO_COMMUNE ZEM_SESSION_ID ZEM_HANDOFF_CHILD ZEM_SKIP_RESUME VOR_TEST_RUNNER

scenario() { bash "$root/bench/scenario.sh" "$@"; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf '{"session_id":"test-session"}' >"$work/in.json"
scenario make "$work/emit" "$bin/zem"
scenario make "$work/silent" "$bin/zem"
printf '{"version":"1.10.10"}' >"$work/silent/last-seen-version.json"
mkdir -p "$work/remind" "$work/remind-floor"

zem_env() {  # home
  echo "VOR_HOME=$1 CLAUDE_PLUGIN_ROOT=$1 HOME=$1 VOR_OVERRIDE_PKG_VERSION=1.10.10"
}
launch="$bin/bench_launch"
# name, preparation, command, for each side
silent_zem=("zem-silent" "" "$launch $work/in.json $(zem_env "$work/silent") $bin/zem hook-idle")
silent_floor=("floor-silent-sqlite" ""
  "$launch $work/in.json $(zem_env "$work/silent") $bin/bench_floor_silent_hook_idle_sqlite")
remind_zem=("zem-version-remind" ""
  "$launch /dev/null $(zem_env "$work/remind") $bin/zem version-remind 1.10.10")
remind_floor=("floor-version-remind-sound" ""
  "$launch /dev/null $bin/bench_floor_version_remind_sound $work/remind-floor")
reset="bash $root/bench/scenario.sh reset $work/emit"
emit_zem=("zem-emit" "$reset" "$launch $work/in.json $(zem_env "$work/emit") $bin/zem hook-idle")
emit_floor=("floor-emit" "$reset" "$launch $work/in.json $bin/bench_floor_emit $work/emit")

# One pair in rounds: name prepare command for each side. The empty program
# runs in the same round, plain and launched, for the launch's own cost.
pair() {  # group a-name a-prepare a-command b-name b-prepare b-command
  local group=$1 round
  local names=("$2" "$5" empty launch-empty)
  local prepares=("$3" "$6" "" "")
  local commands=("$4" "$7" "$bin/bench_empty_program" "$launch $work/in.json $bin/bench_empty_program")
  if [[ -n $3 ]]; then prepares[2]=true prepares[3]=true; fi
  for ((round = 1; round <= rounds; round++)); do
    echo "floors: $group, round $round of $rounds" >&2
    local order=(0 1 2 3) args=() i
    if ((round % 2 == 0)); then order=(3 2 1 0); fi
    for i in "${order[@]}"; do
      args+=(-n "${names[i]}")
      if [[ -n ${prepares[i]} ]]; then args+=(--prepare "${prepares[i]}"); fi
      args+=("${commands[i]}")
    done
    hyperfine -N --style none --warmup 3 --runs "$runs" \
      --export-csv "$out/$group.r$round.csv" "${args[@]}" >/dev/null
  done
}

pair silent "${silent_zem[@]}" "${silent_floor[@]}"
pair remind "${remind_zem[@]}" "${remind_floor[@]}"
pair emit "${emit_zem[@]}" "${emit_floor[@]}"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the counted figures -----------------------------------------------------
# Each counted run is the program itself, started with its variables and input
# set by this shell, so bench_launch's exec is not counted.
counted() {  # what home-to-reset stdin program args...
  local what=$1 reset_home=$2 input=$3
  shift 3
  local faults instructions calls
  [[ -n $reset_home ]] && scenario reset "$reset_home"
  faults=$(perf stat -x, -e page-faults -- "$@" <"$input" 2>&1 >/dev/null | awk -F, '/page-faults/ { print $1 }') || true
  [[ -n $reset_home ]] && scenario reset "$reset_home"
  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$input" 2>&1 >/dev/null |
    awk '/Collected/ { print $NF }') || true
  [[ -n $reset_home ]] && scenario reset "$reset_home"
  calls=$(strace -f -c -o /dev/stdout "$@" <"$input" 2>/dev/null | awk '$NF == "total" { print (NF == 6 ? $4 : $(NF-1)) }') || true
  printf '| %s | %s | %s | %s |\n' "$what" "${faults:-n/a}" "${instructions:-n/a}" "${calls:-n/a}"
}
count_all() {
  echo "| Program | Page faults | Instructions | System calls |"
  echo "|---|---|---|---|"
  (
    export VOR_HOME=$work/silent CLAUDE_PLUGIN_ROOT=$work/silent HOME=$work/silent
    export VOR_OVERRIDE_PKG_VERSION=1.10.10
    counted "zem hook-idle, silent" "" "$work/in.json" "$bin/zem" hook-idle
    counted "silent floor, linked with SQLite" "" "$work/in.json" \
      "$bin/bench_floor_silent_hook_idle_sqlite"
  )
  (
    export VOR_HOME=$work/remind CLAUDE_PLUGIN_ROOT=$work/remind HOME=$work/remind
    export VOR_OVERRIDE_PKG_VERSION=1.10.10
    counted "zem version-remind" "" /dev/null "$bin/zem" version-remind 1.10.10
    counted "sound remind floor, linked with SQLite" "" /dev/null \
      "$bin/bench_floor_version_remind_sound" "$work/remind-floor"
  )
  (
    export VOR_HOME=$work/emit CLAUDE_PLUGIN_ROOT=$work/emit HOME=$work/emit
    export VOR_OVERRIDE_PKG_VERSION=1.10.10
    counted "zem hook-idle, emitting" "$work/emit" "$work/in.json" "$bin/zem" hook-idle
    counted "floor_emit" "$work/emit" "$work/in.json" "$bin/bench_floor_emit" "$work/emit"
  )
}

# ---- the report --------------------------------------------------------------
med() {  # csv command: its median in ms
  awk -F, -v name="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "median") column = i; next }
    $1 == name { printf "%.4f", $column * 1000 }' "$1"
}
# One line per round: the launched medians of both sides, launch subtracted.
round_values() {  # group a b
  local file launch_cost
  for file in "$out/$1".r*.csv; do
    launch_cost=$(awk -v l="$(med "$file" launch-empty)" -v e="$(med "$file" empty)" \
      'BEGIN { print l - e }')
    awk -v a="$(med "$file" "$2")" -v b="$(med "$file" "$3")" -v l="$launch_cost" \
      'BEGIN { printf "%.4f %.4f %.4f\n", a - l, b - l, (a - l) / (b - l) }'
  done
}
summary() {  # group a b limit
  round_values "$1" "$2" "$3" | awk -v limit="$4" -v label="$2 / $3" '
    { a[NR] = $1; b[NR] = $2; r[NR] = $3 }
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function quartile(v, n, q) { return v[int((n - 1) * q + 1.5)] }
    END {
      n = NR; m = median(r, n); q1 = quartile(r, n, 0.25); q3 = quartile(r, n, 0.75)
      printf "| %s | %d | %.3f (%.3f-%.3f) | <= %s | %s | %.3f / %.3f |\n", label, n, m, q1, q3,
        limit, (m <= limit ? "met" : "**not met**"), median(a, n), median(b, n)
    }'
}

{
  echo "# zem against its floors"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); load (1, 5, 15 min) before $load_before, after $load_after"
  echo "- $rounds rounds per pair, $runs runs per command and round after 3 warm-up runs"
  echo
  echo "| Pair | Rounds | Median ratio (quartiles) | Limit | Verdict | Medians, ms |"
  echo "|---|---|---|---|---|---|"
  summary silent zem-silent floor-silent-sqlite 1.05
  summary remind zem-version-remind floor-version-remind-sound 1.05
  summary emit zem-emit floor-emit 1.2
  echo
  count_all
} | tee "$out/floors.md"
echo "floors: report in $out/floors.md" >&2
