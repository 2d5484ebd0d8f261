#!/usr/bin/env bash
# Checks every property of the delivery model (delivery.pml) exhaustively at
# the bounds below, and that each control variant fails. A check that does
# not end as expected prints its shortest trail (breadth-first for the safety
# checks) as the steps of the runs, and the script exits 1.
#
#   model/check.sh [NAME...]   the checks named (all by default)
#
# Each check builds its own verifier in a scratch directory; MODEL_JOBS
# (default 2) run side by side.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
model=$here/delivery.pml
jobs=${MODEL_JOBS:-2}
memory_mb=${MODEL_MEMORY_MB:-3072}

# name | expected | kind | switches
# kind: safety (assertions and end states) or liveness (the LTL claim under
# weak fairness). REFUSALS=1 reaches the move after the last refusal with the
# runs of these scenarios; `refusals` counts to 3, as the code does. Expected:
# holds, or fails for a control and for the one known residual case (known-*,
# model/README.md), whose trail shows what the checks that hold allow.
checks=(
  "sessions|holds|safety|-DREFUSALS=1 -DSCENARIO=1 -DCRASHES=2 -DENV_EVENTS=2 -DENV_KINDS=31"
  "obstacles|holds|safety|-DREFUSALS=1 -DSCENARIO=1 -DCRASHES=2 -DENV_EVENTS=2 -DENV_KINDS=96"
  "releases|holds|safety|-DREFUSALS=1 -DSCENARIO=2 -DCRASHES=2 -DENV_EVENTS=1"
  "remind|holds|safety|-DREFUSALS=1 -DSCENARIO=3 -DCRASHES=3 -DENV_EVENTS=1"
  "liveness|holds|liveness|-DREFUSALS=1 -DLIVENESS -DSCENARIO=4 -DCRASHES=1 -DENV_EVENTS=1"
  "refusals|holds|safety|-DSCENARIO=5 -DCRASHES=2 -DENV_EVENTS=2 -DENV_KINDS=352"
  "spool-made-afresh|holds|safety|-DREFUSALS=1 -DSCENARIO=1 -DCRASHES=1 -DENV_EVENTS=3 -DENV_KINDS=160 -DACCEPT_RESIDUAL"
  "known-afresh-after-locked-check|fails|safety|-DREFUSALS=1 -DSCENARIO=6 -DCRASHES=1 -DENV_EVENTS=3 -DENV_KINDS=160"
  "control-busy-read-as-absent|fails|safety|-DREFUSALS=1 -DSCENARIO=1 -DCRASHES=1 -DENV_EVENTS=2 -DENV_KINDS=96 -DBROKEN_BUSY_ABSENT"
  "control-vanished-waits|fails|liveness|-DREFUSALS=1 -DLIVENESS -DSCENARIO=4 -DCRASHES=1 -DENV_EVENTS=1 -DBROKEN_VANISHED_WAITS"
  "control-remind-discards|fails|safety|-DREFUSALS=1 -DSCENARIO=3 -DCRASHES=2 -DENV_EVENTS=0 -DOLD_REMIND"
  "control-vanished-read-as-absent|fails|safety|-DREFUSALS=1 -DSCENARIO=1 -DCRASHES=1 -DENV_EVENTS=1 -DENV_KINDS=12 -DOLD_VANISHED"
  "control-afresh-read-as-absent|fails|safety|-DREFUSALS=1 -DSCENARIO=1 -DCRASHES=1 -DENV_EVENTS=1 -DENV_KINDS=128 -DOLD_AFRESH"
)

