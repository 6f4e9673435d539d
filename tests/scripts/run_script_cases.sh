#!/bin/sh
# Runs a script once per case of its table "<name>.cases" (the script has no .expected of
# its own): each case is a line "== <case>" followed by the message boxes the case must
# show. For each run the case's name is written to "case.txt" in the script's folder,
# where the script reads it, and the run is checked as run_script_test.sh checks a script
# (the script's .args, .env, .exit and .sed hold for every case). Used for behaviour that
# takes a run of its own per case, such as what happens as a run ends. Under the virtual
# clock an optional "<name>.repeat" (a count) runs each case that many times: every run
# must show the same boxes, whatever the host's scheduling.
# Usage: run_script_cases.sh ZRK SCRIPT [SECONDS]
set -u
zrk=$1
script=$2
seconds=${3:-60}

runner_dir=$(cd "$(dirname "$0")" && pwd)
script_dir=$(cd "$(dirname "$script")" && pwd)
name=$(basename "$script" .zrk)
table="$script_dir/$name.cases"
work=$(mktemp -d "${TMPDIR:-/tmp}/zrk-cases-XXXXXX")
trap 'rm -rf "$work"' EXIT

grep '^== ' "$table" | sed 's/^== //' > "$work/cases"
if [ ! -s "$work/cases" ]; then
  echo "FAIL: $name: $table names no case"
  exit 1
fi

runs=1
if [ -f "$script_dir/$name.repeat" ] && [ "${ZRK_SCRIPT_CLOCK:-virtual}" = virtual ]; then
  runs=$(tr -d ' \r\n' < "$script_dir/$name.repeat")
fi

failed=0
while IFS= read -r case; do
  run=0
  while [ "$run" -lt "$runs" ]; do
  run=$((run + 1))
  folder="$work/case"
  rm -rf "$folder"
  mkdir "$folder"
  cp -R "$script_dir/." "$folder/"
  printf '%s' "$case" > "$folder/case.txt"
  awk -v heading="== $case" '$0 == heading { on = 1; next } /^== / { on = 0 } on' "$table" \
    > "$folder/$name.expected"
  echo "case: $case (run $run of $runs)"
  sh "$runner_dir/run_script_test.sh" "$zrk" "$folder/$name.zrk" "$seconds" < /dev/null || failed=1
  done
done < "$work/cases"
exit "$failed"
