#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Does nothing when every package is already present.
#
#   scripts/setup.sh           what the Linux build and every test need
#   scripts/setup.sh build     only what building the plug-in needs (the
#                              `plugin` preset)
#   scripts/setup.sh windows   also the MinGW-w64 cross compiler, Wine and the
#                              SQLite source tree the Windows build compiles
#   scripts/setup.sh model     also spin, the model checker of model/
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Building zem: the compiler and build tools, and its two libraries, the
# spool's SQLite (its static archive too) and the JSON parser.
packages=(
  g++ cmake ninja-build
  libsqlite3-dev nlohmann-json3-dev
)
# Why each of the rest is here: the repository and pkg-config; the
# microbenchmarks (libbenchmark-dev); the fuzzers and the formatting check
# (clang, its runtime, clang-format); the benchmarks and the memory check
# (sqlite3, hyperfine, valgrind); the crash tests' fault injection and other
# users' homes (strace, util-linux's setpriv); regen-reference picks the
# notice out of the harness's JSON events (jq).
development=(
  pkg-config git
  libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  sqlite3 hyperfine valgrind
  strace util-linux jq
)

windows=false
case ${1:-} in
  '') packages+=("${development[@]}") ;;
  build) ;;
  windows)
    windows=true
    # The POSIX thread model: std::thread and std::mutex need it. tcl and make
    # build SQLite's amalgamation from Debian's source tree; dpkg-dev unpacks it.
    packages+=("${development[@]}" g++-mingw-w64-x86-64-posix wine64 tcl make dpkg-dev)
    ;;
  model)
    # spin turns the delivery model into its verifier's C source, which the
    # build's gcc compiles.
    packages+=(spin)
    ;;
  *)
    echo "usage: scripts/setup.sh [build|windows|model]" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}" >&2
  # shellcheck source=as_root.sh
  source "$root/scripts/as_root.sh"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ $windows == true ]]; then
  bash "$root/scripts/sqlite-source.sh"
fi