command -v spin >/dev/null || {
  echo "model: spin is missing (scripts/setup.sh model installs it)" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Builds pan for `switches` in directory `dir` with the C flags that follow.
build() {
  local dir=$1 switches=$2
  shift 2
  mkdir -p "$dir"
  cp "$model" "$dir/"
  # shellcheck disable=SC2086 # the switches are words
  (cd "$dir" && spin -a $switches delivery.pml >spin.log 2>&1 &&
    cc -O2 -w -DMEMLIM="$memory_mb" "$@" -o pan pan.c) || {
    cat "$dir/spin.log" >&2
    return 1
  }
}

# The steps of the trail pan left in `dir`, as the model's own lines.
print_trail() {
  local dir=$1 switches=$2
  # shellcheck disable=SC2086
  (cd "$dir" && spin -t $switches delivery.pml |
    sed -n -e '/^spin: trail ends/q' -e '/Never claim moves/d' -e p | head -n 60)
}

# Runs one check; writes its one-line result to $scratch/NAME.result.
run_check() {
  local name=$1 expected=$2 kind=$3 switches=$4
  local dir=$scratch/$name flags run_flags=() start end outcome
  case $kind in
    safety) flags=(-DSAFETY -DCOLLAPSE) ;;
    liveness) flags=(-DCOLLAPSE -DNFAIR=3); run_flags=(-a -f) ;;
  esac
  build "$dir" "$switches" "${flags[@]}"
  start=${EPOCHREALTIME/./}
  (cd "$dir" && ./pan -m100000 "${run_flags[@]}" >pan.log 2>&1) || true
  end=${EPOCHREALTIME/./}
  local stored transitions errors memory
  stored=$(awk '/states, stored/ {print $1; exit}' "$dir/pan.log")
  transitions=$(awk '/transitions \(=/ {print $1; exit}' "$dir/pan.log")
  memory=$(awk '/total actual memory usage/ {print $1; exit}' "$dir/pan.log")
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$dir/pan.log" | head -1)
  if grep -q 'Search not completed\|out of memory' "$dir/pan.log" && [[ $errors == 0 ]]; then
    outcome=incomplete
  elif [[ ${errors:-1} == 0 ]]; then
    outcome=holds
  else
    outcome=fails
  fi
  local ms=$(((end - start) / 1000))
  printf '%-32s %-9s %-6s %10s states %11s transitions %7s MB %4d.%d s\n' \
    "$name" "$kind" "$outcome" "${stored:-?}" "${transitions:-?}" "${memory:-?}" \
    $((ms / 1000)) $((ms % 1000 / 100)) >"$dir.result"
  if [[ $outcome != "$expected" ]]; then
    {
      echo "model: $name: expected it to $expected, it $outcome"
      grep -E 'violated|acceptance cycle|invalid end state|error:|Search not completed' \
        "$dir/pan.log" | head -5
      if [[ $outcome == fails ]]; then
        if [[ $kind == safety ]]; then
          # The shortest trail: the same search breadth-first.
          build "$dir" "$switches" -DSAFETY -DBFS
          (cd "$dir" && ./pan -m100000 >pan-bfs.log 2>&1) || true
        fi
        echo "model: $name: the trail ($switches):"
        print_trail "$dir" "$switches"
      fi
    } >"$dir.failure"
    return 1
  fi
  if [[ $expected == fails ]]; then
    # A control's trail shows what the checks catch.
    if [[ $kind == safety ]]; then
      build "$dir" "$switches" -DSAFETY -DBFS
      (cd "$dir" && ./pan -m100000 >pan-bfs.log 2>&1) || true
    fi
    {
      echo "model: $name fails, as it must: $(grep -E -m1 'violated|acceptance cycle' "$dir/pan.log")"
      print_trail "$dir" "$switches" | sed 's/^/    /'
    } >"$dir.note"
  fi
}

selected=()
for check in "${checks[@]}"; do
  name=${check%%|*}
  if (($# == 0)) || printf '%s\n' "$@" | grep -qx "$name"; then
    selected+=("$check")
  fi
done
((${#selected[@]} > 0)) || {
  echo "model: no check named $*" >&2
  exit 2
}

failed=0
pids=()
for check in "${selected[@]}"; do
  IFS='|' read -r name expected kind switches <<<"$check"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_check "$name" "$expected" "$kind" "$switches" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

for check in "${selected[@]}"; do
  name=${check%%|*}
  cat "$scratch/$name.result" 2>/dev/null || echo "$name: did not run"
done
for check in "${selected[@]}"; do
  name=${check%%|*}
  cat "$scratch/$name.note" 2>/dev/null || true
  cat "$scratch/$name.failure" 2>/dev/null || true
done
if ((failed)); then
  echo "model: a check did not end as expected" >&2
  exit 1
fi
echo "model: every property holds at these bounds; every control fails" >&2
