#!/usr/bin/env bash
# Lays out and resets the product homes the whole-process benchmarks run zem in.
#
#   scenario.sh make HOME ZEM [--perches N] [--changelog-entries N] [--spool-rows N]
#                             [--previous VERSION]
#       HOME gets the calling perch "test-zem" (session "test-session"), N-1 other
#       perches, a CHANGELOG.md of N releases (6: the suite's six-entry one), and
#       a spool created by one emitting zem run and then filled with N rows from
#       other senders. Ends reset.
#   scenario.sh reset HOME [VERSION]
#       Back to a pending upgrade VERSION (default 1.10.9) -> 1.10.10: the
#       version-change rows and delivery records are deleted, the sentinel says
#       VERSION, both are on disk.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=host_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/host_session.sh"

readonly CURRENT=1.10.10
readonly PREVIOUS=1.10.9

write_perch() {  # home name session
  local dir=$1/brevan/$2
  mkdir -p "$dir"
  : >"$dir/ready"
  printf '{"zem_id":"%s","started":"2026-05-17 00:00:00 PDT","pid":4242,"parent_pid":4241,"mode":"listen","session_id":"%s","state":"listener","project_history":[]}' \
    "$2" "$3" >"$dir/info.json"
}

write_changelog() {  # home entries
  # Newest first: 1.10.10 down to 1.10.0, then older 0.x.y releases.
  awk -v n="$2" 'BEGIN {
    print "# Changelog\n"
    for (back = 0; back < n; back++) {
      if (back < 11) version = "1.10." (10 - back)
      else version = "0." int(back / 100) "." (back % 100)
      day = 16 - (back % 15)
      printf "## [%s] - 2026-05-%02d\n\n- Entry for %s.\n\n", version, day, version
    }
  }' >"$1/CHANGELOG.md"
}

reset_home() {  # home [previous]
  local home=$1 previous=${2:-$PREVIOUS}
  sqlite3 "$home/brevan/test-zem/spool.db" \
    "DELETE FROM messages WHERE from_id = 'version-change'; DELETE FROM zem_deliveries;"
  printf '{"version":"%s"}' "$previous" >"$home/last-seen-version.json"
  # What zem finds is on disk already, as it would be after an earlier session.
  sync "$home/last-seen-version.json" "$home/brevan/test-zem/spool.db"
}

make_home() {  # home zem [options]
  local home=$1 zem=$2
  shift 2
  local perches=1 entries=6 rows=0 previous=$PREVIOUS
  while (($#)); do
    case $1 in
      --perches) perches=$2 ;;
      --changelog-entries) entries=$2 ;;
      --spool-rows) rows=$2 ;;
      --previous) previous=$2 ;;
      *) echo "scenario.sh: unknown option $1" >&2 && exit 2 ;;
    esac
    shift 2
  done
  rm -rf "$home"
  mkdir -p "$home/brevan"
  local index
  for ((index = 1; index < perches; index++)); do
    write_perch "$home" "$(printf 'peer-%05d' "$index")" "peer-session-$index"
  done
  # zem reads the descriptors of the perches registered last first, and only
  # so many: the calling perch is the session's newest, the others older.
  if ((perches > 1)); then
    find "$home/brevan" -name ready -exec touch -d '2026-05-17 00:00:00' {} +
  fi
  write_perch "$home" test-zem test-session
  write_changelog "$home" "$entries"
  printf '{"version":"%s"}' "$previous" >"$home/last-seen-version.json"
  printf '{"session_id":"test-session"}' |
    env VOR_HOME="$home" CLAUDE_PLUGIN_ROOT="$home" HOME="$home" \
      VOR_OVERRIDE_PKG_VERSION="$CURRENT" "$zem" hook-idle
  local spool=$home/brevan/test-zem/spool.db
  if [[ $(sqlite3 "$spool" "SELECT count(*) FROM messages WHERE from_id = 'version-change'") != 1 ]]; then
    echo "scenario.sh: zem did not emit into $spool" >&2
    exit 1
  fi
  if ((rows > 0)); then
    sqlite3 "$spool" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
      INSERT INTO messages (from_id, body)
      SELECT 'peer-' || (i % 50), 'message ' || i || ' ' || hex(randomblob(48)) FROM n;"
  fi
  reset_home "$home" "$previous"
}

command=${1:-}
shift || true
case $command in
  make) make_home "$@" ;;
  reset) reset_home "$@" ;;
  *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' && exit 2 ;;
esac
