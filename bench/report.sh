#!/usr/bin/env bash
# report.sh OUT BUILD WORK LOAD_BEFORE LOAD_AFTER: the Markdown report of one
# bench/run.sh, from the raw results in OUT. Each hyperfine group ran in rounds
# (OUT/<group>.r<N>.csv); a target's figure is the median over the rounds of
# the ratio of the two commands' medians within the round.
set -euo pipefail
out=$1 build=$2 work=$3 load_before=$4 load_after=$5

# The median of one command in one round's CSV export, in ms.
med() {  # csv command
  awk -F, -v name="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "median") column = i; next }
    $1 == name { printf "%.3f", $column * 1000; found = 1 }
    END { if (!found) exit 1 }' "$1"
}
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
# "met" or "**NOT met**" for a ratio against its limit; each verdict is also
# kept in OUT/verdicts.txt ("met TARGET" or "missed TARGET") for run.sh's
# closing line.
: >"$out/verdicts.txt"
verdict() {  # ratio limit target
  if awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; then
    echo "met $3" >>"$out/verdicts.txt"
    echo met
  else
    echo "missed $3" >>"$out/verdicts.txt"
    echo "**NOT met**"
  fi
}
median() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# "median (min-max)" of `function csv` over the rounds of `group`.
over_rounds() {  # group function
  local values=() file
  for file in "$out/$1".r*.csv; do
    values+=("$("$2" "$file")")
  done
  local middle low high
  middle=$(printf '%s\n' "${values[@]}" | median)
  low=$(printf '%s\n' "${values[@]}" | sort -g | head -1)
  high=$(printf '%s\n' "${values[@]}" | sort -g | tail -1)
  echo "$middle $low $high"
}
# The exec of bench_launch, measured in the round itself.
launch_cost() { calc "$(med "$1" launch-empty) - $(med "$1" empty)"; }
launched() { calc "$(med "$1" "$2") - $(launch_cost "$1")"; }

