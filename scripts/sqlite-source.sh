#!/usr/bin/env bash
# Brings Debian's source tree of the sqlite3 the machine has into
# third_party/sqlite3-src/, for builds that compile SQLite themselves (the
# Windows cross build). Does nothing when the tree is already there.
#
# Source entries are derived from the machine's own apt sources: every `deb`
# entry whose archive serves sqlite3 gets a `deb-src` twin in
# /etc/apt/sources.list.d/vor-deb-src.{sources,list}, so no archive is named
# here and the tree matches the installed libsqlite3-dev exactly.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest=$root/third_party/sqlite3-src
[[ -x $dest/configure ]] && exit 0

# shellcheck source=as_root.sh
source "$root/scripts/as_root.sh"
export DEBIAN_FRONTEND=noninteractive

mkdir -p "$root/third_party"
work=$(mktemp -d "$root/third_party/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(dpkg-query -W -f='${Version}' libsqlite3-dev)
apt_dir=/etc/apt/sources.list.d

# The archives that serve sqlite3, as apt names them (`madison` prints
# "sqlite3 | VERSION | URI SUITE/COMPONENT ARCH Packages").
archives=$(apt-cache madison sqlite3 | awk -F'|' '$3 ~ /Packages/ { split($3, f, " "); print f[1] }' |
  sed 's:/*$::' | sort -u)
if [[ -z $archives ]]; then
  echo "sqlite-source: no apt archive serves sqlite3 (run apt-get update?)" >&2
  exit 1
fi

# deb822 files: each enabled stanza of type deb, for one of those archives,
# again as deb-src. Comments are dropped; every other field is kept as it is.
derive_deb822() {
  awk -v archives="$archives" '
    BEGIN { RS = ""; n = split(archives, a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    {
      types = ""; uris = ""; enabled = "yes"; body = ""
      lines = split($0, l, "\n")
      for (i = 1; i <= lines; i++) {
        if (l[i] ~ /^#/) continue
        if (l[i] ~ /^Types:/) { types = l[i]; continue }
        if (l[i] ~ /^URIs:/) uris = l[i]
        if (l[i] ~ /^Enabled:/) enabled = tolower(l[i])
        body = body l[i] "\n"
      }
      if (types !~ /[ \t]deb([ \t]|$)/ || enabled ~ /no/) next
      split(uris, u, /[ \t]+/)
      keep = 0
      for (i = 2; i in u; i++) { sub(/\/+$/, "", u[i]); if (u[i] in want) keep = 1 }
      if (keep) printf "Types: deb-src\n%s\n", body
    }' "$@"
}

# One-line files: `deb [options] URI SUITE COMPONENTS...` as `deb-src ...`.
derive_one_line() {
  awk -v archives="$archives" '
    BEGIN { n = split(archives, a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    $1 == "deb" {
      rest = $0; sub(/^[ \t]*deb[ \t]+/, "", rest)
      opts = ""
      if (rest ~ /^\[/) { opts = substr(rest, 1, index(rest, "]")); rest = substr(rest, length(opts) + 1) }
      sub(/^[ \t]+/, "", rest)
      split(rest, f, /[ \t]+/); uri = f[1]; sub(/\/+$/, "", uri)
      if (uri in want) print "deb-src " (opts == "" ? "" : opts " ") rest
    }' "$@"
}

if ! apt-get source --print-uris -qq "sqlite3=$version" >/dev/null 2>&1; then
  shopt -s nullglob
  deb822=()
  for f in "$apt_dir"/*.sources; do [[ $f == */vor-deb-src.sources ]] || deb822+=("$f"); done
  one_line=()
  for f in /etc/apt/sources.list "$apt_dir"/*.list; do
    [[ -f $f && $f != */vor-deb-src.list ]] && one_line+=("$f")
  done
  tmp=$work/apt
  mkdir "$tmp"
  ((${#deb822[@]} == 0)) || derive_deb822 "${deb822[@]}" >"$tmp/vor-deb-src.sources"
  ((${#one_line[@]} == 0)) || derive_one_line "${one_line[@]}" >"$tmp/vor-deb-src.list"
  derived=0
  for f in "$tmp"/vor-deb-src.*; do
    if [[ -s $f ]]; then
      as_root install -m 0644 "$f" "$apt_dir/"
      derived=1
    fi
  done
  if ((derived == 0)); then
    echo "sqlite-source: found no apt entry to derive a source entry from" >&2
    exit 1
  fi
  echo "sqlite-source: enabled source entries in $apt_dir/vor-deb-src.*" >&2
  as_root apt-get update -qq
fi

# apt-get source unpacks (and patches) into the current directory; the tree
# moves into place only once complete, so an interrupted run leaves nothing.
mkdir "$work/src"
(cd "$work/src" && apt-get source -qq --only-source "sqlite3=$version" >/dev/null)
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')
mv "$tree" "$dest"
echo "sqlite-source: sqlite3 $version in ${dest#"$root"/}" >&2
