#!/usr/bin/env bash
# Lists the code that frees or reallocates a block a script value can show anywhere but
# through the release point (release_value_block, foundation/variable_store.h), and exits
# 1 when there is any. Such a block is reached through the fields that hold values:
# Variable::data, ListElement::data, ValueCell::text, ReferenceNode::block and
# OwnedAllocation::pointer. Counted, in the layers that hold script values:
#   - a free or realloc whose argument reads one of those fields (x->data, cell.text);
#   - a free or realloc of a name given such a field earlier in the same function
#     (block = variable->data; ... free(block));
#   - a free of the text or nested list a packed list's item points at (packed_item_block,
#     packed_item_list), given as the argument or loaded into a name first: a cell showing
#     the list reads it;
#   - every realloc: a resize moves the block under whoever still shows the old one;
#   - every free in the memory built-ins (library/core/memory_builtins.cpp): the blocks
#     there are the script's raw blocks (malloc, new), which a waiting cell may show
#     (memset's result, a block pushed as an operand) when free() lets go of them.
# A line (or the line above it) marked "release-point:" with its reason passes: the
# routine's own last step, and the few blocks that provably no holder shows (a sole join
# result, a copy the code made and never handed out).
# Usage: check-release-point.sh [ROOT]  (ROOT: the source tree, by default this one)
set -euo pipefail
root="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)"
folders=(foundation vm library gui app)
files=()
for folder in "${folders[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r file; do files+=("$file"); done < <(find "$root/$folder" -name '*.cpp' -o -name '*.h' | sort)
done
[ "${#files[@]}" -gt 0 ] || { echo "release point: no sources"; exit 1; }
awk -v root="$root/" '
  function field_read(text) { return text ~ /(->|\.)(data|text|block|pointer)([^A-Za-z0-9_(]|$)/ }
  FNR == 1 { delete from_field; previous = "" }
  # A function starts at a line that opens at column 0: names loaded before it are forgotten.
  /^[A-Za-z].*\) *(const *)?\{ *$/ || /^[A-Za-z].*\{ *$/ && !/^(namespace|struct|class|enum|union|extern)/ { delete from_field }
  {
    line = $0
    code = line
    sub(/\/\/.*/, "", code)
    # name = ...->data  (or .text, ->block, ->pointer): the name now holds a value block.
    if (match(code, /[A-Za-z_][A-Za-z0-9_]* *= *(static_cast<[^>]*>\()?[A-Za-z_][A-Za-z0-9_>.\[\]-]*(->|\.)(data|text|block|pointer)\)? *;/) ||
        match(code, /[A-Za-z_][A-Za-z0-9_]* *= *(static_cast<[^>]*>\()?packed_item_(block|list)\(/)) {
      assignment = substr(code, RSTART, RLENGTH)
      name = assignment
      sub(/ *=.*/, "", name)
      from_field[name] = 1
    }
    if (match(code, /(crt|std)::(free|realloc)\(/)) {
      argument = substr(code, RSTART + RLENGTH)
      item_block = argument ~ /^ *(static_cast<[^>]*>\()?packed_item_(block|list)\(/
      sub(/[,)].*/, "", argument)
      gsub(/^ *(static_cast<[^>]*>\()?/, "", argument)
      gsub(/ /, "", argument)
      value = field_read(argument "") || (argument in from_field) || item_block || code ~ /realloc\(/ || FILENAME ~ /library\/core\/memory_builtins\.cpp$/
      marked = line ~ /release-point:/ || previous ~ /release-point:/
      if (value && !marked) {
        file = FILENAME
        sub(root, "", file)
        printf "%s:%d: %s\n", file, FNR, line
        count++
      }
    }
    previous = line
  }
  END { printf "frees outside the release point: %d\n", count; exit count > 0 }
' "${files[@]}"
