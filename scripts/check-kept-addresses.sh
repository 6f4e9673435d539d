#!/usr/bin/env bash
# Lists the raw addresses kept across script code that the table does not answer for: a
# pointer into a value's storage (an element or member address, a text read from a variable
# or a cell, a block of an array) taken before a call that can run script code (found by
# list-kept-addresses.py from the one door, run_script_code) and used after it without a
# new look. Each must have a row in the table (scripts/kept-addresses.txt) saying why it
# may stay, or that it is open; a row that names no such keep (one mended or renamed) is
# listed too. Exits 1 when there is either.
# Usage: check-kept-addresses.sh [ROOT [TABLE]]  (ROOT: the source tree, by default this
# one; TABLE: by default ROOT's scripts/kept-addresses.txt)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/table-rows.sh"
root="$(cd "${1:-$here/..}" && pwd)"
table="${2:-$root/scripts/kept-addresses.txt}"
folders=()
for folder in foundation vm library gui app; do
  [ -d "$root/$folder" ] && folders+=("$folder")
done
[ "${#folders[@]}" -gt 0 ] || { echo "kept addresses: no sources"; exit 1; }
[ -f "$table" ] || { echo "kept addresses: no table $table"; exit 1; }
listing="$(python3 "$here/list-kept-addresses.py" "$root" "${folders[@]}")"
# "path:line: function: name kept across ..." -> "path function name"
found="$(sed -E 's/^([^:]+):[0-9]+: ([^:]+): ([A-Za-z_0-9]+) kept across .*/\1 \2 \3/' <<<"$listing" | grep . | sort -u || true)"
named="$(awk '!/^#/ && NF {
  if ($4 !~ /^(own-copy|not-a-value|handed-on|open)$/ || NF < 5) print "BAD " FILENAME ":" FNR ": " $0
  else print $1, $2, $3
}' "$table" | sort)"
table_rows_compare
unnamed_keep() {
  local file function name
  read -r file function name <<<"$1"
  grep -E "^$file:[0-9]+: $function: $name kept across " <<<"$listing" | head -1
}
stale_keep() {
  local file function name
  read -r file function name <<<"$1"
  echo "$file: $function: $name: the table names it, the source keeps no such address"
}
bad_row() { echo "$1: a row needs file, function, name, verdict (own-copy, not-a-value, handed-on, open) and reason"; }
count=0
table_rows_report "$unnamed" unnamed_keep
table_rows_report "$stale" stale_keep
table_rows_report "$bad" bad_row
echo "kept across script code: $(grep -c . <<<"$found" || true), open: $(awk '!/^#/ && $4 == "open"' "$table" | grep -c . || true), not in the table or stale: $count"
[ "$count" -eq 0 ]
