#!/usr/bin/env bash
# Lists the mutable state of the runtime that has no owner: every mutable variable of
# namespace scope, static member and static local of the runtime's folders (found by
# list-runtime-state.py) must have a row in the table (scripts/runtime-state.txt) that
# says whether it is each thread's, each program's, or shared under which lock, and why.
# A variable the table does not name is listed, and so is a row that names no variable
# (one renamed or gone); exits 1 when there is either.
# Usage: check-runtime-state.sh [ROOT [TABLE]]  (ROOT: the source tree, by default this
# one; TABLE: by default ROOT's scripts/runtime-state.txt)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/table-rows.sh"
root="$(cd "${1:-$here/..}" && pwd)"
table="${2:-$root/scripts/runtime-state.txt}"
folders=()
for folder in foundation vm compiler/driver library gui game; do
  [ -d "$root/$folder" ] && folders+=("$folder")
done
[ "${#folders[@]}" -gt 0 ] || { echo "runtime state: no sources"; exit 1; }
[ -f "$table" ] || { echo "runtime state: no table $table"; exit 1; }
found="$(python3 "$here/list-runtime-state.py" "$root" "${folders[@]}" | awk '{print $1, $2}' | sort -u)"
named="$(awk '!/^#/ && NF {
  if ($3 !~ /^(thread|program|locked|own-lock|start-up)$/ || NF < 4) {
    print "BAD " FILENAME ":" FNR ": " $0
  } else {
    print $1, $2
  }
}' "$table" | sort)"
table_rows_compare
unnamed_variable() {
  local file name
  read -r file name <<<"$1"
  echo "$file: $name: no owner in the table"
}
stale_variable() {
  local file name
  read -r file name <<<"$1"
  echo "$file: $name: the table names it, the source has no such variable"
}
bad_row() { echo "$1: a row needs file, name, owner (thread, program, locked, own-lock, start-up) and reason"; }
count=0
table_rows_report "$unnamed" unnamed_variable
table_rows_report "$stale" stale_variable
table_rows_report "$bad" bad_row
echo "variables: $(grep -c . <<<"$found"), without an owner or stale: $count"
[ "$count" -eq 0 ]