row() {  # text group function limit detail-function
  local middle low high
  read -r middle low high < <(over_rounds "$2" "$3")
  printf '| %s | %s (%s-%s) | <= %s | %s | %s |\n' "$1" "$middle" "$low" "$high" "$4" \
    "$(verdict "$middle" "$4" "$1")" \
    "$(over_rounds_detail "$2" "$5")"
}
# The detail column: the medians over rounds of each named quantity.
over_rounds_detail() {  # group "label:function label:function ..."
  local group=$1 part text=""
  for part in $2; do
    text+="${part%%:*} $(over_rounds "$group" "${part#*:}" | cut -d' ' -f1); "
  done
  echo "${text%; }"
}

# Per-round quantities.
zem_emit() { launched "$1" zem-emit; }
sqlite_insert() { launched "$1" sqlite3-insert; }
t1() { calc "$(zem_emit "$1") / $(sqlite_insert "$1")"; }
empty() { med "$1" empty; }
silent() { launched "$1" zem-silent; }
remind() { launched "$1" zem-version-remind; }
t2_silent() { calc "$(silent "$1") / $(empty "$1")"; }
floor_silent() { launched "$1" floor-silent; }
t2_floor() { calc "$(silent "$1") / $(floor_silent "$1")"; }
floor_silent_sqlite() { launched "$1" floor-silent-sqlite; }
t2_floor_sqlite() { calc "$(silent "$1") / $(floor_silent_sqlite "$1")"; }
t2_remind() { calc "$(remind "$1") / $(empty "$1")"; }
one_thread() { med "$1" suite-1-thread; }
eight_threads() { med "$1" suite-8-threads; }
t3_threads() { calc "$(eight_threads "$1") / $(one_thread "$1")"; }
base() { launched "$1" emit-base; }
perches() { launched "$1" emit-1000-perches; }
changelog() { launched "$1" emit-10000-entry-changelog; }
rows() { launched "$1" emit-100000-row-spool; }
t4_perches() { calc "$(perches "$1") / $(base "$1")"; }
t4_changelog() { calc "$(changelog "$1") / $(base "$1")"; }
span() { launched "$1" emit-9999-step-span; }
t4_span() { calc "$(span "$1") / $(base "$1")"; }
t4_rows() { calc "$(rows "$1") / $(base "$1")"; }
d_emit() { launched "$1" zem-emit; }
d_floor_emit() { launched "$1" floor-emit; }
d_remind() { launched "$1" zem-version-remind; }
d_floor_remind() { launched "$1" floor-version-remind; }
t_delivery_emit() { calc "$(d_emit "$1") / $(d_floor_emit "$1")"; }
t_delivery_remind() { calc "$(d_remind "$1") / $(d_floor_remind "$1")"; }
d_floor_remind_sound() { launched "$1" floor-version-remind-sound; }
t_delivery_remind_sound() { calc "$(d_remind "$1") / $(d_floor_remind_sound "$1")"; }

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "# zem benchmark report"
echo
echo "## Machine"
echo
echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo "- Kernel: $(uname -sr)"
echo "- Compiler: $("$compiler" --version | head -1)"
echo "- SQLite shell: sqlite3 $(sqlite3 --version | cut -d' ' -f1); $(hyperfine --version)"
echo "- Work directory file system: $(df -T "$(dirname "$work")" | awk 'NR == 2 { print $2 }')"
echo "- Load average (1, 5, 15 min) before: $load_before; after: $load_after"
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Reproduce: \`scripts/dev bench\` (or \`bench/run.sh\`), from the project root."
echo

rounds=$(find "$out" -name 'emit_vs_sqlite3.r*.csv' | wc -l)
startup_rounds=$(find "$out" -name 'startup.r*.csv' | wc -l)
echo "## Targets"
echo
echo "Median over the rounds of a group ($startup_rounds for start-up, $rounds for the others; every"
echo "other round in reverse order) of the ratio of medians within a round (lowest-highest"
echo "round in brackets). \`launch\` = the exec of bench_launch, measured in each round as"
echo "launch-empty minus empty and subtracted from every launched command. Times in ms."
echo
echo "| Target | Measured | Limit | Verdict | Medians over rounds (ms) |"
echo "|---|---|---|---|---|"
row "1. emitting hook-idle / sqlite3 shell INSERT" emit_vs_sqlite3 t1 1.0 \
  "zem:zem_emit sqlite3:sqlite_insert launch:launch_cost"
row "2. silent hook-idle / empty C program" startup t2_silent 1.5 \
  "zem:silent empty:empty launch:launch_cost"
row "2. silent hook-idle / its floor (reads stdin and the sentinel)" startup t2_floor 1.1 \
  "zem:silent floor:floor_silent"
row "2. silent hook-idle / its floor linked with SQLite" startup t2_floor_sqlite 1.05 \
  "zem:silent floor:floor_silent_sqlite"
row "2. version-remind / empty C program" startup t2_remind 1.5 "zem:remind empty:empty"
row "D. emitting hook-idle / floor_emit" delivery t_delivery_emit 1.2 \
  "zem:d_emit floor:d_floor_emit launch:launch_cost"
row "D. version-remind / floor_version_remind" delivery t_delivery_remind 1.1 \
  "zem:d_remind floor:d_floor_remind"
row "D. version-remind / the sound remind floor, linked with SQLite" delivery \
  t_delivery_remind_sound 1.05 "zem:d_remind floor:d_floor_remind_sound"

suite_file=$out/suite_overhead.txt
ratios=$(awk '{ printf "%.3f\n", $1 / $2 }' "$suite_file")
overhead=$(echo "$ratios" | median)
printf '| 3. suite wall / sum of its zem runs | %s (%s-%s) | <= 1.3 | %s | %s |\n' "$overhead" \
  "$(echo "$ratios" | sort -g | head -1)" "$(echo "$ratios" | sort -g | tail -1)" \
  "$(verdict "$overhead" 1.3 "3. suite wall / sum of its zem runs")" \
  "$(awk '{ n = $3 } END { print n }' "$suite_file") zem runs per suite; suite \
$(awk '{ printf "%.1f\n", $1 / 1e6 }' "$suite_file" | median), zem sum \
$(awk '{ printf "%.1f\n", $2 / 1e6 }' "$suite_file" | median) ($(wc -l <"$suite_file") suite pairs)"
row "3. suite at 8 threads / at 1 thread" suite_threads t3_threads 1.0 \
  "8-threads:eight_threads 1-thread:one_thread"

row "4. emit, 1,000 perches / one" growth t4_perches 3.0 "1000:perches base:base"
row "4. emit, 10,000-entry changelog / six" growth t4_changelog 1.5 "10000:changelog base:base"
row "4. emit spanning 9,999 releases of 10,000 / six entries" growth t4_span 1.5 \
  "9999-steps:span base:base"
row "4. emit, spool of 100,000 rows / empty" growth t4_rows 1.2 "100000:rows base:base"

read -r zem_kib sqlite_kib < <(awk '$1 > z { z = $1 } $2 > s { s = $2 } END { print z, s }' \
  "$out/peak_rss.txt")
ratio=$(calc "$zem_kib / $sqlite_kib")
printf '| 5. peak RSS, emitting hook-idle / sqlite3 INSERT | %s | <= 1.0 | %s | zem %s KiB, sqlite3 %s KiB (max of %s runs each) |\n' \
  "$ratio" "$(verdict "$ratio" 1.0 "5. peak RSS, emitting hook-idle / sqlite3 INSERT")" \
  "$zem_kib" "$sqlite_kib" "$(wc -l <"$out/peak_rss.txt")"
echo

echo "## hyperfine, first round of each group"
for name in emit_vs_sqlite3 startup growth suite_threads; do
  echo
  echo "### $name"
  echo
  cat "$out/$name.r1.md"
done
echo
echo "## Microbenchmarks (Google Benchmark)"
echo
echo '```'
grep -E '^(BM_|-|Benchmark)' "$out/micro.txt"
echo '```'
