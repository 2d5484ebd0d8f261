# Sourced by the benchmark scripts, after they set `root` and `build`.

# build_programs PROGRAM...: builds them in the bench preset, or in
# BENCH_BUILD_DIR's build when that is set.
build_programs() {
  if [[ -z ${BENCH_BUILD_DIR:-} ]]; then
    (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target "$@" >&2)
  else
    cmake --build "$build" --target "$@" >&2
  fi
}

# install_programs DIR PROGRAM...: installed copies of the built programs in
# DIR, which every timed run uses (run.sh says why).
install_programs() {
  local dir=$1 program
  shift
  mkdir -p "$dir"
  for program in "$@"; do
    install -m 755 "$build/bin/$program" "$dir/"
  done
}
