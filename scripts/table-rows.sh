# Sourced by the checks that hold what a listing of the source finds against a table of
# rows, one key a row (check-runtime-state.sh, check-kept-addresses.sh).

# From named (the table's keys, and its malformed rows marked "BAD ") and found (the
# source's keys), sets bad (the malformed rows), named (the keys alone, sorted), unnamed
# (keys the source has and the table lacks) and stale (keys the table has and the source
# no longer has).
table_rows_compare() {
  bad="$(grep '^BAD ' <<<"$named" | sed 's/^BAD //' || true)"
  named="$(grep -v '^BAD ' <<<"$named" | sort -u || true)"
  unnamed="$(comm -23 <(printf '%s\n' "$found") <(printf '%s\n' "$named") | grep . || true)"
  stale="$(comm -13 <(printf '%s\n' "$found") <(printf '%s\n' "$named") | grep . || true)"
}

# Shows each line of $1 through the function named $2, and counts them into count.
table_rows_report() {
  local line
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    "$2" "$line"
    count=$((count + 1))
  done <<<"$1"
}
