#!/usr/bin/env bash
# report.sh OUT BUILD WORK LOAD_BEFORE LOAD_AFTER: the Markdown report of one
# bench/run.sh, from the raw results in OUT. Every figure is a ratio of
# medians of commands timed in the same hyperfine run.
set -euo pipefail
out=$1 build=$2 work=$3 load_before=$4 load_after=$5

# Median (or another column) of one command of a hyperfine CSV export, in ms.
col() {  # file command column
  awk -F, -v name="$2" -v column="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) index_of[$i] = i; next }
    $1 == name { printf "%.3f", $(index_of[column]) * 1000; found = 1 }
    END { if (!found) exit 1 }' "$out/$1.csv"
}
med() { col "$1" "$2" median; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
verdict() {  # ratio target
  awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "**NOT met**") }'
}
row() {  # target text, ratio, limit, detail
  printf '| %s | %s | <= %s | %s | %s |\n' "$1" "$2" "$3" "$(verdict "$2" "$3")" "$4"
}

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

echo "## Targets"
echo
echo "Ratios of medians. \`launch\` = the exec of bench_launch (stdin and environment"
echo "for a command), measured in the same run as launch-empty minus empty and"
echo "subtracted from every launched command."
echo
echo "| Target | Measured | Limit | Verdict | Medians (ms) |"
echo "|---|---|---|---|---|"

e=emit_vs_sqlite3
launch=$(calc "$(med $e launch-empty) - $(med $e empty)")
zem=$(calc "$(med $e zem-emit) - $launch")
sql=$(calc "$(med $e sqlite3-insert) - $launch")
row "1. emitting hook-idle / sqlite3 shell INSERT" "$(calc "$zem / $sql")" 1.0 \
  "zem $zem, sqlite3 $sql, launch $launch"

s=startup
launch=$(calc "$(med $s launch-empty) - $(med $s empty)")
empty=$(med $s empty)
silent=$(calc "$(med $s zem-silent) - $launch")
remind=$(calc "$(med $s zem-version-remind) - $launch")
row "2. silent hook-idle / empty C program" "$(calc "$silent / $empty")" 1.5 \
  "zem $silent, empty $empty, launch $launch"
row "2. version-remind / empty C program" "$(calc "$remind / $empty")" 1.5 \
  "zem $remind, empty $empty"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
overhead=$(awk '{ printf "%.3f\n", $1 / $2 }' "$out/suite_overhead.txt" | median)
zem_runs=$(awk '{ n = $3 } END { print n }' "$out/suite_overhead.txt")
suite_ms=$(awk '{ printf "%.1f\n", $1 / 1e6 }' "$out/suite_overhead.txt" | median)
sum_ms=$(awk '{ printf "%.1f\n", $2 / 1e6 }' "$out/suite_overhead.txt" | median)
row "3. suite wall / sum of its zem runs" "$overhead" 1.3 \
  "$zem_runs zem runs per suite; suite $suite_ms, zem sum $sum_ms (medians of $(wc -l <"$out/suite_overhead.txt") rounds)"
t1=$(med suite_threads suite-1-thread)
t8=$(med suite_threads suite-8-threads)
row "3. suite at 8 threads / at 1 thread" "$(calc "$t8 / $t1")" 1.0 "8: $t8, 1: $t1"

g=growth
launch=$(calc "$(med $g launch-empty) - $(med $g empty)")
base=$(calc "$(med $g emit-base) - $launch")
for case in "1000-perches 3.0" "10000-entry-changelog 1.5" "100000-row-spool 1.2"; do
  read -r name limit <<<"$case"
  value=$(calc "$(med $g "emit-$name") - $launch")
  row "4. emit, $name / base" "$(calc "$value / $base")" "$limit" "$name $value, base $base"
done

read -r zem_kib sqlite_kib < <(awk '$1 > z { z = $1 } $2 > s { s = $2 } END { print z, s }' \
  "$out/peak_rss.txt")
row "5. peak RSS, emitting hook-idle / sqlite3 INSERT" "$(calc "$zem_kib / $sqlite_kib")" 1.0 \
  "zem $zem_kib KiB, sqlite3 $sqlite_kib KiB (max of 20 runs)"
echo

echo "## hyperfine runs"
for name in emit_vs_sqlite3 startup growth suite_threads; do
  echo
  echo "### $name"
  echo
  cat "$out/$name.md"
done
echo
echo "## Microbenchmarks (Google Benchmark)"
echo
echo '```'
grep -E '^(BM_|-|Benchmark)' "$out/micro.txt"
echo '```'
